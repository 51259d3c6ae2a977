#include "fake_systemctl_env.h"
#include "own_process_scan.h"
#include "platform/tcp_listener.h"
#include "raw_client.h"
#include "update_test_support.h"
#include "updater_service/local_address.h"
#include "updater_service/orvanta_updater_service.h"
#include "web_update_test_site.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QNetworkInterface>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <algorithm>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>

using namespace std::chrono_literals;
using update_test::ReadFile;
using update_test::Vouch;
using update_test::WriteFile;

namespace {

// The trace lines of one service, shared with the test after the service released its writer.
struct TraceLog
{
    std::mutex lock;
    QStringList lines;

    QStringList copy()
    {
        std::lock_guard guard(lock);
        return lines;
    }

    // Looks without copying, so that a service still tracing never shares the list with the test.
    bool hasLineStartingWith(const QString& aStart)
    {
        std::lock_guard guard(lock);
        return std::any_of(lines.cbegin(), lines.cend(),
                           [&](const QString& line) { return line.startsWith(aStart); });
    }
};

class RecordingTraceWriter : public TTraceSink
{
public:
    explicit RecordingTraceWriter(std::shared_ptr<TraceLog> aLog) : fLog(std::move(aLog)) {}
    void SimpleTrace(int aErrorLevel, const QString& aMessage, const QString&, const QString&) override
    {
        std::lock_guard guard(fLog->lock);
        fLog->lines.append(QString::number(aErrorLevel) + " " + aMessage);
    }

private:
    std::shared_ptr<TraceLog> fLog;
};

class ManualStopRequests : public TStopRequestSource
{
public:
    void Request()
    {
        std::lock_guard guard(fLock);
        fRequested = true;
        fChanged.notify_all();
    }
    bool WaitForStopRequest(std::chrono::milliseconds aWait) override
    {
        std::unique_lock guard(fLock);
        return fChanged.wait_for(guard, aWait, [this] { return fRequested; });
    }

private:
    std::mutex fLock;
    std::condition_variable fChanged;
    bool fRequested = false;
};

// Temporary settings, system and product folders, and the main thread's event loop of the service.
class ServiceModuleTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        static int argc = 1;
        static char name[] = "test_service_module";
        static char* argv[] = {name, nullptr};
        if (!QCoreApplication::instance())
            new QCoreApplication(argc, argv);
    }

    void SetUp() override
    {
        ASSERT_TRUE(fRoot.isValid());
        for (const char* folder :
             {"xdg/Veltrane", "etc", "opt", "data/Orvanta/Tracing", "product", "downloads"})
            QDir(fRoot.path()).mkpath(folder);
        qputenv("XDG_CONFIG_DIRS", QFile::encodeName(fRoot.path() + "/xdg"));
        qputenv("ORVANTA_SYSTEM_DIR", QFile::encodeName(fRoot.path() + "/etc"));
        qputenv("ORVANTA_PROGRAM_FILES_DIR", QFile::encodeName(fRoot.path() + "/opt"));
        qputenv("ORVANTA_COMMON_DATA_DIR", QFile::encodeName(fRoot.path() + "/data"));
        fOld = fRoot.path() + "/product/Callwarden";
        fNew = fRoot.path() + "/downloads/Callwarden.new";
    }

    void TearDown() override
    {
        if (fService) {
            RunOnOtherThread([&] {
                bool stopped = false;
                fService->ServiceStop(stopped);
            });
        }
        fService.reset();
    }

    void WriteSettings(const QByteArray& aGeneral)
    {
        WriteFile(fRoot.path() + "/xdg/Veltrane/Mirevault.conf",
                  "[General]\nUpdatePublicKey=" + fKey.publicKey.toHex() + "\n" + aGeneral);
    }

    void CreateService(TReplaceOptions aReplace = {1, 10ms, 10ms, 1ms, {}})
    {
        TUpdaterServiceOptions options;
        options.exeDir = fRoot.path() + "/product";
        options.createTraceWriter = [log = fTraces](const QString&) {
            return std::make_unique<RecordingTraceWriter>(log);
        };
        options.cyclePause = 20ms;
        options.replace = std::move(aReplace);
        fService =
            std::make_unique<Torvantaupdaterservice>(QCoreApplication::instance(), fStopRequests, options);
    }

    // Runs aWork on a thread of its own, as the service thread does, while this thread serves the
    // main thread's calls.
    void RunOnOtherThread(const std::function<void()>& aWork)
    {
        std::atomic<bool> done{false};
        std::thread worker([&] {
            aWork();
            done = true;
        });
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        while (!done && std::chrono::steady_clock::now() < deadline)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        worker.join();
    }

    bool Start()
    {
        bool started = true;
        RunOnOtherThread([&] { fService->ServiceStart(started); });
        return started;
    }

    // Reads from aClient while serving the main thread, until aMarker came, the time ran out or the
    // connection was closed.
    RawRead ServeUntil(RawClient& aClient, const QByteArray& aMarker,
                       std::chrono::milliseconds aTimeout = 20s)
    {
        RawRead received = RawRead::timedOut();
        const auto deadline = std::chrono::steady_clock::now() + aTimeout;
        while (received.end == RawRead::End::TimedOut && std::chrono::steady_clock::now() < deadline) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            const RawRead more = aClient.readUntil(aMarker, 5ms);
            received.bytes += more.bytes;
            // The marker may have come in two pieces, in two reads.
            received.end = received.bytes.contains(aMarker) ? RawRead::End::Complete : more.end;
        }
        return received;
    }

    // The old program and a new one its publisher vouched for.
    void PrepareReplacement()
    {
        WriteFile(fOld, "old program");
        WriteFile(fNew, "new program");
        Vouch(fNew, "Callwarden", fKey);
    }
    // The request to replace the old program by the new one.
    QByteArray ReplaceRequest() const { return "<REPLACE>" + fOld.toUtf8() + "|" + fNew.toUtf8() + "^^"; }

    web_update_test::SigningKey fKey;
    QTemporaryDir fRoot;
    QString fOld;
    QString fNew;
    std::shared_ptr<TraceLog> fTraces = std::make_shared<TraceLog>();
    ManualStopRequests fStopRequests;
    std::unique_ptr<Torvantaupdaterservice> fService;
};

TEST_F(ServiceModuleTest, FirstStartWritesDefaultSettings)
{
    CreateService();
    fService->LoadSettings();
    EXPECT_EQ(fService->UpdatePort(), 60132);
    EXPECT_FALSE(fService->doKillOnNoResponse());
    const QByteArray settings = ReadFile(fRoot.path() + "/xdg/Veltrane/Mirevault.conf");
    EXPECT_TRUE(settings.contains("UpdatePort=60132")) << settings.toStdString();
    EXPECT_TRUE(settings.contains("DoKillOnNoResponse=0")) << settings.toStdString();
}

TEST_F(ServiceModuleTest, StoredSettingsAreRead)
{
    WriteSettings("UpdatePort=61234\nDoKillOnNoResponse=1\n");
    CreateService();
    fService->LoadSettings();
    EXPECT_EQ(fService->UpdatePort(), 61234);
    EXPECT_TRUE(fService->doKillOnNoResponse());
}

// The switch is read as the product writes it (0 or 1) and as a person writes it (true or false); any other
// value leaves the health watch off and is traced, not silently taken as off.
TEST_F(ServiceModuleTest, HealthWatchSwitchTakesNumbersAndTheWordsTrueAndFalse)
{
    const std::tuple<QByteArray, bool, QStringList> cases[] = {
        {"1", true, {}},
        {"0", false, {}},
        {"true", true, {}},
        {"False", false, {}},
        {"yes",
         false,
         {"DoKillOnNoResponse=yes is not understood (0, 1, true or false), the health watch stays off"}},
    };
    for (const auto& [value, on, misread] : cases) {
        WriteSettings("DoKillOnNoResponse=" + value + "\n");
        CreateService();
        fService->LoadSettings();
        EXPECT_EQ(fService->doKillOnNoResponse(), on) << value.toStdString();
        EXPECT_EQ(fService->SettingsMisread(), misread) << value.toStdString();
    }
}

TEST_F(ServiceModuleTest, MisreadSettingIsTracedAtStart)
{
    WriteSettings("UpdatePort=0\nDoKillOnNoResponse=on\n");
    CreateService();
    ASSERT_TRUE(Start());
    EXPECT_TRUE(
        fTraces->copy().contains("-1 Machine setting DoKillOnNoResponse=on is not understood (0, 1, true or "
                                 "false), the health watch stays off"))
        << fTraces->copy().join('\n').toStdString();
}

TEST_F(ServiceModuleTest, FirstStartMakesTheMissingSettingsFolder)
{
    ASSERT_TRUE(QDir(fRoot.path() + "/xdg/Veltrane").removeRecursively());
    CreateService();
    fService->LoadSettings();
    const QByteArray settings = ReadFile(fRoot.path() + "/xdg/Veltrane/Mirevault.conf");
    EXPECT_TRUE(settings.contains("UpdatePort=60132")) << settings.toStdString();
}

// A missing settings folder is made only where no one else can make it first: in a parent that group or
// others may write, the defaults apply and nothing is made.
TEST_F(ServiceModuleTest, MissingSettingsFolderInAFolderOthersCanWriteIsNotMade)
{
    const QString parent = fRoot.path() + "/xdg";
    for (const mode_t mode : {mode_t(0777), mode_t(0775)}) {
        ASSERT_TRUE(QDir(parent + "/Veltrane").removeRecursively());
        ASSERT_EQ(::chmod(QFile::encodeName(parent).constData(), mode), 0);
        CreateService();
        fService->LoadSettings();
        EXPECT_EQ(fService->SettingsRefusal(), parent + " can be written by group or others") << mode;
        EXPECT_EQ(fService->UpdatePort(), 60132) << mode;
        EXPECT_FALSE(QFileInfo::exists(parent + "/Veltrane")) << mode;
    }
}

// The machine settings decide what root does: they count only while root alone can change them, the file
// and every folder on its way. Otherwise the defaults apply and the file is left as it is.
TEST_F(ServiceModuleTest, SettingsThatAnotherUserCouldChangeAreNotUsed)
{
    const QString folder = fRoot.path() + "/xdg/Veltrane";
    const QString file = folder + "/Mirevault.conf";
    const auto changeMode = [](const QString& aPath, mode_t aMode) {
        ASSERT_EQ(::chmod(QFile::encodeName(aPath).constData(), aMode), 0);
    };
    const auto changeOwner = [](const QString& aPath, uid_t aOwner) {
        ASSERT_EQ(::lchown(QFile::encodeName(aPath).constData(), aOwner, aOwner), 0);
    };
    struct Case
    {
        const char* name;
        std::function<void()> change;
        QString why;
    };
    const Case cases[] = {
        {"file writable by others", [&] { changeMode(file, 0606); },
         file + " can be written by group or others"},
        {"file writable by its group", [&] { changeMode(file, 0660); },
         file + " can be written by group or others"},
        {"file of another user", [&] { changeOwner(file, 65534); }, file + " is not owned by root"},
        {"folder writable by its group", [&] { changeMode(folder, 0775); },
         folder + " can be written by group or others"},
        {"folder of another user", [&] { changeOwner(folder, 65534); }, folder + " is not owned by root"},
        {"file is a link to root's own file",
         [&] {
             ASSERT_TRUE(QFile::rename(file, fRoot.path() + "/etc/settings"));
             ASSERT_TRUE(QFile::link(fRoot.path() + "/etc/settings", file));
         },
         file + " cannot be opened: Too many levels of symbolic links"},
    };
    for (const Case& c : cases) {
        QDir(folder).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(folder));
        changeMode(folder, 0755);
        WriteSettings("UpdatePort=0\nDoKillOnNoResponse=1\nMaxConnectionsPerUser=3\n");
        const QByteArray written = ReadFile(file);
        c.change();
        CreateService();
        fService->LoadSettings();
        EXPECT_EQ(fService->UpdatePort(), 60132) << c.name;
        EXPECT_FALSE(fService->doKillOnNoResponse()) << c.name;
        EXPECT_EQ(fService->ClientLimits().maxConnectionsPerUser, 16) << c.name;
        EXPECT_EQ(fService->SettingsRefusal(), c.why) << c.name;
        EXPECT_EQ(ReadFile(file), written) << c.name;
    }
}

// The reason goes to the trace once the trace writer runs.
TEST_F(ServiceModuleTest, UnusedSettingsAreTracedAtStart)
{
    const QString file = fRoot.path() + "/xdg/Veltrane/Mirevault.conf";
    WriteSettings("UpdatePort=0\n");
    ASSERT_EQ(::chmod(QFile::encodeName(file).constData(), 0666), 0);
    CreateService();
    Start(); // on the default port, which may be taken: the traces before the listener are the same
    const QStringList traces = fTraces->copy();
    ASSERT_GE(traces.size(), 2);
    EXPECT_EQ(traces.mid(0, 2),
              (QStringList{"0 Start Patchwell service", "-1 Machine settings not used, the defaults apply: " +
                                                            file + " can be written by group or others"}));
}

TEST_F(ServiceModuleTest, ServesReplaceRequestOfLocalClient)
{
    WriteSettings("UpdatePort=0\n");
    PrepareReplacement();
    CreateService();
    ASSERT_TRUE(Start());

    RawClient client(fService->ListeningPort());
    client.send("<BYE>^^\r\n" + ReplaceRequest() + "\r\n");
    EXPECT_EQ(ServeUntil(client, "<DONE>^^"), RawRead::complete("<DONE>^^"));
    EXPECT_EQ(ReadFile(fOld), "new program");
    EXPECT_EQ(ReadFile(fOld + ".bak"), "old program");

    const QStringList traces = fTraces->copy();
    EXPECT_EQ(traces.mid(0, 2), (QStringList{"0 Start Patchwell service", "0 Listening on port 0"}));
    EXPECT_TRUE(traces.contains("0 Client connected!"));
    EXPECT_TRUE(traces.contains("0 Downloaded params=[" + fOld + "|" + fNew + "|" + client.peerKey() + "]"));
}

TEST_F(ServiceModuleTest, ClientLineBreaksNeverReachTheTrace)
{
    WriteSettings("UpdatePort=0\n");
    CreateService();
    ASSERT_TRUE(Start());
    RawClient client(fService->ListeningPort());
    client.send("<REPLACE>/x\r\n99 INFO0 forged|/y^^");
    EXPECT_EQ(ServeUntil(client, "<DONE>^^"), RawRead::complete("<DONE>^^"));
    for (const QString& line : fTraces->copy())
        EXPECT_FALSE(line.contains('\n') || line.contains('\r')) << line.toStdString();
    EXPECT_TRUE(fTraces->copy().contains("0 Replace to new version : /y"));
}

// The port tried is traced after the failure too, as it is after a listener opened.
TEST_F(ServiceModuleTest, TakenPortFailsTheStartAndStillTracesTheListeningLine)
{
    TcpListener taken(AF_INET, 0);
    WriteSettings("UpdatePort=" + QByteArray::number(taken.port()) + "\n");
    CreateService();
    EXPECT_FALSE(Start());
    const QStringList traces = fTraces->copy();
    ASSERT_EQ(traces.size(), 3);
    EXPECT_EQ(traces[0], "0 Start Patchwell service");
    EXPECT_TRUE(traces[1].startsWith("-1 Error opening TCP listner : ")) << traces[1].toStdString();
    EXPECT_EQ(traces[2], "0 Listening on port " + QString::number(taken.port()));
}

// One user's requests of control characters trace only as much as that user's budget allows; another
// user's request is traced whole.
TEST_F(ServiceModuleTest, OneUsersRequestsCannotCrowdAnotherUsersOutOfTheTrace)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "the other client is a second user's";
    WriteSettings("UpdatePort=0\n");
    CreateService();
    ASSERT_TRUE(Start());
    RawClient flooder(fService->ListeningPort());
    const QByteArray flood = "<REPLACE>/a|" + QByteArray(16300, '\x7f') + "^^\r\n";
    flooder.send(flood + flood + flood);
    RawRead answers = ServeUntil(flooder, "<DONE>^^<DONE>^^<DONE>^^");
    EXPECT_EQ(answers.end, RawRead::End::Complete);
    const auto other = RawClient::OfUser(fService->ListeningPort(), kOtherUser);
    ASSERT_TRUE(other);
    other->send("<REPLACE>/x|/y^^\r\n");
    EXPECT_EQ(ServeUntil(*other, "<DONE>^^"), RawRead::complete("<DONE>^^"));

    const QStringList traces = fTraces->copy();
    EXPECT_EQ(traces.filter("0 Downloaded params=[/a|#127#127").size(), 1);
    EXPECT_TRUE(traces.contains("0 Downloaded params=[/x|/y|" + other->peerKey() + "]"));
    EXPECT_EQ(traces.filter("0 Send <DONE>").size(), 1);
}

TEST_F(ServiceModuleTest, StopEndsAReplacementInProgressWithoutAnswer)
{
    WriteSettings("UpdatePort=0\n");
    PrepareReplacement();
    QDir(fRoot.path()).mkpath("product/Callwarden.bak/inside"); // the backup can never be made
    CreateService({1000000, 20ms, 10ms, 1ms, {}});
    ASSERT_TRUE(Start());
    RawClient client(fService->ListeningPort());
    client.send(ReplaceRequest());

    std::chrono::steady_clock::duration stopTook{};
    std::atomic<bool> stopDone{false};
    std::thread stopper([&] {
        RawClient watcher(fService->ListeningPort());
        EXPECT_EQ(watcher.readUntil("<OPEN>^^"), RawRead::complete("<OPEN>^^"));
        const auto start = std::chrono::steady_clock::now();
        bool stopped = false;
        fService->ServiceStop(stopped);
        stopTook = std::chrono::steady_clock::now() - start;
        stopDone = true;
    });
    QByteArray received;
    while (!stopDone) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        received += client.readUntil("<DONE>^^", 5ms).bytes;
    }
    stopper.join();
    // The stop closes the client; all it heard until then holds no answer.
    const RawRead rest = client.readUntil("<DONE>^^");
    EXPECT_EQ(rest.end, RawRead::End::Closed) << rest.bytes.toStdString();
    received += rest.bytes;

    EXPECT_LT(stopTook, 3s);
    EXPECT_TRUE(received.startsWith("<OPEN>^^"));
    EXPECT_FALSE(received.contains("<DONE>"));
    EXPECT_EQ(ReadFile(fOld), "old program");
    EXPECT_FALSE(fTraces->copy().contains("0 Send <DONE>"));
    fService.reset();
}

// A replacement may take longer than a connection may stay silent: the requester waits for its answer,
// which is no silence, and hears "<DONE>".
TEST_F(ServiceModuleTest, ReplacementLongerThanTheIdleTimeoutStillEndsWithDone)
{
    WriteSettings("UpdatePort=0\nIdleTimeoutSeconds=1\n");
    PrepareReplacement();
    CreateService({1, 10ms, 2500ms, 1ms, {}});
    ASSERT_TRUE(Start());
    RawClient client(fService->ListeningPort());
    client.send(ReplaceRequest() + "\r\n");
    EXPECT_EQ(ServeUntil(client, "<DONE>^^"), RawRead::complete("<DONE>^^"));
    EXPECT_EQ(ReadFile(fOld), "new program");
}

// The requester gets time to say goodbye after its answer: its silence counts from the answer on, so it is
// closed as idle only a whole idle time later.
TEST_F(ServiceModuleTest, RequesterIsNotClosedRightAfterItsDone)
{
    WriteSettings("UpdatePort=0\nIdleTimeoutSeconds=2\n");
    PrepareReplacement();
    CreateService({1, 10ms, 3000ms, 1ms, {}});
    ASSERT_TRUE(Start());
    RawClient client(fService->ListeningPort());
    client.send(ReplaceRequest() + "\r\n");
    ASSERT_EQ(ServeUntil(client, "<DONE>^^"), RawRead::complete("<DONE>^^"));
    EXPECT_EQ(client.readUntil("^^", 500ms), RawRead::timedOut());
    // Silent on, it is let go in the end.
    EXPECT_EQ(ServeUntil(client, "^^", 20s), RawRead::closed());
}

// Nobody waits for the answer of a client that has left: its waiting request is dropped, not carried out.
TEST_F(ServiceModuleTest, WaitingRequestOfAClientThatLeftIsDropped)
{
    WriteSettings("UpdatePort=0\n");
    PrepareReplacement();
    CreateService();
    ASSERT_TRUE(Start());
    RawClient first(fService->ListeningPort());
    RawClient leaving(fService->ListeningPort());
    const QString leavingKey = leaving.peerKey();
    first.send("<REPLACE>/first|/nothing^^\r\n");
    ASSERT_TRUE(update_test::WaitFor([&] { return fTraces->copy().count("0 Client connected!") == 2; }));
    leaving.send(ReplaceRequest() + "\r\n");
    leaving.close();
    ASSERT_TRUE(update_test::WaitFor([&] { return fTraces->copy().contains("0 Client disconnected"); }));

    EXPECT_EQ(ServeUntil(first, "<DONE>^^"), RawRead::complete("<DONE>^^"));
    // Any turn still asked for is taken meanwhile.
    const auto until = std::chrono::steady_clock::now() + 300ms;
    while (std::chrono::steady_clock::now() < until)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    EXPECT_TRUE(fTraces->copy().contains("0 Downloaded params=[/first|/nothing|" + first.peerKey() + "]"));
    EXPECT_TRUE(fTraces->copy().filter(leavingKey).isEmpty()) << fTraces->copy().join('\n').toStdString();
    EXPECT_EQ(ReadFile(fOld), "old program");
}

TEST_F(ServiceModuleTest, ExecuteEndsOnStopRequestAndClosesClients)
{
    FakeSystemctl systemctl; // the health watch asks the service manager for the queue server
    WriteSettings("UpdatePort=0\n");
    CreateService();
    ASSERT_TRUE(Start());
    RawClient client(fService->ListeningPort());

    std::atomic<bool> executing{true};
    std::thread serviceThread([&] {
        fService->ServiceExecute();
        executing = false;
    });
    fStopRequests.Request();
    EXPECT_TRUE(client.waitForClose());
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (executing && std::chrono::steady_clock::now() < deadline)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    serviceThread.join();
    EXPECT_FALSE(executing);
    EXPECT_TRUE(fService->stopping());
    EXPECT_TRUE(fTraces->copy().contains("0 Hostname : " + GetLocalHostName()));
    fService.reset();
}

// With the health watch on, the service thread asks the service manager and the monitor while clients
// come and go; the stop still ends it promptly, and under ThreadSanitizer nothing of it may race.
TEST_F(ServiceModuleTest, ExecuteWithHealthWatchOnServesClientsAndEndsOnStopRequest)
{
    FakeSystemctl systemctl;
    systemctl.addUnit("Mistralsvc", {"/bin/sleep", "1000"});
    // A monitor that never answers would have every "sleep" ended: let the watch find none of them.
    OwnProcessScan processes;
    WriteSettings("UpdatePort=0\nDoKillOnNoResponse=1\n");
    CreateService();
    ASSERT_TRUE(Start());

    std::atomic<bool> executing{true};
    std::thread serviceThread([&] {
        fService->ServiceExecute();
        executing = false;
    });
    const auto traced = [&](const QString& aStart) { return fTraces->hasLineStartingWith(aStart); };
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (!traced("0 Docheck http://") && std::chrono::steady_clock::now() < deadline)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    RawClient client(fService->ListeningPort());
    EXPECT_TRUE(client.isConnected());
    fStopRequests.Request();
    EXPECT_TRUE(client.waitForClose(20s));
    while (executing && std::chrono::steady_clock::now() < deadline)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    serviceThread.join();
    EXPECT_FALSE(executing);
    EXPECT_TRUE(traced("0 Orvanta Server present!"));
    EXPECT_TRUE(traced("0 Service process : /bin/sleep"));
    EXPECT_TRUE(traced("0 Docheck http://" + GetLocalHostName() + ":8558/monitor"));
    fService.reset();
}

TEST(LocalAddress, OnlyLoopbackAndOwnAddressesAreLocal)
{
    EXPECT_TRUE(IsLocalAddress("127.0.0.1"));
    EXPECT_TRUE(IsLocalAddress("127.1.2.3"));
    EXPECT_TRUE(IsLocalAddress("::1"));
    EXPECT_TRUE(IsLocalAddress("::ffff:127.0.0.1"));
    for (const QHostAddress& own : QNetworkInterface::allAddresses())
        EXPECT_TRUE(IsLocalAddress(own.toString())) << own.toString().toStdString();
    EXPECT_FALSE(IsLocalAddress("203.0.113.7"));
    EXPECT_FALSE(IsLocalAddress("2001:db8::7"));
    EXPECT_FALSE(IsLocalAddress(""));
}

// ------------------------------------------------------------------------------------------------
// The Patchwell program itself

class PatchwellProgramTest : public ServiceModuleTest
{
protected:
    QProcessEnvironment Environment()
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("ORVANTA_SYSTEMD_UNIT_DIR", fSystemctl.folder() + "/units");
        return environment;
    }

    FakeSystemctl fSystemctl;
};

TEST_F(PatchwellProgramTest, RunsInForegroundServesAndEndsCleanlyOnSigterm)
{
    update_test::PatchwellProcess patchwell(fRoot.path(), fKey.publicKey);
    WriteFile(fRoot.path() + "/etc/Orvanta.ini",
              "[Folders]\nClient=" + QFile::encodeName(fRoot.path()) + "/product\n");
    PrepareReplacement();

    ASSERT_TRUE(patchwell.Start());
    RawClient client(patchwell.Port());
    ASSERT_TRUE(client.isConnected());
    client.send(ReplaceRequest() + "\r\n");
    EXPECT_EQ(client.readUntil("<DONE>^^", 20s), RawRead::complete("<DONE>^^"));
    EXPECT_EQ(ReadFile(fOld), "new program");

    EXPECT_TRUE(patchwell.Stop(10s));
    EXPECT_TRUE(client.waitForClose());
    const QByteArray traces = patchwell.Traces();
    for (const QByteArray& line :
         {QByteArray("Start Patchwell service"), "Listening on port " + QByteArray::number(patchwell.Port()),
          QByteArray("Client connected!"), QByteArray("Send <DONE>")})
        EXPECT_TRUE(traces.contains(line)) << line.toStdString() << "\n" << traces.toStdString();
}

TEST_F(PatchwellProgramTest, KeepsTheInstalledVersionsInItsStateFolderAndRefusesAnOlderOne)
{
    update_test::PatchwellProcess patchwell(fRoot.path(), fKey.publicKey);
    WriteFile(fRoot.path() + "/etc/Orvanta.ini",
              "[Folders]\nClient=" + QFile::encodeName(fRoot.path()) + "/product\n");
    WriteFile(fOld, "old program");
    ASSERT_TRUE(patchwell.Start());
    const auto offer = [&](const QByteArray& aContent, const QString& aVersion) {
        WriteFile(fNew, aContent);
        update_test::VouchFor(fNew, "{OVTCLIENT}Callwarden", aVersion, fKey);
        RawClient client(patchwell.Port());
        client.send(ReplaceRequest() + "\r\n");
        return client.readUntil("<DONE>^^", 20s);
    };
    EXPECT_EQ(offer("program 8.1.3.4", "8.1.3.4"), RawRead::complete("<DONE>^^"));
    EXPECT_EQ(offer("program 8.1.3.3", "8.1.3.3"), RawRead::complete("<DONE>^^"));
    EXPECT_EQ(ReadFile(fOld), "program 8.1.3.4");

    // The record lies in the service's own folder of the shared data folder, root's alone.
    const QString stateFolder = fRoot.path() + "/data/Patchwell";
    struct stat status
    {
    };
    ASSERT_EQ(::stat(QFile::encodeName(stateFolder).constData(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0700u);
    ASSERT_EQ(::stat(QFile::encodeName(stateFolder + "/installed-versions.json").constData(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0600u);
    EXPECT_TRUE(ReadFile(stateFolder + "/installed-versions.json").contains("8.1.3.4"));

    EXPECT_TRUE(patchwell.Stop(10s));
    const QByteArray refusal = "Replacement refused: " + fOld.toUtf8() + " by " + fNew.toUtf8() +
                               ": version 8.1.3.3 is older than the installed version 8.1.3.4";
    EXPECT_TRUE(patchwell.Traces().contains(refusal)) << patchwell.Traces().toStdString();
}

TEST_F(PatchwellProgramTest, InstallAndUninstallWriteAndRemoveTheUnit)
{
    const QString unit = fSystemctl.folder() + "/units/orvantaupdaterservice.service";
    QProcess install;
    install.setProcessEnvironment(Environment());
    install.start(PATCHWELL_PATH, {"/install", "/silent"});
    ASSERT_TRUE(install.waitForFinished(30000));
    EXPECT_EQ(install.exitCode(), 0) << install.readAllStandardError().toStdString();
    EXPECT_EQ(install.readAllStandardOutput(), "");
    const QByteArray text = ReadFile(unit);
    EXPECT_TRUE(text.contains("Description=Orvanta Updater\n")) << text.toStdString();
    EXPECT_TRUE(text.contains("ExecStart=\"" + QByteArray(PATCHWELL_PATH) + "\"\n")) << text.toStdString();
    EXPECT_TRUE(text.contains("Type=notify\n"));
    EXPECT_TRUE(text.contains("WantedBy=multi-user.target\n"));
    EXPECT_TRUE(fSystemctl.calls().contains(QStringList{"enable", "orvantaupdaterservice.service"}));

    fSystemctl.clearCalls();
    QProcess uninstall;
    uninstall.setProcessEnvironment(Environment());
    uninstall.start(PATCHWELL_PATH, {"/uninstall", "/silent"});
    ASSERT_TRUE(uninstall.waitForFinished(30000));
    EXPECT_EQ(uninstall.exitCode(), 0) << uninstall.readAllStandardError().toStdString();
    EXPECT_FALSE(QFile::exists(unit));
    EXPECT_TRUE(fSystemctl.calls().contains(QStringList{"disable", "orvantaupdaterservice.service"}));
}

// A service that ends by a fault comes back, so that another user's program cannot keep its port; what a
// fault can cost is capped by systemd's sandboxing, as far as it leaves the service's work alone. systemd
// itself must find the unit sound: it ignores, with no more than a warning, what it does not understand.
TEST_F(PatchwellProgramTest, UnitRestartsOnFailureIsHardenedAndPassesSystemdsCheck)
{
    const QString unit = fSystemctl.folder() + "/units/orvantaupdaterservice.service";
    QProcess install;
    install.setProcessEnvironment(Environment());
    install.start(PATCHWELL_PATH, {"/install", "/silent"});
    ASSERT_TRUE(install.waitForFinished(30000));
    ASSERT_EQ(install.exitCode(), 0) << install.readAllStandardError().toStdString();
    const QByteArray text = ReadFile(unit);
    for (const char* line : {"Restart=on-failure", "RestartSec=5s", "MemoryMax=256M", "NoNewPrivileges=yes",
                             "RestrictSUIDSGID=yes", "ProtectKernelTunables=yes", "ProtectControlGroups=yes"})
        EXPECT_TRUE(text.contains(QByteArray(line) + "\n")) << line << "\n" << text.toStdString();

    const QString analyze = QStandardPaths::findExecutable("systemd-analyze");
    ASSERT_FALSE(analyze.isEmpty())
        << "systemd-analyze is missing: scripts/setup installs the systemd package";
    QProcess verify;
    verify.setProcessChannelMode(QProcess::MergedChannels);
    verify.start(analyze, {"verify", unit});
    ASSERT_TRUE(verify.waitForFinished(60000));
    const QByteArray said = verify.readAll();
    EXPECT_EQ(verify.exitCode(), 0) << said.toStdString();
    EXPECT_TRUE(said.isEmpty()) << said.toStdString();
}

} // namespace
