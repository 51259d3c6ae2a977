#include "update_tool/service_setup.h"

#include "transport/folder_lookups.h"
#include "update_tool/process_control.h"
#include "update_tool/service_control.h"
#include "update_tool/systemd_service_manager.h"
#include "update_tool/tool_log.h"

#include <QFile>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

const QString serviceName = QStringLiteral("orvantaupdaterservice");
const QString serviceDescription = QStringLiteral("Update service for Orvanta Client and Orvanta Wallboard");
const QString shippedProgram = QStringLiteral("Patchwell.new");
const QString serviceProgram = QStringLiteral("Patchwell");

// The folder aName below aParent, made when missing and given to root with the mode; never a link.
// Returns its descriptor, or -1.
int rootFolder(int aParent, const char* aName, mode_t aMode)
{
    if (::mkdirat(aParent, aName, 0700) != 0 && errno != EEXIST)
        return -1;
    const int folder = ::openat(aParent, aName, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (folder < 0)
        return -1;
    // Set on the open folder, not by name, so that nothing swapped in meanwhile is changed instead.
    if (::fchown(folder, 0, 0) != 0 || ::fchmod(folder, aMode) != 0) {
        ::close(folder);
        return -1;
    }
    return folder;
}

} // namespace

bool PrepareTracingFolder(const QString& commonDataFolder)
{
    const int common =
        ::open(QFile::encodeName(commonDataFolder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (common < 0)
        return false;
    const int product = rootFolder(common, "Orvanta", 0755);
    ::close(common);
    if (product < 0)
        return false;
    const int tracing = rootFolder(product, "Tracing", S_ISVTX | 0777);
    ::close(product);
    if (tracing < 0)
        return false;
    ::close(tracing);
    return true;
}

UpdateServiceSetup::UpdateServiceSetup(ToolEnvironment& environment, const QString& toolFolder,
                                       const QString& computerName)
    : m_environment(environment), m_toolFolder(toolFolder), m_computerName(computerName)
{}

void UpdateServiceSetup::InstallUpdateService()
{
    PrepareTracingFolder(GetSpecialFolder(CSIDL_COMMON_APPDATA));
    const QString shipped = m_toolFolder + shippedProgram;
    const QString program = m_toolFolder + serviceProgram;
    // Without a shipped program there is nothing to put in the working program's place, so it stays.
    const bool shippedFound = QFile::exists(shipped);
    if (shippedFound) {
        if (QFile::exists(program)) {
            QFile::remove(program);
            m_environment.pause(500ms);
        }
        QFile::rename(shipped, program);
        m_environment.pause(1000ms);
        m_environment.startProgram(program, {QStringLiteral("/install"), QStringLiteral("/silent")});
        m_environment.processEvents();
        m_environment.pause(1000ms);
        m_environment.processEvents();
        m_environment.pause(1000ms);
        m_environment.processEvents();
        SystemdServiceManager().setDescription(serviceName, serviceDescription);
        m_environment.pause(1000ms);
        m_environment.processEvents();
    }
    if (ServiceExists(m_computerName, serviceName))
        startAndWait(serviceName);
    else
        reportNoService(shippedFound);
}

// Without a service the install has failed; the user is told which step left it missing.
void UpdateServiceSetup::reportNoService(bool shippedFound)
{
    const QString reason = shippedFound
                               ? m_toolFolder + serviceProgram +
                                     QStringLiteral(" /install /silent registered no service ") + serviceName
                               : QStringLiteral("the shipped program ") + m_toolFolder + shippedProgram +
                                     QStringLiteral(" was not found");
    tellFailure(QStringLiteral("Error installing service : ") + reason);
}

void UpdateServiceSetup::startAndWait(const QString& name)
{
    m_environment.pause(1000ms);
    m_environment.processEvents();
    if (!StartServiceWait(m_computerName, name))
        tellFailure(QStringLiteral("Cannot start service ") + name);
}

// A failed install is told to whoever runs it and kept in the log for whoever looks later.
void UpdateServiceSetup::tellFailure(const QString& text)
{
    WriteToolLog(0, text);
    m_environment.showMessage(text);
}

void UpdateServiceSetup::RemoveUpdateService()
{
    KillProcesses(QStringLiteral("OVTClient"));
    KillProcesses(QStringLiteral("Lumetra"));
    DoRemoveService(serviceName);
    const QString program = m_toolFolder + serviceProgram;
    if (QFile::exists(program)) {
        m_environment.pause(2000ms);
        m_environment.processEvents();
        QFile::remove(program);
        m_environment.pause(500ms);
    }
}

void UpdateServiceSetup::DoRemoveService(const QString& Servicename)
{
    if (!ServiceExists(m_computerName, Servicename))
        return;
    const QString programPath = GetServiceBinaryPath(m_computerName, Servicename);
    m_environment.processEvents();
    if (!stopService(Servicename, programPath))
        m_environment.showMessage(
            QStringLiteral("Error stopping service : the service did not stop after %1 attempts")
                .arg(stopAttempts));

    m_environment.pause(1000ms);
    m_environment.processEvents();
    m_environment.startProgram(programPath, {QStringLiteral("/uninstall"), QStringLiteral("/silent")});
    m_environment.processEvents();
    m_environment.pause(1000ms);
    m_environment.processEvents();
    m_environment.pause(1000ms);
}

// The first attempt comes before any process is ended; each failed one ends the service's program.
bool UpdateServiceSetup::stopService(const QString& name, const QString& programPath)
{
    for (int attempt = 1; attempt <= stopAttempts; ++attempt) {
        if (StopServiceWait(m_computerName, name))
            return true;
        KillProcesses(programPath);
        m_environment.pause(1000ms);
        m_environment.processEvents();
    }
    return false;
}
