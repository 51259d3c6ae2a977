#include "platform/proc_scan.h"

#include <QDir>
#include <QFile>
#include <algorithm>
#include <climits>
#include <csignal>
#include <unistd.h>

namespace platform {

namespace {

QString programPathOf(const QString& processFolder)
{
    char target[PATH_MAX];
    const QByteArray link = QFile::encodeName(processFolder + QLatin1String("/exe"));
    const ssize_t length = ::readlink(link.constData(), target, sizeof target);
    if (length > 0) {
        QString path = QFile::decodeName(QByteArray(target, length));
        // A program file that was replaced or deleted while it runs is still the program the process runs.
        const QLatin1String deleted(" (deleted)");
        if (path.endsWith(deleted))
            path.chop(deleted.size());
        return path;
    }
    QFile commandLine(processFolder + QLatin1String("/cmdline"));
    if (!commandLine.open(QIODevice::ReadOnly))
        return {};
    const QByteArray arguments = commandLine.readAll();
    return QString::fromLocal8Bit(arguments.left(arguments.indexOf('\0')));
}

QString processFolder()
{
    const QString folder = qEnvironmentVariable("ORVANTA_PROC_DIR");
    return folder.isEmpty() ? QStringLiteral("/proc") : folder;
}

} // namespace

QList<ProcessEntry> processSnapshot()
{
    QList<ProcessEntry> entries;
    const QDir proc(processFolder());
    for (const QString& name : proc.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool isPid = false;
        const pid_t pid = name.toInt(&isPid);
        if (!isPid)
            continue;
        const QString programPath = programPathOf(proc.filePath(name));
        if (!programPath.isEmpty())
            entries.append({pid, programPath});
    }
    std::sort(entries.begin(), entries.end(),
              [](const ProcessEntry& a, const ProcessEntry& b) { return a.pid < b.pid; });
    return entries;
}

bool terminateProcess(pid_t pid)
{
    return pid > 0 && ::kill(pid, SIGKILL) == 0;
}

} // namespace platform
