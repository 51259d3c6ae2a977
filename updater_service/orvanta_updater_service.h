#pragma once

#include "updater_service/file_replacement.h"
#include "updater_service/health_watch.h"
#include "updater_service/refusal_trace.h"
#include "updater_service/request_queue.h"
#include "updater_service/request_trace.h"
#include "updater_service/stop_request.h"
#include "updater_service/trace_sink.h"

#include <QString>
#include <QStringList>
#include <atomic>
#include <chrono>
#include <functional>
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
    // The clock of the refusal traces, which allow one line a minute of each kind, and of each user's
    // budget for the lines of their connections and requests.
    TRefusalTrace::TClock clock = &std::chrono::steady_clock::now;
};

// What the clients may ask of the service together, and each of them, before they are disconnected;
// machine settings "MaxQueuedMessages", "MaxQueuedMessagesTotal", "MaxConnections",
// "MaxConnectionsPerUser", "IdleTimeoutSeconds" and "MaxMessageLength". A replace request with two full
// paths is far below the length, the update tool never has more than one message waiting, it sends its
// request 2 s after it connected, and one run holds one connection.
struct TClientLimits
{
    int maxQueuedMessages = 8;
    int maxQueuedMessagesTotal = 64;
    int maxConnections = 128;
    int maxConnectionsPerUser = 16;
    std::chrono::seconds idleTimeout{30};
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

    // Reads the machine settings, only while root alone can change them; otherwise the defaults apply.
    void LoadSettings();
    // The message queue's handler, on the main thread.
    void ProcessMessage(const QString& aMessage);
    void WriteTrace(int aLevel, const QString& aText);

    int UpdatePort() const { return FUpdatePort; }
    const TClientLimits& ClientLimits() const { return fLimits; }
    // Why LoadSettings left the machine settings unread; empty when it read them.
    const QString& SettingsRefusal() const { return fSettingsRefusal; }
    // What LoadSettings found in values it did not understand and left at their defaults.
    const QStringList& SettingsMisread() const { return fSettingsMisread; }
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
    void ServerDisconnect(const TServerContext& AContext);
    void ReleaseWorkers();
    void ReadMachineSettings();
    void LoadLimits(const platform::SettingsStore& aSettings);
    std::unique_ptr<TRichTCPServer> CreateServer();
    // The message queue's handler: hands the next waiting request, in turn, to ProcessMessage.
    void ServeNextRequest();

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
    // Why the machine settings were not read (the defaults apply), told once the trace writer runs.
    QString fSettingsRefusal;
    // Values of the machine settings that were not understood, told the same way.
    QStringList fSettingsMisread;
    TRefusalTrace fRefusals;
    TRequestTrace fRequestTraces;
    // The user whose request the main thread serves; its lines count against that user's budget.
    TRequestTrace::TUser fServedUser;
    std::unique_ptr<TRequestQueue> fRequests;
};
