#include "platform/standard_folders.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <cerrno>
#include <climits>
#include <cstring>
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

// How many numbered names openSharedLog tries before it makes a name no one can guess.
constexpr int maxLogNameNumber = 100;
// How often such a name is drawn again when it exists, which only chance could cause.
constexpr int maxRandomNameTries = 8;

// The path with suffix before the extension of its file name.
QString withSuffix(const QString& path, const QString& suffix)
{
    const qsizetype slash = path.lastIndexOf(u'/');
    qsizetype dot = path.lastIndexOf(u'.');
    if (dot <= slash + 1)
        dot = path.size();
    return path.left(dot) + suffix + path.mid(dot);
}

// The path itself for 1; else "_<number>" before the extension of its file name.
QString numberedName(const QString& path, int number)
{
    return number == 1 ? path : withSuffix(path, u'_' + QString::number(number));
}

// "_" and 16 random hexadecimal digits before the extension of its file name.
QString randomName(const QString& path)
{
    const quint64 random = QRandomGenerator::system()->generate64();
    return withSuffix(path, QStringLiteral("_%1").arg(random, 16, 16, QLatin1Char('0')));
}

bool isCallersAlone(const struct stat& status)
{
    return status.st_uid == ::geteuid() && status.st_nlink == 1 &&
           (status.st_mode & (S_IWGRP | S_IWOTH)) == 0;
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

int openSharedFile(const QString& path, int flags, SharedFileOwner owner, mode_t mode)
{
    const int fd =
        ::open(QFile::encodeName(path).constData(), flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, mode);
    if (fd < 0)
        return -1;
    struct stat status
    {
    };
    int refusal = 0;
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode))
        refusal = EINVAL;
    else if (owner == SharedFileOwner::CallerAlone && !isCallersAlone(status))
        refusal = EPERM;
    if (refusal != 0) {
        ::close(fd);
        errno = refusal;
        return -1;
    }
    return fd;
}

QString sharedFileRefusal(int error)
{
    switch (error) {
    case EISDIR:
        return QStringLiteral("is a folder");
    case ELOOP:
        return QStringLiteral("is a link");
    case EINVAL:
    case ENXIO:
        return QStringLiteral("is no regular file");
    case EPERM:
        return QStringLiteral("belongs to another user, has a second name or may be written by others");
    case EACCES:
        return QStringLiteral("may not be written");
    case EEXIST:
        return QStringLiteral("exists already");
    default:
        return QStringLiteral("cannot be opened: ") + QString::fromLocal8Bit(std::strerror(error));
    }
}

SharedLogFile openSharedLog(const QString& path, SharedFileOwner owner, mode_t mode, SharedLogUse use)
{
    SharedLogFile log;
    for (int number = 1; number <= maxLogNameNumber; ++number) {
        log.path = numberedName(path, number);
        log.fd = openSharedFile(log.path, O_WRONLY | O_CREAT | O_EXCL, SharedFileOwner::Anyone, mode);
        if (log.fd >= 0) {
            log.created = true;
            return log;
        }
        if (errno != EEXIST)
            return log; // no file can be made in that folder
        if (use == SharedLogUse::AppendOrCreate) {
            log.fd = openSharedFile(log.path, O_WRONLY | O_APPEND, owner);
            if (log.fd >= 0)
                return log;
        }
        if (log.refusal.isEmpty())
            log.refusal = QFileInfo(path).fileName() + u' ' + sharedFileRefusal(errno);
    }
    // Every numbered name is taken: someone planted them, and would plant the next one as well. A name no
    // one can guess, made anew, cannot have been planted.
    log.refusal += QStringLiteral(", and the names up to _") + QString::number(maxLogNameNumber) +
                   QStringLiteral(" are taken too");
    for (int attempt = 0; attempt < maxRandomNameTries; ++attempt) {
        log.path = randomName(path);
        log.fd = openSharedFile(log.path, O_WRONLY | O_CREAT | O_EXCL, SharedFileOwner::Anyone, mode);
        if (log.fd >= 0) {
            log.created = true;
            return log;
        }
        if (errno != EEXIST)
            return log;
    }
    return log;
}

} // namespace platform
