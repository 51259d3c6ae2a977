#include "platform/systemctl.h"

#include <QProcess>

namespace platform {

namespace {

constexpr std::chrono::milliseconds queryTimeout{10000};

} // namespace

QString Systemctl::unitName(const QString& serviceName)
{
    return serviceName.endsWith(QLatin1String(".service")) ? serviceName
                                                           : serviceName + QLatin1String(".service");
}

std::optional<UnitProperties> Systemctl::show(const QString& unit, const QStringList& properties)
{
    const auto output = run({"show", "-p", properties.join(','), "--", unit}, queryTimeout);
    if (!output)
        return std::nullopt;
    return parseShowOutput(*output);
}

bool Systemctl::start(const QString& unit, std::chrono::milliseconds timeout)
{
    return run({"start", "--", unit}, timeout).has_value();
}

bool Systemctl::stop(const QString& unit, std::chrono::milliseconds timeout)
{
    return run({"stop", "--", unit}, timeout).has_value();
}

bool Systemctl::daemonReload()
{
    return run({"daemon-reload"}, queryTimeout).has_value();
}

UnitProperties Systemctl::parseShowOutput(const QByteArray& output)
{
    UnitProperties properties;
    for (const QByteArray& line : output.split('\n')) {
        const qsizetype equals = line.indexOf('=');
        if (equals > 0)
            properties.insert(QString::fromUtf8(line.left(equals)), QString::fromUtf8(line.mid(equals + 1)));
    }
    return properties;
}

QString Systemctl::execStartPath(const QString& execStart)
{
    const QString key = QStringLiteral("path=");
    const qsizetype start = execStart.indexOf(key);
    if (start < 0)
        return {};
    const qsizetype valueStart = start + key.size();
    const qsizetype end = execStart.indexOf(QLatin1String(" ;"), valueStart);
    return execStart.mid(valueStart, end < 0 ? -1 : end - valueStart).trimmed();
}

std::optional<QByteArray> Systemctl::run(const QStringList& arguments, std::chrono::milliseconds timeout)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::SeparateChannels);
    process.setStandardInputFile(QProcess::nullDevice());
    process.start(QStringLiteral("systemctl"), arguments);
    if (!process.waitForFinished(static_cast<int>(timeout.count()))) {
        process.kill();
        process.waitForFinished();
        return std::nullopt;
    }
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return std::nullopt;
    return process.readAllStandardOutput();
}

} // namespace platform
