#include "admin/recordings/recording_cache.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QString WithoutTrailingSlash(QString folder)
{
    while (folder.size() > 1 && folder.endsWith(u'/'))
        folder.chop(1);
    return folder;
}

} // namespace

bool HasWavExtension(const QString& fileName)
{
    return fileName.endsWith(QLatin1StringView(".wav"), Qt::CaseInsensitive);
}

RecordingCache::RecordingCache(QString folder) : m_folder(WithoutTrailingSlash(std::move(folder))) {}

bool RecordingCache::Prepare() const
{
    QDir().mkpath(m_folder);
    const QFileInfo info(m_folder);
    if (!info.isDir() || info.isSymLink())
        return false;
    return ::chmod(QFile::encodeName(m_folder).constData(), S_IRWXU) == 0;
}

QString RecordingCache::PathFor(const QString& callId) const
{
    return m_folder + u'/' + callId + QStringLiteral(".wav");
}

std::optional<QString> RecordingCache::CachedRecording(const QString& callId) const
{
    const QString path = PathFor(callId);
    if (!QFileInfo::exists(path))
        return std::nullopt;
    return path;
}

std::optional<QString> RecordingCache::AcceptPlayWav(const QString& path) const
{
    const QFileInfo info(path);
    if (info.isSymLink() || !info.isFile() || !HasWavExtension(info.fileName()))
        return std::nullopt;
    const QString canonicalFolder = QFileInfo(m_folder).canonicalFilePath();
    const QFileInfo canonical(info.canonicalFilePath());
    if (canonicalFolder.isEmpty() || canonical.absolutePath() != canonicalFolder)
        return std::nullopt;
    return canonical.absoluteFilePath();
}

void RecordingCache::EnsureFileExists(const QString& path)
{
    const int fd = ::open(QFile::encodeName(path).constData(),
                          O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, S_IRUSR | S_IWUSR);
    if (fd >= 0)
        ::close(fd);
}

void RecordingCache::DeleteRecordings() const
{
    const QDir folder(m_folder);
    // Hidden and special files are not the cache's recordings.
    const QStringList names = folder.entryList(QDir::Files);
    for (const QString& name : names) {
        if (HasWavExtension(name))
            QFile::remove(folder.filePath(name));
    }
}
