#pragma once

#include <QProcess>
#include <QStringList>
#include <chrono>

// The sample queue server (tools/sample_queue_server.py) as a child process on a free loopback port, for
// tests and benchmarks. It ends with its owner, and with the owner's process should that crash.
class SampleQueueServerProcess
{
public:
    // Starts the server with these arguments after "--port 0" and waits until it listens; throws
    // std::runtime_error when it does not within the start time (generating much sample data takes long).
    explicit SampleQueueServerProcess(const QStringList& arguments = {},
                                      std::chrono::milliseconds startTime = std::chrono::seconds(30));
    ~SampleQueueServerProcess();
    SampleQueueServerProcess(const SampleQueueServerProcess&) = delete;
    SampleQueueServerProcess& operator=(const SampleQueueServerProcess&) = delete;

    int Port() const { return FPort; }

private:
    QProcess FProcess;
    int FPort = 0;
};
