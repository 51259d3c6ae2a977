#include "audio_test_support.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QProcessEnvironment>
#include <chrono>
#include <csignal>
#include <sys/prctl.h>

namespace admin_test {

bool PulseAudioDaemon::Start(QString& failure)
{
    if (!folder.isValid()) {
        failure = QStringLiteral("no temporary folder");
        return false;
    }
    const QString socket = folder.filePath(QStringLiteral("native"));
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HOME"), folder.path());
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), folder.path());
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), folder.filePath(QStringLiteral("config")));
    daemon.setProcessEnvironment(environment);
    daemon.setProcessChannelMode(QProcess::MergedChannels);
    // A test that crashes must not leave the daemon running.
    daemon.setChildProcessModifier([] { prctl(PR_SET_PDEATHSIG, SIGTERM); });
    daemon.start(QStringLiteral("pulseaudio"),
                 {QStringLiteral("--daemonize=no"), QStringLiteral("--exit-idle-time=-1"),
                  QStringLiteral("-n"), QStringLiteral("--use-pid-file=no"),
                  QStringLiteral("--disallow-exit"), QStringLiteral("--load=module-null-sink"),
                  QStringLiteral("--load=module-native-protocol-unix auth-anonymous=1 socket=") + socket});
    if (!daemon.waitForStarted(10000)) {
        failure = QStringLiteral("pulseaudio did not start: ") + daemon.errorString();
        return false;
    }
    QDeadlineTimer deadline(std::chrono::seconds(20));
    while (!QFile::exists(socket)) {
        if (daemon.state() == QProcess::NotRunning || deadline.hasExpired()) {
            failure =
                QStringLiteral("pulseaudio offers no socket: ") + QString::fromLocal8Bit(daemon.readAll());
            return false;
        }
        daemon.waitForReadyRead(50);
    }
    qputenv("PULSE_SERVER", QFile::encodeName(QStringLiteral("unix:") + socket));
    return true;
}

PulseAudioDaemon::~PulseAudioDaemon()
{
    daemon.terminate();
    if (!daemon.waitForFinished(10000))
        daemon.kill();
    daemon.waitForFinished(10000);
}

} // namespace admin_test
