#pragma once

#include "update_tool/service_control.h"

// The service manager of this computer: systemd, reached through systemctl. A service is the unit of its
// name; its program is the path of the unit's ExecStart= line.
class SystemdServiceManager final : public ServiceManager
{
public:
    bool serviceExists(const QString& serviceName) override;
    std::optional<QString> binaryPath(const QString& serviceName) override;
    RequestAnswer sendRequest(const QString& serviceName, ServiceRequest request,
                              std::chrono::milliseconds timeout) override;
    std::optional<ServiceStatus> queryStatus(const QString& serviceName) override;

    // Gives the service's unit the description (its Description= line) and has systemd read it again.
    // False when the unit file cannot be found or written.
    bool setDescription(const QString& serviceName, const QString& description);

    // The status of a unit's ActiveState. systemd reports neither checkpoints nor wait hints: the
    // checkpoint stays 0, and a pending unit is read again after a short pause.
    static ServiceStatus statusOf(const QString& activeState);
};
