#include "update_tool/update_run.h"

#include "platform/settings_store.h"
#include "platform/standard_folders.h"
#include "platform/update_control_file.h"
#include "transport/folder_lookups.h"
#include "transport/message_thread.h"
#include "transport/rich_tcp_client.h"
#include "transport/trace_text.h"
#include "update_tool/service_setup.h"
#include "update_tool/tool_log.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

const QString portSetting = QStringLiteral("UpdatePort");
// How long the tool waits for the service's "<DONE>" before it gives the old program back to the user.
const QString doneWaitSetting = QStringLiteral("UpdateDoneWaitSeconds");

void log(const QString& text)
{
    WriteToolLog(0, text);
}

// The SHA-256 of a regular file's content; empty when it cannot be read (a link or pipe is not read).
QByteArray contentHash(const QString& path)
{
    const int fd = platform::openSharedFile(path, O_RDONLY);
    if (fd < 0)
        return {};
    QFile file;
    QCryptographicHash hash(QCryptographicHash::Sha256);
    const bool read = file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle) && hash.addData(&file);
    if (!file.isOpen())
        ::close(fd);
    return read ? hash.result() : QByteArray();
}

bool isPrivateFolder(int folder)
{
    struct stat status
    {
    };
    return ::fstat(folder, &status) == 0 && status.st_uid == ::geteuid() &&
           (status.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// Once installed, the download is of no further use: the new file and the control file beside it go, then
// their folder and the one above it when nothing else is left there. Only a folder of this user's that no
// one else may write is touched, so that no name in it can have been swapped for another.
void removeDownload(const QString& newPath)
{
    const QFileInfo newFile(newPath);
    const QString folder = newFile.absolutePath();
    const int dir =
        ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dir < 0)
        return;
    const bool removable = isPrivateFolder(dir);
    if (removable) {
        ::unlinkat(dir, QFile::encodeName(newFile.fileName()).constData(), 0);
        ::unlinkat(dir, QFile::encodeName(platform::UpdateControlFileName).constData(), 0);
    }
    ::close(dir);
    if (removable && QDir().rmdir(folder))
        QDir().rmdir(QFileInfo(folder).path());
}

} // namespace

QString GetComputerNameStr()
{
    return platform::computerName().trimmed();
}

UpdateRun::UpdateRun(ToolEnvironment& environment, const QString& toolFolder)
    : m_environment(environment), fExeDir(toolFolder)
{
    m_doneTimer.setSingleShot(true);
    connect(&m_doneTimer, &QTimer::timeout, this, &UpdateRun::doneWaitExpired);
}

// The client goes first: its reader thread hands messages to the queue until it has ended.
UpdateRun::~UpdateRun()
{
    aClient.reset();
    FMessageThread.reset();
}

void UpdateRun::FormCreate(const QStringList& arguments)
{
    m_traceFolder = GetSpecialFolder(CSIDL_COMMON_APPDATA) + QStringLiteral("Orvanta/Tracing/");
    // The install makes the log's folder; made before the first line, the log holds the whole run, and
    // above all the reason of a failed install, also on a computer where nothing was installed before.
    if (modeOf(arguments) == Mode::Install)
        PrepareTracingFolder(GetSpecialFolder(CSIDL_COMMON_APPDATA));
    toolLog().setFolder(m_traceFolder);
    LoadSettings();
    log(QStringLiteral("Settings loaded, Application started"));
    FMessageThread =
        std::make_unique<TMessageThread>(this, [this](const QString& message) { ProcessMessage(message); });
    log(QStringLiteral("Message Thread started"));
    startClient();

    log(QStringLiteral("Check params...."));
    QString newPath;
    switch (checkParams(arguments, newPath)) {
    case Mode::Install:
        UpdateServiceSetup(m_environment, fExeDir, aCompName).InstallUpdateService();
        m_environment.quit();
        return;
    case Mode::Remove:
        UpdateServiceSetup(m_environment, fExeDir, aCompName).RemoveUpdateService();
        m_environment.quit();
        return;
    case Mode::Replace:
        break;
    }
    // A folder in place of the new file is as good as none.
    if (aClient->Connected() && QFileInfo(newPath).isFile())
        requestReplace(newPath);
    else
        giveUp();
}

void UpdateRun::LoadSettings()
{
    aCompName = GetComputerNameStr();
    FUpdatePort = defaultUpdatePort;
    platform::SettingsStore settings(platform::SettingsScope::Machine);
    if (settings.exists(portSetting)) {
        if (const auto port = settings.readInteger(portSetting))
            FUpdatePort = static_cast<int>(*port);
        else
            m_environment.showMessage(
                QStringLiteral("Error reading registry : '%1' is not a valid integer value")
                    .arg(settings.readString(portSetting).value_or(QString())));
    } else if (settings.isWritable()) {
        settings.writeInteger(portSetting, defaultUpdatePort);
        settings.sync();
    }
    const auto doneWait = settings.readInteger(doneWaitSetting);
    if (doneWait && *doneWait > 0)
        m_doneWait = std::chrono::seconds(*doneWait);
}

void UpdateRun::startClient()
{
    log(QStringLiteral("Start TCP Client"));
    aClient = std::make_unique<TRichTCPClient>(QString(), TRichTCPClient::Variant::UpdateTool);
    aClient->OnArrive = [this](const QString& message) { ClientArrive(message); };
    if (!aCompName.isEmpty())
        aClient->Connect(aCompName, QString(), static_cast<quint16>(FUpdatePort));
    m_environment.pause(200ms);
    if (aClient->Connected()) {
        log(QStringLiteral("Conneted to Patchwell service"));
        m_environment.setCaption(QStringLiteral("Connected "));
        m_environment.processEvents();
    }
}

// The service mode an argument asks for, if any.
std::optional<UpdateRun::Mode> UpdateRun::serviceModeOf(const QString& argument)
{
    if (argument.compare(QLatin1String("REMOVE"), Qt::CaseInsensitive) == 0)
        return Mode::Remove;
    if (argument.compare(QLatin1String("INSTALL"), Qt::CaseInsensitive) == 0)
        return Mode::Install;
    return std::nullopt;
}

UpdateRun::Mode UpdateRun::modeOf(const QStringList& arguments)
{
    for (const QString& argument : arguments) {
        if (const std::optional<Mode> mode = serviceModeOf(argument))
            return *mode;
    }
    return Mode::Replace;
}

// Each argument gets the first test that matches; a service mode ends the look at the arguments.
UpdateRun::Mode UpdateRun::checkParams(const QStringList& arguments, QString& newPath)
{
    QString list;
    for (const QString& argument : arguments)
        list += argument + QStringLiteral("  ");
    log(QStringLiteral("Paramlist : [") + list + QStringLiteral("]"));
    for (qsizetype index = 0; index < arguments.size(); ++index) {
        const QString& argument = arguments[index];
        log(QStringLiteral("ParamStr") + QString::number(index) + QStringLiteral(":") + argument);
        if (const std::optional<Mode> mode = serviceModeOf(argument))
            return *mode;
        if (argument.startsWith(QLatin1String("OLD="))) {
            aApplicationName = argument.mid(4);
            log(QStringLiteral("->OLDEXE:") + aApplicationName);
        } else if (argument.startsWith(QLatin1String("NEW="))) {
            newPath = argument.mid(4);
            log(QStringLiteral("->NEWEXE:") + newPath);
        }
    }
    return Mode::Replace;
}

void UpdateRun::requestReplace(const QString& newPath)
{
    const QString request = QStringLiteral("<REPLACE>") + aApplicationName + QStringLiteral("|") + newPath;
    log(QStringLiteral("Call : ") + request);
    for (int round = 0; round < 4; ++round) {
        m_environment.processEvents();
        m_environment.pause(500ms);
    }
    m_environment.processEvents();
    // The update port lies above 1024: while the service is down, any user's program may listen on it,
    // take the request and answer "<DONE>". A program of the tool's own user gains nothing the tool's user
    // could not do anyway.
    if (const std::optional<uid_t> serviceUser = aClient->ServerUser();
        serviceUser != uid_t(0) && serviceUser != ::geteuid()) {
        refuseService(serviceUser);
        return;
    }
    // Taken before the service may replace the old file with it and remove it, so that "<DONE>" can be
    // checked against what was asked for.
    m_newPath = newPath;
    m_newFileHash = contentHash(newPath);
    m_awaitingDone = true;
    m_doneTimer.start(m_doneWait);
    aClient->SendString(request);
    m_environment.processEvents();
}

void UpdateRun::refuseService(std::optional<uid_t> user)
{
    const QString owner =
        user ? QStringLiteral("user %1").arg(*user) : QStringLiteral("no program of this computer");
    log(QStringLiteral(
            "Not sent: the program on port %1 is not the updater service (its socket belongs to %2)")
            .arg(FUpdatePort)
            .arg(owner));
    aClient->Disconnect();
    m_environment.showMessage(
        QStringLiteral("The update could not be installed, so the program starts in its old version.\n"
                       "The program on port %1 is not the updater service.")
            .arg(FUpdatePort));
    restartAndEnd(QStringLiteral("Run ") + aApplicationName);
}

void UpdateRun::giveUp()
{
    log(QStringLiteral("Call BYE"));
    aClient->SendString(QStringLiteral("<BYE>"));
    aClient->Disconnect();
    m_environment.quit();
}

void UpdateRun::ClientArrive(const QString& message)
{
    FMessageThread->AddMessage(message);
}

void UpdateRun::ProcessMessage(const QString& message)
{
    m_environment.processEvents();
    // Whatever is on the port can send anything: its text never starts a log line of its own.
    log(QStringLiteral("Prosessmessage (") + TraceSafeText(message) + QStringLiteral(")"));
    if (message == QLatin1String("<DONE>")) {
        if (m_awaitingDone)
            finishReplacement();
    } else if (message == QLatin1String("<OPEN>")) {
        log(QStringLiteral("Procsess OPEN"));
    }
}

// The service answers "<DONE>" also when it refused the new file, so the old file is looked at: only
// when it now holds the new file's content was the update installed.
void UpdateRun::finishReplacement()
{
    // No time-out may end the wait a second time while the user reads the message.
    m_awaitingDone = false;
    m_doneTimer.stop();
    if (!m_newFileHash.isEmpty() && contentHash(aApplicationName) == m_newFileHash) {
        removeDownload(m_newPath);
        restartAndEnd(QStringLiteral("Done. Run ") + aApplicationName);
        return;
    }
    log(QStringLiteral("Not installed: ") + aApplicationName + QStringLiteral(" does not hold the new file"));
    m_environment.showMessage(
        QStringLiteral("The update could not be installed, so the program starts in its old version.\n"
                       "The updater service's trace files in %1 tell why.")
            .arg(m_traceFolder));
    restartAndEnd(QStringLiteral("Run ") + aApplicationName);
}

void UpdateRun::doneWaitExpired()
{
    if (m_awaitingDone)
        restartAndEnd(QStringLiteral("No <DONE> within %1 s. Run ").arg(m_doneWait.count()) +
                      aApplicationName);
}

void UpdateRun::restartAndEnd(const QString& reason)
{
    m_awaitingDone = false;
    m_doneTimer.stop();
    log(reason);
    m_environment.startProgram(aApplicationName, {});
    if (aClient->Connected()) {
        log(QStringLiteral("Send BYE"));
        aClient->SendString(QStringLiteral("<BYE>"));
        aClient->Disconnect();
    }
    aClient.reset();
    log(QStringLiteral("Terminate application..."));
    for (int round = 0; round < 3; ++round)
        m_environment.processEvents();
    m_environment.quit();
}

void UpdateRun::FormClose()
{
    m_awaitingDone = false;
    m_doneTimer.stop();
    if (FMessageThread)
        FMessageThread->Terminate();
}
