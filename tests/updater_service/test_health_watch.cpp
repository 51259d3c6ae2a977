#include "fake_systemctl_env.h"
#include "fake_wait_clock.h"
#include "own_process_scan.h"
#include "updater_service/health_watch.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <deque>
#include <gtest/gtest.h>
#include <httplib.h>
#include <mutex>
#include <thread>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

class FakeService final : public HealthWatchService
{
public:
    // When false, the watch is switched off; SwitchedOffNeverAsksTheMonitor shows it then sends no
    // monitor request.
    bool doKillOnNoResponse() const override { return doKill; }
    bool stopping() const override { return stop; }
    // Counts control requests. When the count reaches stopAtRequest, stopping() turns true, which
    // lets a test end a wait after a known number of requests. The default of -1 is never reached,
    // because the count starts at 1.
    void processRequests() override
    {
        ++requestsHandled;
        if (requestsHandled == stopAtRequest)
            stop = true;
    }
    // Stores the level and the text joined by one blank, so level -1 with "x" becomes "-1 x"; the
    // tests compare against that form.
    void trace(int level, const QString& text) override { traces << QString::number(level) + ' ' + text; }

    bool doKill = true;
    bool stop = false;
    int requestsHandled = 0;
    int stopAtRequest = -1;
    QStringList traces;
};

// The queue server's HTTP monitor on a loopback port, answering with the scripted statuses in turn and
// 200 once they have run out.
class Monitor
{
public:
    Monitor()
    {
        // Runs on the server thread, so every field it touches is guarded by m_lock, the same lock
        // the reading methods take.
        m_server.Get("/monitor", [this](const httplib::Request& request, httplib::Response& response) {
            std::lock_guard lock(m_lock);
            ++m_requests;
            m_userAgent = request.get_header_value("User-Agent");
            m_accept = request.get_header_value("Accept");
            response.status = 200;
            if (!m_statuses.empty()) {
                response.status = m_statuses.front();
                m_statuses.pop_front();
            }
            response.set_content("monitor", "text/plain");
        });
        // Port 0 is never asked for: the system picks a free loopback port, and the fixture copies
        // it into the watch's options.
        port = m_server.bind_to_any_port("127.0.0.1");
        m_thread = std::thread([this] { m_server.listen_after_bind(); });
        // stop() only reaches a server whose listen loop is running: wait for it, or the join could hang.
        while (!m_server.is_running())
            std::this_thread::yield();
    }
    ~Monitor()
    {
        // stop() must come before join(): the listen loop only returns once the server is stopped,
        // so joining first would block forever.
        m_server.stop();
        m_thread.join();
    }

    // Replaces any statuses still queued; each request takes the front one, so {500, 200} answers
    // the first request with 500 and the second with 200.
    void script(std::deque<int> statuses)
    {
        std::lock_guard lock(m_lock);
        m_statuses = std::move(statuses);
    }
    int requests()
    {
        std::lock_guard lock(m_lock);
        return m_requests;
    }
    std::string userAgent()
    {
        std::lock_guard lock(m_lock);
        return m_userAgent;
    }
    std::string accept()
    {
        std::lock_guard lock(m_lock);
        return m_accept;
    }

    int port = 0;

private:
    httplib::Server m_server;
    std::thread m_thread;
    std::mutex m_lock;
    std::deque<int> m_statuses;
    int m_requests = 0;
    std::string m_userAgent;
    std::string m_accept;
};

// The queue server: a copy of sleep under its own program name, running, and its service "Mistralsvc"
// naming the same program.
class HealthWatchTest : public testing::Test
{
protected:
    void SetUp() override
    {
        // The process id in the name keeps test runs side by side apart, since the watch finds the
        // queue server by its program's name.
        m_program = m_programs.filePath(QStringLiteral("Mistral-%1").arg(getpid()));
        ASSERT_TRUE(QFile::copy(QStringLiteral("/bin/sleep"), m_program));
        // An argument of 1000 seconds keeps the process alive for the whole test, so only the
        // watch's kill can end it early.
        m_queueServer.start(m_program, {QStringLiteral("1000")});
        ASSERT_TRUE(m_queueServer.waitForStarted());
        m_processes.add(static_cast<pid_t>(m_queueServer.processId()));
        m_options.monitorHost = QStringLiteral("127.0.0.1");
        m_options.monitorPort = m_monitor.port;
    }

    void TearDown() override
    {
        // Ends the copy in case the test left it running, and waits so that no process outlives
        // the fixture.
        m_queueServer.kill();
        m_queueServer.waitForFinished();
    }

    void installService()
    {
        // The unit names the same program and argument as the running copy; without this call the
        // watch finds no service and makes no check.
        m_systemctl.addUnit(QStringLiteral("Mistralsvc"), {m_program, QStringLiteral("1000")});
    }

    // The service thread's loop: a cycle, a 500 ms pause, control requests.
    void runCycles(HealthWatch& watch, int cycles)
    {
        for (int cycle = 0; cycle < cycles; ++cycle) {
            watch.runCycle();
            // Each cycle adds 500 ms to the fake clock, so 200 cycles account for 100 s of slept
            // time.
            m_clock.sleep(500ms);
            m_service.processRequests();
        }
    }

    QString url() const { return QStringLiteral("http://127.0.0.1:%1/monitor").arg(m_monitor.port); }

    bool serviceStarted() const
    {
        // Only the first element of each recorded systemctl call is checked, so any "start" call
        // counts as the service being started.
        for (const QStringList& call : m_systemctl.calls()) {
            if (call.value(0) == QLatin1String("start"))
                return true;
        }
        return false;
    }

    FakeSystemctl m_systemctl;
    Monitor m_monitor;
    QTemporaryDir m_programs;
    QString m_program;
    QProcess m_queueServer;
    // The health watch ends the queue server by its program's name: only this test's own can be found.
    OwnProcessScan m_processes;
    FakeService m_service;
    FakeWaitClock m_clock;
    HealthWatchOptions m_options;
};

TEST_F(HealthWatchTest, SwitchedOffNeverAsksTheMonitor)
{
    installService();
    // With the kill switched off the watch still traces its three startup lines but never asks the
    // monitor.
    m_service.doKill = false;
    HealthWatch watch(m_service, m_clock, m_options);
    runCycles(watch, 200);

    EXPECT_EQ(m_service.traces,
              (QStringList{"0 Hostname : " + GetLocalHostName(), "0 Orvanta Server present!",
                           "0 Service process : " + m_program}));
    EXPECT_EQ(m_monitor.requests(), 0);
}

TEST_F(HealthWatchTest, WithoutTheQueueServersServiceNoCheckIsMade)
{
    HealthWatch watch(m_service, m_clock, m_options);
    runCycles(watch, 200);

    // Only the hostname is traced: with no unit installed the watch stops before looking for the
    // process.
    EXPECT_EQ(m_service.traces, QStringList{"0 Hostname : " + GetLocalHostName()});
    EXPECT_EQ(m_monitor.requests(), 0);
}

TEST_F(HealthWatchTest, AnsweringMonitorIsAskedEvery31Seconds)
{
    installService();
    HealthWatch watch(m_service, m_clock, m_options);
    runCycles(watch, 200); // 100 s: checks at 0, 31, 62 and 93 s

    EXPECT_EQ(m_monitor.requests(), 4);
    EXPECT_EQ(m_monitor.userAgent(), "Orvanta Vigilo");
    EXPECT_EQ(m_monitor.accept(), "text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8");
    // The first three traces are the startup lines, so mid(3, 2) takes the first check and its
    // answer.
    EXPECT_EQ(m_service.traces.mid(3, 2), (QStringList{"0 Docheck " + url(), "0 -> 200 OK"}));
    // Exactly 100 s means that answered checks add no wait of their own beyond the 500 ms cycle
    // pauses.
    EXPECT_EQ(m_clock.slept, 100s);
    EXPECT_FALSE(serviceStarted());
}

TEST_F(HealthWatchTest, AnswerOnTheDoubleCheckKillsNothing)
{
    installService();
    m_monitor.script({500, 200});
    HealthWatch watch(m_service, m_clock, m_options);
    runCycles(watch, 1);

    EXPECT_EQ(m_service.traces.mid(3),
              (QStringList{"0 Docheck " + url(), "-1 The requested URL returned error: 500",
                           "0 Doublecheck " + url(), "0 -> 200 OK"}));
    // A 500 leads to a 30 s wait before the double check, plus the cycle's 500 ms pause: 30 s +
    // 500 ms = 30500 ms.
    EXPECT_EQ(m_clock.slept, 30500ms);
    // 30 requests were handled during the 30 s wait and 1 by the cycle's own processRequests,
    // giving 31.
    EXPECT_EQ(m_service.requestsHandled, 31);
    EXPECT_EQ(m_queueServer.state(), QProcess::Running);
    EXPECT_FALSE(serviceStarted());

    // The check began 30.5 s ago: not yet due; half a second later it is.
    runCycles(watch, 1);
    EXPECT_EQ(m_monitor.requests(), 2);
    runCycles(watch, 1);
    EXPECT_EQ(m_monitor.requests(), 3);
}

// From SetUp the mid(3) below skips the same three startup traces; from here on the failed double
// check leads to the kill.
TEST_F(HealthWatchTest, TwoFailuresKillTheQueueServerAndStartItsService)
{
    installService();
    m_monitor.script({503, 204}); // a failure the client reports, then a status that is no answer
    HealthWatch watch(m_service, m_clock, m_options);
    runCycles(watch, 1);

    // The real process is waited on with a 20 s limit, because the kill works on a real process
    // and not through the fake clock.
    EXPECT_TRUE(m_queueServer.waitForFinished(20000));
    // The restart must bring up a live main process for the unit, not just record a start call.
    EXPECT_TRUE(waitFor([this] { return processAlive(m_systemctl.mainPid(QStringLiteral("Mistralsvc"))); }));
    const QStringList expected{
        "0 Docheck " + url(),
        QStringLiteral("-1 The requested URL returned error: 503"),
        "0 Doublecheck " + url(),
        QStringLiteral(
            "-1 Orvanta server does not respond within requested timeframe. Service will be killed a "
            "restarted."),
        "0 Kill process " + m_program,
        "0 Process " + m_program + " is running",
        "0   [Killing " + QFileInfo(m_program).fileName() + "]",
        QStringLiteral("0   Result=OK [1]"),
        QStringLiteral("0 LoopExit"),
        QStringLiteral("0 Start service"),
    };
    EXPECT_EQ(m_service.traces.mid(3), expected);
    // 30 s before the double check, 4 s after the kill, 60 s for the restarted service to settle,
    // and the cycle's 500 ms.
    EXPECT_EQ(m_clock.slept, 30s + 4s + 60s + 500ms);
    // Requests are handled during the 30 s and 60 s waits but not the 4 s one: 30 + 60 + 1 = 91.
    EXPECT_EQ(m_service.requestsHandled, 30 + 60 + 1);

    // The last check lies more than 30 s back: the next cycle checks again.
    runCycles(watch, 1);
    EXPECT_EQ(m_monitor.requests(), 3);
}

TEST_F(HealthWatchTest, StopDuringTheWaitForTheDoubleCheck)
{
    installService();
    m_monitor.script({500});
    // The fifth request falls inside the 30 s wait before the double check, so that wait ends
    // after 5 s.
    m_service.stopAtRequest = 5;
    HealthWatch watch(m_service, m_clock, m_options);
    runCycles(watch, 3);

    EXPECT_EQ(m_monitor.requests(), 1);
    // 5 s of the cut-short wait plus three cycle pauses; requests stay at 1, so the later cycles
    // make no check once stop is set.
    EXPECT_EQ(m_clock.slept, 5s + 3 * 500ms);
    EXPECT_FALSE(m_service.traces.join('\n').contains(QLatin1String("Doublecheck")));
    EXPECT_EQ(m_queueServer.state(), QProcess::Running);
    EXPECT_FALSE(serviceStarted());
}

TEST_F(HealthWatchTest, StopWhileTheRestartedServiceSettles)
{
    installService();
    m_monitor.script({500, 500});
    // 30 requests from the double-check wait, then 10 more during the 60 s settle wait that
    // follows the start.
    m_service.stopAtRequest = 30 + 10;
    HealthWatch watch(m_service, m_clock, m_options);
    runCycles(watch, 2);

    EXPECT_TRUE(serviceStarted());
    // The settle wait ends after 10 of its 60 s; both checks and the start came before it.
    EXPECT_EQ(m_clock.slept, 30s + 4s + 10s + 2 * 500ms);
    EXPECT_EQ(m_monitor.requests(), 2);
}

TEST(LocalHostName, IsThisComputersName)
{
    // The zeroed buffer and size - 1 keep a terminating zero even if the name fills the space
    // gethostname may write.
    char name[256] = {};
    ASSERT_EQ(gethostname(name, sizeof name - 1), 0);
    EXPECT_EQ(GetLocalHostName(), QString::fromLocal8Bit(name).trimmed());
    // Text that is no address resolves to an empty name rather than failing.
    EXPECT_TRUE(ResolveAddressName(QStringLiteral("not an address")).isEmpty());
}

} // namespace
