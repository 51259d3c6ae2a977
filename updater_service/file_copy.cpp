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
        for (ssize_t written = 0; written < got;) {
            const ssize_t n = ::write(aTo, buffer + written, size_t(got - written));
            if (n < 0 && errno != EINTR)
                return ErrorText(errno);
            written += std::max<ssize_t>(n, 0);
        }
    }
}

// Whether the opened source is a regular file; its mode bits go to aMode.
std::optional<QString> CheckSource(const QString& aSource, const TDescriptor& aSourceFile, mode_t& aMode)
{
    struct stat status
    {
    };
    if (!aSourceFile.valid() || fstat(aSourceFile.get(), &status) != 0)
        return ErrorText(errno);
    if (!S_ISREG(status.st_mode))
        return aSource + QStringLiteral(" is not a regular file");
    aMode = status.st_mode & 07777;
    return std::nullopt;
}

// Non-blocking, so that a pipe in place of a file cannot hold the caller.
int OpenForReading(const QString& aPath)
{
    return ::open(QFile::encodeName(aPath).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
}

// Copies the open source into aTarget's descriptor and makes the bytes durable.
std::optional<QString> FillTarget(int aSource, TDescriptor& aTarget, mode_t aMode)
{
    if (fchmod(aTarget.get(), aMode) != 0)
        return ErrorText(errno);
    if (auto failure = CopyBytes(aSource, aTarget.get()))
        return failure;
    if (fsync(aTarget.get()) != 0 || !aTarget.close())
        return ErrorText(errno);
    return std::nullopt;
}

} // namespace

std::optional<QString> CopyFileExclusive(const QString& aSource, const QString& aTarget)
{
    TDescriptor from(OpenForReading(aSource));
    mode_t mode = 0;
    if (auto failure = CheckSource(aSource, from, mode))
        return failure;
    const QByteArray target = QFile::encodeName(aTarget);
    TDescriptor to(::open(target.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!to.valid())
        return ErrorText(errno);
    const auto failure = FillTarget(from.get(), to, mode);
    if (failure)
        ::unlink(target.constData());
    return failure;
}

std::optional<QString> ReplaceFileWithCopy(const QString& aSource, const QString& aTarget)
{
    TDescriptor from(OpenForReading(aSource));
    mode_t mode = 0;
    if (auto failure = CheckSource(aSource, from, mode))
        return failure;
    const QByteArray target = QFile::encodeName(aTarget);
    struct stat old
    {
    };
    if (lstat(target.constData(), &old) == 0)
        mode = old.st_mode & 07777;

    const QFileInfo targetInfo(aTarget);
    QByteArray temporary =
        QFile::encodeName(targetInfo.absolutePath() + "/." + targetInfo.fileName() + ".XXXXXX");
    TDescriptor to(mkostemp(temporary.data(), O_CLOEXEC));
    if (!to.valid())
        return ErrorText(errno);
    auto failure = FillTarget(from.get(), to, mode);
    if (!failure && ::rename(temporary.constData(), target.constData()) != 0)
        failure = ErrorText(errno);
    if (failure)
        ::unlink(temporary.constData());
    return failure;
}
