#pragma once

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
};

// Replaces a program file on request of the update tool: keeps a backup of the old file under its
// name + ".bak", puts a copy of the new file in its place, deletes the new file and answers the
// requester "<DONE>". While the backup cannot be made every client hears "<OPEN>".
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
    bool Refused(const TRequest& aRequest);
    // True when the backup was made (or there was nothing to back up).
    bool MakeBackup(const QString& aOld);
    bool BackupCycle(const QString& aOld);
    void CopyNewOverOld(const QString& aNew, const QString& aOld);
    void Answer(const QString& aHost);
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
