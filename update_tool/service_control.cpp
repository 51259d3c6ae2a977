#include "update_tool/service_control.h"

#include "platform/standard_folders.h"
#include "update_tool/systemd_service_manager.h"

namespace {

quint32 targetState(ServiceRequest request)
{
    return request == ServiceRequest::Start ? ServiceRunning : ServiceStopped;
}

// A service that stopped while it should start, or runs again while it should stop, will not get there.
bool settledElsewhere(quint32 state, quint32 target)
{
    return (state == ServiceStopped || state == ServiceRunning) && state != target;
}

bool waitForRequest(const QString& computerName, const QString& serviceName, ServiceRequest request)
{
    const std::unique_ptr<ServiceManager> manager = OpenServiceManager(computerName);
    return manager && manager->serviceExists(serviceName) &&
           WaitForServiceState(*manager, systemWaitClock(), serviceName, request);
}

} // namespace

bool WaitForServiceState(ServiceManager& manager, WaitClock& clock, const QString& serviceName,
                         ServiceRequest request, std::chrono::milliseconds limit)
{
    const quint32 target = targetState(request);
    const auto deadline = clock.now() + limit;
    const RequestAnswer answer = manager.sendRequest(serviceName, request, limit);
    if (!answer.accepted)
        return answer.status.currentState == target;

    std::optional<ServiceStatus> status = manager.queryStatus(serviceName);
    if (!status)
        return false;
    while (status->currentState != target && !settledElsewhere(status->currentState, target)) {
        const auto now = clock.now();
        if (now >= deadline)
            break;
        const quint32 checkPoint = status->checkPoint;
        const auto remaining = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now);
        clock.sleep(std::min(std::chrono::milliseconds(status->waitHint), remaining));
        const std::optional<ServiceStatus> next = manager.queryStatus(serviceName);
        if (!next)
            break;
        status = next;
        if (status->checkPoint < checkPoint)
            break;
    }
    return status->currentState == target;
}

std::unique_ptr<ServiceManager> OpenServiceManager(const QString& computerName)
{
    if (!computerName.isEmpty() && computerName.compare(platform::computerName(), Qt::CaseInsensitive) != 0)
        return nullptr;
    return std::make_unique<SystemdServiceManager>();
}

bool ServiceExists(const QString& computerName, const QString& serviceName)
{
    const std::unique_ptr<ServiceManager> manager = OpenServiceManager(computerName);
    return manager && manager->serviceExists(serviceName);
}

QString GetServiceBinaryPath(const QString& computerName, const QString& serviceName)
{
    const std::unique_ptr<ServiceManager> manager = OpenServiceManager(computerName);
    if (!manager)
        return {};
    return manager->binaryPath(serviceName).value_or(QString());
}

bool StartServiceWait(const QString& computerName, const QString& serviceName)
{
    return waitForRequest(computerName, serviceName, ServiceRequest::Start);
}

bool StopServiceWait(const QString& computerName, const QString& serviceName)
{
    return waitForRequest(computerName, serviceName, ServiceRequest::Stop);
}
