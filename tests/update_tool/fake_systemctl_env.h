#pragma once

#include <QList>
#include <QStringList>
#include <QTemporaryDir>
#include <functional>
#include <sys/types.h>

// Puts tools/fake_systemctl first on PATH as "systemctl" for the life of the object, with its state in a
// temporary folder. Units still running at the end are stopped.
class FakeSystemctl
{
public:
    FakeSystemctl();
    ~FakeSystemctl();

    FakeSystemctl(const FakeSystemctl&) = delete;
    FakeSystemctl& operator=(const FakeSystemctl&) = delete;

    // Writes the unit file of a service whose ExecStart= runs the given program and arguments.
    void addUnit(const QString& serviceName, const QStringList& execStart);
    // Makes start and stop of the service fail for lack of rights.
    void denyUnit(const QString& serviceName);

    // Every call made so far, each as its argument list.
    QList<QStringList> calls() const;
    void clearCalls();
    // The process id of the service's running program, 0 when it has none.
    pid_t mainPid(const QString& serviceName) const;

    QString folder() const { return m_dir.path(); }

private:
    QTemporaryDir m_dir;
    QByteArray m_savedPath;
    QStringList m_units;
};

// Whether the process still runs (not gone, not a zombie).
bool processAlive(pid_t pid);
// Waits up to a generous bound for the condition; true when it came.
bool waitFor(const std::function<bool()>& condition);
