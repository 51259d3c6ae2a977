#include "update_tool/systemd_service_manager.h"

#include "platform/systemctl.h"
#include "update_tool/program_run.h"

#include <QFile>
#include <QSaveFile>

using platform::Systemctl;

namespace {

constexpr quint32 pendingPollMs = 250;
constexpr std::chrono::milliseconds queryTimeout{10000};

// systemctl with an argument list; its output when it succeeded. Run through RunProgram, so that the
// updater service, which asks from its service thread, stays checkable under ThreadSanitizer.
std::optional<QByteArray> systemctl(const QStringList& arguments, std::chrono::milliseconds timeout)
{
    const std::optional<ProgramResult> result = RunProgram(QStringLiteral("systemctl"), arguments, timeout);
    if (!result || result->exitCode != 0)
        return std::nullopt;
    return result->output;
}

std::optional<platform::UnitProperties> loadedUnit(const QString& serviceName, const QStringList& properties)
{
    const QStringList names = QStringList{QStringLiteral("LoadState")} + properties;
    const auto output = systemctl({QStringLiteral("show"), QStringLiteral("-p"), names.join(QLatin1Char(',')),
                                   QStringLiteral("--"), Systemctl::unitName(serviceName)},
                                  queryTimeout);
    if (!output)
        return std::nullopt;
    platform::UnitProperties values = Systemctl::parseShowOutput(*output);
    if (values.value(QStringLiteral("LoadState")) != QLatin1String("loaded"))
        return std::nullopt;
    return values;
}

// The unit file with its Description= line set, in the [Unit] section, where systemd looks for it.
QByteArray withDescription(const QByteArray& unitFile, const QString& description)
{
    const QByteArray line = "Description=" + description.toUtf8();
    QList<QByteArray> lines = unitFile.split('\n');
    bool inUnitSection = false;
    for (QByteArray& text : lines) {
        const QByteArray trimmed = text.trimmed();
        if (trimmed.startsWith('['))
            inUnitSection = trimmed == "[Unit]";
        else if (inUnitSection && trimmed.startsWith("Description=")) {
            text = line;
            return lines.join('\n');
        }
    }
    const qsizetype unitSection = lines.indexOf("[Unit]");
    if (unitSection < 0)
        return "[Unit]\n" + line + "\n\n" + unitFile;
    lines.insert(unitSection + 1, line);
    return lines.join('\n');
}

} // namespace

bool SystemdServiceManager::serviceExists(const QString& serviceName)
{
    return loadedUnit(serviceName, {}).has_value();
}

std::optional<QString> SystemdServiceManager::binaryPath(const QString& serviceName)
{
    const auto values = loadedUnit(serviceName, {QStringLiteral("ExecStart")});
    if (!values)
        return std::nullopt;
    return Systemctl::execStartPath(values->value(QStringLiteral("ExecStart")));
}

bool SystemdServiceManager::setDescription(const QString& serviceName, const QString& description)
{
    const auto values = loadedUnit(serviceName, {QStringLiteral("FragmentPath")});
    const QString path = values ? values->value(QStringLiteral("FragmentPath")) : QString();
    QFile unitFile(path);
    if (path.isEmpty() || !unitFile.open(QIODevice::ReadOnly))
        return false;
    const QByteArray text = withDescription(unitFile.readAll(), description);
    unitFile.close();
    QSaveFile updated(path);
    if (!updated.open(QIODevice::WriteOnly) || updated.write(text) != text.size() || !updated.commit())
        return false;
    return systemctl({QStringLiteral("daemon-reload")}, queryTimeout).has_value();
}

RequestAnswer SystemdServiceManager::sendRequest(const QString& serviceName, ServiceRequest request,
                                                 std::chrono::milliseconds timeout)
{
    const std::optional<ServiceStatus> status = queryStatus(serviceName);
    if (!status)
        return {};
    // As the service managers the programs were made for, a start of a running service and a stop of
    // a stopped one are refused; the refused stop tells that the service is stopped.
    if (request == ServiceRequest::Start && status->currentState == ServiceRunning)
        return {};
    if (request == ServiceRequest::Stop && status->currentState == ServiceStopped)
        return {false, *status};

    const QString verb = request == ServiceRequest::Start ? QStringLiteral("start") : QStringLiteral("stop");
    const bool done =
        systemctl({verb, QStringLiteral("--"), Systemctl::unitName(serviceName)}, timeout).has_value();
    return {done, {}};
}

std::optional<ServiceStatus> SystemdServiceManager::queryStatus(const QString& serviceName)
{
    const auto values = loadedUnit(serviceName, {QStringLiteral("ActiveState")});
    if (!values)
        return std::nullopt;
    return statusOf(values->value(QStringLiteral("ActiveState")));
}

ServiceStatus SystemdServiceManager::statusOf(const QString& activeState)
{
    if (activeState == QLatin1String("active") || activeState == QLatin1String("reloading"))
        return {ServiceRunning, 0, 0};
    if (activeState == QLatin1String("inactive") || activeState == QLatin1String("failed"))
        return {ServiceStopped, 0, 0};
    if (activeState == QLatin1String("activating"))
        return {ServiceStartPending, 0, pendingPollMs};
    if (activeState == QLatin1String("deactivating"))
        return {ServiceStopPending, 0, pendingPollMs};
    return {ServiceUnknown, 0, pendingPollMs};
}
