#include "updater_service/service_unit.h"

#include "update_tool/program_run.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>

namespace {

constexpr std::chrono::milliseconds kSystemctlTimeout{60000};

// A path as one word of an ExecStart= line: quoted, with the characters systemd treats specially
// escaped.
QString ExecStartWord(const QString& aPath)
{
    QString word = aPath;
    word.replace('\\', QLatin1String("\\\\"))
        .replace('"', QLatin1String("\\\""))
        .replace('%', QLatin1String("%%"));
    word.replace('$', QLatin1String("$$"));
    return '"' + word + '"';
}

// The service comes back after any fault that ends it, so that its port is never left to another user's
// program for long. What a fault can cost is capped: memory far above what the service needs, and the
// sandboxing that leaves its work alone (it writes program files and talks to systemd, nothing more).
QByteArray UnitText(const QString& aProgramPath)
{
    return "[Unit]\n"
           "Description=Orvanta Updater\n"
           "After=network.target\n"
           "\n"
           "[Service]\n"
           "Type=notify\n"
           "ExecStart=" +
           ExecStartWord(aProgramPath).toUtf8() +
           "\n"
           "Restart=on-failure\n"
           "RestartSec=5s\n"
           "MemoryMax=256M\n"
           "NoNewPrivileges=yes\n"
           "RestrictSUIDSGID=yes\n"
           "ProtectKernelTunables=yes\n"
           "ProtectControlGroups=yes\n"
           "\n"
           "[Install]\n"
           "WantedBy=multi-user.target\n";
}

// Runs systemctl with an argument list; the reason of a failure, or an empty text.
QString Systemctl(const QStringList& aArguments)
{
    const std::optional<ProgramResult> result =
        RunProgram(QStringLiteral("systemctl"), aArguments, kSystemctlTimeout, true);
    if (result && result->exitCode == 0)
        return QString();
    const QString reason = result ? QString::fromLocal8Bit(result->output).trimmed()
                                  : QStringLiteral("could not be run to its end");
    return "systemctl " + aArguments.join(' ') + ": " + reason;
}

QString UnitPath()
{
    return ServiceUnit::UnitFolder() + '/' + ServiceUnit::UnitName();
}

} // namespace

QString ServiceUnit::UnitName()
{
    return QStringLiteral("orvantaupdaterservice.service");
}

QString ServiceUnit::UnitFolder()
{
    const QString folder = qEnvironmentVariable("ORVANTA_SYSTEMD_UNIT_DIR");
    return folder.isEmpty() ? QStringLiteral("/etc/systemd/system") : folder;
}

QString ServiceUnit::Install(const QString& aProgramPath)
{
    QSaveFile unit(UnitPath());
    const QByteArray text = UnitText(aProgramPath);
    if (!unit.open(QIODevice::WriteOnly) || unit.write(text) != text.size() || !unit.commit())
        return UnitPath() + ": " + unit.errorString();
    QFile::setPermissions(UnitPath(),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther);
    if (QString failure = Systemctl({QStringLiteral("daemon-reload")}); !failure.isEmpty())
        return failure;
    return Systemctl({QStringLiteral("enable"), UnitName()});
}

QString ServiceUnit::Uninstall()
{
    if (!QFile::exists(UnitPath()))
        return UnitPath() + ": no such unit";
    if (QString failure = Systemctl({QStringLiteral("disable"), UnitName()}); !failure.isEmpty())
        return failure;
    if (!QFile::remove(UnitPath()))
        return UnitPath() + ": cannot be removed";
    return Systemctl({QStringLiteral("daemon-reload")});
}
