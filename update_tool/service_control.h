#pragma once

#include "update_tool/wait_clock.h"

#include <QString>
#include <chrono>
#include <memory>
#include <optional>

// Control of the services of this computer: whether a service exists, which program it runs, start and
// wait until it runs, stop and wait until it has stopped. The routines report through their results only.

// The states a service reports; the waits know only stopped and running, every other state is pending.
enum ServiceState : quint32
{
    ServiceUnknown = 0,
    ServiceStopped = 1,
    ServiceStartPending = 2,
    ServiceStopPending = 3,
    ServiceRunning = 4,
};

struct ServiceStatus
{
    quint32 currentState = ServiceUnknown;
    // A counter the service raises while a start or stop is pending.
    quint32 checkPoint = 0;
    // How long the service expects to stay in its current state; the wait sleeps that long between reads.
    quint32 waitHint = 0;
};

enum class ServiceRequest
{
    Start,
    Stop,
};

struct RequestAnswer
{
    bool accepted = false;
    // The service's status when the request was refused: a stop refused because the service does not run
    // says stopped, any other refusal leaves the state unknown.
    ServiceStatus status;
};

// The service manager of one computer, as the routines use it.
class ServiceManager
{
public:
    virtual ~ServiceManager() = default;
    virtual bool serviceExists(const QString& serviceName) = 0;
    // Empty when the configuration cannot be read.
    virtual std::optional<QString> binaryPath(const QString& serviceName) = 0;
    // Sends the request; the manager may take up to the time-out to carry it out.
    virtual RequestAnswer sendRequest(const QString& serviceName, ServiceRequest request,
                                      std::chrono::milliseconds timeout) = 0;
    // Empty when the status cannot be read.
    virtual std::optional<ServiceStatus> queryStatus(const QString& serviceName) = 0;
};

// No wait lasts longer than this, so a service that hangs in its start or stop cannot hold its caller.
constexpr std::chrono::milliseconds serviceWaitLimit{60000};

// Sends the request and waits until the service has reached the state the request asks for, following the
// wait hints the service gives. The wait ends early when a status read fails, when the checkpoint falls
// back, when the service has settled in the other state, or when the limit has passed. True exactly when
// the last status read (or the one that came with a refusal) has the state asked for.
bool WaitForServiceState(ServiceManager& manager, WaitClock& clock, const QString& serviceName,
                         ServiceRequest request, std::chrono::milliseconds limit = serviceWaitLimit);

// The service manager of the named computer: empty or this computer's name. Null for any other computer,
// whose manager cannot be opened from here.
std::unique_ptr<ServiceManager> OpenServiceManager(const QString& computerName);

bool ServiceExists(const QString& computerName, const QString& serviceName);
// The program path registered for the service; empty when it cannot be read.
QString GetServiceBinaryPath(const QString& computerName, const QString& serviceName);
bool StartServiceWait(const QString& computerName, const QString& serviceName);
bool StopServiceWait(const QString& computerName, const QString& serviceName);
