#pragma once

#include <QByteArray>
#include <QString>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

class TRichTCPServer;
class TVouchedFile;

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
// that the publisher vouched for in the signed control file beside it is taken; any other request is
// refused and answered without touching a file.
class TFileReplacement
{
public:
    using TTraceFunction = std::function<void(int aErrorLevel, const QString& aMessage)>;

    // aServiceFolder is the service's own folder, one of the folders whose programs may be replaced.
    TFileReplacement(TRichTCPServer& aServer, TTraceFunction aTrace, const QString& aServiceFolder,
                     TReplaceOptions aOptions = {});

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

    static TRequest Split(const QString& aRequest);
    // The reason why the request's paths are refused; empty when they may be replaced.
    QString PathRefusal(const TRequest& aRequest) const;
    void TraceRefusal(const TRequest& aRequest, const QString& aReason);
    // True when the backup was made (or there was nothing to back up).
    bool MakeBackup(const QString& aOld);
    bool BackupCycle(const QString& aOld);
    void CopyNewOverOld(const TVouchedFile& aNewFile, const QString& aNew, const QString& aOld);
    void Answer(const QString& aHost, bool aReplaced);
    // Pauses unless the request is cancelled; false when it was.
    bool PauseUnlessCanceled(std::chrono::milliseconds aPause);
    bool Canceled();

    TRichTCPServer& fServer;
    TTraceFunction fTrace;
    QString fServiceFolder;
    TReplaceOptions fOptions;

    std::mutex fCancelLock;
    std::condition_variable fCancelChanged;
    bool aCanceled = false;
    bool fClosed = false;
};
