#pragma once

#include <QList>
#include <QString>
#include <sys/types.h>

// A snapshot of the running processes, read from /proc, and their termination.
//
// ORVANTA_PROC_DIR, when set, names a folder laid out like /proc to read instead: a test points it at a
// folder listing only the processes it started itself, so the code it runs can find and end those and
// never a process of the user's.
namespace platform {

struct ProcessEntry
{
    pid_t pid = 0;
    // The program the process runs: the target of its /proc/<pid>/exe link, or, where that cannot be read
    // (another user's process), the first word of its command line.
    QString programPath;
};

// Every process that names a program, in the order of their process ids.
QList<ProcessEntry> processSnapshot();

// Ends the process at once (SIGKILL). False when it could not be signalled.
bool terminateProcess(pid_t pid);

} // namespace platform
