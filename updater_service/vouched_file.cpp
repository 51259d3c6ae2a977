#include "updater_service/vouched_file.h"

#include "platform/update_control_file.h"

#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A control file is a short text; anything longer is not one.
constexpr qint64 kMaxControlFileBytes = 1 << 20;

QString ErrorText()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

// Opens a regular file of an open folder without following a link and without waiting on a pipe.
int OpenRegularFileAt(int aFolder, const QByteArray& aName, struct stat& aStatus)
{
    const int descriptor =
        ::openat(aFolder, aName.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (descriptor < 0)
        return -1;
    if (::fstat(descriptor, &aStatus) != 0 || !S_ISREG(aStatus.st_mode)) {
        ::close(descriptor);
        errno = EINVAL;
        return -1;
    }
    return descriptor;
}

// Exactly aSize bytes of the descriptor; nothing when it holds fewer or more.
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

std::optional<QByteArray> ReadControlFile(int aFolder, QString& aRefusal)
{
    struct stat status
    {
    };
    const int descriptor =
        OpenRegularFileAt(aFolder, QFile::encodeName(platform::UpdateControlFileName), status);
    if (descriptor < 0) {
        aRefusal = "no readable " + platform::UpdateControlFileName + " beside it";
        return std::nullopt;
    }
    std::optional<QByteArray> content;
    if (status.st_size <= kMaxControlFileBytes)
        content = ReadExactly(descriptor, status.st_size);
    ::close(descriptor);
    if (!content)
        aRefusal = platform::UpdateControlFileName + " cannot be read";
    return content;
}

// The entries of a verified control file that may stand for a new file of this name and size in place of
// a program of aOldName.
std::vector<platform::UpdateFileEntry> Candidates(const platform::UpdateControl& aControl,
                                                  const QString& aNewName, const QString& aOldName,
                                                  qint64 aSize)
{
    std::vector<platform::UpdateFileEntry> candidates;
    for (const platform::UpdateFileEntry& entry : aControl.files) {
        const QString targetName = platform::targetFileName(entry.target);
        if (targetName == aOldName && (aNewName == targetName || aNewName == entry.name) &&
            entry.size == aSize)
            candidates.push_back(entry);
    }
    return candidates;
}

std::optional<platform::UpdateControl> VerifiedControl(int aFolder, const QByteArray& aPublicKey,
                                                       QString& aRefusal)
{
    const std::optional<QByteArray> controlFile = ReadControlFile(aFolder, aRefusal);
    if (!controlFile)
        return std::nullopt;
    const std::optional<QByteArray> text = platform::verifiedControlText(*controlFile, aPublicKey);
    if (!text) {
        aRefusal = platform::UpdateControlFileName + " does not carry a valid signature of the publisher";
        return std::nullopt;
    }
    QString error;
    std::optional<platform::UpdateControl> control = platform::parseControlText(*text, error);
    if (!control)
        aRefusal = platform::UpdateControlFileName + ": " + error;
    return control;
}

} // namespace

TVouchedFile::TVouchedFile(int aFolder, QByteArray aName, QByteArray aContent, mode_t aMode, dev_t aDevice,
                           ino_t aInode)
    : fFolder(aFolder), fName(std::move(aName)), fContent(std::move(aContent)), fMode(aMode),
      fDevice(aDevice), fInode(aInode)
{}

TVouchedFile::TVouchedFile(TVouchedFile&& aOther) noexcept
    : fFolder(std::exchange(aOther.fFolder, -1)), fName(std::move(aOther.fName)),
      fContent(std::move(aOther.fContent)), fMode(aOther.fMode), fDevice(aOther.fDevice),
      fInode(aOther.fInode)
{}

TVouchedFile::~TVouchedFile()
{
    if (fFolder >= 0)
        ::close(fFolder);
}

std::optional<TVouchedFile> TVouchedFile::Read(const QString& aNewPath, const QString& aOldPath,
                                               const QByteArray& aPublicKey, QString& aRefusal)
{
    const QFileInfo newInfo(aNewPath);
    // The folder is opened once: the file, its control file and the deletion all go through it.
    const int folder =
        ::open(QFile::encodeName(newInfo.absolutePath()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0) {
        aRefusal = "its folder cannot be opened: " + ErrorText();
        return std::nullopt;
    }
    TVouchedFile file(folder, QFile::encodeName(newInfo.fileName()), {}, 0, 0, 0);
    const std::optional<platform::UpdateControl> control = VerifiedControl(folder, aPublicKey, aRefusal);
    if (!control)
        return std::nullopt;

    struct stat status
    {
    };
    const int descriptor = OpenRegularFileAt(folder, file.fName, status);
    if (descriptor < 0) {
        aRefusal = "it is no regular file";
        return std::nullopt;
    }
    const std::vector<platform::UpdateFileEntry> candidates =
        Candidates(*control, newInfo.fileName(), QFileInfo(aOldPath).fileName(), qint64(status.st_size));
    std::optional<QByteArray> content;
    if (!candidates.empty())
        content = ReadExactly(descriptor, status.st_size);
    ::close(descriptor);
    if (candidates.empty()) {
        aRefusal = "the control file lists no file of its name and size for this program";
        return std::nullopt;
    }
    const QByteArray digest = content ? platform::sha256Of(*content) : QByteArray();
    const bool listed =
        std::any_of(candidates.begin(), candidates.end(),
                    [&](const platform::UpdateFileEntry& entry) { return entry.sha256 == digest; });
    if (!listed) {
        aRefusal = "its content does not match the control file";
        return std::nullopt;
    }
    file.fContent = std::move(*content);
    file.fMode = status.st_mode & 07777;
    file.fDevice = status.st_dev;
    file.fInode = status.st_ino;
    return file;
}

bool TVouchedFile::Remove() const
{
    struct stat status
    {
    };
    if (::fstatat(fFolder, fName.constData(), &status, AT_SYMLINK_NOFOLLOW) != 0 ||
        status.st_dev != fDevice || status.st_ino != fInode)
        return false;
    return ::unlinkat(fFolder, fName.constData(), 0) == 0;
}
