#include "updater_service/orvanta_updater_service.h"

#include "platform/settings_store.h"
#include "platform/update_control_file.h"
#include "transport/folder_lookups.h"
#include "transport/message_thread.h"
#include "updater_service/local_address.h"
#include "updater_service/rich_tcp_server.h"
#include "updater_service/trace_text.h"

#include <systemd/sd-daemon.h>

namespace {

const QString kUpdatePortValue = QStringLiteral("UpdatePort");
const QString kDoKillValue = QStringLiteral("DoKillOnNoResponse");
const QString kBackupTriesValue = QStringLiteral("BackupTries");
const QString kPublicKeyValue = QStringLiteral("UpdatePublicKey");
const QString kMaxQueuedValue = QStringLiteral("MaxQueuedMessages");
const QString kMaxMessageLengthValue = QStringLiteral("MaxMessageLength");
const QString kReplaceTag = QStringLiteral("<REPLACE>");
// The service's own state folder in the shared data folder: beside, not inside, the product's folder
// there, to which every user may add.
const QString kStateFolder = QStringLiteral("Patchwell");

} // namespace

Torvantaupdaterservice::Torvantaupdaterservice(QObject* aMainThreadObject, TStopRequestSource& aStopRequests,
                                               TUpdaterServiceOptions aOptions)
    : fMainThreadObject(aMainThreadObject), fStopRequests(aStopRequests), fOptions(std::move(aOptions))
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
    platform::SettingsStore settings(platform::SettingsScope::Machine);
    if (settings.exists(kUpdatePortValue))
        FUpdatePort = int(settings.readInteger(kUpdatePortValue).value_or(FUpdatePort));
    else
        settings.writeInteger(kUpdatePortValue, FUpdatePort);
    if (settings.exists(kDoKillValue))
        FDoKillOnNoResponse = settings.readBool(kDoKillValue).value_or(FDoKillOnNoResponse);
    else
        settings.writeBool(kDoKillValue, FDoKillOnNoResponse);
    if (const auto tries = settings.readInteger(kBackupTriesValue); tries && *tries > 0)
        fOptions.replace.backupTries = int(std::min<qint64>(*tries, 1000000));
    LoadLimits(settings);
    const QString publicKey = settings.readString(kPublicKeyValue).value_or(QString()).trimmed();
    fOptions.replace.publicKey =
        platform::publicKeyFromHex(publicKey.isEmpty() ? platform::DefaultUpdatePublicKey : publicKey)
            .value_or(QByteArray());
    if (!settings.isReadable() || !settings.sync())
        WriteTrace(-1, "Error reading registry : " + settings.fileName() + " cannot be read or written");
}

void Torvantaupdaterservice::LoadLimits(const platform::SettingsStore& aSettings)
{
    fLimits = {};
    if (const auto queued = aSettings.readInteger(kMaxQueuedValue); queued && *queued > 0)
        fLimits.maxQueuedMessages = int(std::min<qint64>(*queued, 1000000));
    if (const auto length = aSettings.readInteger(kMaxMessageLengthValue); length && *length > 0)
        fLimits.maxMessageLength = qsizetype(std::min<qint64>(*length, 64 * 1024 * 1024));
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
    FMessageThread = std::make_unique<TMessageThread>(
        fMainThreadObject, [this](const QString& aMessage) { ProcessMessage(aMessage); });

    // The service takes no files from its clients: without a receive folder their bytes are dropped.
    auto server = std::make_unique<TRichTCPServer>(QString());
    server->SetOnProcess([this](TServerContext& aContext, const QString& aMessage, TRichTCPServer&) {
        ServerProcess(aContext, aMessage);
    });
    server->SetOnConnect([this](TServerContext& aContext, TRichTCPServer&) { ServerConnect(aContext); });
    server->SetOnDisconnect([this](TServerContext&, TRichTCPServer&) { ServerDisconnect(); });
    server->SetOnConnectionRefused([this](const QString& aReason) { WriteTrace(-1, aReason); });
    server->SetMaxMessageLength(fLimits.maxMessageLength);
    {
        std::lock_guard lock(fReplaceLock);
        FTCPServer = std::move(server);
        fReplacement = std::make_unique<TFileReplacement>(
            *FTCPServer, [this](int aLevel, const QString& aText) { WriteTrace(aLevel, aText); }, fExeDir,
            GetSpecialFolder(CSIDL_COMMON_APPDATA) + kStateFolder, fOptions.replace);
    }
    try {
        FTCPServer->Listen(quint16(FUpdatePort));
        WriteTrace(0, "Listening on port " + QString::number(FUpdatePort));
    } catch (const std::exception& error) {
        WriteTrace(-1, "Error opening TCP listner : " + QString::fromLocal8Bit(error.what()));
        Started = false;
    }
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

void Torvantaupdaterservice::ProcessMessage(const QString& aMessage)
{
    CountHandled(aMessage);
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
    // A client that sends faster than its messages are handled would hold up every other client.
    if (!CountQueued(AContext.PeerKey())) {
        AContext.Close();
        WriteTrace(-1, "Connection of " + AContext.PeerKey() + " closed: more than " +
                           QString::number(fLimits.maxQueuedMessages) + " messages waiting");
        return;
    }
    FMessageThread->AddMessage(aMessage + '|' + AContext.PeerKey());
}

bool Torvantaupdaterservice::CountQueued(const QString& aPeerKey)
{
    std::lock_guard lock(fQueuedLock);
    int& queued = fQueued[aPeerKey];
    if (queued >= fLimits.maxQueuedMessages)
        return false;
    ++queued;
    return true;
}

void Torvantaupdaterservice::CountHandled(const QString& aQueuedText)
{
    const QString peerKey = aQueuedText.mid(aQueuedText.lastIndexOf('|') + 1);
    std::lock_guard lock(fQueuedLock);
    const auto entry = fQueued.find(peerKey);
    if (entry != fQueued.end() && --entry->second <= 0)
        fQueued.erase(entry);
}

void Torvantaupdaterservice::ServerConnect(TServerContext& AContext)
{
    // Only the update tool on this computer is served.
    if (!IsLocalAddress(AContext.PeerIP())) {
        AContext.Close();
        return;
    }
    WriteTrace(0, "Client connected!");
}

void Torvantaupdaterservice::ServerDisconnect()
{
    WriteTrace(0, "Client disconnected");
}
