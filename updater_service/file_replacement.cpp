#include "updater_service/file_replacement.h"

#include "platform/version_info.h"
#include "transport/ovt_string_list.h"
#include "updater_service/file_copy.h"
#include "updater_service/replace_paths.h"
#include "updater_service/rich_tcp_server.h"

#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <fcntl.h>
#include <thread>
#include <unistd.h>

namespace {

const QString kOpen = QStringLiteral("<OPEN>");
const QString kDone = QStringLiteral("<DONE>");

bool Exists(const QString& aPath)
{
    const QFileInfo info(aPath);
    return info.exists() || info.isSymLink();
}

// The status of aName in aFolder, as it stands (a link is not followed); nothing when it does not exist.
std::optional<struct stat> StatusAt(int aFolder, const QByteArray& aName)
{
    struct stat status
    {
    };
    if (::fstatat(aFolder, aName.constData(), &status, AT_SYMLINK_NOFOLLOW) != 0)
        return std::nullopt;
    return status;
}

// The folder of aOldPath, opened from its product folder down, one folder at a time and without
// following a link below the product folder; each of them only root can change. Where root's program
// lies, no one else may add a name either: a name planted there would become the program (and pass its
// owner on to it), so the sticky exception holds only for the folders above the product folder.
std::optional<TDescriptor> OpenOldFolder(const TProductFolder& aProductFolder, const QString& aOldPath,
                                         QString& aRefusal)
{
    std::optional<TDescriptor> folder = OpenTrustedFolder(aProductFolder.path, aRefusal);
    if (folder)
        folder = WritableByRootAlone(std::move(*folder), aProductFolder.path, aRefusal);
    if (!folder)
        aRefusal = "the product folder cannot be trusted: " + aRefusal;
    QString shownPath = aProductFolder.path;
    QStringList below = aOldPath.mid(aProductFolder.path.size()).split('/', Qt::SkipEmptyParts);
    below.removeLast();
    for (const QString& name : below) {
        if (!folder)
            break;
        shownPath += '/' + name;
        folder = OpenTrustedSubfolder(folder->get(), QFile::encodeName(name), shownPath, aRefusal);
        if (folder)
            folder = WritableByRootAlone(std::move(*folder), shownPath, aRefusal);
    }
    return folder;
}

// Whether the file at aPath (a link not followed) is the one of aStatus.
bool IsFileOf(const QString& aPath, const struct stat& aStatus)
{
    struct stat status
    {
    };
    return ::lstat(QFile::encodeName(aPath).constData(), &status) == 0 && status.st_dev == aStatus.st_dev &&
           status.st_ino == aStatus.st_ino;
}

// The new program takes the old one's owner, group and mode; a program new to its folder is root's, with
// mode 0755. The downloaded file's own mode counts for nothing, so that no set-user-ID, set-group-ID or
// sticky bit comes from it.
TFileOwnership OwnershipAfter(const std::optional<struct stat>& aOld)
{
    if (!aOld)
        return {0, 0, 0755};
    return {aOld->st_uid, aOld->st_gid, mode_t(aOld->st_mode & 07777)};
}

// The "FileVersion" of the version block of aName in aFolder; empty when it has none.
QString OwnFileVersion(int aFolder, const QByteArray& aName)
{
    struct stat status
    {
    };
    const TDescriptor descriptor = OpenRegularFileAt(aFolder, aName, status);
    QFile file;
    if (!descriptor.valid() ||
        !file.open(descriptor.get(), QIODevice::ReadOnly, QFileDevice::DontCloseHandle))
        return {};
    return platform::readVersionBlock(file).value(QStringLiteral("FileVersion"));
}

// The version a new one may not be older than: the one last installed there or, for a program put in
// place by other means (by hand, as a first install is), the version the program file itself carries;
// the newer of the two when both are known.
QString InstalledVersion(const TInstalledVersions& aVersions, const QString& aOldPath, int aFolder,
                         const QByteArray& aOldName)
{
    const QString recorded = aVersions.VersionOf(aOldPath);
    const QString own = OwnFileVersion(aFolder, aOldName);
    return recorded.isEmpty() || IsOlderVersion(recorded, own) ? own : recorded;
}

// Why aVersion may not replace aInstalled; empty when it may.
QString DowngradeRefusal(const QString& aInstalled, const QString& aVersion)
{
    if (aInstalled.isEmpty() || !IsOlderVersion(aVersion, aInstalled))
        return {};
    return "version " + aVersion + " is older than the installed version " + aInstalled;
}

} // namespace

TFileReplacement::TFileReplacement(TRichTCPServer& aServer, TTraceFunction aTrace,
                                   const QString& aServiceFolder, const QString& aStateFolder,
                                   TReplaceOptions aOptions)
    : fServer(aServer), fTrace(std::move(aTrace)), fServiceFolder(aServiceFolder), fStateFolder(aStateFolder),
      fOptions(std::move(aOptions))
{}

bool TFileReplacement::BeginRequest()
{
    std::lock_guard lock(fCancelLock);
    aCanceled = fClosed;
    return !fClosed;
}

void TFileReplacement::Close()
{
    std::lock_guard lock(fCancelLock);
    fClosed = true;
    aCanceled = true;
    fCancelChanged.notify_all();
}

bool TFileReplacement::Canceled()
{
    std::lock_guard lock(fCancelLock);
    return aCanceled;
}

bool TFileReplacement::PauseUnlessCanceled(std::chrono::milliseconds aPause)
{
    std::unique_lock lock(fCancelLock);
    return !fCancelChanged.wait_for(lock, aPause, [this] { return aCanceled; });
}

TFileReplacement::TRequest TFileReplacement::Split(const QString& aRequest)
{
    // The queue appends the requester's peer key behind the last "|"; it is cut off before the client's
    // own text is parsed, so that no quote or "|" the client sent can make another client the addressee.
    const qsizetype keyStart = aRequest.lastIndexOf(QLatin1Char('|'));
    TRequest request;
    if (keyStart < 0)
        return request;
    request.Host = aRequest.mid(keyStart + 1);
    TOVTStringList fields(QLatin1Char('|'), true);
    fields.setDelimitedText(aRequest.left(keyStart));
    if (fields.size() == 2) {
        request.Old = fields[0];
        request.New = fields[1];
        request.wellFormed = true;
    }
    return request;
}

void TFileReplacement::DoReplace(const QString& aRequest)
{
    fTrace(0, "Downloaded params=[" + aRequest + "]");
    const TRequest request = Split(aRequest);
    fTrace(0, "Replace to new version : " + request.New);
    bool replaced = false;
    // Without a new file there is nothing to replace, and the last backup stays as it is.
    if (request.wellFormed && Exists(request.New)) {
        QString refusal;
        std::optional<TAccepted> accepted = Accept(request, refusal);
        if (!accepted)
            TraceRefusal(request, refusal);
        else if (MakeBackup(request, *accepted)) {
            CopyNewOverOld(request, *accepted);
            replaced = true;
        } else if (Canceled())
            return;
        else
            fTrace(-1, "Could not back up " + request.Old + ", nothing replaced");
    }
    Answer(request.Host, replaced);
}

std::optional<TFileReplacement::TAccepted> TFileReplacement::Accept(const TRequest& aRequest,
                                                                    QString& aRefusal) const
{
    // The old path is taken as text: no link in it is resolved, so none can lead outside the folders.
    const std::optional<QString> namedOldPath = NormalisedPath(aRequest.Old);
    if (!namedOldPath) {
        aRefusal = QStringLiteral("the old path is not absolute or holds \".\" or \"..\"");
        return std::nullopt;
    }
    const std::optional<std::vector<TProductFolder>> folders = ProductFolders(fServiceFolder, aRefusal);
    if (!folders)
        return std::nullopt;
    // One path per program, whichever name of its folder the request used: the installed versions are
    // kept by it.
    const QString oldPath = ThroughRealFolders(*namedOldPath, *folders);
    const std::optional<TProductFolder> productFolder = FolderHolding(oldPath, *folders);
    if (!productFolder) {
        aRefusal = QStringLiteral("the old file is no program of the product's folders");
        return std::nullopt;
    }
    if (!IsPlainFile(aRequest.New)) {
        aRefusal = QStringLiteral("the new file is no regular file");
        return std::nullopt;
    }
    if (fOptions.publicKey.isEmpty()) {
        aRefusal = QStringLiteral("no valid UpdatePublicKey is set");
        return std::nullopt;
    }
    std::optional<TDescriptor> folder = OpenOldFolder(*productFolder, oldPath, aRefusal);
    if (!folder)
        return std::nullopt;
    const QByteArray oldName = QFile::encodeName(oldPath.mid(oldPath.lastIndexOf('/') + 1));
    const std::optional<struct stat> old = StatusAt(folder->get(), oldName);
    if (old && !S_ISREG(old->st_mode)) {
        aRefusal = QStringLiteral("the old file is no regular file");
        return std::nullopt;
    }
    if (old && IsFileOf(aRequest.New, *old)) {
        aRefusal = QStringLiteral("the new file is the old one");
        return std::nullopt;
    }
    std::optional<TVouchedFile> newFile = TVouchedFile::Read(
        aRequest.New,
        [&](const platform::UpdateFileEntry& aEntry) {
            return TargetNames(aEntry.target, oldPath, *folders);
        },
        fOptions.publicKey, aRefusal);
    if (!newFile)
        return std::nullopt;
    std::optional<TInstalledVersions> versions = TInstalledVersions::Open(fStateFolder, aRefusal);
    if (!versions) {
        aRefusal = "the installed versions cannot be checked: " + aRefusal;
        return std::nullopt;
    }
    aRefusal = DowngradeRefusal(InstalledVersion(*versions, oldPath, folder->get(), oldName),
                                newFile->Entry().newVersion);
    if (!aRefusal.isEmpty())
        return std::nullopt;
    return TAccepted{oldPath, std::move(*folder), oldName, std::move(*newFile), std::move(*versions)};
}

void TFileReplacement::TraceRefusal(const TRequest& aRequest, const QString& aReason)
{
    fTrace(-1, "Replacement refused: " + aRequest.Old + " by " + aRequest.New + ": " + aReason);
}

bool TFileReplacement::MakeBackup(const TRequest& aRequest, const TAccepted& aAccepted)
{
    for (int cycle = 0; cycle < fOptions.backupTries; ++cycle) {
        const bool done = BackupCycle(aRequest, aAccepted);
        if (!PauseUnlessCanceled(fOptions.backupPause))
            return false;
        if (done)
            return true;
    }
    return false;
}

bool TFileReplacement::BackupCycle(const TRequest& aRequest, const TAccepted& aAccepted)
{
    const int folder = aAccepted.folder.get();
    const bool oldExists = StatusAt(folder, aAccepted.oldName).has_value();
    if (oldExists && !OpensForWritingAt(folder, aAccepted.oldName)) {
        fServer.BroadcastData(kOpen);
        fTrace(-1, "Can not open file exclusive!");
    }
    const QByteArray backupName = aAccepted.oldName + ".bak";
    const QString backup = aRequest.Old + ".bak";
    if (StatusAt(folder, backupName)) {
        fTrace(0, "Delete file : " + backup);
        if (::unlinkat(folder, backupName.constData(), 0) == 0)
            fTrace(0, "File removed!");
    }
    if (!oldExists)
        return true;
    if (CopyFileExclusiveAt(folder, aAccepted.oldName, backupName)) {
        fServer.BroadcastData(kOpen);
        return false;
    }
    fTrace(0, "File renamed from exe -> bak");
    return true;
}

void TFileReplacement::CopyNewOverOld(const TRequest& aRequest, TAccepted& aAccepted)
{
    fTrace(0, "Start move file");
    fTrace(0, " from : " + aRequest.New);
    fTrace(0, " to   : " + aRequest.Old);
    const int folder = aAccepted.folder.get();
    const TFileOwnership ownership = OwnershipAfter(StatusAt(folder, aAccepted.oldName));
    if (ReplaceFileWithContentAt(folder, aAccepted.oldName, aAccepted.newFile.Content(), ownership)) {
        fTrace(0, "File " + aRequest.New + " could not be copied to " + aRequest.Old);
        return;
    }
    fTrace(0, "File copied succesfull");
    const QString version = aAccepted.newFile.Entry().newVersion;
    if (const std::optional<QString> failure = aAccepted.versions.Record(aAccepted.oldPath, version))
        fTrace(-1, "Version " + version + " of " + aRequest.Old + " could not be recorded: " + *failure);
    if (aAccepted.newFile.Remove())
        fTrace(0, "File " + aRequest.New + " deleted succesfull");
    else
        fTrace(0, "File " + aRequest.New + " could not be deleted.");
}

// The pauses give a replaced program time to settle before the update tool starts it again. A request
// that replaced nothing is answered at once: it must not hold up the requests waiting behind it.
void TFileReplacement::Answer(const QString& aHost, bool aReplaced)
{
    if (aReplaced)
        std::this_thread::sleep_for(fOptions.answerPause);
    fTrace(0, "Send <DONE>");
    if (!aHost.isEmpty())
        fServer.SendString(aHost, kDone);
    if (aReplaced)
        std::this_thread::sleep_for(fOptions.afterAnswerPause);
}
