#include "platform/standard_folders.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

QString withTrailingSlash(const QString& folder)
{
    return folder.endsWith(u'/') ? folder : folder + u'/';
}

QString withoutTrailingSlash(const QString& folder)
{
    QString result = folder;
    while (result.size() > 1 && result.endsWith(u'/'))
        result.chop(1);
    return result;
}

QString environmentFolder(const char* variable, const QString& fallback)
{
    const QString value = qEnvironmentVariable(variable);
    return value.isEmpty() ? fallback : value;
}

bool makeSharedFolder(const QString& path)
{
    const QByteArray encoded = QFile::encodeName(path);
    if (::mkdir(encoded.constData(), 0700) != 0)
        return errno == EEXIST && QFileInfo(path).isDir();
    // chmod rather than the mkdir mode, which the umask would narrow.
    return ::chmod(encoded.constData(), 01777) == 0;
}

} // namespace

QString documentsFolder()
{
    return withTrailingSlash(QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation));
}

QString localAppDataFolder()
{
    return withTrailingSlash(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation));
}

QString commonAppDataFolder()
{
    return withTrailingSlash(environmentFolder("ORVANTA_COMMON_DATA_DIR", QStringLiteral("/var/lib")));
}

QString programFilesFolder()
{
    return withTrailingSlash(environmentFolder("ORVANTA_PROGRAM_FILES_DIR", QStringLiteral("/opt")));
}

QString systemFolder()
{
    return withoutTrailingSlash(environmentFolder("ORVANTA_SYSTEM_DIR", QStringLiteral("/etc")));
}

QString tempFolder()
{
    return withTrailingSlash(QDir::tempPath());
}

QString computerName()
{
    char name[HOST_NAME_MAX + 1] = {};
    if (::gethostname(name, sizeof name - 1) != 0)
        return {};
    return QString::fromLocal8Bit(name);
}

bool createSharedFolder(const QString& path)
{
    const QString target = QDir::cleanPath(QDir(path).absolutePath());
    if (QFileInfo(target).isDir())
        return true;
    const QString parent = QFileInfo(target).path();
    if (parent != target && !createSharedFolder(parent))
        return false;
    return makeSharedFolder(target);
}

int openSharedFile(const QString& path, int flags)
{
    const int fd =
        ::open(QFile::encodeName(path).constData(), flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
    if (fd < 0)
        return -1;
    struct stat status
    {
    };
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        ::close(fd);
        errno = EINVAL;
        return -1;
    }
    return fd;
}

} // namespace platform
