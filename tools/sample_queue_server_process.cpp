#include "sample_queue_server_process.h"

#include <QDeadlineTimer>
#include <csignal>
#include <stdexcept>
#include <sys/prctl.h>

SampleQueueServerProcess::SampleQueueServerProcess(const QStringList& arguments,
                                                   std::chrono::milliseconds startTime)
{
    FProcess.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // An owner that crashes must not leave the server running with the owner's output open.
    FProcess.setChildProcessModifier([] { prctl(PR_SET_PDEATHSIG, SIGTERM); });
    FProcess.start(QStringLiteral("python3"), QStringList{QStringLiteral(OVT_SAMPLE_QUEUE_SERVER),
                                                          QStringLiteral("--port"), QStringLiteral("0")} +
                                                  arguments);
    if (!FProcess.waitForStarted(10000))
        throw std::runtime_error("the sample queue server did not start");
    QDeadlineTimer deadline(startTime);
    while (!FProcess.canReadLine() && !deadline.hasExpired() && FProcess.state() == QProcess::Running)
        FProcess.waitForReadyRead(100);
    const QByteArray line = FProcess.readLine().trimmed();
    if (!line.startsWith("PORT "))
        throw std::runtime_error("the sample queue server gave no port");
    FPort = line.mid(5).toInt();
}

SampleQueueServerProcess::~SampleQueueServerProcess()
{
    FProcess.terminate();
    if (!FProcess.waitForFinished(5000)) {
        FProcess.kill();
        FProcess.waitForFinished(5000);
    }
}
