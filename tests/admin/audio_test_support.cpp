#include "audio_test_support.h"

#include <QDataStream>
#include <QDeadlineTimer>
#include <QFile>
#include <QProcessEnvironment>
#include <chrono>
#include <cmath>
#include <csignal>
#include <sys/prctl.h>

namespace admin_test {

PlaybackCall FullPlaybackCall()
{
    PlaybackCall call;
    call.StartTime = QStringLiteral("17.12.26 10:30:00");
    call.OriginationNumber = QStringLiteral("+15550100");
    call.OriginationName = QStringLiteral("Hartley Logistics");
    call.CalledNumber = QStringLiteral("+441134960100");
    call.CalledName = QStringLiteral("Sales");
    call.State = QStringLiteral("Answered");
    call.QueueID = QStringLiteral("1");
    call.DeliveredTo = QStringLiteral("201");
    call.WaitTime = QStringLiteral("12");
    call.Speaktime = QStringLiteral("83");
    call.EndTime = QStringLiteral("17.12.26 10:31:35");
    call.Size = QStringLiteral("1328044");
    return call;
}

bool WriteToneWav(const QString& path, int milliseconds)
{
    constexpr int Rate = 8000;
    const qint32 samples = Rate * milliseconds / 1000;
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    QDataStream out(&file);
    out.setByteOrder(QDataStream::LittleEndian);
    out.writeRawData("RIFF", 4);
    out << qint32(36 + samples * 2);
    out.writeRawData("WAVEfmt ", 8);
    out << qint32(16) << qint16(1) << qint16(1) << qint32(Rate) << qint32(Rate * 2) << qint16(2)
        << qint16(16);
    out.writeRawData("data", 4);
    out << qint32(samples * 2);
    for (qint32 i = 0; i < samples; ++i)
        out << static_cast<qint16>(8000 * std::sin(2 * M_PI * 440 * i / Rate));
    return out.status() == QDataStream::Ok;
}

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
