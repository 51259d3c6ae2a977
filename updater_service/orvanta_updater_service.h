#pragma once

#include "updater_service/file_replacement.h"
#include "updater_service/health_watch.h"
#include "updater_service/stop_request.h"
#include "updater_service/trace_sink.h"

#include <QString>
#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

class QObject;
namespace platform {
class SettingsStore;
}
class TMessageThread;
class TRichTCPServer;
class TServerContext;

struct TUpdaterServiceOptions
{
    // Folder of the service's own program, ending in "/".
    QString exeDir;
    // Creates the trace writer on the given folder; null or a null result: the service runs without.
    std::function<std::unique_ptr<TTraceSink>(const QString& aTraceFolder)> createTraceWriter;
    std::chrono::milliseconds cyclePause{500};
    TReplaceOptions replace;
};

// What one client may ask of the service before it is disconnected; machine settings
// "MaxQueuedMessages" and "MaxMessageLength". A replace request with two full paths is far below the
// length, and the update tool never has more than one message waiting.
struct TClientLimits
{
    int maxQueuedMessages = 8;
    qsizetype maxMessageLength = 16384;
};

// The updater service: reads its settings, starts the trace writer, the message queue and the TCP
// server on the update port, runs the health watch until it is told to stop, and replaces program
// files on request of the update tool on the program's main thread.
class Torvantaupdaterservice : public HealthWatchService
{
public:
    // aMainThreadObject lives on the thread that runs ProcessMessage; aStopRequests tells of stops.
    Torvantaupdaterservice(QObject* aMainThreadObject, TStopRequestSource& aStopRequests,
                           TUpdaterServiceOptions aOptions);
    ~Torvantaupdaterservice() override;
    Torvantaupdaterservice(const Torvantaupdaterservice&) = delete;
    Torvantaupdaterservice& operator=(const Torvantaupdaterservice&) = delete;

    // The service thread's handlers.
    void ServiceStart(bool& Started);
    void ServiceExecute();
    void ServiceStop(bool& Stopped);

    void LoadSettings();
    // The message queue's handler, on the main thread.
    void ProcessMessage(const QString& aMessage);
    void WriteTrace(int aLevel, const QString& aText);

    int UpdatePort() const { return FUpdatePort; }
    const TClientLimits& ClientLimits() const { return fLimits; }
    // The port the server listens on (the update port, or the one picked for port 0); 0 when none.
    quint16 ListeningPort() const;

    // HealthWatchService
    bool doKillOnNoResponse() const override { return FDoKillOnNoResponse; }
    bool stopping() const override { return FStopping; }
    void processRequests() override;
    void trace(int level, const QString& text) override { WriteTrace(level, text); }

private:
    void ServerProcess(TServerContext& AContext, const QString& aMessage);
    void ServerConnect(TServerContext& AContext);
    void ServerDisconnect();
    void ReleaseWorkers();
    void LoadLimits(const platform::SettingsStore& aSettings);
    // Counts a message of aPeerKey into the queue; false when that client has too many waiting.
    bool CountQueued(const QString& aPeerKey);
    // Counts the message of the queued text's sender out again.
    void CountHandled(const QString& aQueuedText);

    QObject* fMainThreadObject;
    TStopRequestSource& fStopRequests;
    TUpdaterServiceOptions fOptions;

    std::mutex fTraceLock;
    std::unique_ptr<TTraceSink> FTraceThread;
    QString fExeDir;
    std::atomic<bool> FStopping{false};
    bool fTerminated = false;
    // Held while a replacement runs, so that the stop waits for it before freeing what it uses.
    std::mutex fReplaceLock;
    std::unique_ptr<TRichTCPServer> FTCPServer;
    std::unique_ptr<TFileReplacement> fReplacement;
    int FUpdatePort = 60132;
    bool FDoKillOnNoResponse = false;
    std::unique_ptr<TMessageThread> FMessageThread;
    TClientLimits fLimits;
    std::mutex fQueuedLock;
    std::map<QString, int> fQueued; // messages waiting in the queue, by peer key
};
