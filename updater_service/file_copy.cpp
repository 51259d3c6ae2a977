#include "updater_service/file_copy.h"

#include "updater_service/fd_files.h"

#include <QRandomGenerator>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Tries at a fresh temporary name before the write is given up.
constexpr int kTemporaryNameTries = 16;

std::optional<QString> WriteAll(int aTo, const char* aData, qsizetype aSize)
{
    for (qsizetype written = 0; written < aSize;) {
        const ssize_t n = ::write(aTo, aData + written, size_t(aSize - written));
        if (n < 0 && errno != EINTR)
            return LastErrorText();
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
            return LastErrorText();
        }
        if (auto failure = WriteAll(aTo, buffer, got))
            return failure;
    }
}

// Creates aName, which must not exist yet, for writing; only its owner may read it until it is complete.
TDescriptor CreateExclusiveAt(int aFolder, const QByteArray& aName)
{
    return TDescriptor(
        ::openat(aFolder, aName.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
}

// Gives the new file the owner, group and mode it must have, once its bytes are in (a write may clear
// the set-user bits). The owner goes first, since changing it clears the set-user and set-group bits.
std::optional<QString> SetOwnership(const TDescriptor& aTarget, const TFileOwnership& aOwnership)
{
    if (::fchown(aTarget.get(), aOwnership.owner, aOwnership.group) != 0 ||
        ::fchmod(aTarget.get(), aOwnership.mode & 07777) != 0)
        return LastErrorText();
    return std::nullopt;
}

// Makes the written bytes durable and closes the target.
std::optional<QString> Finish(TDescriptor& aTarget)
{
    if (::fsync(aTarget.get()) != 0 || !aTarget.Close())
        return LastErrorText();
    return std::nullopt;
}

// A new, empty temporary file beside aTarget, under a name no one could have guessed; its name goes to
// aTemporary.
TDescriptor CreateTemporaryAt(int aFolder, const QByteArray& aTarget, QByteArray& aTemporary)
{
    for (int tries = 0; tries < kTemporaryNameTries; ++tries) {
        aTemporary = '.' + aTarget + '.' + QByteArray::number(QRandomGenerator::system()->generate64(), 36);
        TDescriptor file = CreateExclusiveAt(aFolder, aTemporary);
        if (file.valid() || errno != EEXIST)
            return file;
    }
    return TDescriptor();
}

} // namespace

bool OpensForWritingAt(int aFolder, const QByteArray& aName)
{
    return TDescriptor(::openat(aFolder, aName.constData(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC))
        .valid();
}

std::optional<QString> CopyFileExclusiveAt(int aFolder, const QByteArray& aSource, const QByteArray& aTarget)
{
    struct stat source
    {
    };
    const TDescriptor from = OpenRegularFileAt(aFolder, aSource, source);
    if (!from.valid())
        return LastErrorText();
    TDescriptor to = CreateExclusiveAt(aFolder, aTarget);
    if (!to.valid())
        return LastErrorText();
    auto failure = CopyBytes(from.get(), to.get());
    if (!failure)
        failure = SetOwnership(to, {source.st_uid, source.st_gid, source.st_mode});
    if (!failure)
        failure = Finish(to);
    if (failure)
        ::unlinkat(aFolder, aTarget.constData(), 0);
    return failure;
}

std::optional<QString> ReplaceFileWithContentAt(int aFolder, const QByteArray& aTarget,
                                                const QByteArray& aContent, const TFileOwnership& aOwnership)
{
    QByteArray temporary;
    TDescriptor to = CreateTemporaryAt(aFolder, aTarget, temporary);
    if (!to.valid())
        return LastErrorText();
    auto failure = WriteAll(to.get(), aContent.constData(), aContent.size());
    if (!failure)
        failure = SetOwnership(to, aOwnership);
    if (!failure)
        failure = Finish(to);
    if (!failure && ::renameat(aFolder, temporary.constData(), aFolder, aTarget.constData()) != 0)
        failure = LastErrorText();
    if (failure)
        ::unlinkat(aFolder, temporary.constData(), 0);
    return failure;
}
