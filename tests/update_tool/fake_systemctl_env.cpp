#include "fake_systemctl_env.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QThread>
#include <chrono>

namespace {

QString fakeSystemctlPath()
{
    return QStringLiteral(FAKE_SYSTEMCTL_PATH);
}

} // namespace

FakeSystemctl::FakeSystemctl() : m_savedPath(qgetenv("PATH"))
{
    QDir(m_dir.path()).mkpath(QStringLiteral("bin"));
    QDir(m_dir.path()).mkpath(QStringLiteral("units"));
    QDir(m_dir.path()).mkpath(QStringLiteral("deny"));
    QFile::link(fakeSystemctlPath(), m_dir.filePath(QStringLiteral("bin/systemctl")));
    qputenv("FAKE_SYSTEMCTL_DIR", QFile::encodeName(m_dir.path()));
    qputenv("PATH", QFile::encodeName(m_dir.filePath(QStringLiteral("bin"))) + ':' + m_savedPath);
}

FakeSystemctl::~FakeSystemctl()
{
    for (const QString& unit : m_units) {
        QProcess stop;
        stop.start(fakeSystemctlPath(), {QStringLiteral("stop"), unit});
        stop.waitForFinished();
    }
    qputenv("PATH", m_savedPath);
    qunsetenv("FAKE_SYSTEMCTL_DIR");
}

void FakeSystemctl::addUnit(const QString& serviceName, const QStringList& execStart)
{
    QStringList quoted;
    for (const QString& word : execStart)
        quoted << QLatin1Char('"') + word + QLatin1Char('"');
    QFile unit(m_dir.filePath(QStringLiteral("units/") + serviceName + QStringLiteral(".service")));
    unit.open(QIODevice::WriteOnly);
    unit.write("[Unit]\nDescription=" + serviceName.toUtf8() +
               "\n\n[Service]\nExecStart=" + quoted.join(QLatin1Char(' ')).toUtf8() + "\n");
    m_units << serviceName;
}

void FakeSystemctl::denyUnit(const QString& serviceName)
{
    QFile deny(m_dir.filePath(QStringLiteral("deny/") + serviceName + QStringLiteral(".service")));
    deny.open(QIODevice::WriteOnly);
}

QList<QStringList> FakeSystemctl::calls() const
{
    QList<QStringList> calls;
    QFile log(m_dir.filePath(QStringLiteral("calls.log")));
    if (!log.open(QIODevice::ReadOnly))
        return calls;
    for (const QByteArray& line : log.readAll().split('\n')) {
        if (line.isEmpty())
            continue;
        QStringList arguments;
        for (const QJsonValue value : QJsonDocument::fromJson(line).array())
            arguments << value.toString();
        calls << arguments;
    }
    return calls;
}

void FakeSystemctl::clearCalls()
{
    QFile::remove(m_dir.filePath(QStringLiteral("calls.log")));
}

pid_t FakeSystemctl::mainPid(const QString& serviceName) const
{
    QFile pidFile(m_dir.filePath(QStringLiteral("run/") + serviceName + QStringLiteral(".service.pid")));
    if (!pidFile.open(QIODevice::ReadOnly))
        return 0;
    const pid_t pid = pidFile.readAll().trimmed().toInt();
    return processAlive(pid) ? pid : 0;
}

bool processAlive(pid_t pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (pid <= 0 || !stat.open(QIODevice::ReadOnly))
        return false;
    const QByteArray text = stat.readAll();
    const qsizetype end = text.lastIndexOf(')');
    const char state = end >= 0 && end + 2 < text.size() ? text.at(end + 2) : 'X';
    return state != 'Z' && state != 'X';
}

bool waitFor(const std::function<bool()>& condition)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        QThread::msleep(10);
    }
    return true;
}
