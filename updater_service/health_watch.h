#pragma once

#include "update_tool/wait_clock.h"

#include <QString>
#include <chrono>
#include <optional>

// What the health watch needs of the service it runs in.
class HealthWatchService
{
public:
    virtual ~HealthWatchService() = default;
    // The setting "DoKillOnNoResponse".
    virtual bool doKillOnNoResponse() const = 0;
    // Set once the service has been told to stop.
    virtual bool stopping() const = 0;
    // Handles the control requests that are pending (a stop among them) and returns at once.
    virtual void processRequests() = 0;
    // A trace line: level 0 for information, -1 for errors.
    virtual void trace(int level, const QString& text) = 0;
};

struct HealthWatchOptions
{
    QString serviceName = QStringLiteral("Mistralsvc");
    // The monitor is asked on this computer's name unless a host is given here.
    QString monitorHost;
    int monitorPort = 8558;
};

// Watches the queue server: when its HTTP monitor does not answer twice, 30 s apart, the watch ends the
// queue server's process and starts its service again. It lives as long as the service thread's loop;
// what it learns at its start (the host, whether the queue server's service exists, and its program)
// stays for its whole life.
class HealthWatch
{
public:
    explicit HealthWatch(HealthWatchService& service, WaitClock& clock = systemWaitClock(),
                         HealthWatchOptions options = {});

    // One cycle of the service thread's loop, which pauses 500 ms and handles control requests after it:
    // runs a check when the watch is on and more than 30 whole seconds have passed since the last one.
    void runCycle();

    QString monitorUrl() const;

private:
    bool checkDue() const;
    void runCheck();
    bool requestMonitor();
    // Pauses a second at a time, handling control requests after each; a stop ends it at once.
    void waitSeconds(int seconds);
    void restartQueueServer();

    HealthWatchService& m_service;
    WaitClock& m_clock;
    const HealthWatchOptions m_options;
    QString m_host;
    bool m_present = false;
    QString m_programPath;
    std::optional<std::chrono::steady_clock::time_point> m_lastCheck;
};

// This computer's name; empty when it cannot be found.
QString GetLocalHostName();
// The host name of an IPv4 address in dotted text, by a reverse lookup; empty when none is found.
QString ResolveAddressName(const QString& address);
