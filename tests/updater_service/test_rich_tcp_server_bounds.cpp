// The bounds that protect Patchwell from a hostile local user: the queue of waiting requests, the
// caps on connections, all and each user's, the close of idle connections, and the trace of refusals.
#include "platform/peer_user.h"
#include "platform/tcp_listener.h"
#include "raw_client.h"
#include "server_events.h"
#include "update_test_support.h"
#include "updater_service/file_replacement.h"
#include "updater_service/refusal_trace.h"
#include "updater_service/request_queue.h"
#include "updater_service/request_trace.h"
#include "updater_service/rich_tcp_server.h"

#include <QTemporaryDir>
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <map>
#include <netinet/in.h>
#include <random>
#include <set>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using namespace std::chrono_literals;
using TAdmission = TRequestQueue::TAdmission;
using TUser = TRequestQueue::TUser;

namespace {

// ------------------------------------------------------------------------------------------------
// The request queue

// Connections whose user the server could not find; they share one turn.
const TUser kUnknownUser;

// Takes every waiting message, as the main thread would, and returns "key:message" in the order taken.
QStringList TakeAll(TRequestQueue& aQueue)
{
    QStringList taken;
    while (const auto request = aQueue.Take()) {
        taken.append(request->peerKey + ':' + request->message);
        aQueue.Finished(request->peerKey);
    }
    return taken;
}

TEST(RequestQueue, ConnectionsAreServedInTurnAndEachInItsOwnOrder)
{
    TRequestQueue queue({8, 64});
    for (const char* message : {"a1", "a2", "a3", "a4"})
        queue.Add("A", kUnknownUser, message);
    queue.Add("B", kUnknownUser, "b1");
    queue.Add("C", kUnknownUser, "c1");
    queue.Add("C", kUnknownUser, "c2");
    EXPECT_EQ(TakeAll(queue), QStringList({"A:a1", "B:b1", "C:c1", "A:a2", "C:c2", "A:a3", "A:a4"}));
    EXPECT_EQ(queue.Waiting(), 0);
}

// One thing that happens to the queue: messages arrive on a user's connection, the main thread takes the
// next message and keeps it in service, the main thread ends that service, or a connection ends.
struct QueueStep
{
    enum class Kind
    {
        Arrive,
        Take,
        Finish,
        End
    };
    Kind kind;
    TUser user;
    QString connection;
    QStringList messages;
};

QueueStep Arrive(TUser aUser, const char* aConnection, const QStringList& aMessages)
{
    return {QueueStep::Kind::Arrive, aUser, aConnection, aMessages};
}

QueueStep Ends(const char* aConnection)
{
    return {QueueStep::Kind::End, kUnknownUser, aConnection, {}};
}

const QueueStep kTake{QueueStep::Kind::Take, kUnknownUser, {}, {}};
const QueueStep kFinish{QueueStep::Kind::Finish, kUnknownUser, {}, {}};

struct TurnCase
{
    const char* name;
    std::vector<QueueStep> steps;
    // "connection:message" in the order the main thread takes them; after the steps it takes the rest.
    QStringList order;
};

void PrintTo(const TurnCase& aCase, std::ostream* aStream)
{
    *aStream << aCase.name;
}

class RequestQueueTurns : public ::testing::TestWithParam<TurnCase>
{
};

TEST_P(RequestQueueTurns, ServesUsersInTurnAndEachUsersConnectionsInTurn)
{
    TRequestQueue queue({8, 64});
    QStringList taken;
    QString inService;
    for (const QueueStep& step : GetParam().steps) {
        switch (step.kind) {
        case QueueStep::Kind::Arrive:
            for (const QString& message : step.messages)
                queue.Add(step.connection, step.user, message);
            break;
        case QueueStep::Kind::Take: {
            const auto request = queue.Take();
            ASSERT_TRUE(request);
            taken.append(request->peerKey + ':' + request->message);
            inService = request->peerKey;
            break;
        }
        case QueueStep::Kind::Finish:
            queue.Finished(inService);
            break;
        case QueueStep::Kind::End:
            queue.Forget(step.connection);
            break;
        }
    }
    taken += TakeAll(queue);
    EXPECT_EQ(taken, GetParam().order);
    EXPECT_EQ(queue.Waiting(), 0);
    for (const char* connection : {"A", "B", "C", "D"})
        EXPECT_FALSE(queue.HasPending(connection)) << connection;
}

INSTANTIATE_TEST_SUITE_P(
    Table, RequestQueueTurns,
    ::testing::Values(TurnCase{"OneUsersConnectionsTakeTurns",
                               {Arrive(1000, "A", {"a1", "a2", "a3"}), Arrive(1000, "B", {"b1"}),
                                Arrive(1000, "C", {"c1", "c2"})},
                               {"A:a1", "B:b1", "C:c1", "A:a2", "C:c2", "A:a3"}},
                      TurnCase{"UsersTakeTurnsHoweverManyConnectionsTheyHave",
                               {Arrive(1000, "A", {"a1", "a2"}), Arrive(1000, "B", {"b1", "b2"}),
                                Arrive(1000, "C", {"c1"}), Arrive(0, "D", {"d1", "d2"})},
                               {"A:a1", "D:d1", "B:b1", "D:d2", "C:c1", "A:a2", "B:b2"}},
                      TurnCase{"UnknownUsersShareOneTurn",
                               {Arrive(kUnknownUser, "A", {"a1", "a2"}), Arrive(kUnknownUser, "B", {"b1"}),
                                Arrive(1000, "C", {"c1", "c2"})},
                               {"A:a1", "C:c1", "B:b1", "C:c2", "A:a2"}},
                      // A user whose request is being served queues again only when its turn ends: whoever
                      // came meanwhile goes first.
                      TurnCase{"UserArrivingDuringAServiceComesNext",
                               {Arrive(1000, "A", {"a1", "a2"}), Arrive(1000, "B", {"b1", "b2"}), kTake,
                                Arrive(0, "C", {"c1"}), kFinish},
                               {"A:a1", "C:c1", "B:b1", "A:a2", "B:b2"}},
                      TurnCase{"UserBackAfterItsTurnQueuesBehindTheOthers",
                               {Arrive(1000, "A", {"a1"}), Arrive(0, "B", {"b1", "b2"}),
                                Arrive(2000, "C", {"c1"}), kTake, Arrive(1000, "A", {"a2"}), kFinish},
                               {"A:a1", "B:b1", "C:c1", "A:a2", "B:b2"}},
                      TurnCase{"EndedConnectionLeavesItsUserInPlace",
                               {Arrive(1000, "A", {"a1", "a2"}), Arrive(1000, "B", {"b1"}),
                                Arrive(0, "C", {"c1", "c2"}), Ends("A")},
                               {"B:b1", "C:c1", "C:c2"}},
                      TurnCase{"EndedConnectionsLeaveNothingOfTheirUser",
                               {Arrive(1000, "A", {"a1", "a2"}), Arrive(1000, "B", {"b1"}),
                                Arrive(0, "C", {"c1"}), kTake, Ends("A"), Ends("B"), kFinish,
                                Arrive(2000, "D", {"d1"})},
                               {"A:a1", "C:c1", "D:d1"}}),
    [](const auto& aCase) { return std::string(aCase.param.name); });

// Messages arrive, connections end and the main thread serves, in a random mix: every message is taken
// once and in its connection's order, unless its connection ended first.
TEST(RequestQueue, RandomArrivalsAndEndsLoseAndRepeatNothing)
{
    std::mt19937 random(17);
    TRequestQueue queue({4, 16});
    const std::vector<TUser> users = {kUnknownUser, 0, 1000};
    std::map<QString, int> sent;    // per connection, numbered from 1
    std::map<QString, int> taken;   // per connection, the number of the last message taken
    std::map<QString, int> skipped; // per connection, up to which number its messages were dropped
    std::optional<TRequestQueue::TRequest> inService;
    for (int step = 0; step < 20000; ++step) {
        const int connection = std::uniform_int_distribution(0, 8)(random);
        const QString key = "K" + QString::number(connection) + "." + QString::number(step / 2000);
        switch (std::uniform_int_distribution(0, 9)(random)) {
        case 0:
            queue.Forget(key);
            skipped[key] = sent[key];
            break;
        case 1:
        case 2:
        case 3:
            if (inService)
                queue.Finished(inService->peerKey);
            inService = queue.Take();
            if (inService) {
                const QString& served = inService->peerKey;
                EXPECT_EQ(inService->message.toInt(), std::max(taken[served], skipped[served]) + 1);
                taken[served] = inService->message.toInt();
            }
            break;
        default: {
            const TAdmission admission =
                queue.Add(key, users[size_t(connection) % users.size()], QString::number(sent[key] + 1));
            if (admission == TAdmission::QueuedAskTurn || admission == TAdmission::Queued)
                ++sent[key];
            break;
        }
        }
    }
    if (inService)
        queue.Finished(inService->peerKey);
    for (const QString& line : TakeAll(queue)) {
        const QString key = line.section(':', 0, 0);
        EXPECT_EQ(line.section(':', 1).toInt(), std::max(taken[key], skipped[key]) + 1) << line.toStdString();
        taken[key] = line.section(':', 1).toInt();
    }
    for (const auto& [key, count] : sent)
        EXPECT_TRUE(taken[key] == count || skipped[key] == count) << key.toStdString();
    EXPECT_EQ(queue.Waiting(), 0);
}

struct AdmissionCase
{
    const char* name;
    TRequestQueue::TLimits limits;
    // Messages added one after the other, each by the connection named, and the admission expected.
    std::vector<std::pair<QString, TAdmission>> adds;
};

void PrintTo(const AdmissionCase& aCase, std::ostream* aStream)
{
    *aStream << aCase.name;
}

class RequestQueueAdmission : public ::testing::TestWithParam<AdmissionCase>
{
};

TEST_P(RequestQueueAdmission, AdmitsExactlyWhatTheLimitsAllow)
{
    TRequestQueue queue(GetParam().limits);
    int added = 0;
    for (const auto& [key, expected] : GetParam().adds)
        EXPECT_EQ(queue.Add(key, kUnknownUser, QString::number(++added)), expected)
            << key.toStdString() << " #" << added;
}

constexpr TAdmission kFirst = TAdmission::QueuedAskTurn;
constexpr TAdmission kQueued = TAdmission::Queued;
constexpr TAdmission kConnectionFull = TAdmission::ConnectionFull;
constexpr TAdmission kQueueFull = TAdmission::QueueFull;

INSTANTIATE_TEST_SUITE_P(
    Table, RequestQueueAdmission,
    ::testing::Values(
        AdmissionCase{
            "ExactlyNPerConnection",
            {3, 64},
            {{"A", kFirst}, {"A", kQueued}, {"A", kQueued}, {"A", kConnectionFull}, {"B", kQueued}}},
        AdmissionCase{"ExactlyTotalAcrossConnections",
                      {8, 3},
                      {{"A", kFirst}, {"A", kQueued}, {"B", kQueued}, {"B", kQueueFull}, {"A", kQueueFull}}},
        // However full the queue, a connection's first waiting message is taken.
        AdmissionCase{"FirstMessageOfAConnectionBeyondTheTotal",
                      {8, 2},
                      {{"A", kFirst}, {"A", kQueued}, {"B", kQueued}, {"C", kQueued}, {"C", kQueueFull}}},
        AdmissionCase{"OneWaitingPerConnection",
                      {1, 64},
                      {{"A", kFirst}, {"A", kConnectionFull}, {"B", kQueued}, {"B", kConnectionFull}}}),
    [](const auto& aCase) { return std::string(aCase.param.name); });

TEST(RequestQueue, TakenMessagesMakeRoomAndAnEndedConnectionLeavesNothingBehind)
{
    TRequestQueue queue({2, 3});
    queue.Add("A", kUnknownUser, "a1");
    queue.Add("A", kUnknownUser, "a2");
    queue.Add("B", kUnknownUser, "b1");
    queue.Add("B", kUnknownUser, "b2");
    EXPECT_EQ(queue.Add("A", kUnknownUser, "a3"), kConnectionFull);

    const auto first = queue.Take();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->message, "a1");
    EXPECT_TRUE(queue.HasPending("A"));
    EXPECT_EQ(queue.Add("A", kUnknownUser, "a3"), kQueued); // one of A's left the queue for the main thread
    EXPECT_TRUE(queue.Finished("A"));

    queue.Forget("B");
    EXPECT_FALSE(queue.HasPending("B"));
    EXPECT_EQ(queue.Waiting(), 2);
    EXPECT_EQ(TakeAll(queue), QStringList({"A:a2", "A:a3"}));
    EXPECT_FALSE(queue.HasPending("A"));
}

TEST(RequestQueue, AsksForOneTurnAtATime)
{
    TRequestQueue queue({8, 64});
    EXPECT_EQ(queue.Add("A", kUnknownUser, "a1"), kFirst);
    EXPECT_EQ(queue.Add("B", kUnknownUser, "b1"), kQueued);
    ASSERT_TRUE(queue.Take());
    EXPECT_TRUE(queue.Finished("A")); // b1 waits: the next turn is asked for
    queue.Forget("B");
    EXPECT_FALSE(queue.Take()); // the turn finds nothing, and the next message asks anew
    EXPECT_EQ(queue.Add("B", kUnknownUser, "b2"), kFirst);
    ASSERT_TRUE(queue.Take());
    EXPECT_FALSE(queue.Finished("B"));
    EXPECT_EQ(queue.Add("C", kUnknownUser, "c1"), kFirst);
}

// ------------------------------------------------------------------------------------------------
// The refusal trace

TEST(RefusalTrace, TracesEachKindAtMostOnceAMinuteAndCountsWhatItLeftOut)
{
    auto now = std::chrono::steady_clock::time_point{} + 1h;
    QStringList lines;
    TRefusalTrace trace([&](const QString& aLine) { lines.append(aLine); }, [&] { return now; });

    trace.Refuse(TRefusal::Idle, "idle 1");
    trace.Refuse(TRefusal::Idle, "idle 2");
    trace.Refuse(TRefusal::QueueFull, "full 1");
    now += 59s;
    trace.Refuse(TRefusal::Idle, "idle 3");
    now += 1s;
    trace.Refuse(TRefusal::Idle, "idle 4");
    trace.Refuse(TRefusal::Idle, "idle 5");
    now += 1min;
    trace.Refuse(TRefusal::Idle, "idle 6");

    EXPECT_EQ(lines, QStringList({"idle 1", "full 1", "idle 4 (2 more of this kind not traced)",
                                  "idle 6 (1 more of this kind not traced)"}));
}

// ------------------------------------------------------------------------------------------------
// The trace of each user's connections and requests

class RequestTraceTest : public ::testing::Test
{
protected:
    std::chrono::steady_clock::time_point fNow = std::chrono::steady_clock::time_point{} + 1h;
    QStringList fLines;
    TRequestTrace fTrace{
        [this](int aLevel, const QString& aText) { fLines.append(QString::number(aLevel) + ' ' + aText); },
        [this] { return fNow; }};
};

// A user's lines beyond the budget are counted until the next minute, without holding up another user's.
TEST_F(RequestTraceTest, EachUserHasABudgetOfCharactersAMinute)
{
    const QString line(TRequestTrace::kCharactersPerInterval / 4, 'x');
    for (int i = 0; i < 6; ++i)
        fTrace.Trace(65534, 0, line);
    fTrace.Trace(1000, 0, "another user");
    fTrace.Trace(kUnknownUser, 0, "unknown");
    fNow += 59s;
    fTrace.Trace(65534, 0, "still left out");
    fNow += 1s;
    fTrace.Trace(65534, 0, "next minute");

    const QString leftOut =
        "-2 Trace of the connections of user 65534: 3 lines left out beyond 65536 characters "
        "a minute";
    const QStringList expected{"0 " + line,      "0 " + line, "0 " + line, "0 " + line,
                               "0 another user", "0 unknown", leftOut,     "0 next minute"};
    EXPECT_EQ(fLines, expected);
}

// A control character counts as the four characters it is traced as: a request of the longest length
// made of them uses up a minute's budget at once.
TEST_F(RequestTraceTest, ControlCharactersCountAsTraced)
{
    const QString request(TRequestTrace::kCharactersPerInterval / 4, QChar(0x7f));
    fTrace.Trace(65534, 0, "Downloaded params=[" + request + "]");
    fTrace.Trace(65534, 0, "Send <DONE>");
    ASSERT_EQ(fLines.size(), 1);
    EXPECT_EQ(fLines.first(), "0 Downloaded params=[" + QString("#127").repeated(request.size()) + "]");
}

// An error the same as the user's last one within the minute is counted, not repeated; another error,
// another user's or any other line is traced.
TEST_F(RequestTraceTest, TheSameErrorAgainIsCountedNotRepeated)
{
    const QString refused = "Replacement refused: /opt/x by /tmp/y: the new file is no regular file";
    for (int i = 0; i < 5; ++i) {
        fTrace.Trace(65534, 0, "Send <DONE>");
        fTrace.Trace(65534, -1, refused);
    }
    fTrace.Trace(1000, -1, refused);
    fTrace.Trace(65534, -1, "Replacement refused: other");
    fTrace.Trace(65534, -1, refused);
    fNow += 1min;
    fTrace.Trace(65534, -1, refused);

    QStringList expected;
    for (int i = 0; i < 5; ++i)
        expected << "0 Send <DONE>";
    expected.insert(1, "-1 " + refused);
    expected
        << "-1 " + refused << "-1 Replacement refused: other"
        << "-1 " + refused
        << "-2 Trace of the connections of user 65534: 4 errors not repeated, each the same as the one before"
        << "-1 " + refused;
    EXPECT_EQ(fLines, expected);
}

// ------------------------------------------------------------------------------------------------
// The server's own bounds

class ServerBoundsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        fServer.SetOnConnectionRefused([this](TRefusal aKind, const QString& aReason) {
            std::lock_guard lock(fLock);
            fRefusals.emplace_back(aKind, aReason);
        });
        fEvents.attach(fServer);
    }

    std::unique_ptr<RawClient> Connect()
    {
        auto client = std::make_unique<RawClient>(fServer.BoundPort());
        const QString key = client->peerKey();
        EXPECT_TRUE(fEvents.waitFor([&] { return fEvents.connectsLocked().contains(key); }));
        return client;
    }

    std::vector<std::pair<TRefusal, QString>> Refusals()
    {
        std::lock_guard lock(fLock);
        return fRefusals;
    }

    // The server goes first, so that its threads never report to a recorder that is gone.
    ServerEvents fEvents;
    std::mutex fLock;
    std::vector<std::pair<TRefusal, QString>> fRefusals;
    TRichTCPServer fServer{QString()};
};

TEST_F(ServerBoundsTest, ConnectionBeyondTheCapIsClosedAtOnceAndAFreedPlaceIsTakenAgain)
{
    fServer.SetMaxConnections(3);
    fServer.Listen(0);
    std::vector<std::unique_ptr<RawClient>> clients;
    clients.reserve(3);
    for (int i = 0; i < 3; ++i)
        clients.push_back(Connect());

    RawClient refused(fServer.BoundPort());
    EXPECT_TRUE(refused.waitForClose());
    ASSERT_TRUE(update_test::WaitFor([&] { return !Refusals().empty(); }));
    ASSERT_EQ(Refusals().size(), 1U);
    EXPECT_EQ(Refusals().front().first, TRefusal::TooManyConnections);
    EXPECT_EQ(Refusals().front().second,
              "Connection of " + refused.peerKey() + " refused: 3 connections open");
    EXPECT_FALSE(fEvents.connects().contains(refused.peerKey()));

    const QString leaving = clients.back()->peerKey();
    clients.pop_back();
    ASSERT_TRUE(fEvents.waitFor([&] { return fEvents.disconnectsLocked().contains(leaving); }));
    auto next = Connect();
    next->send("<HELLO>^^");
    EXPECT_TRUE(fEvents.waitForMessage("<HELLO>"));
    EXPECT_EQ(fServer.NumClients(), 3);
}

// One user of the computer holds the places that user may have; another user still gets in, and a place
// the first one frees is theirs again.
TEST_F(ServerBoundsTest, ConnectionBeyondTheCapOfItsUserIsClosedAtOnceWhileAnotherUserGetsIn)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "connects as a second user";
    fServer.SetMaxConnectionsPerUser(2);
    fServer.Listen(0);
    std::vector<std::unique_ptr<RawClient>> own;
    own.reserve(2);
    for (int i = 0; i < 2; ++i)
        own.push_back(Connect());

    RawClient refused(fServer.BoundPort());
    EXPECT_TRUE(refused.waitForClose());
    const auto other = RawClient::OfUser(fServer.BoundPort(), kOtherUser);
    ASSERT_TRUE(other);
    other->send("<OTHER>^^");
    EXPECT_TRUE(fEvents.waitForMessage("<OTHER>"));
    ASSERT_EQ(Refusals().size(), 1U);
    EXPECT_EQ(Refusals().front().first, TRefusal::TooManyConnectionsOfUser);
    EXPECT_EQ(Refusals().front().second, "Connection of " + refused.peerKey() +
                                             " refused: 2 connections of user " +
                                             QString::number(::geteuid()) + " open");

    const QString leaving = own.back()->peerKey();
    own.pop_back();
    ASSERT_TRUE(fEvents.waitFor([&] { return fEvents.disconnectsLocked().contains(leaving); }));
    auto next = Connect();
    next->send("<HELLO>^^");
    EXPECT_TRUE(fEvents.waitForMessage("<HELLO>"));
    EXPECT_EQ(fServer.NumClients(), 3);
}

TEST_F(ServerBoundsTest, SilentConnectionWaitingForNothingIsClosedAndOnlyThat)
{
    std::mutex busyLock;
    std::set<QString> busy;
    fServer.SetIdleTimeout(300ms, [&](const TServerContext& aContext) {
        std::lock_guard lock(busyLock);
        return busy.contains(aContext.PeerKey());
    });
    fServer.Listen(0);
    auto silent = Connect();
    auto stalledTransfer = Connect();
    stalledTransfer->send("<FILE>^^\r\nx.bin\r\n1000\r\nabc");
    auto waiting = Connect();
    {
        std::lock_guard lock(busyLock);
        busy.insert(waiting->peerKey());
    }
    auto chatty = Connect();

    // The chatty one speaks more often than the timeout; the others stay silent.
    const auto until = std::chrono::steady_clock::now() + 3s;
    while (std::chrono::steady_clock::now() < until) {
        chatty->send("<NULL>^^");
        std::this_thread::sleep_for(100ms);
    }
    EXPECT_EQ(chatty->readUntil("^^", 50ms), RawRead::timedOut());
    EXPECT_EQ(waiting->readUntil("^^", 50ms), RawRead::timedOut());
    chatty.reset();
    EXPECT_TRUE(silent->waitForClose(1s));
    EXPECT_TRUE(stalledTransfer->waitForClose(1s));

    // Once its answer came, a waiting connection counts as silent from then on.
    {
        std::lock_guard lock(busyLock);
        busy.clear();
    }
    EXPECT_TRUE(waiting->waitForClose(5s));
    ASSERT_TRUE(update_test::WaitFor([&] { return Refusals().size() >= 3; }));
    QStringList reasons;
    for (const auto& [kind, reason] : Refusals()) {
        EXPECT_EQ(kind, TRefusal::Idle);
        reasons.append(reason);
    }
    QStringList expected;
    for (const auto* client : {silent.get(), stalledTransfer.get(), waiting.get()})
        expected.append("Connection of " + client->peerKey() +
                        " closed: silent for 300 ms with no request waiting");
    reasons.sort();
    expected.sort();
    EXPECT_EQ(reasons, expected);
}

// ------------------------------------------------------------------------------------------------
// Whose the other end of a connection is

// A socket of aFamily connected to loopback port aPort, made as aUser when given; -1 when it failed.
int ConnectedSocket(int aFamily, quint16 aPort, std::optional<uid_t> aUser)
{
    int client = -1;
    std::thread([&] {
        if (aUser && !ActAsUser(*aUser))
            return;
        client = ::socket(aFamily, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_storage address{};
        if (aFamily == AF_INET6) {
            auto* v6 = reinterpret_cast<sockaddr_in6*>(&address);
            v6->sin6_family = AF_INET6;
            v6->sin6_addr = in6addr_loopback;
            v6->sin6_port = htons(aPort);
        } else {
            auto* v4 = reinterpret_cast<sockaddr_in*>(&address);
            v4->sin_family = AF_INET;
            v4->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            v4->sin_port = htons(aPort);
        }
        if (::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            ::close(client);
            client = -1;
        }
    }).join();
    return client;
}

TEST(LocalPeerUser, IsTheUserWhoseProgramMadeTheOtherEnd)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "connects as a second user";
    struct Case
    {
        const char* name;
        int family;
        std::optional<uid_t> user; // who makes the other end; none: this process
        uid_t expected;
    };
    const Case cases[] = {
        {"IPv4, this process", AF_INET, std::nullopt, ::geteuid()},
        {"IPv4, another user", AF_INET, kOtherUser, kOtherUser},
        {"IPv6, another user", AF_INET6, kOtherUser, kOtherUser},
    };
    for (const Case& c : cases) {
        TcpListener listener(c.family, 0);
        const int client = ConnectedSocket(c.family, listener.port(), c.user);
        ASSERT_GE(client, 0) << c.name;
        const std::optional<TcpPeer> peer = listener.accept();
        ASSERT_TRUE(peer) << c.name;
        EXPECT_EQ(LocalPeerUser(peer->socket), std::optional(c.expected)) << c.name;
        ::close(peer->socket);
        ::close(client);
    }
}

// The end its owner closed stays in the socket table for a while, listed as root's: it is nobody's.
TEST(LocalPeerUser, IsUnknownOnceTheOtherEndIsClosed)
{
    TcpListener listener(AF_INET, 0);
    const int client = ConnectedSocket(AF_INET, listener.port(), std::nullopt);
    ASSERT_GE(client, 0);
    const std::optional<TcpPeer> peer = listener.accept();
    ASSERT_TRUE(peer);
    ::close(client);
    EXPECT_EQ(LocalPeerUser(peer->socket), std::nullopt);
    ::close(peer->socket);
}

// From the client's side: the server's program made the listener and the socket it accepts; the client
// may ask before the server has accepted its connection. Another user cannot pass for root either way.
TEST(LocalServerUser, IsTheUserWhoseProgramListensAndAccepts)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "listens as a second user";
    struct Case
    {
        const char* name;
        int family;
        std::optional<uid_t> user; // whose program listens and accepts; none: this process
        bool accepted;
    };
    const Case cases[] = {
        {"IPv4, this process, waiting", AF_INET, std::nullopt, false},
        {"IPv4, this process, accepted", AF_INET, std::nullopt, true},
        {"IPv4, another user, waiting", AF_INET, kOtherUser, false},
        {"IPv4, another user, accepted", AF_INET, kOtherUser, true},
        {"IPv6, another user, waiting", AF_INET6, kOtherUser, false},
        {"IPv6, another user, accepted", AF_INET6, kOtherUser, true},
    };
    for (const Case& c : cases) {
        std::optional<TcpListener> listener;
        std::thread([&] {
            if (!c.user || ActAsUser(*c.user))
                listener.emplace(c.family, 0);
        }).join();
        ASSERT_TRUE(listener) << c.name;
        const int client = ConnectedSocket(c.family, listener->port(), std::nullopt);
        ASSERT_GE(client, 0) << c.name;
        std::optional<TcpPeer> peer;
        if (c.accepted) {
            std::thread([&] {
                if (!c.user || ActAsUser(*c.user))
                    peer = listener->accept();
            }).join();
            ASSERT_TRUE(peer) << c.name;
        }
        EXPECT_EQ(LocalServerUser(client), std::optional(c.user.value_or(::geteuid()))) << c.name;
        if (peer)
            ::close(peer->socket);
        ::close(client);
    }
}

// A server that has closed its end is no one's to ask.
TEST(LocalServerUser, IsUnknownOnceTheServerClosedItsEnd)
{
    TcpListener listener(AF_INET, 0);
    const int client = ConnectedSocket(AF_INET, listener.port(), std::nullopt);
    ASSERT_GE(client, 0);
    const std::optional<TcpPeer> peer = listener.accept();
    ASSERT_TRUE(peer);
    ::close(peer->socket);
    EXPECT_EQ(LocalServerUser(client), std::nullopt);
    ::close(client);
}

// ------------------------------------------------------------------------------------------------
// A request that replaces nothing holds up nobody

TEST(RefusedRequest, IsAnsweredWithoutThePausesOfAReplacement)
{
    TRichTCPServer server{QString()};
    server.Listen(0);
    RawClient requester(server.BoundPort());
    ASSERT_TRUE(update_test::WaitFor([&] { return server.NumClients() == 1; }));
    // Pauses far longer than the wait for the answer below.
    TFileReplacement replacement(
        server, [](int, const QString&) {}, "/nonexistent-product/", "/nonexistent-state",
        TReplaceOptions{1, 40s, 40s, 40s, {}});
    std::thread mainThread([&] {
        if (replacement.BeginRequest())
            replacement.DoReplace("/opt/x/Callwarden|/nonexistent/Callwarden.new|" + requester.peerKey());
    });
    EXPECT_EQ(requester.readUntil("<DONE>^^", 20s), RawRead::complete("<DONE>^^"));
    mainThread.join();
}

} // namespace
