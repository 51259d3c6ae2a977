#include "updater_service/vouched_file.h"

#include "updater_service/fd_files.h"

#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A control file is a short text; anything longer is not one.
constexpr qint64 kMaxControlFileBytes = 1 << 20;

std::optional<QByteArray> ReadControlFile(int aFolder, QString& aRefusal)
{
    struct stat status
    {
    };
    const TDescriptor file =
        OpenRegularFileAt(aFolder, QFile::encodeName(platform::UpdateControlFileName), status);
    if (!file.valid()) {
        aRefusal = "no readable " + platform::UpdateControlFileName + " beside it";
        return std::nullopt;
    }
    std::optional<QByteArray> content;
    if (status.st_size <= kMaxControlFileBytes)
        content = ReadExactly(file.get(), status.st_size);
    if (!content)
        aRefusal = platform::UpdateControlFileName + " cannot be read";
    return content;
}

// The entries of a verified control file that may stand for a new file of this name and size in place of
// the old program.
std::vector<platform::UpdateFileEntry> Candidates(const platform::UpdateControl& aControl,
                                                  const QString& aNewName,
                                                  const TVouchedFile::TTargetCheck& aIsForOld, qint64 aSize)
{
    std::vector<platform::UpdateFileEntry> candidates;
    for (const platform::UpdateFileEntry& entry : aControl.files) {
        const bool named = aNewName == platform::targetFileName(entry.target) || aNewName == entry.name;
        if (named && entry.size == aSize && aIsForOld(entry))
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

TVouchedFile::TVouchedFile(TDescriptor aFolder, QByteArray aName)
    : fFolder(std::move(aFolder)), fName(std::move(aName))
{}

std::optional<TVouchedFile> TVouchedFile::Read(const QString& aNewPath, const TTargetCheck& aIsForOld,
                                               const QByteArray& aPublicKey, QString& aRefusal)
{
    const QFileInfo newInfo(aNewPath);
    // The folder is opened once: the file, its control file and the deletion all go through it.
    const QByteArray folderPath = QFile::encodeName(newInfo.absolutePath());
    TVouchedFile file(TDescriptor(::open(folderPath.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)),
                      QFile::encodeName(newInfo.fileName()));
    if (!file.fFolder.valid()) {
        aRefusal = "its folder cannot be opened: " + LastErrorText();
        return std::nullopt;
    }
    const int folder = file.fFolder.get();
    const std::optional<platform::UpdateControl> control = VerifiedControl(folder, aPublicKey, aRefusal);
    if (!control)
        return std::nullopt;

    struct stat status
    {
    };
    const TDescriptor descriptor = OpenRegularFileAt(folder, file.fName, status);
    if (!descriptor.valid()) {
        aRefusal = "it is no regular file";
        return std::nullopt;
    }
    const std::vector<platform::UpdateFileEntry> candidates =
        Candidates(*control, newInfo.fileName(), aIsForOld, qint64(status.st_size));
    if (candidates.empty()) {
        aRefusal = "the control file lists no file of its name and size for this program";
        return std::nullopt;
    }
    const std::optional<QByteArray> content = ReadExactly(descriptor.get(), status.st_size);
    const QByteArray digest = content ? platform::sha256Of(*content) : QByteArray();
    const auto listed =
        std::find_if(candidates.begin(), candidates.end(),
                     [&](const platform::UpdateFileEntry& entry) { return entry.sha256 == digest; });
    if (listed == candidates.end()) {
        aRefusal = "its content does not match the control file";
        return std::nullopt;
    }
    file.fContent = *content;
    file.fEntry = *listed;
    file.fDevice = status.st_dev;
    file.fInode = status.st_ino;
    return file;
}

bool TVouchedFile::Remove() const
{
    struct stat status
    {
    };
    if (::fstatat(fFolder.get(), fName.constData(), &status, AT_SYMLINK_NOFOLLOW) != 0 ||
        status.st_dev != fDevice || status.st_ino != fInode)
        return false;
    return ::unlinkat(fFolder.get(), fName.constData(), 0) == 0;
}
