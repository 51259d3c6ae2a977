#include "own_process_scan.h"
#include "update_tool/process_control.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <memory>
#include <unistd.h>

namespace {

// Copies of sleep under one program name in two folders, each running once. The name carries this
// test's process id so parallel tests never find each other's processes. Finding reads the real /proc;
// ending goes through a scan that lists only these copies, so no other process can ever be signalled.
class RunningCopies : public testing::Test
{
protected:
    void SetUp() override
    {
        m_name = QStringLiteral("OVTClient-%1").arg(getpid());
        for (QTemporaryDir* folder : {&m_first, &m_second}) {
            const QString program = folder->filePath(m_name);
            ASSERT_TRUE(QFile::copy(QStringLiteral("/bin/sleep"), program));
            auto process = std::make_unique<QProcess>();
            process->start(program, {QStringLiteral("1000")});
            ASSERT_TRUE(process->waitForStarted());
            m_processes.push_back(std::move(process));
        }
    }

    void TearDown() override
    {
        for (auto& process : m_processes) {
            process->kill();
            process->waitForFinished();
        }
    }

    void listCopies(OwnProcessScan& scan) const
    {
        for (const auto& process : m_processes)
            scan.add(static_cast<pid_t>(process->processId()));
    }

    bool allEnded()
    {
        for (auto& process : m_processes) {
            if (!process->waitForFinished(20000))
                return false;
        }
        return true;
    }

    QTemporaryDir m_first;
    QTemporaryDir m_second;
    QString m_name;
    std::vector<std::unique_ptr<QProcess>> m_processes;
};

TEST_F(RunningCopies, FoundByBareNameInAnyCaseAndByPath)
{
    EXPECT_TRUE(IsProcessRunning(m_name));
    EXPECT_TRUE(IsProcessRunning(m_name.toLower()));
    EXPECT_TRUE(IsProcessRunning(QStringLiteral("/elsewhere/") + m_name.toUpper()));
    EXPECT_FALSE(IsProcessRunning(m_name + QStringLiteral("x")));
    EXPECT_FALSE(IsProcessRunning(m_name.left(m_name.size() - 1)));
}

TEST_F(RunningCopies, KillProcessesEndsEveryCopyWhereverItRuns)
{
    OwnProcessScan scan;
    listCopies(scan);
    EXPECT_EQ(KillProcesses(m_first.path() + QLatin1Char('/') + m_name.toLower()), 1);
    EXPECT_TRUE(allEnded());
    EXPECT_FALSE(IsProcessRunning(m_name));
    EXPECT_EQ(KillProcesses(m_name), 0);
}

TEST_F(RunningCopies, KillProcessTracesEachStep)
{
    QStringList trace;
    const TraceFunction traceTo = [&trace](int level, const QString& text) {
        trace << QString::number(level) + QLatin1Char(' ') + text;
    };
    const QString path = m_second.filePath(m_name);
    OwnProcessScan scan;
    listCopies(scan);

    EXPECT_TRUE(KillProcess(path, traceTo));
    EXPECT_TRUE(allEnded());
    const QStringList killed{"0   [Killing " + m_name + "]", QStringLiteral("0   Result=OK [1]")};
    EXPECT_EQ(trace, QStringList{"0 Kill process " + path} +
                         QStringList{"0 Process " + path + " is running"} + killed + killed +
                         QStringList{QStringLiteral("0 LoopExit")});

    trace.clear();
    EXPECT_FALSE(KillProcess(path, traceTo));
    EXPECT_EQ(trace, (QStringList{"0 Kill process " + path, QStringLiteral("0 Process does not exsist")}));
}

TEST_F(RunningCopies, ScanOfItsOwnFindsAndEndsOnlyWhatItLists)
{
    {
        OwnProcessScan scan;
        EXPECT_FALSE(IsProcessRunning(m_name));
        EXPECT_EQ(KillProcesses(m_name), 0);

        scan.add(static_cast<pid_t>(m_processes.front()->processId()));
        EXPECT_EQ(KillProcesses(m_name), 1);
        EXPECT_TRUE(m_processes.front()->waitForFinished(20000));
        EXPECT_FALSE(m_processes.back()->waitForFinished(500));
    }
    EXPECT_TRUE(IsProcessRunning(m_name));
}

TEST(ProgramFileNames, MatchingRule)
{
    struct Case
    {
        const char* a;
        const char* b;
        bool same;
    };
    const Case cases[] = {
        {"OVTClient", "ovtclient", true},
        {"/opt/Veltrane Orvanta/Lumetra", "LUMETRA", true},
        {"/a/Patchwell", "/b/c/patchwell", true},
        {"Patchwell", "Patchwell.new", false},
        {"Äpfel", "äpfel", false},
        {"/opt/Mistral/", "Mistral", false},
        {"Mistral -service", "Mistral", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SameProgramFileName(QString::fromUtf8(c.a), QString::fromUtf8(c.b)), c.same)
            << c.a << " / " << c.b;
}

} // namespace
