#include "hostile_crowd.h"
#include "raw_client.h"
#include "server_events.h"
#include "update_test_support.h"
#include "updater_service/rich_tcp_server.h"
#include "web_update_test_site.h"

#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <atomic>
#include <grp.h>
#include <gtest/gtest.h>
#include <iostream>
#include <latch>
#include <map>
#include <random>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

int EntriesIn(const char* aFolder)
{
    return int(QDir(aFolder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System).size());
}

int ThreadCount()
{
    return EntriesIn("/proc/self/task");
}

int DescriptorCount()
{
    return EntriesIn("/proc/self/fd");
}

// Waits until aCondition holds, looking again every few milliseconds; false when the time ran out.
bool Eventually(const std::function<bool()>& aCondition, std::chrono::milliseconds aTimeout = 20s)
{
    const auto deadline = std::chrono::steady_clock::now() + aTimeout;
    while (!aCondition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

class ServerLoadTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(fFolder.isValid());
        fServer = std::make_unique<TRichTCPServer>(fFolder.path());
        fEvents.attach(*fServer);
    }

    std::unique_ptr<RawClient> Connect(bool aSmallReceiveBuffer = false)
    {
        auto client = std::make_unique<RawClient>(fServer->BoundPort(), aSmallReceiveBuffer);
        const QString key = client->peerKey();
        EXPECT_TRUE(fEvents.waitFor([&] { return fEvents.connectsLocked().contains(key); }));
        return client;
    }

    QTemporaryDir fFolder;
    ServerEvents fEvents;
    std::unique_ptr<TRichTCPServer> fServer;
};

// Cuts aBytes into pieces at random places.
std::vector<QByteArray> RandomPieces(const QByteArray& aBytes, std::mt19937& aRandom)
{
    std::vector<QByteArray> pieces;
    qsizetype at = 0;
    while (at < aBytes.size()) {
        const qsizetype length = std::uniform_int_distribution<qsizetype>(1, 6)(aRandom);
        pieces.push_back(aBytes.mid(at, length));
        at += length;
    }
    return pieces;
}

TEST_F(ServerLoadTest, ManyClientsSendingSplitMessagesAreEachServedOnceInOrder)
{
    constexpr int kClients = 200;
    constexpr int kMessages = 10;
    fServer->Listen(0);
    const int threadsAtStart = ThreadCount();
    const int descriptorsAtStart = DescriptorCount();

    std::mutex keysLock;
    std::map<QString, int> clientOfKey;
    // A closed client's port may be handed to a later client at once (loopback reuses ports in
    // TIME_WAIT), which would merge two clients under one peer key. Only connections open side by
    // side are sure to have distinct ports, so every client stays connected until all have sent.
    std::latch allSent(kClients);
    std::vector<std::thread> clients;
    clients.reserve(kClients);
    for (int c = 0; c < kClients; ++c) {
        clients.emplace_back([&, c] {
            std::mt19937 random{unsigned(c)};
            RawClient client(fServer->BoundPort());
            {
                std::lock_guard lock(keysLock);
                clientOfKey[client.peerKey()] = c;
            }
            for (int m = 0; m < kMessages; ++m) {
                const QByteArray message =
                    "<M>" + QByteArray::number(c) + "/" + QByteArray::number(m) + "^^\r\n";
                for (const QByteArray& piece : RandomPieces(message, random))
                    client.send(piece);
            }
            allSent.arrive_and_wait();
        });
    }
    for (auto& client : clients)
        client.join();
    ASSERT_EQ(clientOfKey.size(), size_t(kClients));

    ASSERT_TRUE(fEvents.waitFor([&] { return fEvents.disconnectsLocked().size() == size_t(kClients); }, 60s));
    std::map<QString, QStringList> received;
    for (const auto& message : fEvents.messages())
        received[message.peerKey].append(message.text);
    ASSERT_EQ(received.size(), size_t(kClients));
    for (const auto& [key, texts] : received) {
        QStringList expected;
        for (int m = 0; m < kMessages; ++m)
            expected.append(QString("<M>%1/%2").arg(clientOfKey.at(key)).arg(m));
        EXPECT_EQ(texts, expected) << key.toStdString();
    }
    EXPECT_TRUE(Eventually([&] { return ThreadCount() == threadsAtStart; }))
        << ThreadCount() << " " << threadsAtStart;
    EXPECT_TRUE(Eventually([&] { return DescriptorCount() == descriptorsAtStart; }))
        << DescriptorCount() << " " << descriptorsAtStart;
    EXPECT_EQ(fServer->NumClients(), 0);
}

struct VanishCase
{
    const char* name;
    QByteArray lastBytes;
    const char* trace; // the trace the broken transfer leaves, or null
};

class ClientVanishing : public ServerLoadTest, public ::testing::WithParamInterface<VanishCase>
{
};

TEST_P(ClientVanishing, EndsOnlyItsConnection)
{
    fServer->Listen(0);
    auto other = Connect();
    auto vanishing = Connect();
    const QString key = vanishing->peerKey();
    vanishing->send(GetParam().lastBytes);
    vanishing->close();
    ASSERT_TRUE(fEvents.waitFor([&] { return fEvents.disconnectsLocked().contains(key); }));
    other->send("<ALIVE>^^");
    ASSERT_TRUE(fEvents.waitForMessage("<ALIVE>"));
    EXPECT_EQ(fEvents.texts(), QStringList{"<ALIVE>"});
    EXPECT_TRUE(fEvents.files().isEmpty());
    EXPECT_TRUE(fEvents.streams().empty());
    EXPECT_EQ(fEvents.disconnects(), QStringList{key});
    if (GetParam().trace) {
        EXPECT_TRUE(fEvents.hasTraceStartingWith(GetParam().trace));
    }
    EXPECT_EQ(fServer->GetConnectionList(), QStringList{other->peerKey()});
}

INSTANTIATE_TEST_SUITE_P(
    Table, ClientVanishing,
    ::testing::Values(VanishCase{"MidMessage", "<REPLACE>/opt/x|/tmp/", nullptr},
                      VanishCase{"MidMarker", "<BYE>^", nullptr},
                      VanishCase{"MidFileHeader", "<FILE>^^\r\n", "Error in InternCheckMessage : "},
                      VanishCase{"MidFileBody", "<FILE>^^\r\nx.bin\r\n100\r\nabc", "Error recieving file "},
                      VanishCase{"MidStreamBody", "<STREAM>^^T\r\n1\r\n100\r\nabc",
                                 "Error recieving stream T : "}),
    [](const auto& aCase) { return std::string(aCase.param.name); });

TEST_F(ServerLoadTest, ClientThatNeverReadsHoldsUpNeitherOthersNorTheConnectionList)
{
    fServer->SetSendTimeout(4s);
    fServer->Listen(0);
    auto stuck = Connect(true);
    const QString stuckKey = stuck->peerKey();
    auto reader = Connect();

    const QString payload(64 * 1024, QLatin1Char('x'));
    std::atomic<int> broadcasts{0};
    std::thread broadcaster([&] {
        while (!fEvents.waitFor([&] { return fEvents.disconnectsLocked().contains(stuckKey); }, 0ms)) {
            fServer->BroadcastData("<B>" + payload);
            ++broadcasts;
        }
    });
    std::atomic<int> readCount{0};
    std::thread readerThread([&] {
        for (;;) {
            const RawRead message = reader->readUntil("^^", 30s);
            ASSERT_EQ(message.end, RawRead::End::Complete) << readCount.load();
            if (message.bytes.startsWith("<END>"))
                return;
            EXPECT_EQ(message.bytes.size(), 3 + payload.size() + 2);
            ++readCount;
        }
    });

    // While a write waits for the stuck client, the list stays free for everyone else.
    std::chrono::steady_clock::duration longestLookup{};
    while (!fEvents.waitFor([&] { return fEvents.disconnectsLocked().contains(stuckKey); }, 0ms)) {
        const auto start = std::chrono::steady_clock::now();
        fServer->NumClients();
        longestLookup = std::max(longestLookup, std::chrono::steady_clock::now() - start);
        std::this_thread::sleep_for(1ms);
        ASSERT_LT(broadcasts.load(), 100000);
    }
    broadcaster.join();
    fServer->BroadcastData("<END>");
    readerThread.join();

    EXPECT_LT(longestLookup, 1s);
    EXPECT_EQ(readCount.load(), broadcasts.load());
    EXPECT_TRUE(fEvents.hasTraceStartingWith("Error in TCP Socket:Send timed out"));
    EXPECT_EQ(fServer->GetConnectionList(), QStringList{reader->peerKey()});
}

TEST_F(ServerLoadTest, StopWithFiftyClientsConnectedReturnsPromptly)
{
    fServer->Listen(0);
    const int threadsAtStart = ThreadCount();
    std::vector<std::unique_ptr<RawClient>> clients;
    clients.reserve(50);
    for (int c = 0; c < 50; ++c)
        clients.push_back(Connect());
    clients.front()->send("<FILE>^^\r\nbig.bin\r\n1000000\r\npartial"); // one connection inside a transfer

    const auto start = std::chrono::steady_clock::now();
    fServer.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
    for (const auto& client : clients)
        EXPECT_TRUE(client->waitForClose());
    EXPECT_EQ(fEvents.disconnects().size(), clients.size());
    EXPECT_TRUE(Eventually([&] { return ThreadCount() < threadsAtStart; }));
}

// ------------------------------------------------------------------------------------------------
// The real Patchwell against one hostile local client; the bounds come from its machine settings.

class PatchwellUnderLoad : public ::testing::Test
{
protected:
    // Patchwell with a product folder that holds a program, and a genuine update of it downloaded.
    void StartPatchwell(const QByteArray& aSettings)
    {
        fPatchwell = std::make_unique<update_test::PatchwellProcess>(fRoot.path(), fKey.publicKey, aSettings);
        update_test::WriteFile(fRoot.filePath("etc/Orvanta.ini"),
                               "[Folders]\nClient=" + QFile::encodeName(fRoot.filePath("product")) + "\n");
        const auto executable = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner;
        update_test::WriteFile(fOld, "old program\n", executable);
        update_test::WriteFile(fNew, kNewProgram, executable);
        update_test::Vouch(fNew, "Callwarden", fKey);
        ASSERT_TRUE(fPatchwell->Start());
    }

    // Holds Patchwell's main thread in the backup step of the genuine update, one second for each of
    // its "BackupTries": a folder stands where the backup should go. Returns the requester, which
    // hears "<DONE>" when the step gives up.
    std::unique_ptr<RawClient> HoldMainThread()
    {
        QDir().mkpath(fOld + ".bak/keep");
        auto requester = std::make_unique<RawClient>(fPatchwell->Port());
        requester->send(Request(QFile::encodeName(fNew)));
        EXPECT_TRUE(update_test::WaitFor([&] { return fPatchwell->Traces().contains("Delete file : "); }));
        return requester;
    }

    QByteArray Request(const QByteArray& aNew) const
    {
        return "<REPLACE>" + QFile::encodeName(fOld) + "|" + aNew + "^^\r\n";
    }

    // Another client's request is still answered, well within a few seconds.
    void ExpectAnotherClientIsServed()
    {
        RawClient other(fPatchwell->Port());
        other.send("<REPLACE>/x^^\r\n");
        EXPECT_EQ(other.readUntil("<DONE>^^", 8s), RawRead::complete("<DONE>^^"));
    }

    // Runs the real ovtUpdate for the genuine update; whether it ended, and its time in milliseconds.
    std::pair<bool, qint64> RunUpdateTool()
    {
        QProcess updateTool;
        updateTool.setProcessEnvironment(fPatchwell->Environment());
        QElapsedTimer clock;
        clock.start();
        updateTool.start(OVTUPDATE_PATH, {"OLD=" + fOld, "NEW=" + fNew});
        const bool ended = updateTool.waitForFinished(180000); // a hang guard only
        return {ended, clock.elapsed()};
    }

    QByteArray TracesAfterStop()
    {
        EXPECT_TRUE(fPatchwell->Stop());
        return fPatchwell->Traces();
    }

    static constexpr const char* kNewProgram = "#!/bin/sh\n";

    QTemporaryDir fRoot;
    web_update_test::SigningKey fKey;
    std::unique_ptr<update_test::PatchwellProcess> fPatchwell;
    const QString fOld = fRoot.filePath("product/Callwarden");
    const QString fNew = fRoot.filePath("downloads/Callwarden");
};

TEST_F(PatchwellUnderLoad, FloodingClientIsClosedAndOthersAreAnswered)
{
    StartPatchwell("MaxQueuedMessages=4\n");
    RawClient flooder(fPatchwell->Port());
    QByteArray flood;
    for (int i = 0; i < 200000; ++i)
        flood += "<BYE>^^";
    std::thread sender([&] { flooder.send(flood); });
    EXPECT_TRUE(flooder.waitForClose(20s));
    ExpectAnotherClientIsServed();
    sender.join();
    const QByteArray traces = TracesAfterStop();
    EXPECT_TRUE(traces.contains("closed: more than 4 messages waiting")) << traces.toStdString();
}

TEST_F(PatchwellUnderLoad, MessageWithoutEndMarkerIsCutOffAtTheLimit)
{
    StartPatchwell("MaxMessageLength=1024\n");
    RawClient endless(fPatchwell->Port());
    endless.send("<REPLACE>" + QByteArray(64 * 1024, 'x'));
    EXPECT_TRUE(endless.waitForClose(10s));
    ExpectAnotherClientIsServed();
    const QByteArray traces = TracesAfterStop();
    EXPECT_TRUE(traces.contains("closed: a message longer than 1024 bytes")) << traces.toStdString();
}

TEST_F(PatchwellUnderLoad, ConnectionsBeyondMaxConnectionsAreRefusedAndSilentOnesClosed)
{
    StartPatchwell("MaxConnections=2\nIdleTimeoutSeconds=1\n");
    // The start's own probe of the port must be gone before the two places are taken.
    ASSERT_TRUE(update_test::WaitFor([&] { return fPatchwell->Traces().contains("Client disconnected"); }));
    RawClient first(fPatchwell->Port());
    first.send("<NULL>^^");
    RawClient second(fPatchwell->Port());
    second.send("<NULL>^^");
    ASSERT_TRUE(update_test::WaitFor([&] { return fPatchwell->Traces().count("Client connected!") == 3; }));
    RawClient third(fPatchwell->Port());
    EXPECT_TRUE(third.waitForClose());
    // Silent for a second with nothing asked, the first two are let go.
    EXPECT_TRUE(first.waitForClose());
    EXPECT_TRUE(second.waitForClose());
    ExpectAnotherClientIsServed();
    const QByteArray traces = TracesAfterStop();
    EXPECT_TRUE(traces.contains("Connection of " + third.peerKey().toUtf8() + " refused: 2 connections open"))
        << traces.toStdString();
    EXPECT_TRUE(traces.contains(" closed: silent for 1000 ms with no request waiting"))
        << traces.toStdString();
}

// One user holds the places that user may have; another user's request is still answered.
TEST_F(PatchwellUnderLoad, ConnectionsOfOneUserBeyondMaxConnectionsPerUserAreRefusedAndAnotherUserIsServed)
{
    StartPatchwell("MaxConnectionsPerUser=2\n");
    // The start's own probe of the port must be gone before the two places are taken.
    ASSERT_TRUE(update_test::WaitFor([&] { return fPatchwell->Traces().contains("Client disconnected"); }));
    RawClient first(fPatchwell->Port());
    RawClient second(fPatchwell->Port());
    ASSERT_TRUE(update_test::WaitFor([&] { return fPatchwell->Traces().count("Client connected!") == 3; }));
    RawClient third(fPatchwell->Port());
    EXPECT_TRUE(third.waitForClose());

    const auto other = RawClient::OfUser(fPatchwell->Port(), kOtherUser);
    ASSERT_TRUE(other);
    other->send("<REPLACE>/x^^\r\n");
    EXPECT_EQ(other->readUntil("<DONE>^^", 8s), RawRead::complete("<DONE>^^"));
    EXPECT_EQ(first.readUntil("^^", 50ms), RawRead::timedOut());
    const QByteArray traces = TracesAfterStop();
    EXPECT_TRUE(traces.contains("Connection of " + third.peerKey().toUtf8() +
                                " refused: 2 connections of user " + QByteArray::number(::geteuid()) +
                                " open"))
        << traces.toStdString();
}

// Patchwell as an unprivileged user whose task limit leaves room for a few connection threads only.
TEST_F(PatchwellUnderLoad, ConnectionsBeyondTheTaskLimitAreRefusedAndServiceGoesOn)
{
    constexpr uid_t user = 4242;
    constexpr rlim_t tasks = 24;
    // The unprivileged user must read the settings and write the traces. The crowd below is one user's,
    // whose own bound would keep it below the task limit.
    fPatchwell = std::make_unique<update_test::PatchwellProcess>(fRoot.path(), fKey.publicKey,
                                                                 "MaxConnectionsPerUser=1000\n");
    for (const QString& folder : {fRoot.path(), fRoot.path() + "/xdg", fRoot.path() + "/xdg/Veltrane"})
        QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                          QFile::ReadOther | QFile::ExeOther);
    QFile::setPermissions(fRoot.path() + "/xdg/Veltrane/Mirevault.conf", QFile::ReadOwner | QFile::ReadOther);
    ASSERT_EQ(::chmod(QFile::encodeName(fPatchwell->TraceFolder()).constData(), 01777), 0);
    ::chmod(QFile::encodeName(fRoot.path() + "/data").constData(), 0755);
    ::chmod(QFile::encodeName(fRoot.path() + "/data/Orvanta").constData(), 0755);
    fPatchwell->Process().setChildProcessModifier([] {
        const rlimit limit{tasks, tasks};
        if (::setgroups(0, nullptr) != 0 || ::setgid(user) != 0 || ::setuid(user) != 0 ||
            ::setrlimit(RLIMIT_NPROC, &limit) != 0)
            ::_exit(99);
    });
    ASSERT_TRUE(fPatchwell->Start()) << fPatchwell->Process().readAllStandardError().toStdString();

    std::vector<std::unique_ptr<RawClient>> crowd;
    crowd.reserve(60);
    for (int i = 0; i < 60; ++i)
        crowd.push_back(std::make_unique<RawClient>(fPatchwell->Port()));
    // The clients beyond the limit are turned away; the service lives on.
    EXPECT_TRUE(crowd.back()->waitForClose(10s));
    ASSERT_EQ(fPatchwell->Process().state(), QProcess::Running);
    crowd.clear();
    EXPECT_TRUE(update_test::WaitFor([&] {
        RawClient other(fPatchwell->Port());
        other.send("<REPLACE>/x^^\r\n");
        return other.readUntil("<DONE>^^", 3s) == RawRead::complete("<DONE>^^");
    }));
    const QByteArray traces = TracesAfterStop();
    EXPECT_TRUE(traces.contains("refused, no thread for it")) << traces.toStdString();
}

// ------------------------------------------------------------------------------------------------
// A hostile local user against the real Patchwell with its default bounds, while the real ovtUpdate
// asks for a genuine update.

// The answers aClient hears until aDones "<DONE>" came, without the "<OPEN>" that every client hears
// while a backup cannot be made.
QByteArray DonesHeard(RawClient& aClient, int aDones)
{
    QByteArray heard;
    for (int i = 0; i < aDones; ++i) {
        const RawRead read = aClient.readUntil("<DONE>^^", 60s);
        heard += read.bytes;
        if (read.end != RawRead::End::Complete)
            break;
    }
    return heard.replace("<OPEN>^^", "");
}

// The hostile user floods with sixty-four connections and tries to hold every other place Patchwell has;
// the update tool runs as another user (root here).
TEST_F(PatchwellUnderLoad, GenuineUpdateIsDoneWhileAnotherUserFloodsAndHoldsEveryPlace)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "the crowd is a second user's";
    StartPatchwell({});
    update_test::WriteFile(fRoot.filePath("downloads/evil"), "#!/bin/sh\nid\n");
    const long memoryAtStart = MemoryKiB(fPatchwell->Process().processId(), "VmRSS");

    // Requests of 16 KB naming an unsigned file (the slashes make the path long, not another file), and
    // the replay of a genuine update whose new file was installed and is gone.
    const QByteArray unsignedRequest =
        Request(QFile::encodeName(fRoot.path()) + "/downloads" + QByteArray(16000, '/') + "evil");
    const QByteArray replayed = Request(QFile::encodeName(fRoot.filePath("downloads/Callwarden.old")));
    HostileCrowd crowd(fPatchwell->Port(), PatchwellAttackOnEveryPlace(unsignedRequest, replayed),
                       kOtherUser);
    std::this_thread::sleep_for(2s);

    const auto [ended, toolMilliseconds] = RunUpdateTool();
    const long peakMemory = MemoryKiB(fPatchwell->Process().processId(), "VmHWM");
    crowd.Stop();

    std::cout << "[figures] ovtUpdate ran " << toolMilliseconds << " ms (2 s of it its own wait before the "
              << "request); Patchwell memory " << memoryAtStart / 1024 << " MiB at start, peak "
              << peakMemory / 1024 << " MiB; hostile connections made " << crowd.Connections()
              << ", flood batches sent " << crowd.Sent() << std::endl;
    EXPECT_TRUE(fPatchwell->Stop());
    std::cout << "[figures] Patchwell's trace: " << fPatchwell->Traces().size() / 1024 << " KiB" << std::endl;
    ASSERT_TRUE(ended);
    const QByteArray toolLog = update_test::ReadOnlyFile(fPatchwell->TraceFolder(), "ovtUpdateTool_*.log");
    EXPECT_TRUE(toolLog.contains("Done. Run ")) << toolLog.toStdString();
    EXPECT_FALSE(toolLog.contains("No <DONE>")) << toolLog.toStdString();
    EXPECT_EQ(update_test::ReadFile(fOld), kNewProgram);
    // The crowd was there, and was held to its user's places.
    EXPECT_GT(crowd.Connections(), 192);
    EXPECT_TRUE(
        fPatchwell->Traces().contains(" connections of user " + QByteArray::number(kOtherUser) + " open"));
}

// The hostile user saved a genuinely signed update and replays it, at the version installed, from as many
// connections as that user may hold: every request names a copy of its own, so each is a whole
// replacement with its pauses. The update tool, run by another user (root here), waits for the
// replacement in progress and the hostile user's next turn, not for a turn of every hostile connection.
TEST_F(PatchwellUnderLoad, ReplaysFromEveryConnectionOfOneUserHoldAnotherUsersUpdateForAFewReplacementsOnly)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "the crowd is a second user's";
    constexpr int kConnections = 16; // "MaxConnectionsPerUser" by default
    constexpr int kReplaysEach = 3;
    StartPatchwell({});
    const QByteArray replayed =
        "Downloaded params=[" + QFile::encodeName(fOld) + "|" + QFile::encodeName(fRoot.filePath("saved/"));
    std::vector<HostileCrowd::Kind> connections;
    for (int c = 0; c < kConnections; ++c) {
        QByteArray requests;
        for (int r = 0; r < kReplaysEach; ++r) {
            const QString folder = fRoot.filePath(QString("saved/%1-%2").arg(c).arg(r));
            QDir().mkpath(folder);
            const QString copy = folder + "/Callwarden";
            update_test::WriteFile(copy, kNewProgram);
            update_test::Vouch(copy, "Callwarden", fKey);
            requests += Request(QFile::encodeName(copy));
        }
        connections.push_back({requests, false, 1});
    }
    HostileCrowd crowd(fPatchwell->Port(), connections, kOtherUser);
    // Once the first replay is served, every connection's requests wait behind it.
    ASSERT_TRUE(update_test::WaitFor([&] { return fPatchwell->Traces().contains(replayed); }));
    const qsizetype replaysBeforeTool = fPatchwell->Traces().count(replayed);

    const auto [ended, toolMilliseconds] = RunUpdateTool();
    crowd.Stop();
    const QByteArray traces = TracesAfterStop();
    ASSERT_TRUE(ended);
    EXPECT_GE(crowd.Connections(), kConnections);
    EXPECT_EQ(update_test::ReadFile(fOld), kNewProgram);
    EXPECT_FALSE(traces.contains("Replacement refused")) << traces.toStdString();

    const qsizetype genuine =
        traces.indexOf("Downloaded params=[" + QFile::encodeName(fOld) + "|" + QFile::encodeName(fNew) + "|");
    ASSERT_GE(genuine, 0) << traces.toStdString();
    const qsizetype replaysAhead = traces.left(genuine).count(replayed) - replaysBeforeTool;
    std::cout << "[figures] ovtUpdate ran " << toolMilliseconds << " ms (2 s of it its own wait before the "
              << "request); replays served after it started and before its request: " << replaysAhead
              << " (of " << traces.count(replayed) << " served in all)" << std::endl;
    // Ahead of it: the replays of the tool's own two seconds before its request (the trace may show the
    // one then in progress a writer cycle late) and the one in progress when the request comes. Were the
    // connections to take turns, about fifteen would be.
    EXPECT_LE(replaysAhead, 3);
    // Each of them was a whole replacement.
    EXPECT_EQ(traces.left(genuine).count("File copied succesfull"), traces.left(genuine).count(replayed));
}

// The hostile user keeps four requests of control characters, each near the longest message taken, in
// flight on every connection that user may hold: each would be traced four times its length. That user's
// lines are held to their budget, and the update tool run by another user (root here) is served and traced.
TEST_F(PatchwellUnderLoad, TraceFloodOfOneUserLeavesAnotherUsersUpdateAndItsTrace)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "the crowd is a second user's";
    StartPatchwell({});
    const QByteArray flood = "<REPLACE>/a|" + QByteArray(16300, '\x7f') + "^^\r\n";
    HostileCrowd crowd(fPatchwell->Port(), {{flood, false, 16, 4}}, kOtherUser);
    ASSERT_TRUE(update_test::WaitFor([&] { return crowd.Sent() > 100; }));

    const auto [ended, toolMilliseconds] = RunUpdateTool();
    const long answered = crowd.Sent();
    crowd.Stop();
    const QByteArray traces = TracesAfterStop();
    std::cout << "[figures] ovtUpdate ran " << toolMilliseconds << " ms; flood requests answered " << answered
              << ", trace " << traces.size() / 1024 << " KiB" << std::endl;
    ASSERT_TRUE(ended);
    EXPECT_EQ(update_test::ReadFile(fOld), kNewProgram);
    EXPECT_TRUE(traces.contains("Downloaded params=[" + QFile::encodeName(fOld) + "|" +
                                QFile::encodeName(fNew) + "|"));
    EXPECT_LE(traces.count("Downloaded params=[/a|"), 2);
    EXPECT_GT(answered, 100);
}

// While the main thread is busy, messages wait; "MaxQueuedMessages" of them per connection, no more.
TEST_F(PatchwellUnderLoad, ConnectionMayHaveExactlyMaxQueuedMessagesWaiting)
{
    StartPatchwell("MaxQueuedMessages=3\nBackupTries=5\n");
    const auto requester = HoldMainThread();
    RawClient full(fPatchwell->Port());
    RawClient over(fPatchwell->Port());
    full.send(Repeated("<REPLACE>/x^^\r\n", 3));
    over.send(Repeated("<REPLACE>/x^^\r\n", 4));
    EXPECT_TRUE(over.waitForClose(30s));

    EXPECT_EQ(DonesHeard(*requester, 1), "<DONE>^^");
    EXPECT_EQ(DonesHeard(full, 3), Repeated("<DONE>^^", 3));
    full.send("<REPLACE>/x^^\r\n");
    EXPECT_EQ(full.readUntil("<DONE>^^", 60s), RawRead::complete("<DONE>^^"));
    const QByteArray traces = TracesAfterStop();
    EXPECT_EQ(traces.count("closed: more than 3 messages waiting"), 1) << traces.toStdString();
    EXPECT_TRUE(traces.contains("Connection of " + over.peerKey().toUtf8())) << traces.toStdString();
}

// Across connections at most "MaxQueuedMessagesTotal" wait, yet a connection's first message is taken
// and served in its turn, not behind every message of a flood.
TEST_F(PatchwellUnderLoad, WaitingMessagesAreBoundedAcrossConnectionsAndServedInTurn)
{
    StartPatchwell("MaxQueuedMessagesTotal=4\nBackupTries=5\n");
    const auto requester = HoldMainThread();
    RawClient over(fPatchwell->Port());
    over.send(Repeated("<REPLACE>/over^^\r\n", 5));
    EXPECT_TRUE(over.waitForClose(30s));

    RawClient flood(fPatchwell->Port());
    flood.send(Repeated("<REPLACE>/flood^^\r\n", 4));
    // Only so that the flood is likely queued first, which makes the turn order matter.
    std::this_thread::sleep_for(300ms);
    RawClient single(fPatchwell->Port());
    single.send("<REPLACE>/single^^\r\n");

    EXPECT_EQ(DonesHeard(single, 1), "<DONE>^^");
    EXPECT_EQ(DonesHeard(flood, 4), Repeated("<DONE>^^", 4));
    const QByteArray traces = TracesAfterStop();
    EXPECT_TRUE(traces.contains("Connection of " + over.peerKey().toUtf8() +
                                " closed: 4 messages waiting from all connections"))
        << traces.toStdString();
    const qsizetype singleServed = traces.indexOf("Downloaded params=[/single|");
    const qsizetype secondFloodServed =
        traces.indexOf("Downloaded params=[/flood|", traces.indexOf("Downloaded params=[/flood|") + 1);
    ASSERT_GE(singleServed, 0);
    EXPECT_LT(singleServed, secondFloodServed);
}

} // namespace
