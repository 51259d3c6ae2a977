#include "own_process_scan.h"

#include <QFile>

namespace {

const char* const variable = "ORVANTA_PROC_DIR";

} // namespace

OwnProcessScan::OwnProcessScan() : m_saved(qgetenv(variable)), m_wasSet(qEnvironmentVariableIsSet(variable))
{
    qputenv(variable, QFile::encodeName(m_dir.path()));
}

OwnProcessScan::~OwnProcessScan()
{
    if (m_wasSet)
        qputenv(variable, m_saved);
    else
        qunsetenv(variable);
}

// The entry leads to the process's own /proc folder, so its program is read as from /proc itself.
void OwnProcessScan::add(pid_t pid)
{
    QFile::link(QStringLiteral("/proc/%1").arg(pid), m_dir.filePath(QString::number(pid)));
}
