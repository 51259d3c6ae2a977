#include "platform/web_update.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <cstdlib>

namespace platform {
namespace {

// The control file is a short text; anything longer is not one.
constexpr qint64 MaxControlFileBytes = 1 << 20;

bool isWebAddress(const QUrl& url)
{
    return url.isValid() && (url.scheme() == u"http" || url.scheme() == u"https") && !url.host().isEmpty();
}

// A new folder that only this user can enter, so that no one can swap a download after its check.
QString makePrivateFolder()
{
    QByteArray pattern = QFile::encodeName(QDir::tempPath() + QStringLiteral("/ovt-update-XXXXXX"));
    return mkdtemp(pattern.data()) ? QFile::decodeName(pattern) : QString();
}

} // namespace

WebUpdate::WebUpdate() = default;
WebUpdate::~WebUpdate() = default;

void WebUpdate::StartConnection()
{
    m_fetch = std::make_unique<HttpFetch>(Agent, Proxy);
}

bool WebUpdate::GetControlFile()
{
    m_controlText.clear();
    m_controlFile.clear();
    m_control = {};
    m_downloads.clear();
    if (!m_fetch)
        return fail(QStringLiteral("No connection has been started."));
    if (URL.isEmpty())
        return fail(QStringLiteral("No update information could be found."));
    if (!isWebAddress(URL))
        return fail(QStringLiteral("The update address is not a web address."));
    log(QStringLiteral("Fetching the control file"));
    QString error;
    const std::optional<QByteArray> controlFile = m_fetch->get(URL, MaxControlFileBytes, error);
    if (!controlFile)
        return fail(QStringLiteral("The update information could not be fetched: ") + error);
    const std::optional<QByteArray> text = verifiedControlText(*controlFile, PublicKey);
    if (!text)
        return fail(
            QStringLiteral("The update information does not carry a valid signature of the publisher. "
                           "Nothing is installed."));
    m_controlText = *text;
    m_controlFile = *controlFile;
    log(QStringLiteral("Control file fetched, signature valid"));
    return true;
}

bool WebUpdate::GetFileDetails()
{
    m_control = {};
    if (m_controlText.isEmpty())
        return fail(QStringLiteral("No update information has been fetched."));
    QString error;
    std::optional<UpdateControl> control = parseControlText(m_controlText, error);
    if (!control)
        return fail(error);
    for (UpdateFileEntry& entry : control->files) {
        QString target = entry.target;
        if (OnConvertPrefix)
            OnConvertPrefix(target);
        const std::optional<QString> resolved = resolveTarget(target);
        if (!resolved)
            return fail(QStringLiteral("The target of %1 lies outside the program's folders. Nothing is "
                                       "installed.")
                            .arg(entry.name));
        entry.target = *resolved;
        const QUrl address = URL.resolved(QUrl(entry.url));
        if (!isWebAddress(address))
            return fail(QStringLiteral("The address of %1 is not a web address.").arg(entry.name));
        entry.url = address.toString();
    }
    m_control = std::move(*control);
    log(QStringLiteral("Control file lists %1 file(s)").arg(m_control.files.size()));
    return true;
}

std::vector<UpdateFileEntry> WebUpdate::DueFiles() const
{
    std::vector<UpdateFileEntry> due;
    for (const UpdateFileEntry& entry : m_control.files) {
        if (!fileMatchesEntry(entry.target, entry))
            due.push_back(entry);
    }
    return due;
}

bool WebUpdate::DownloadUpdate()
{
    m_downloads.clear();
    const std::vector<UpdateFileEntry> due = DueFiles();
    if (due.empty())
        return true;
    const QString folder = makePrivateFolder();
    if (folder.isEmpty())
        return fail(QStringLiteral("No download folder could be created in the temp folder."));
    for (const UpdateFileEntry& entry : due) {
        if (!downloadFile(entry, folder)) {
            m_downloads.clear();
            QDir(folder).removeRecursively();
            return false;
        }
    }
    return true;
}

bool WebUpdate::InstallUpdate()
{
    if (m_downloads.empty())
        return fail(QStringLiteral("Nothing has been downloaded."));
    const Download* self = nullptr;
    for (const Download& download : m_downloads) {
        if (!fileMatchesEntry(download.path, download.entry))
            return fail(
                QStringLiteral("The download of %1 has changed since its check. Nothing is installed.")
                    .arg(download.entry.name));
        if (download.entry.isSelf)
            self = &download;
    }
    if (self && !SilentRestart() && !(OnAskRestart && OnAskRestart())) {
        log(QStringLiteral("Restart declined, nothing installed"));
        return fail(QStringLiteral("The update has not been installed."));
    }
    for (const Download& download : m_downloads) {
        if (!download.entry.isSelf && !copyToTarget(download))
            return false;
    }
    if (!self)
        return true;
    QFile::setPermissions(self->path, QFile::permissions(self->path) | QFileDevice::ExeOwner);
    // The updater service takes the new program only with the publisher's signed word beside it.
    QSaveFile control(QFileInfo(self->path).path() + u'/' + UpdateControlFileName);
    if (!control.open(QIODevice::WriteOnly) || control.write(m_controlFile) != m_controlFile.size() ||
        !control.commit())
        return fail(QStringLiteral("The control file could not be put beside the new program file."));
    log(QStringLiteral("Handing on the new program file of %1 and ending the program").arg(self->entry.name));
    if (OnExtractSelfExe)
        OnExtractSelfExe(self->path);
    if (OnEndProgram)
        OnEndProgram();
    return true;
}

void WebUpdate::log(const QString& line) const
{
    if (OnLog)
        OnLog(line);
}

bool WebUpdate::fail(const QString& error)
{
    m_lastError = error;
    log(error);
    return false;
}

std::optional<QString> WebUpdate::resolveTarget(const QString& target) const
{
    const QString path = QDir::cleanPath(target);
    if (!QDir::isAbsolutePath(path) || !OnTargetFolders)
        return std::nullopt;
    for (const QString& folder : OnTargetFolders()) {
        const QString root = QDir::cleanPath(folder);
        if (QDir::isAbsolutePath(root) && path.startsWith(root + u'/'))
            return path;
    }
    return std::nullopt;
}

bool WebUpdate::downloadFile(const UpdateFileEntry& entry, const QString& folder)
{
    // One folder per file keeps the target's own file name even when two targets share it.
    const QString fileFolder = folder + u'/' + QString::number(m_downloads.size());
    const QString path = fileFolder + u'/' + QFileInfo(entry.target).fileName();
    if (!QDir().mkdir(fileFolder))
        return fail(QStringLiteral("No download folder could be created in the temp folder."));
    log(QStringLiteral("Downloading %1").arg(entry.name));
    const auto progress = [this, &entry](qint64 received, qint64 total) {
        return !OnProgress || OnProgress(entry.name, received, total);
    };
    QString error;
    if (!m_fetch->download(QUrl(entry.url), path, entry.size, progress, error))
        return fail(QStringLiteral("The download of %1 failed: %2").arg(entry.name, error));
    if (!fileMatchesEntry(path, entry))
        return fail(QStringLiteral("The download of %1 does not match the size and checksum of the update. "
                                   "Nothing is installed.")
                        .arg(entry.name));
    m_downloads.push_back({entry, path});
    log(QStringLiteral("Downloaded %1, checksum valid").arg(entry.name));
    return true;
}

bool WebUpdate::copyToTarget(const Download& download)
{
    const QString& target = download.entry.target;
    QFile source(download.path);
    QSaveFile copy(target);
    const bool copied = QDir().mkpath(QFileInfo(target).path()) && source.open(QIODevice::ReadOnly) &&
                        copy.open(QIODevice::WriteOnly) && copy.write(source.readAll()) == source.size() &&
                        copy.commit();
    if (!copied)
        return fail(
            QStringLiteral("%1 could not be installed: %2").arg(download.entry.name, copy.errorString()));
    log(QStringLiteral("Installed %1").arg(download.entry.name));
    return true;
}

} // namespace platform
