#include "test_rich_tcp_client_support.h"
#include "transport/rich_tcp_client.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <future>
#include <gtest/gtest.h>
#include <thread>

using namespace test_support;
using Variant = TRichTCPClient::Variant;

namespace {

class RichTCPClientTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(folder.isValid()); }

    void createClient(Variant variant = Variant::Administrator)
    {
        client = std::make_unique<TRichTCPClient>(folder.filePath("cache"), variant);
        log.attach(*client);
    }

    void connectClient(Variant variant = Variant::Administrator)
    {
        createClient(variant);
        ASSERT_TRUE(client->Connect("127.0.0.1", "", peer.port()));
        peer.accept();
    }

    // Writes a closing "<END>" message and returns every event recorded before it arrived.
    QStringList eventsUpToEnd()
    {
        peer.write("<END>^^");
        EXPECT_TRUE(log.waitFor("arrive:<END>")) << log.dump();
        QStringList events = log.events();
        events.removeAll("connect");
        return events.mid(0, events.indexOf("arrive:<END>"));
    }

    QTemporaryDir folder;
    LoopbackPeer peer;
    EventLog log;
    std::unique_ptr<TRichTCPClient> client;
};

// ---- connecting ----

struct HostCase
{
    const char* name;
    QString host; // "{port}" stands for the listening port, "{port+65536}" for it plus 65536
    bool defaultIsListening;
    bool connects;
    QString expectedError; // "{default}" stands for the default port
};

void PrintTo(const HostCase& testCase, std::ostream* out)
{
    *out << testCase.name;
}

class HostSplitting : public RichTCPClientTest, public ::testing::WithParamInterface<HostCase>
{
};

TEST_P(HostSplitting, UsesThePortBehindTheColon)
{
    const HostCase& testCase = GetParam();
    const RefusingPort refusing;
    const quint16 defaultPort = testCase.defaultIsListening ? peer.port() : refusing.port();
    const QString host = QString(testCase.host)
                             .replace("{port}", QString::number(peer.port()))
                             .replace("{port+65536}", QString::number(peer.port() + 65536));
    createClient();

    EXPECT_EQ(client->Connect(host, "", defaultPort), testCase.connects);

    if (testCase.connects) {
        EXPECT_EQ(log.events(), QStringList{"connect"});
        EXPECT_TRUE(client->Connected());
    } else {
        const QStringList events = log.events();
        ASSERT_EQ(events.size(), 1);
        EXPECT_PRED2(matches, events[0],
                     QString(testCase.expectedError).replace("{default}", QString::number(defaultPort)));
        EXPECT_FALSE(client->Connected());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Hosts, HostSplitting,
    ::testing::Values(HostCase{"PortInHostText", "127.0.0.1:{port}", false, true, ""},
                      HostCase{"PortTakenModulo65536", "127.0.0.1:{port+65536}", false, true, ""},
                      HostCase{"NoColonUsesDefault", "127.0.0.1", true, true, ""},
                      HostCase{"PortNotANumberKeepsHostWhole", "127.0.0.1:abc", true, false,
                               "error:Connection error on 127.0.0.1:abc:{default}. Error=[*"}),
    [](const auto& test) { return std::string(test.param.name); });

TEST_F(RichTCPClientTest, BothHostsEmptyTriesNothing)
{
    createClient();
    EXPECT_FALSE(client->Connect("", "", peer.port()));
    EXPECT_TRUE(log.events().isEmpty());
}

TEST_F(RichTCPClientTest, FallsBackToTheSecondHost)
{
    const RefusingPort refusing;
    createClient();

    EXPECT_TRUE(client->Connect("127.0.0.1:" + QString::number(refusing.port()), "127.0.0.1", peer.port()));

    EXPECT_EQ(
        log.events(),
        (QStringList{QStringLiteral("error:Connection error on 127.0.0.1:%1. Error=[Connection refused]")
                         .arg(refusing.port()),
                     "connect"}));
}

TEST_F(RichTCPClientTest, ReconnectClosesTheOpenConnectionSilently)
{
    connectClient();
    LoopbackPeer second;

    EXPECT_TRUE(client->Connect("127.0.0.1", "", second.port()));
    second.accept();

    EXPECT_EQ(peer.next(), LoopbackPeer::Next::EndOfStream) << "the first connection stays open";
    second.write("<HI>^^");
    EXPECT_TRUE(log.waitFor("arrive:<HI>")) << log.dump();
    EXPECT_EQ(log.events(), (QStringList{"connect", "connect", "arrive:<HI>"}));
}

// ---- framing of received messages ----

struct FramingCase
{
    const char* name;
    std::vector<QByteArray> writes;
    QStringList arrivals;
};

void PrintTo(const FramingCase& testCase, std::ostream* out)
{
    *out << testCase.name;
}

class Framing : public RichTCPClientTest, public ::testing::WithParamInterface<FramingCase>
{
};

TEST_P(Framing, CutsTheStreamIntoMessages)
{
    connectClient();
    for (const QByteArray& bytes : GetParam().writes)
        peer.write(bytes);

    QStringList expected;
    for (const QString& message : GetParam().arrivals)
        expected.append("arrive:" + message);
    EXPECT_EQ(eventsUpToEnd(), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Messages, Framing,
    ::testing::Values(
        FramingCase{"OneMessage", {"HELLO 8.1.3^^"}, {"HELLO 8.1.3"}},
        FramingCase{"TwoInOneWriteTrimmed", {"<A>x^^\r\n<B> y \t^^"}, {"<A>x", "<B> y"}},
        FramingCase{"SplitOverWrites", {"<A>hal", "lo", "^", "^<B>^^"}, {"<A>hallo", "<B>"}},
        FramingCase{"Utf8CharacterSplit",
                    {"<N>Gr\xC3", "\xBC\xC3\x9F"
                                  "e^^"},
                    {"<N>Grüße"}},
        FramingCase{"KeepAliveDroppedLowerCaseKept", {" <NULL> \r\n^^\r\n<null>^^"}, {"<null>"}},
        FramingCase{"EmptyMessagesIgnored", {"^^\r\n^^  ^^<X>^^"}, {"<X>"}},
        FramingCase{"ThirdCaretStartsNextMessage", {"<A>^^^<B>^^"}, {"<A>", "^<B>"}},
        FramingCase{"TransferTagNotAtStart", {"<X><FILE>a.wav,1^^"}, {"<X><FILE>a.wav,1"}},
        FramingCase{
            "LongMessage", {"<DATA>" + QByteArray(300000, 'x') + "^^"}, {"<DATA>" + QString(300000, u'x')}}),
    [](const auto& test) { return std::string(test.param.name); });

TEST_F(RichTCPClientTest, MessageInPiecesFarApartArrivesOnceWhole)
{
    connectClient();
    peer.write("<SLOW>ab");
    std::this_thread::sleep_for(700ms); // longer than one read's time-out
    peer.write("cd^^");
    EXPECT_EQ(eventsUpToEnd(), QStringList{"arrive:<SLOW>abcd"});
}

// The end marker's carets in two reads: the search for it looks back over the edge of the last read.
TEST_F(RichTCPClientTest, EndMarkerSplitBetweenReadsEndsTheMessage)
{
    connectClient();
    peer.write("<A>x^");
    std::this_thread::sleep_for(100ms); // the first caret is read on its own
    peer.write("^<B>^^");
    EXPECT_EQ(eventsUpToEnd(), (QStringList{"arrive:<A>x", "arrive:<B>"}));
}

TEST_F(RichTCPClientTest, EmptyBufferDropsWhatWasNotRead)
{
    connectClient();
    peer.write("<A>^^<LOST"); // one small write arrives whole, so "<LOST" is buffered once "<A>" is in
    ASSERT_TRUE(log.waitFor("arrive:<A>")) << log.dump();
    client->EmpyBuffer();
    peer.write("<KEPT>^^");

    EXPECT_EQ(eventsUpToEnd(), (QStringList{"arrive:<A>", "arrive:<KEPT>"}));
}

TEST_F(RichTCPClientTest, AFailingHandlerIsReportedAndReadingGoesOn)
{
    connectClient();
    client->OnArrive = [this](const QString& message) {
        if (message == "<BAD>")
            throw std::runtime_error("handler failed");
        log.add("arrive:" + message);
    };
    peer.write("<BAD>^^");

    EXPECT_EQ(eventsUpToEnd(), QStringList{"error:Execute-error:handler failed"});
}

// ---- losing the connection ----

class PeerCloses : public RichTCPClientTest, public ::testing::WithParamInterface<const char*>
{
};

TEST_P(PeerCloses, AfterDeliveringEverythingSentBeforeTheClose)
{
    connectClient();
    peer.write(GetParam());
    peer.close();

    ASSERT_TRUE(log.waitFor("disconnect")) << log.dump();
    EXPECT_EQ(log.events(), (QStringList{"connect", "arrive:<A>", "arrive:<B>", "arrive:<C>",
                                         "error:Read-error:Connection Closed Gracefully.", "disconnect"}));
    EXPECT_FALSE(client->Connected());
}

INSTANTIATE_TEST_SUITE_P(Closes, PeerCloses, ::testing::Values("<A>^^<B>^^<C>^^", "<A>^^<B>^^<C>^^<PART"),
                         [](const auto& test) {
                             return QByteArray(test.param).endsWith("^^") ? "AfterCompleteMessages"
                                                                          : "InAPartialMessage";
                         });

TEST_F(RichTCPClientTest, ReportsAResetConnectionAsLost)
{
    connectClient();
    peer.write("<A>^^");
    ASSERT_TRUE(log.waitFor("arrive:<A>")) << log.dump(); // the reader has found the connection open
    peer.reset();

    ASSERT_TRUE(log.waitFor("disconnect")) << log.dump();
    // A reset that ends a read is reported by the read, one found between reads only as the loss.
    QStringList events = log.events();
    events.removeAll("error:Read-error:Connection reset by peer");
    EXPECT_EQ(events, (QStringList{"connect", "arrive:<A>", "disconnect"})) << log.dump();
    EXPECT_FALSE(client->Connected());
    EXPECT_FALSE(client->SendString("<AFTER>"));
}

// ---- the limit on one message ----

struct LimitCase
{
    const char* name;
    QByteArray first;    // sent after "<A>^^", with the limit at 16 bytes
    QByteArray second;   // sent once "<A>" has arrived
    bool dropped;        // whether the connection is dropped
    QString lastArrival; // the last message delivered
};

void PrintTo(const LimitCase& testCase, std::ostream* out)
{
    *out << testCase.name;
}

class MessageLimit : public RichTCPClientTest, public ::testing::WithParamInterface<LimitCase>
{
};

TEST_P(MessageLimit, DropsTheConnectionOnlyPastTheLimit)
{
    const LimitCase& testCase = GetParam();
    createClient();
    client->setMaxMessageBytes(16);
    ASSERT_TRUE(client->Connect("127.0.0.1", "", peer.port()));
    peer.accept();
    peer.write("<A>^^" + testCase.first);
    ASSERT_TRUE(log.waitFor("arrive:<A>")) << log.dump();
    peer.write(testCase.second);

    if (!testCase.dropped) {
        ASSERT_TRUE(log.waitFor("arrive:<END>")) << log.dump();
        EXPECT_TRUE(log.events().contains("arrive:" + testCase.lastArrival)) << log.dump();
        EXPECT_TRUE(client->Connected());
        return;
    }
    ASSERT_TRUE(log.waitFor("disconnect")) << log.dump();
    EXPECT_EQ(log.events(), (QStringList{"connect", "arrive:<A>", "arrive:" + testCase.lastArrival,
                                         "error:Read-error:a message is longer than 16 bytes", "disconnect"}))
        << log.dump();
    EXPECT_FALSE(client->Connected());
    EXPECT_NE(peer.next(), LoopbackPeer::Next::Nothing) << "the server sees the connection end";
}

INSTANTIATE_TEST_SUITE_P(
    Lengths, MessageLimit,
    ::testing::Values(
        LimitCase{"ExactlyTheLimit", "<B>4567890123456^^", "<END>^^", false, "<B>4567890123456"},
        // Seventeen bytes wait for the end marker's second half.
        LimitCase{"ExactlyTheLimitWithTheMarkerSplit", "<B>4567890123456^", "^<END>^^", false,
                  "<B>4567890123456"},
        LimitCase{"OneByteMoreInOneRead", "<B>^^<C>45678901234567^^<D>^^", "", true, "<B>"},
        LimitCase{"OneByteMoreWithoutTheMarkerYet", "<B>^^<C>45678901234567^", "^<D>^^", true, "<B>"},
        LimitCase{"WithoutEndMarker", "<B>^^" + QByteArray(1024, 'x'), "", true, "<B>"}),
    [](const auto& test) { return std::string(test.param.name); });

TEST_F(RichTCPClientTest, AnEndlessMessageKeepsTheBufferBoundedAndEndsTheConnection)
{
    createClient();
    client->setMaxMessageBytes(1 << 20);
    ASSERT_TRUE(client->Connect("127.0.0.1", "", peer.port()));
    peer.accept();
    // Sixteen times the limit, unless the client ends the connection before.
    const QByteArray chunk(64 * 1024, 'x');
    qint64 taken = 0;
    for (int i = 0; i < 256 && peer.tryWrite(chunk); ++i)
        taken += chunk.size();
    ASSERT_TRUE(log.waitFor("disconnect")) << log.dump();
    EXPECT_LT(taken, qint64(16) << 20) << "the client went on reading past its limit";
    EXPECT_EQ(log.events(), (QStringList{"connect", "error:Read-error:a message is longer than 1048576 bytes",
                                         "disconnect"}));
}

TEST_F(RichTCPClientTest, AStreamPastTheLimitIsNotHeldAndEndsTheConnection)
{
    connectClient();
    client->setMaxMessageBytes(20);
    client->OnStreamRecieved = [&](TRichTCPClient*, const QString& name, const QString&,
                                   std::unique_ptr<QByteArray>&) { log.add("stream:" + name); };

    peer.write("<STREAM>small,1,20^^12345678901234567890<STREAM>large,2,21^^123456789012345678901<AFTER>^^");

    ASSERT_TRUE(log.waitFor("disconnect")) << log.dump();
    EXPECT_EQ(
        log.events(),
        (QStringList{"connect", "stream:small",
                     "error:Error reading from stream: the stream is longer than 20 bytes", "disconnect"}));
}

// ---- sending ----

TEST_F(RichTCPClientTest, WritesEachUnitAsFramed)
{
    connectClient();
    const QString filePath = folder.filePath("rec 1.wav");
    QFile file(filePath);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray("RIFF^^\r\n\0x", 10));
    file.close();
    QBuffer stream;
    stream.setData("stream bytes");
    stream.open(QIODevice::ReadOnly);
    stream.seek(5);

    ASSERT_TRUE(client->SendString("<ID>Jürgen"));
    ASSERT_TRUE(client->SendFile(filePath));
    ASSERT_TRUE(client->SendStream("tag", "42", stream));

    const QByteArray expected = "<ID>J\xC3\xBCrgen^^\r\n"
                                "<FILE>^^rec 1.wav\r\n10\r\n" +
                                QByteArray("RIFF^^\r\n\0x", 10) + "<STREAM>^^tag\r\n42\r\n12\r\nstream bytes";
    EXPECT_EQ(peer.read(expected.size()), expected);
    EXPECT_EQ(log.events(), QStringList{"connect"});
}

TEST_F(RichTCPClientTest, RefusesTextThatWouldFormTheEndMarker)
{
    connectClient();

    EXPECT_FALSE(client->SendString("<SEARCH>a^^b"));
    EXPECT_FALSE(client->SendString("<SEARCH>ab^"));
    ASSERT_TRUE(client->SendString("<SEARCH>a^b"));

    EXPECT_EQ(peer.read(15), "<SEARCH>a^b^^\r\n");
    const QString error = "error:Sendstring-error:the text holds the end marker \"^^\"";
    EXPECT_EQ(log.events(), (QStringList{"connect", error, error}));
}

TEST_F(RichTCPClientTest, WithoutConnectionSendsNothingAndDisconnectOnlyReports)
{
    createClient();
    EXPECT_FALSE(client->Connected());
    EXPECT_FALSE(client->SendString("<GETCDR>"));
    EXPECT_FALSE(client->SendFile(folder.filePath("missing.wav")));
    client->Disconnect();
    EXPECT_EQ(log.events(), QStringList{"disconnect"});
}

TEST_F(RichTCPClientTest, DisconnectClosesAndNotifiesThePeer)
{
    connectClient();
    client->Disconnect();

    EXPECT_EQ(peer.next(), LoopbackPeer::Next::EndOfStream);
    EXPECT_FALSE(client->Connected());
    EXPECT_EQ(log.events(), (QStringList{"connect", "disconnect"}));
}

// The peer resets the connection while a long message is being written to it: the administrator's
// client then disconnects, the update tool's reports the failed write.
class WriteFailure : public RichTCPClientTest, public ::testing::WithParamInterface<Variant>
{
};

TEST_P(WriteFailure, FollowsTheVariant)
{
    connectClient(GetParam());
    std::atomic<bool> sendReturned{false};
    client->OnArrive = [this, &sendReturned](const QString& message) {
        log.add("arrive:" + message);
        // Holds the reader until the write has failed, or until the owner's Disconnect closed the
        // connection, so that it cannot report the reset itself. Building and writing the long message
        // takes a while under the sanitizers, hence the longer bound.
        const auto deadline = std::chrono::steady_clock::now() + 6 * Patience;
        while (!sendReturned && (client->Connected() || client->ClosedGracefully()) &&
               std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(1ms);
    };
    peer.write("<HOLD>^^");
    ASSERT_TRUE(log.waitFor("arrive:<HOLD>")) << log.dump();

    const QString longMessage = "<BIG>" + QString(16 << 20, u'x'); // more than the system buffers hold
    auto sending =
        std::async(std::launch::async, [this, &longMessage] { return client->SendString(longMessage); });
    const QByteArray firstByte = peer.read(1);
    peer.reset(); // also when nothing arrived, so that the write cannot block for ever
    ASSERT_EQ(firstByte, "<") << "nothing was written";
    ASSERT_EQ(sending.wait_for(Patience), std::future_status::ready);
    const bool sent = sending.get();
    const QStringList events = log.events();
    sendReturned = true;

    SCOPED_TRACE(events.join(" | ").toStdString());
    EXPECT_FALSE(sent);
    const bool reported = std::any_of(events.begin(), events.end(), [](const QString& e) {
        return e.startsWith("error:Sendstring-error:");
    });
    if (GetParam() == Variant::Administrator) {
        EXPECT_EQ(events.last(), "disconnect");
        EXPECT_FALSE(reported);
    } else {
        EXPECT_FALSE(events.contains("disconnect"));
        EXPECT_TRUE(reported);
    }
}

INSTANTIATE_TEST_SUITE_P(Variants, WriteFailure,
                         ::testing::Values(Variant::Administrator, Variant::UpdateTool),
                         [](const auto& test) {
                             return test.param == Variant::Administrator ? "Administrator" : "UpdateTool";
                         });

// ---- the update tool's client ----

TEST_F(RichTCPClientTest, UpdateToolTakesHostTextWhole)
{
    createClient(Variant::UpdateTool);
    const QString host = "127.0.0.1:" + QString::number(peer.port());

    EXPECT_FALSE(client->Connect(host, "", peer.port()));

    const QStringList events = log.events();
    ASSERT_EQ(events.size(), 1);
    EXPECT_PRED2(matches, events[0], "error:Connection error on " + host + ": *");
    EXPECT_FALSE(events[0].contains("Error=["));
}

TEST_F(RichTCPClientTest, UpdateToolDecodesAsciiUntilItsFirstSend)
{
    connectClient(Variant::UpdateTool);
    peer.write("<OPEN>Grüße^^");
    ASSERT_TRUE(log.waitFor("arrive:*")) << log.dump();
    ASSERT_TRUE(client->SendString("<REPLACE>a|b"));
    peer.write("<DONE>Grüße^^");

    EXPECT_EQ(eventsUpToEnd(), (QStringList{"arrive:<OPEN>Gr????e", "arrive:<DONE>Grüße"}));
}

// ---- the end ----

TEST_F(RichTCPClientTest, DestroyDuringAnEndlessTransferReturnsAndRaisesNothing)
{
    connectClient();
    const QString cache = client->FileRecieveFolder();
    const qint64 sent = 1 << 20;
    peer.write("<FILE>endless.wav,2000000000^^" + QByteArray(sent, 'x'));
    // Once all that was sent is in the partial file, the reader waits in a read that only the end can
    // break.
    ASSERT_TRUE(eventually([&] {
        const QFileInfoList partial = QDir(cache).entryInfoList(QDir::Hidden | QDir::Files);
        return partial.size() == 1 && partial.front().size() == sent;
    }));

    auto destroyed = std::async(std::launch::async, [this] { client.reset(); });
    if (destroyed.wait_for(Patience) != std::future_status::ready) {
        peer.reset(); // lets the read end, so that the test can finish
        FAIL() << "destroying the client waits for the peer";
    }

    EXPECT_EQ(log.events(), QStringList{"connect"});
    EXPECT_TRUE(QDir(cache).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot))
        << "the partial file is left behind";
}

TEST_F(RichTCPClientTest, CreatesTheReceiveFolderWithItsParents)
{
    const QString nested = folder.filePath("a/b/c");
    TRichTCPClient nestedClient(nested);
    EXPECT_TRUE(QDir(nested).exists());
    EXPECT_EQ(nestedClient.FileRecieveFolder(), nested);
    EXPECT_EQ(nestedClient.Tag(), 0);
}

} // namespace
