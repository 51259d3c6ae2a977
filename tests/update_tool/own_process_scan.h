#pragma once

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>
#include <sys/types.h>

// For the life of the object, the process scan of the code under test (and of every program started
// with this process's environment) reads a folder of this test's own instead of /proc. The folder lists
// only the processes added to it, so a test can let the code find and end those and nothing the test did
// not start, whatever other processes of the same names run on the machine.
class OwnProcessScan
{
public:
    OwnProcessScan();
    ~OwnProcessScan();

    OwnProcessScan(const OwnProcessScan&) = delete;
    OwnProcessScan& operator=(const OwnProcessScan&) = delete;

    // Lists a process the test started itself.
    void add(pid_t pid);

private:
    QTemporaryDir m_dir;
    QByteArray m_saved;
    bool m_wasSet = false;
};
