#include "updater_service/file_replacement.h"

#include "transport/ovt_string_list.h"
#include "updater_service/file_copy.h"
#include "updater_service/replace_paths.h"
#include "updater_service/rich_tcp_server.h"
#include "updater_service/vouched_file.h"

#include <QFile>
#include <QFileInfo>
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

// A program that runs cannot be opened for writing; neither can a file another program holds
// against writers. Nothing is written.
bool OpensExclusively(const QString& aPath)
{
    const int descriptor =
        ::open(QFile::encodeName(aPath).constData(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (descriptor < 0)
        return false;
    ::close(descriptor);
    return true;
}

bool SameFile(const QString& aFirst, const QString& aSecond)
{
    const QString first = QFileInfo(aFirst).canonicalFilePath();
    return !first.isEmpty() && first == QFileInfo(aSecond).canonicalFilePath();
}

} // namespace

TFileReplacement::TFileReplacement(TRichTCPServer& aServer, TTraceFunction aTrace,
                                   const QString& aServiceFolder, TReplaceOptions aOptions)
    : fServer(aServer), fTrace(std::move(aTrace)), fServiceFolder(aServiceFolder),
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
        QString refusal = PathRefusal(request);
        const std::optional<TVouchedFile> newFile =
            refusal.isEmpty() ? TVouchedFile::Read(request.New, request.Old, fOptions.publicKey, refusal)
                              : std::nullopt;
        if (!newFile)
            TraceRefusal(request, refusal);
        else if (MakeBackup(request.Old)) {
            CopyNewOverOld(*newFile, request.New, request.Old);
            replaced = true;
        } else if (Canceled())
            return;
        else
            fTrace(-1, "Could not back up " + request.Old + ", nothing replaced");
    }
    Answer(request.Host, replaced);
}

QString TFileReplacement::PathRefusal(const TRequest& aRequest) const
{
    if (!IsReplaceableProgramPath(aRequest.Old, ProductFolders(fServiceFolder)))
        return QStringLiteral("the old file is no program of the product's folders");
    if (!IsPlainFile(aRequest.New))
        return QStringLiteral("the new file is no regular file");
    if (SameFile(aRequest.Old, aRequest.New))
        return QStringLiteral("the new file is the old one");
    if (fOptions.publicKey.isEmpty())
        return QStringLiteral("no valid UpdatePublicKey is set");
    return {};
}

void TFileReplacement::TraceRefusal(const TRequest& aRequest, const QString& aReason)
{
    fTrace(-1, "Replacement refused: " + aRequest.Old + " by " + aRequest.New + ": " + aReason);
}

bool TFileReplacement::MakeBackup(const QString& aOld)
{
    for (int cycle = 0; cycle < fOptions.backupTries; ++cycle) {
        const bool done = BackupCycle(aOld);
        if (!PauseUnlessCanceled(fOptions.backupPause))
            return false;
        if (done)
            return true;
    }
    return false;
}

bool TFileReplacement::BackupCycle(const QString& aOld)
{
    const bool oldExists = Exists(aOld);
    if (oldExists && !OpensExclusively(aOld)) {
        fServer.BroadcastData(kOpen);
        fTrace(-1, "Can not open file exclusive!");
    }
    const QString backup = aOld + ".bak";
    if (Exists(backup)) {
        fTrace(0, "Delete file : " + backup);
        if (QFile::remove(backup))
            fTrace(0, "File removed!");
    }
    if (!oldExists)
        return true;
    if (CopyFileExclusive(aOld, backup)) {
        fServer.BroadcastData(kOpen);
        return false;
    }
    fTrace(0, "File renamed from exe -> bak");
    return true;
}

void TFileReplacement::CopyNewOverOld(const TVouchedFile& aNewFile, const QString& aNew, const QString& aOld)
{
    fTrace(0, "Start move file");
    fTrace(0, " from : " + aNew);
    fTrace(0, " to   : " + aOld);
    if (ReplaceFileWithContent(aNewFile.Content(), aNewFile.Mode(), aOld)) {
        fTrace(0, "File " + aNew + " could not be copied to " + aOld);
        return;
    }
    fTrace(0, "File copied succesfull");
    if (aNewFile.Remove())
        fTrace(0, "File " + aNew + " deleted succesfull");
    else
        fTrace(0, "File " + aNew + " could not be deleted.");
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
