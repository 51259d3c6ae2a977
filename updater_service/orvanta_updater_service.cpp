#include "updater_service/orvanta_updater_service.h"

#include "platform/settings_store.h"
#include "platform/update_control_file.h"
#include "transport/folder_lookups.h"
#include "transport/message_thread.h"
#include "transport/trace_text.h"
#include "updater_service/fd_files.h"
#include "updater_service/local_address.h"
#include "updater_service/rich_tcp_server.h"

#include <QFileInfo>
#include <systemd/sd-daemon.h>

namespace {

const QString kUpdatePortValue = QStringLiteral("UpdatePort");
const QString kDoKillValue = QStringLiteral("DoKillOnNoResponse");
const QString kBackupTriesValue = QStringLiteral("BackupTries");
const QString kPublicKeyValue = QStringLiteral("UpdatePublicKey");
const QString kMaxQueuedValue = QStringLiteral("MaxQueuedMessages");
const QString kMaxMessageLengthValue = QStringLiteral("MaxMessageLength");
const QString kMaxQueuedTotalValue = QStringLiteral("MaxQueuedMessagesTotal");
const QString kMaxConnectionsValue = QStringLiteral("MaxConnections");
const QString kMaxConnectionsPerUserValue = QStringLiteral("MaxConnectionsPerUser");
const QString kIdleTimeoutValue = QStringLiteral("IdleTimeoutSeconds");
const QString kReplaceTag = QStringLiteral("<REPLACE>");
// The service's own state folder in the shared data folder: beside, not inside, the product's folder
// there, to which every user may add.
const QString kStateFolder = QStringLiteral("Patchwell");
// The machine settings are a short text; anything longer is not them.
constexpr qint64 kMaxSettingsBytes = 1 << 20;

// Why the settings file aPath cannot be trusted; empty when it can. The settings decide what root does,
// so they count only while root alone can change them: the file and every folder on its way, as for
// "Orvanta.ini". A folder still missing counts when root alone can change its parent, where only root
// can then make it.
QString WhyUntrusted(const QString& aPath)
{
    const QFileInfo file(aPath);
    QString refusal;
    if (!QFileInfo::exists(file.path())) {
        OpenTrustedFolder(QFileInfo(file.path()).path(), refusal);
        return refusal;
    }
    if (const std::optional<TDescriptor> folder = OpenTrustedFolder(file.path(), refusal))
        ReadTrustedFileAt(folder->get(), file.fileName(), aPath, kMaxSettingsBytes, refusal);
    return refusal;
}

} // namespace

Torvantaupdaterservice::Torvantaupdaterservice(QObject* aMainThreadObject, TStopRequestSource& aStopRequests,
                                               TUpdaterServiceOptions aOptions)
    : fMainThreadObject(aMainThreadObject), fStopRequests(aStopRequests), fOptions(std::move(aOptions)),
      fRefusals([this](const QString& aLine) { WriteTrace(-1, aLine); }, fOptions.clock),
      fRequestTraces([this](int aLevel, const QString& aText) { WriteTrace(aLevel, aText); }, fOptions.clock)
{}

Torvantaupdaterservice::~Torvantaupdaterservice()
{
    ReleaseWorkers();
    FMessageThread.reset();
}

void Torvantaupdaterservice::LoadSettings()
{
    FUpdatePort = 60132;
    FDoKillOnNoResponse = false;
    fSettingsMisread.clear();
    fLimits = {};
    fOptions.replace.publicKey =
        platform::publicKeyFromHex(platform::DefaultUpdatePublicKey).value_or(QByteArray());
    fSettingsRefusal = WhyUntrusted(platform::settingsFilePath(platform::SettingsScope::Machine));
    if (fSettingsRefusal.isEmpty())
        ReadMachineSettings();
}

void Torvantaupdaterservice::ReadMachineSettings()
{
    platform::SettingsStore settings(platform::SettingsScope::Machine);
    if (settings.exists(kUpdatePortValue))
        FUpdatePort = int(settings.readInteger(kUpdatePortValue).value_or(FUpdatePort));
    else
        settings.writeInteger(kUpdatePortValue, FUpdatePort);
    if (!settings.exists(kDoKillValue))
        settings.writeBool(kDoKillValue, FDoKillOnNoResponse);
    else if (const std::optional<bool> doKill = settings.readBool(kDoKillValue))
        FDoKillOnNoResponse = *doKill;
    else
        fSettingsMisread.append(kDoKillValue + "=" + settings.readString(kDoKillValue).value_or(QString()) +
                                " is not understood (0, 1, true or false), the health watch stays off");
    if (const auto tries = settings.readInteger(kBackupTriesValue); tries && *tries > 0)
        fOptions.replace.backupTries = int(std::min<qint64>(*tries, 1000000));
    LoadLimits(settings);
    const QString publicKey = settings.readString(kPublicKeyValue).value_or(QString()).trimmed();
    if (!publicKey.isEmpty())
        fOptions.replace.publicKey = platform::publicKeyFromHex(publicKey).value_or(QByteArray());
    if (!settings.isReadable() || !settings.sync())
        WriteTrace(-1, "Error reading registry : " + settings.fileName() + " cannot be read or written");
}

void Torvantaupdaterservice::LoadLimits(const platform::SettingsStore& aSettings)
{
    // A value that is missing, no number or not positive leaves the default; a huge one is cut down.
    const auto positive = [&](const QString& aName, qint64 aLargest) -> std::optional<qint64> {
        const auto value = aSettings.readInteger(aName);
        return value && *value > 0 ? std::optional(std::min(*value, aLargest)) : std::nullopt;
    };
    if (const auto queued = positive(kMaxQueuedValue, 1000000))
        fLimits.maxQueuedMessages = int(*queued);
    if (const auto total = positive(kMaxQueuedTotalValue, 1000000))
        fLimits.maxQueuedMessagesTotal = int(*total);
    if (const auto connections = positive(kMaxConnectionsValue, 100000))
        fLimits.maxConnections = int(*connections);
    if (const auto connections = positive(kMaxConnectionsPerUserValue, 100000))
        fLimits.maxConnectionsPerUser = int(*connections);
    if (const auto seconds = positive(kIdleTimeoutValue, 24 * 3600))
        fLimits.idleTimeout = std::chrono::seconds(*seconds);
    if (const auto length = positive(kMaxMessageLengthValue, 64 * 1024 * 1024))
        fLimits.maxMessageLength = qsizetype(*length);
}

void Torvantaupdaterservice::ServiceStart(bool& Started)
{
    FStopping = false;
    LoadSettings();
    fExeDir = fOptions.exeDir.endsWith('/') ? fOptions.exeDir : fOptions.exeDir + '/';
    const QString traceFolder = GetSpecialFolder(CSIDL_COMMON_APPDATA) + QStringLiteral("Orvanta/Tracing");
    if (fOptions.createTraceWriter) {
        try {
            std::unique_ptr<TTraceSink> writer = fOptions.createTraceWriter(traceFolder);
            std::lock_guard lock(fTraceLock);
            FTraceThread = std::move(writer);
        } catch (const std::exception&) {
            // Without a trace writer the service runs on, silently.
        }
    }
    WriteTrace(0, "Start Patchwell service");
    if (!fSettingsRefusal.isEmpty())
        WriteTrace(-1, "Machine settings not used, the defaults apply: " + fSettingsRefusal);
    for (const QString& misread : fSettingsMisread)
        WriteTrace(-1, "Machine setting " + misread);
    fRequests = std::make_unique<TRequestQueue>(
        TRequestQueue::TLimits{fLimits.maxQueuedMessages, fLimits.maxQueuedMessagesTotal});
    FMessageThread =
        std::make_unique<TMessageThread>(fMainThreadObject, [this](const QString&) { ServeNextRequest(); });

    auto server = CreateServer();
    {
        std::lock_guard lock(fReplaceLock);
        FTCPServer = std::move(server);
        fReplacement = std::make_unique<TFileReplacement>(
            *FTCPServer,
            [this](int aLevel, const QString& aText) { fRequestTraces.Trace(fServedUser, aLevel, aText); },
            fExeDir, GetSpecialFolder(CSIDL_COMMON_APPDATA) + kStateFolder, fOptions.replace);
    }
    try {
        FTCPServer->Listen(quint16(FUpdatePort));
    } catch (const std::exception& error) {
        WriteTrace(-1, "Error opening TCP listner : " + QString::fromLocal8Bit(error.what()));
        Started = false;
    }
    // Traced also when the listener could not be opened: the port tried is what the failure is about.
    WriteTrace(0, "Listening on port " + QString::number(FUpdatePort));
}

std::unique_ptr<TRichTCPServer> Torvantaupdaterservice::CreateServer()
{
    // The service takes no files from its clients: without a receive folder their bytes are dropped.
    auto server = std::make_unique<TRichTCPServer>(QString());
    server->SetOnProcess([this](TServerContext& aContext, const QString& aMessage, TRichTCPServer&) {
        ServerProcess(aContext, aMessage);
    });
    server->SetOnConnect([this](TServerContext& aContext, TRichTCPServer&) { ServerConnect(aContext); });
    server->SetOnDisconnect(
        [this](TServerContext& aContext, TRichTCPServer&) { ServerDisconnect(aContext); });
    server->SetOnConnectionRefused(
        [this](TRefusal aKind, const QString& aReason) { fRefusals.Refuse(aKind, aReason); });
    server->SetMaxMessageLength(fLimits.maxMessageLength);
    server->SetMaxConnections(fLimits.maxConnections);
    // Root's connections count like any user's: none of root's programs holds more than one, and an
    // exemption would be one more thing for a hostile user to aim at (a connection that looks like root's).
    // The users found for this bound also take turns in the request queue.
    server->SetMaxConnectionsPerUser(fLimits.maxConnectionsPerUser);
    server->SetIdleTimeout(fLimits.idleTimeout, [this](const TServerContext& aContext) {
        return fRequests->HasPending(aContext.PeerKey());
    });
    return server;
}

void Torvantaupdaterservice::ServiceExecute()
{
    HealthWatch watch(*this);
    while (!fTerminated) {
        watch.runCycle();
        fStopRequests.WaitForStopRequest(fOptions.cyclePause);
        processRequests();
    }
}

void Torvantaupdaterservice::processRequests()
{
    sd_notify(0, "WATCHDOG=1");
    if (fTerminated || !fStopRequests.WaitForStopRequest(std::chrono::milliseconds(0)))
        return;
    sd_notify(0, "STOPPING=1");
    bool stopped = true;
    ServiceStop(stopped);
    fTerminated = true;
}

void Torvantaupdaterservice::ServiceStop(bool& Stopped)
{
    FStopping = true;
    ReleaseWorkers();
    if (FMessageThread)
        FMessageThread->Terminate();
    Stopped = true;
}

void Torvantaupdaterservice::ReleaseWorkers()
{
    if (fReplacement)
        fReplacement->Close();
    {
        std::lock_guard lock(fReplaceLock);
        fReplacement.reset();
        FTCPServer.reset();
    }
    std::lock_guard lock(fTraceLock);
    FTraceThread.reset();
}

quint16 Torvantaupdaterservice::ListeningPort() const
{
    return FTCPServer ? FTCPServer->BoundPort() : 0;
}

void Torvantaupdaterservice::ServeNextRequest()
{
    // The message queue carries turns, not requests: which request a turn serves is the request
    // queue's choice, and a turn that leaves requests waiting asks for the next one.
    const std::optional<TRequestQueue::TRequest> request = fRequests->Take();
    if (!request)
        return;
    fServedUser = request->user;
    ProcessMessage(request->message + '|' + request->peerKey);
    if (fRequests->Finished(request->peerKey))
        FMessageThread->AddMessage(QString());
}

void Torvantaupdaterservice::ProcessMessage(const QString& aMessage)
{
    if (!aMessage.startsWith(kReplaceTag))
        return;
    std::lock_guard lock(fReplaceLock);
    if (!fReplacement || !fReplacement->BeginRequest())
        return;
    try {
        fReplacement->DoReplace(aMessage.mid(kReplaceTag.size()));
    } catch (const std::exception&) {
        // A request that fails is dropped; the next one is served as usual.
    }
}

void Torvantaupdaterservice::WriteTrace(int aLevel, const QString& aText)
{
    std::lock_guard lock(fTraceLock);
    if (FTraceThread)
        FTraceThread->SimpleTrace(aLevel, TraceSafeText(aText), QString(), QString());
}

void Torvantaupdaterservice::ServerProcess(TServerContext& AContext, const QString& aMessage)
{
    // Clients that send faster than their messages are handled would hold up every other client
    // and fill the memory; what cannot wait is refused at once. The user the server found for its
    // bound on each user's connections decides whose turn a request waits for.
    // A refused connection's waiting messages are dropped before it closes, so that a client that sees it
    // closed finds their places free.
    const auto closeRefused = [&] {
        fRequests->Forget(AContext.PeerKey());
        AContext.Close();
    };
    switch (fRequests->Add(AContext.PeerKey(), AContext.PeerUser(), aMessage)) {
    case TRequestQueue::TAdmission::QueuedAskTurn:
        FMessageThread->AddMessage(QString());
        return;
    case TRequestQueue::TAdmission::Queued:
        return;
    case TRequestQueue::TAdmission::ConnectionFull:
        closeRefused();
        fRefusals.Refuse(TRefusal::ConnectionQueueFull,
                         "Connection of " + AContext.PeerKey() + " closed: more than " +
                             QString::number(fLimits.maxQueuedMessages) + " messages waiting");
        return;
    case TRequestQueue::TAdmission::QueueFull:
        closeRefused();
        fRefusals.Refuse(TRefusal::QueueFull, "Connection of " + AContext.PeerKey() + " closed: " +
                                                  QString::number(fLimits.maxQueuedMessagesTotal) +
                                                  " messages waiting from all connections");
        return;
    }
}

void Torvantaupdaterservice::ServerConnect(TServerContext& AContext)
{
    // Only the update tool on this computer is served.
    if (!IsLocalAddress(AContext.PeerIP())) {
        AContext.Close();
        return;
    }
    fRequestTraces.Trace(AContext.PeerUser(), 0, "Client connected!");
}

void Torvantaupdaterservice::ServerDisconnect(const TServerContext& AContext)
{
    fRequests->Forget(AContext.PeerKey());
    fRequestTraces.Trace(AContext.PeerUser(), 0, "Client disconnected");
}
