#include "updater_service/fd_files.h"

#include <QFile>
#include <QStringList>
#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

// As many links as the system itself follows in one path.
constexpr int kMaxLinks = 40;

// The reason why a folder (or a link) that root depends on could be changed by someone else; nothing
// when only root can change it. The service's own account counts as root, so that it also runs without.
std::optional<QString> Untrusted(const struct stat& aStatus)
{
    if (aStatus.st_uid != 0 && aStatus.st_uid != geteuid())
        return QStringLiteral("is not owned by root");
    const bool sticky = (aStatus.st_mode & S_ISVTX) != 0;
    if (!S_ISLNK(aStatus.st_mode) && !sticky && (aStatus.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        return QStringLiteral("can be written by group or others");
    return std::nullopt;
}

std::optional<TDescriptor> Trusted(TDescriptor aFolder, const QString& aShownPath, QString& aRefusal)
{
    struct stat status
    {
    };
    if (!aFolder.valid() || ::fstat(aFolder.get(), &status) != 0) {
        aRefusal = aShownPath + " cannot be opened as a folder: " + LastErrorText();
        return std::nullopt;
    }
    if (const std::optional<QString> why = Untrusted(status)) {
        aRefusal = aShownPath + " " + *why;
        return std::nullopt;
    }
    return aFolder;
}

std::optional<TDescriptor> OpenTrustedRoot(QString& aRefusal)
{
    return Trusted(TDescriptor(::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC)), QStringLiteral("/"),
                   aRefusal);
}

QString Joined(const QString& aFolder, const QString& aName)
{
    return aFolder.endsWith('/') ? aFolder + aName : aFolder + '/' + aName;
}

// The target of the link aName of aFolder, when only root could have made it.
std::optional<QString> TrustedLinkTarget(int aFolder, const QByteArray& aName, const struct stat& aStatus,
                                         const QString& aShownPath, QString& aRefusal)
{
    if (const std::optional<QString> why = Untrusted(aStatus)) {
        aRefusal = "the link " + aShownPath + " " + *why;
        return std::nullopt;
    }
    char target[PATH_MAX];
    const ssize_t length = ::readlinkat(aFolder, aName.constData(), target, sizeof target);
    if (length < 0 || length == ssize_t(sizeof target)) {
        aRefusal = "the link " + aShownPath + " cannot be read";
        return std::nullopt;
    }
    return QFile::decodeName(QByteArray(target, qsizetype(length)));
}

} // namespace

bool TDescriptor::Close()
{
    const int result = ::close(fDescriptor);
    fDescriptor = -1;
    return result == 0;
}

void TDescriptor::Reset()
{
    if (fDescriptor >= 0)
        ::close(fDescriptor);
    fDescriptor = -1;
}

QString LastErrorText()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

TDescriptor OpenRegularFileAt(int aFolder, const QByteArray& aName, struct stat& aStatus)
{
    TDescriptor file(::openat(aFolder, aName.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!file.valid())
        return file;
    if (::fstat(file.get(), &aStatus) != 0)
        return TDescriptor();
    if (!S_ISREG(aStatus.st_mode)) {
        errno = EINVAL;
        return TDescriptor();
    }
    return file;
}

std::optional<TDescriptor> OpenTrustedFileAt(int aFolder, const QByteArray& aName, const QString& aShownPath,
                                             struct stat& aStatus, QString& aRefusal)
{
    TDescriptor file = OpenRegularFileAt(aFolder, aName, aStatus);
    if (!file.valid()) {
        aRefusal = aShownPath + " cannot be opened: " + LastErrorText();
        return std::nullopt;
    }
    // The sticky bit means nothing on a file: any write bit for group or others is too much.
    if (const std::optional<QString> why = Untrusted(aStatus);
        why || (aStatus.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        aRefusal = aShownPath + " " + why.value_or(QStringLiteral("can be written by group or others"));
        return std::nullopt;
    }
    return file;
}

std::optional<QByteArray> ReadTrustedFileAt(int aFolder, const QString& aName, const QString& aShownPath,
                                            qint64 aMaxBytes, QString& aRefusal)
{
    const QByteArray name = QFile::encodeName(aName);
    struct stat status
    {
    };
    if (::fstatat(aFolder, name.constData(), &status, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT)
        return QByteArray();
    const std::optional<TDescriptor> file = OpenTrustedFileAt(aFolder, name, aShownPath, status, aRefusal);
    if (!file)
        return std::nullopt;
    std::optional<QByteArray> content;
    if (status.st_size <= aMaxBytes)
        content = ReadExactly(file->get(), status.st_size);
    if (!content)
        aRefusal = aShownPath + " cannot be read";
    return content;
}

std::optional<QByteArray> ReadExactly(int aDescriptor, qint64 aSize)
{
    QByteArray content(qsizetype(aSize), Qt::Uninitialized);
    qint64 total = 0;
    while (total < aSize) {
        const ssize_t got = ::read(aDescriptor, content.data() + total, size_t(aSize - total));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return std::nullopt;
        total += got;
    }
    char extra = 0;
    if (::read(aDescriptor, &extra, 1) != 0)
        return std::nullopt;
    return content;
}

std::optional<TDescriptor> OpenTrustedFolder(const QString& aPath, QString& aRefusal)
{
    if (!aPath.startsWith('/')) {
        aRefusal = aPath + " is no absolute path";
        return std::nullopt;
    }
    // One name at a time from "/", so that each folder and link on the way is checked, not only the end.
    std::optional<TDescriptor> folder = OpenTrustedRoot(aRefusal);
    QString shownPath = QStringLiteral("/");
    QStringList pending = aPath.split('/', Qt::SkipEmptyParts);
    int links = 0;
    while (folder && !pending.isEmpty()) {
        const QString name = pending.takeFirst();
        const QByteArray encoded = QFile::encodeName(name);
        const QString path = Joined(shownPath, name);
        struct stat status
        {
        };
        if (::fstatat(folder->get(), encoded.constData(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
            aRefusal = path + " cannot be opened as a folder: " + LastErrorText();
            return std::nullopt;
        }
        if (!S_ISLNK(status.st_mode)) {
            folder = OpenTrustedSubfolder(folder->get(), encoded, path, aRefusal);
            shownPath = path;
            continue;
        }
        const std::optional<QString> target =
            TrustedLinkTarget(folder->get(), encoded, status, path, aRefusal);
        if (!target)
            return std::nullopt;
        if (++links > kMaxLinks) {
            aRefusal = aPath + " leads through too many links";
            return std::nullopt;
        }
        pending = target->split('/', Qt::SkipEmptyParts) + pending;
        if (target->startsWith('/')) {
            folder = OpenTrustedRoot(aRefusal);
            shownPath = QStringLiteral("/");
        }
    }
    return folder;
}

std::optional<TDescriptor> OpenTrustedSubfolder(int aFolder, const QByteArray& aName,
                                                const QString& aShownPath, QString& aRefusal)
{
    return Trusted(
        TDescriptor(::openat(aFolder, aName.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)),
        aShownPath, aRefusal);
}

std::optional<TDescriptor> WritableByRootAlone(TDescriptor aFolder, const QString& aShownPath,
                                               QString& aRefusal)
{
    struct stat status
    {
    };
    if (::fstat(aFolder.get(), &status) != 0) {
        aRefusal = aShownPath + " cannot be opened as a folder: " + LastErrorText();
        return std::nullopt;
    }
    if ((status.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        aRefusal = aShownPath + " can be written by group or others";
        return std::nullopt;
    }
    return aFolder;
}

std::optional<TDescriptor> OpenOrCreateTrustedFolder(const QString& aParent, const QString& aName,
                                                     QString& aRefusal)
{
    const std::optional<TDescriptor> parent = OpenTrustedFolder(aParent, aRefusal);
    if (!parent)
        return std::nullopt;
    const QByteArray name = QFile::encodeName(aName);
    const QString path = Joined(aParent, aName);
    if (::mkdirat(parent->get(), name.constData(), 0700) != 0 && errno != EEXIST) {
        aRefusal = path + " cannot be created: " + LastErrorText();
        return std::nullopt;
    }
    return OpenTrustedSubfolder(parent->get(), name, path, aRefusal);
}
