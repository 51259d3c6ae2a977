#include "updater_service/file_copy.h"

#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QString ErrorText(int aError)
{
    return QString::fromLocal8Bit(std::strerror(aError));
}

// An open descriptor that closes itself.
class TDescriptor
{
public:
    explicit TDescriptor(int aDescriptor) : fDescriptor(aDescriptor) {}
    ~TDescriptor()
    {
        if (fDescriptor >= 0)
            ::close(fDescriptor);
    }
    TDescriptor(const TDescriptor&) = delete;
    TDescriptor& operator=(const TDescriptor&) = delete;
    int get() const { return fDescriptor; }
    bool valid() const { return fDescriptor >= 0; }
    // Closes now; false when the system reports that the written data could not be stored.
    bool close()
    {
        const int result = ::close(fDescriptor);
        fDescriptor = -1;
        return result == 0;
    }

private:
    int fDescriptor;
};

std::optional<QString> WriteAll(int aTo, const char* aData, qsizetype aSize)
{
    for (qsizetype written = 0; written < aSize;) {
        const ssize_t n = ::write(aTo, aData + written, size_t(aSize - written));
        if (n < 0 && errno != EINTR)
            return ErrorText(errno);
        written += std::max<ssize_t>(n, 0);
    }
    return std::nullopt;
}

std::optional<QString> CopyBytes(int aFrom, int aTo)
{
    char buffer[64 * 1024];
    for (;;) {
        const ssize_t got = ::read(aFrom, buffer, sizeof buffer);
        if (got == 0)
            return std::nullopt;
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return ErrorText(errno);
        }
        if (auto failure = WriteAll(aTo, buffer, got))
            return failure;
    }
}

// Whether the opened source is a regular file; its status goes to aStatus.
std::optional<QString> CheckSource(const QString& aSource, const TDescriptor& aSourceFile,
                                   struct stat& aStatus)
{
    if (!aSourceFile.valid() || fstat(aSourceFile.get(), &aStatus) != 0)
        return ErrorText(errno);
    if (!S_ISREG(aStatus.st_mode))
        return aSource + QStringLiteral(" is not a regular file");
    return std::nullopt;
}

// Non-blocking, so that a pipe in place of a file cannot hold the caller.
int OpenForReading(const QString& aPath)
{
    return ::open(QFile::encodeName(aPath).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
}

// Gives the new file the owner, group and mode it must have. The owner goes first, since changing it
// clears the set-user and set-group bits.
std::optional<QString> SetOwnerAndMode(const TDescriptor& aTarget, uid_t aOwner, gid_t aGroup, mode_t aMode)
{
    if (fchown(aTarget.get(), aOwner, aGroup) != 0 || fchmod(aTarget.get(), aMode & 07777) != 0)
        return ErrorText(errno);
    return std::nullopt;
}

// Makes the written bytes durable and closes the target.
std::optional<QString> Finish(TDescriptor& aTarget)
{
    if (fsync(aTarget.get()) != 0 || !aTarget.close())
        return ErrorText(errno);
    return std::nullopt;
}

} // namespace

std::optional<QString> CopyFileExclusive(const QString& aSource, const QString& aTarget)
{
    TDescriptor from(OpenForReading(aSource));
    struct stat source
    {
    };
    if (auto failure = CheckSource(aSource, from, source))
        return failure;
    const QByteArray target = QFile::encodeName(aTarget);
    TDescriptor to(::open(target.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!to.valid())
        return ErrorText(errno);
    // Owner and mode are set once the bytes are in, since a write may clear the set-user bits.
    auto failure = CopyBytes(from.get(), to.get());
    if (!failure)
        failure = SetOwnerAndMode(to, source.st_uid, source.st_gid, source.st_mode);
    if (!failure)
        failure = Finish(to);
    if (failure)
        ::unlink(target.constData());
    return failure;
}

std::optional<QString> ReplaceFileWithContent(const QByteArray& aContent, mode_t aMode,
                                              const QString& aTarget)
{
    const QByteArray target = QFile::encodeName(aTarget);
    uid_t owner = geteuid();
    gid_t group = getegid();
    struct stat old
    {
    };
    if (lstat(target.constData(), &old) == 0) {
        owner = old.st_uid;
        group = old.st_gid;
        aMode = old.st_mode;
    }

    const QFileInfo targetInfo(aTarget);
    QByteArray temporary =
        QFile::encodeName(targetInfo.absolutePath() + "/." + targetInfo.fileName() + ".XXXXXX");
    TDescriptor to(mkostemp(temporary.data(), O_CLOEXEC));
    if (!to.valid())
        return ErrorText(errno);
    auto failure = WriteAll(to.get(), aContent.constData(), aContent.size());
    if (!failure)
        failure = SetOwnerAndMode(to, owner, group, aMode);
    if (!failure)
        failure = Finish(to);
    if (!failure && ::rename(temporary.constData(), target.constData()) != 0)
        failure = ErrorText(errno);
    if (failure)
        ::unlink(temporary.constData());
    return failure;
}
