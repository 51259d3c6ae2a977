#include "update_tool/service_setup.h"

#include "update_tool/process_control.h"
#include "update_tool/service_control.h"
#include "update_tool/systemd_service_manager.h"
#include "update_tool/tool_log.h"

#include <QFile>

using namespace std::chrono_literals;

namespace {

const QString serviceName = QStringLiteral("orvantaupdaterservice");
const QString serviceDescription = QStringLiteral("Update service for Orvanta Client and Orvanta Wallboard");
const QString shippedProgram = QStringLiteral("Patchwell.new");
const QString serviceProgram = QStringLiteral("Patchwell");

} // namespace

UpdateServiceSetup::UpdateServiceSetup(ToolEnvironment& environment, const QString& toolFolder,
                                       const QString& computerName)
    : m_environment(environment), m_toolFolder(toolFolder), m_computerName(computerName)
{}

void UpdateServiceSetup::InstallUpdateService()
{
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
    const QString text = QStringLiteral("Error installing service : ") + reason;
    WriteToolLog(-1, text);
    m_environment.showMessage(text);
}

void UpdateServiceSetup::startAndWait(const QString& name)
{
    m_environment.pause(1000ms);
    m_environment.processEvents();
    if (!StartServiceWait(m_computerName, name))
        m_environment.showMessage(QStringLiteral("Cannot start service ") + name);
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
