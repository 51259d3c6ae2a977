#pragma once

#include <QHash>
#include <QString>
#include <QStringList>
#include <chrono>
#include <optional>

// The system's service manager as the `systemctl` program offers it. systemctl is found on PATH and always
// run with an argument list, never through a shell.
namespace platform {

// The values `systemctl show` gives for one unit, by property name.
using UnitProperties = QHash<QString, QString>;

class Systemctl
{
public:
    // The unit name of a service name: "Mistralsvc" is "Mistralsvc.service".
    static QString unitName(const QString& serviceName);

    // `systemctl show -p <p1>,<p2>... <unit>`; empty when systemctl cannot be run or fails.
    static std::optional<UnitProperties> show(const QString& unit, const QStringList& properties);
    // `systemctl start <unit>`, which returns once systemd has finished the start job. True when the job
    // succeeded; false when it failed, was refused, or did not finish within the time-out.
    static bool start(const QString& unit, std::chrono::milliseconds timeout);
    // `systemctl stop <unit>`, likewise.
    static bool stop(const QString& unit, std::chrono::milliseconds timeout);

    // `systemctl daemon-reload`: systemd reads the unit files again.
    static bool daemonReload();

    // The "key=value" lines of `systemctl show`.
    static UnitProperties parseShowOutput(const QByteArray& output);
    // The program path of an ExecStart= value as `systemctl show` prints it
    // ("{ path=/opt/x/prog ; argv[]=/opt/x/prog -a ; ... }"); empty when it names none.
    static QString execStartPath(const QString& execStart);

private:
    static std::optional<QByteArray> run(const QStringList& arguments, std::chrono::milliseconds timeout);
};

} // namespace platform
