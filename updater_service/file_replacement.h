#pragma once

#include "updater_service/fd_files.h"
#include "updater_service/installed_versions.h"
#include "updater_service/vouched_file.h"

#include <QByteArray>
#include <QString>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

class TRichTCPServer;

struct TReplaceOptions
{
    // How often the backup of the old file is tried before the request is answered without a copy.
    int backupTries = 60;
    std::chrono::milliseconds backupPause{1000};
    std::chrono::milliseconds answerPause{1000};
    std::chrono::milliseconds afterAnswerPause{100};
    // The publisher's Ed25519 public key (32 bytes) that the control file beside a new file must be
    // signed with; empty: every replacement is refused.
    QByteArray publicKey;
};

// Replaces a program file on request of the update tool: keeps a backup of the old file under its
// name + ".bak", puts a copy of the new file in its place, deletes the new file and answers the
// requester "<DONE>". While the backup cannot be made every client hears "<OPEN>". Only a new file
// that the publisher vouched for in the signed control file beside it is taken, only for a program of a
// product folder that only root can change, and never in place of a newer version; any other request
// is refused and answered without touching a file. Every step on the old file goes through the one
// descriptor of its folder opened at the start, so no link or rename can lead the writes elsewhere.
class TFileReplacement
{
public:
    using TTraceFunction = std::function<void(int aErrorLevel, const QString& aMessage)>;

    // aServiceFolder is the service's own folder, the client folder unless "Orvanta.ini" names another.
    // aStateFolder (no trailing "/") keeps the version last installed of each program; the replacement
    // creates it, root's alone, when it is missing.
    TFileReplacement(TRichTCPServer& aServer, TTraceFunction aTrace, const QString& aServiceFolder,
                     const QString& aStateFolder, TReplaceOptions aOptions = {});

    // One request: old path, "|", new path, "|", the requester's peer key.
    void DoReplace(const QString& aRequest);

    // Clears the cancel flag at the start of a request; false once the replacement was closed.
    bool BeginRequest();
    // Ends the request in progress at its next backup cycle and refuses every later one.
    void Close();

private:
    struct TRequest
    {
        QString Old;
        QString New;
        QString Host;
        bool wellFormed = false;
    };

    // A request that passed every check: the old file's folder, open, and what goes in.
    struct TAccepted
    {
        QString oldPath; // normalised
        TDescriptor folder;
        QByteArray oldName;
        TVouchedFile newFile;
        TInstalledVersions versions;
    };

    static TRequest Split(const QString& aRequest);
    // The request's replacement when it may be made; otherwise nothing, with the reason in aRefusal.
    std::optional<TAccepted> Accept(const TRequest& aRequest, QString& aRefusal) const;
    void TraceRefusal(const TRequest& aRequest, const QString& aReason);
    // True when the backup was made (or there was nothing to back up).
    bool MakeBackup(const TRequest& aRequest, const TAccepted& aAccepted);
    bool BackupCycle(const TRequest& aRequest, const TAccepted& aAccepted);
    void CopyNewOverOld(const TRequest& aRequest, TAccepted& aAccepted);
    void Answer(const QString& aHost, bool aReplaced);
    // Pauses unless the request is cancelled; false when it was.
    bool PauseUnlessCanceled(std::chrono::milliseconds aPause);
    bool Canceled();

    TRichTCPServer& fServer;
    TTraceFunction fTrace;
    QString fServiceFolder;
    QString fStateFolder;
    TReplaceOptions fOptions;

    std::mutex fCancelLock;
    std::condition_variable fCancelChanged;
    bool aCanceled = false;
    bool fClosed = false;
};
