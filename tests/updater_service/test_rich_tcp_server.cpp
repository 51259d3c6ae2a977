/*
 * Tests TRichTCPServer over real loopback sockets: raw clients send framed bytes, and a
 * ServerEvents recorder attached to the server collects connects, messages, stored files, streams,
 * disconnects and traces for the assertions. Messages end in ^^; a bare <FILE> or <STREAM> message
 * is followed by header lines and a body of the given byte count. Table-driven suites cover
 * framing, file and stream receipt, peer-key matching and the send calls, while single tests cover
 * split reads, header errors, trace escaping and connection management. Each test gets a fresh
 * temporary receive folder and a server on a port the system picks.
 */
#include "raw_client.h"
#include "server_events.h"
#include "transport/trace_text.h"
#include "updater_service/peer_key.h"
#include "updater_service/rich_tcp_server.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

QByteArray ReadFile(const QString& aPath)
{
    QFile file(aPath);
    // An unreadable file yields the marker "<missing>" instead of empty bytes, so a missing file
    // never passes a check that expects empty content.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// A listening server on a free loopback port, with every event recorded.
class ServerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(fFolder.isValid());
        StartServer(fFolder.path());
    }

    void StartServer(const QString& aReceiveFolder)
    {
        // Assigning the new server destroys any earlier one, which ends that server's clients; the
        // recorder is then attached to the new server.
        fServer = std::make_unique<TRichTCPServer>(aReceiveFolder);
        fEvents.attach(*fServer);
        // Port 0 lets the system pick a free port; BoundPort reports it to the clients.
        fServer->Listen(0);
    }

    std::unique_ptr<RawClient> Connect()
    {
        auto client = std::make_unique<RawClient>(fServer->BoundPort());
        const QString key = client->peerKey();
        // Waits until the server has reported this peer key, so later sends and event checks never
        // race the accept.
        EXPECT_TRUE(fEvents.waitFor([&] { return fEvents.connectsLocked().contains(key); }));
        return client;
    }

    // Sends aBytes and then a closing message, and returns the messages that came before it.
    QStringList MessagesOf(const QByteArray& aBytes)
    {
        auto client = Connect();
        client->send(aBytes);
        // The closing message is a barrier: once <END> arrives, the messages sent before it on
        // this one connection are taken to have arrived too; <END> itself is removed from the
        // result.
        client->send("<END>^^");
        EXPECT_TRUE(fEvents.waitForMessage("<END>"));
        QStringList texts = fEvents.texts();
        texts.removeAll("<END>");
        return texts;
    }

    QTemporaryDir fFolder;
    ServerEvents fEvents;
    std::unique_ptr<TRichTCPServer> fServer;
};

// ------------------------------------------------------------------------------------------------
// Messages from a client

struct FramingCase
{
    // Gives the test instance its name through the last argument of INSTANTIATE_TEST_SUITE_P.
    const char* name;
    QByteArray bytes;
    QStringList expected;
};

class MessageFraming : public ServerTest, public ::testing::WithParamInterface<FramingCase>
{
};

TEST_P(MessageFraming, DeliversTrimmedMessages)
{
    EXPECT_EQ(MessagesOf(GetParam().bytes), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, MessageFraming,
    ::testing::Values(FramingCase{"ClientLineEnd", "<BYE>^^\r\n", {"<BYE>"}},
                      FramingCase{"BlanksAndLineEndAroundText", "  <BYE>\r\n^^", {"<BYE>"}},
                      FramingCase{"OnlyWhiteSpace", " \r\n \t^^", {}}, FramingCase{"EmptyMessage", "^^", {}},
                      FramingCase{"KeepAliveIsAMessage", "<NULL>^^", {"<NULL>"}},
                      FramingCase{"TwoInOnePacket", "<A>1^^\r\n<B>2^^\r\n", {"<A>1", "<B>2"}},
                      FramingCase{"LowerCaseFileTag", "<file>^^", {"<file>"}},
                      FramingCase{"FileTagWithHeaderIsAMessage", "<FILE>x.exe,3^^", {"<FILE>x.exe,3"}},
                      FramingCase{"InnerLineBreakKept", "<A>one\r\ntwo^^", {"<A>one\r\ntwo"}},
                      FramingCase{"Utf8",
                                  "<REPLACE>/opt/\xc3\xa4\xe2\x82\xac|x^^",
                                  {QString::fromUtf8("<REPLACE>/opt/\xc3\xa4\xe2\x82\xac|x")}}),
    [](const auto& aCase) { return std::string(aCase.param.name); });

TEST_F(ServerTest, MessageSplitOverSeveralReadWaitsIsDeliveredOnce)
{
    auto client = Connect();
    client->send("<SPL");
    std::this_thread::sleep_for(900ms); // longer than one read step's wait
    // The ^^ marker itself is split over two sends, so the end must be found across reads and the
    // message delivered once.
    client->send("IT>^");
    std::this_thread::sleep_for(900ms);
    client->send("^");
    ASSERT_TRUE(fEvents.waitForMessage("<SPLIT>"));
    EXPECT_EQ(fEvents.texts(), QStringList{"<SPLIT>"});
}

TEST_F(ServerTest, MessageCarriesPeerKeyOfItsConnection)
{
    auto first = Connect();
    auto second = Connect();
    first->send("<ONE>^^");
    second->send("<TWO>^^");
    ASSERT_TRUE(fEvents.waitFor([&] { return fEvents.messagesLocked().size() == 2; }));
    for (const auto& message : fEvents.messages())
        EXPECT_EQ(message.peerKey, message.text == "<ONE>" ? first->peerKey() : second->peerKey());
}

TEST_F(ServerTest, Ipv6ClientIsServedWhereTheSystemOffersIt)
{
    const int client = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_addr = in6addr_loopback;
    address.sin6_port = htons(fServer->BoundPort());
    // Where there is no IPv6 socket or loopback the test is skipped instead of failing.
    if (client < 0 || ::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        if (client >= 0)
            ::close(client);
        GTEST_SKIP() << "no IPv6 loopback here";
    }
    ::send(client, "<V6>^^", 6, MSG_NOSIGNAL);
    EXPECT_TRUE(fEvents.waitForMessage("<V6>"));
    ::close(client);
    const auto messages = fEvents.messages();
    ASSERT_EQ(messages.size(), 1u);
    // The IPv6 key is the address, a colon and the port, with no brackets.
    EXPECT_TRUE(messages[0].peerKey.startsWith("::1:")) << messages[0].peerKey.toStdString();
}

// ------------------------------------------------------------------------------------------------
// File and stream transfers from a client

struct FileCase
{
    const char* name;
    QByteArray bytes;
    // Only the bare name is stored: folder parts before the last slash or backslash and any drive
    // part are dropped.
    QString storedAs;
    QByteArray content;
};

class FileTransfer : public ServerTest, public ::testing::WithParamInterface<FileCase>
{
};

TEST_P(FileTransfer, StoresBareNameInReceiveFolder)
{
    const QStringList before = MessagesOf(GetParam().bytes);
    const QString path = fFolder.path() + "/" + GetParam().storedAs;
    EXPECT_EQ(fEvents.files(), QStringList{path});
    EXPECT_EQ(ReadFile(path), GetParam().content);
    EXPECT_TRUE(before.isEmpty()) << before.join(",").toStdString();
    // Exactly one file in the folder shows that nothing was written along the stripped folder
    // path.
    EXPECT_EQ(QDir(fFolder.path()).entryList(QDir::Files), QStringList{GetParam().storedAs});
}

INSTANTIATE_TEST_SUITE_P(
    Table, FileTransfer,
    ::testing::Values(FileCase{"ClientForm", "<FILE>^^\r\nrec.wav\r\n5\r\nHELLO", "rec.wav", "HELLO"},
                      FileCase{"WithoutFirstLineEnd", "<FILE>^^rec.wav\r\n5\r\nHELLO", "rec.wav", "HELLO"},
                      FileCase{"LfOnlyAndEmptyLines", "<FILE>^^\nrec.wav\n\n3\nabc", "rec.wav", "abc"},
                      FileCase{"BlanksAroundTag", " <FILE>\r\n^^\r\nrec.wav\r\n2\r\nab", "rec.wav", "ab"},
                      FileCase{"BackslashFolders", "<FILE>^^\r\n..\\..\\x.exe\r\n1\r\nZ", "x.exe", "Z"},
                      FileCase{"DrivePart", "<FILE>^^\r\nC:\\temp\\x.exe\r\n1\r\nZ", "x.exe", "Z"},
                      FileCase{"SlashFolders", "<FILE>^^\r\n../../etc/y.bin\r\n1\r\nY", "y.bin", "Y"},
                      FileCase{"Empty", "<FILE>^^\r\nempty.dat\r\n0\r\n", "empty.dat", ""},
                      FileCase{"BinaryWithMarker", QByteArray("<FILE>^^\r\nb.bin\r\n5\r\n^^\0\r\n", 25),
                               "b.bin", QByteArray("^^\0\r\n", 5)}),
    [](const auto& aCase) { return std::string(aCase.param.name); });

TEST_F(ServerTest, ReceivedFileReplacesExistingOne)
{
    QFile old(fFolder.path() + "/rec.wav");
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write("an older and longer content");
    old.close();
    MessagesOf("<FILE>^^\r\nrec.wav\r\n3\r\nnew");
    // Exactly "new" shows the longer old content was cut off, not overwritten at the front.
    EXPECT_EQ(ReadFile(old.fileName()), "new");
}

TEST_F(ServerTest, SizeThatIsNoNumberGivesEmptyFileAndFollowingBytesAreMessages)
{
    // "abc" is no number, so the file is stored empty and the bytes after the size line are read
    // as messages again.
    const QStringList texts = MessagesOf("<FILE>^^\r\nodd.txt\r\nabc\r\n<AFTER>^^");
    EXPECT_EQ(fEvents.files(), QStringList{fFolder.path() + "/odd.txt"});
    EXPECT_EQ(ReadFile(fFolder.path() + "/odd.txt"), "");
    EXPECT_EQ(texts, QStringList{"<AFTER>"});
}

TEST_F(ServerTest, MissingReceiveFolderFailsTransferButKeepsConnectionInStep)
{
    StartServer(fFolder.path() + "/missing");
    // The body "<INJECT>^^" is exactly 10 bytes, matching the size, so it is read and dropped even
    // though the file cannot be written; only <OK> follows as a message.
    const QStringList texts = MessagesOf("<FILE>^^\r\nx.bin\r\n10\r\n<INJECT>^^<OK>^^");
    EXPECT_TRUE(fEvents.files().isEmpty());
    EXPECT_TRUE(fEvents.hasTraceStartingWith("Error recieving file " + fFolder.path() +
                                             "/missing/x.bin from stream : "));
    EXPECT_EQ(texts, QStringList{"<OK>"});
    // A missing receive folder is not created by a transfer.
    EXPECT_FALSE(QDir(fFolder.path() + "/missing").exists());
}

TEST_F(ServerTest, WithoutReceiveFolderFileBodiesAreReadAndDropped)
{
    // An empty receive folder turns file transfers off, but the body is still counted off the
    // connection.
    StartServer(QString());
    const QStringList texts = MessagesOf("<FILE>^^\r\nx.bin\r\n10\r\n<INJECT>^^<OK>^^");
    EXPECT_TRUE(fEvents.files().isEmpty());
    EXPECT_EQ(texts, QStringList{"<OK>"});
    EXPECT_TRUE(QDir(fFolder.path()).entryList(QDir::Files | QDir::NoDotAndDotDot).isEmpty());
}

TEST_F(ServerTest, ReceivedFileNeverFollowsALinkInTheFolder)
{
    const QString outside = fFolder.path() + "/outside.txt";
    // rec.wav is made a link to a file that does not exist; after the transfer the name holds the
    // new bytes and the link target stays absent.
    QFile::link(outside, fFolder.path() + "/rec.wav");
    MessagesOf("<FILE>^^\r\nrec.wav\r\n3\r\nnew");
    EXPECT_FALSE(QFile::exists(outside));
    EXPECT_EQ(ReadFile(fFolder.path() + "/rec.wav"), "new");
}

struct StreamCase
{
    const char* name;
    QByteArray bytes;
    QString tagName;
    QString tagID;
    QByteArray content;
};

class StreamTransfer : public ServerTest, public ::testing::WithParamInterface<StreamCase>
{
};

TEST_P(StreamTransfer, HandsStreamToHandler)
{
    EXPECT_TRUE(MessagesOf(GetParam().bytes).isEmpty());
    const auto streams = fEvents.streams();
    ASSERT_EQ(streams.size(), 1u);
    EXPECT_EQ(streams[0].tagName, GetParam().tagName);
    EXPECT_EQ(streams[0].tagID, GetParam().tagID);
    EXPECT_EQ(streams[0].bytes, GetParam().content);
}

INSTANTIATE_TEST_SUITE_P(Table, StreamTransfer,
                         ::testing::Values(StreamCase{"ClientForm", "<STREAM>^^WAV\r\n42\r\n3\r\nabc", "WAV",
                                                      "42", "abc"},
                                           StreamCase{"SizeZero", "<STREAM>^^T\r\n1\r\n0\r\n", "T", "1", ""},
                                           StreamCase{"EmptyTagLines", "<STREAM>^^\n\n2\nxy", "", "", "xy"}),
                         [](const auto& aCase) { return std::string(aCase.param.name); });

TEST_F(ServerTest, StreamSizeThatIsNoNumberIsTracedAsWarning)
{
    // A size of "lots" gives no stream event and a trace at level -2 with this prefix.
    MessagesOf("<STREAM>^^T\r\n1\r\nlots\r\n");
    EXPECT_TRUE(fEvents.streams().empty());
    const auto traces = fEvents.traces();
    ASSERT_FALSE(traces.empty());
    EXPECT_EQ(traces.front().level, -2);
    EXPECT_TRUE(traces.front().text.startsWith("Error in InternCheckMessage : "))
        << traces.front().text.toStdString();
}

TEST_F(ServerTest, ClientTextInTracesNeverBreaksTheLine)
{
    // The size line "1\r2" reaches the trace with the carriage return written as #13, so "1",
    // "#13" and "2" read '1#132'.
    MessagesOf("<STREAM>^^T\r\n1\r\n1\r2\n");
    const auto traces = fEvents.traces();
    ASSERT_FALSE(traces.empty());
    EXPECT_EQ(traces[0].text, "Error in InternCheckMessage : '1#132' is not a valid integer value");
}

TEST(TraceSafeText, WritesControlCharactersAsCodes)
{
    // Each control character becomes # and its decimal code: CR is 13, LF is 10, tab is 9 and the
    // line separator U+2028 is 8232.
    EXPECT_EQ(TraceSafeText("a\r\nb"), "a#13#10b");
    EXPECT_EQ(TraceSafeText(QString("x") + QChar(0x2028) + "\t"), "x#8232#9");
    EXPECT_EQ(TraceSafeText(QString::fromUtf8("plain \xc3\xa4 text")),
              QString::fromUtf8("plain \xc3\xa4 text"));
}

// ------------------------------------------------------------------------------------------------
// Connections ending

TEST_F(ServerTest, ClientClosingRaisesDisconnectOnce)
{
    auto client = Connect();
    const QString key = client->peerKey();
    client->send("<LAST>^^");
    client->close();
    ASSERT_TRUE(fEvents.waitFor([&] { return fEvents.disconnectsLocked().contains(key); }));
    ASSERT_TRUE(fEvents.waitFor([&] { return fServer->NumClients() == 0; }));
    // The disconnect is reported once only, and the message sent just before the close is still
    // delivered.
    EXPECT_EQ(fEvents.disconnects(), QStringList{key});
    EXPECT_EQ(fEvents.texts(), QStringList{"<LAST>"});
    EXPECT_TRUE(fEvents.hasTraceStartingWith("Connection ClosedGracefully!"));
}

TEST_F(ServerTest, ListenOnTakenPortThrows)
{
    TRichTCPServer second(fFolder.path());
    // A port held by another listener makes Listen throw std::runtime_error.
    EXPECT_THROW(second.Listen(fServer->BoundPort()), std::runtime_error);
}

TEST_F(ServerTest, ListenAgainEndsClientsOfFirstPort)
{
    auto client = Connect();
    // Listening again on a new port closes the clients of the first one; Connect then uses the new
    // BoundPort.
    fServer->Listen(0);
    EXPECT_TRUE(client->waitForClose());
    auto again = Connect();
    again->send("<HI>^^");
    EXPECT_TRUE(fEvents.waitForMessage("<HI>"));
}

TEST(RichTCPServer, UTF8ToStrDecodesCharCodesOnlyWithoutTags)
{
    EXPECT_EQ(TRichTCPServer::UTF8ToStr("<DONE>"), "<DONE>");
    // Text without a tag is read as three-digit decimal character codes: 065 066 067 give 65, 66
    // and 67, which is "ABC". A "<" anywhere returns the text unchanged.
    EXPECT_EQ(TRichTCPServer::UTF8ToStr("065066067"), "ABC");
    EXPECT_EQ(TRichTCPServer::UTF8ToStr("065<6"), "065<6");
}

// ------------------------------------------------------------------------------------------------
// Sending to clients

struct HostCase
{
    const char* name;
    QString hostText;
    QString peerKey;
    bool names;
};

class HostText : public ::testing::TestWithParam<HostCase>
{
};

TEST_P(HostText, NamesPeerOnlyWhenKeyStandsWhole)
{
    EXPECT_EQ(HostTextNamesPeer(GetParam().hostText, GetParam().peerKey), GetParam().names);
}

INSTANTIATE_TEST_SUITE_P(
    Table, HostText,
    ::testing::Values(HostCase{"Equal", "10.0.0.5:5012", "10.0.0.5:5012", true},
                      HostCase{"LongerPort", "10.0.0.5:50123", "10.0.0.5:5012", false},
                      HostCase{"LongerAddress", "110.0.0.5:5012", "10.0.0.5:5012", false},
                      HostCase{"SideBySide", "10.0.0.6:1,10.0.0.5:5012", "10.0.0.5:5012", true},
                      HostCase{"BlankSeparated", "10.0.0.5:5012 10.0.0.6:1", "10.0.0.6:1", true},
                      HostCase{"Ipv6", "[::1:4000]", "::1:4000", true},
                      HostCase{"Ipv6Prefix", "::1:40001", "::1:4000", false},
                      HostCase{"EmptyHost", "", "10.0.0.5:5012", false}),
    [](const auto& aCase) { return std::string(aCase.param.name); });

// Two clients, A connected first, B second; the expected bytes each of them receives.
struct SendCase
{
    const char* name;
    // Runs one send call on the server with both clients' keys and a prepared file, and returns
    // the call's result.
    std::function<bool(TRichTCPServer&, const QString& keyA, const QString& keyB, const QString& file)> send;
    bool result;
    QByteArray toA;
    QByteArray toB;
};

class Sending : public ServerTest, public ::testing::WithParamInterface<SendCase>
{
};

TEST_P(Sending, ReachesAddressedClients)
{
    const QString file = fFolder.path() + "/send.bin";
    QFile out(file);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write("12345");
    out.close();
    auto a = Connect();
    auto b = Connect();
    // After the call, <END> is broadcast to both clients; reading up to it must yield exactly the
    // expected bytes, so anything extra sent to a client fails the check.
    EXPECT_EQ(GetParam().send(*fServer, a->peerKey(), b->peerKey(), file), GetParam().result);
    fServer->BroadcastData("<END>");
    EXPECT_EQ(a->readUntil("<END>^^"), RawRead::complete(GetParam().toA + "<END>^^"));
    EXPECT_EQ(b->readUntil("<END>^^"), RawRead::complete(GetParam().toB + "<END>^^"));
}

INSTANTIATE_TEST_SUITE_P(
    Table, Sending,
    ::testing::Values(
        SendCase{"SendStringToOne", [](auto& s, auto& a, auto&, auto&) { return s.SendString(a, "<DONE>"); },
                 true, "<DONE>^^", ""},
        SendCase{"SendStringEmptyHostToAll",
                 [](auto& s, auto&, auto&, auto&) { return s.SendString("", "<DONE>"); }, true, "<DONE>^^",
                 "<DONE>^^"},
        SendCase{"SendStringNoMatch",
                 [](auto& s, auto&, auto&, auto&) { return s.SendString("127.0.0.1:1", "<DONE>"); }, false,
                 "", ""},
        SendCase{"SendStringTwoKeys",
                 [](auto& s, auto& a, auto& b, auto&) { return s.SendString(a + "," + b, "<X>"); }, true,
                 "<X>^^", "<X>^^"},
        SendCase{"BroadcastToAll", [](auto& s, auto&, auto&, auto&) { return s.BroadcastData("<OPEN>"); },
                 true, "<OPEN>^^", "<OPEN>^^"},
        SendCase{"BroadcastToList",
                 [](auto& s, auto&, auto& b, auto&) { return s.BroadcastData("<OPEN>", b); }, true, "",
                 "<OPEN>^^"},
        SendCase{"BroadcastExcept",
                 [](auto& s, auto& a, auto&, auto&) {
                     s.BroadcastDataExcept(a, "<X>");
                     return true;
                 },
                 true, "", "<X>^^"},
        SendCase{"BroadcastExceptNone",
                 [](auto& s, auto&, auto&, auto&) {
                     s.BroadcastDataExcept("", "<X>");
                     return true;
                 },
                 true, "<X>^^", "<X>^^"},
        SendCase{"SendFileToOne", [](auto& s, auto& a, auto&, auto& f) { return s.SendFile(a, f); }, true,
                 "<FILE>send.bin,5^^12345", ""},
        SendCase{"SendFileEmptyHost", [](auto& s, auto&, auto&, auto& f) { return s.SendFile("", f); }, false,
                 "", ""},
        SendCase{"SendFileMissing",
                 [](auto& s, auto& a, auto&, auto& f) { return s.SendFile(a, f + ".missing"); }, false, "",
                 ""},
        SendCase{"SendStreamToAll",
                 [](auto& s, auto&, auto&, auto&) { return s.SendStream("", "WAV", "7", "abc"); }, true,
                 "<STREAM>WAV,7,3^^abc", "<STREAM>WAV,7,3^^abc"},
        SendCase{"SendStreamToOne",
                 [](auto& s, auto&, auto& b, auto&) { return s.SendStream(b, "WAV", "7", "abc"); }, true, "",
                 "<STREAM>WAV,7,3^^abc"}),
    [](const auto& aCase) { return std::string(aCase.param.name); });

TEST_F(ServerTest, UseEOLEndsMessagesAndFileHeadersButNotStreamHeaders)
{
    const QString file = fFolder.path() + "/f.txt";
    QFile out(file);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write("ab");
    out.close();
    auto client = Connect();
    // With the line-end option on, CR LF follows the ^^ of plain messages and file headers but not
    // of stream headers, and the file body comes right after its header's CR LF.
    fServer->SetUseEOL(true);
    fServer->SendString(client->peerKey(), "<M>");
    fServer->SendFile(client->peerKey(), file);
    fServer->SendStream(client->peerKey(), "T", "1", "xy");
    fServer->SendString(client->peerKey(), "<END>");
    EXPECT_EQ(client->readUntil("<END>^^\r\n"),
              RawRead::complete("<M>^^\r\n<FILE>f.txt,2^^\r\nab<STREAM>T,1,2^^xy<END>^^\r\n"));
}

TEST_F(ServerTest, SendFileOfMissingFileTracesOncePerAddressedClient)
{
    auto a = Connect();
    auto b = Connect();
    // Two keys separated by a blank address two clients, and the missing file is traced at level
    // -1 for each of them.
    EXPECT_FALSE(fServer->SendFile(a->peerKey() + " " + b->peerKey(), fFolder.path() + "/none"));
    const auto traces = fEvents.traces();
    EXPECT_EQ(
        std::count_if(traces.begin(), traces.end(),
                      [](const auto& t) { return t.level == -1 && t.text.startsWith("Error in SendFile "); }),
        2);
}

TEST_F(ServerTest, BroadcastStepTracesFollowTheWalk)
{
    auto a = Connect();
    auto b = Connect();
    fServer->BroadcastData("<OPEN>", QString(), true);
    QStringList texts;
    for (const auto& trace : fEvents.traces())
        texts.append(trace.text);
    EXPECT_EQ(texts, (QStringList{"** Start lock **", "  -> Locked. Content=[<OPEN>]", "    I=1", "    I=0",
                                  "  <- Unlock", "      Write to " + b->peerKey(), "      Write done",
                                  "      Write to " + a->peerKey(), "      Write done", "  <OK>"}));
}

TEST_F(ServerTest, DestroyingServerClosesClients)
{
    auto client = Connect();
    // Destroying the server closes its client and reports one disconnect for it.
    fServer.reset();
    EXPECT_TRUE(client->waitForClose());
    EXPECT_EQ(fEvents.disconnects(), QStringList{client->peerKey()});
}

// ------------------------------------------------------------------------------------------------
// Connection management

TEST_F(ServerTest, ConnectionListPutsLatestFirst)
{
    EXPECT_EQ(fServer->NumClients(), 0);
    EXPECT_TRUE(fServer->GetConnectionList().isEmpty());
    auto a = Connect();
    auto b = Connect();
    EXPECT_EQ(fServer->NumClients(), 2);
    // The list puts the latest connection first: b before a.
    EXPECT_EQ(fServer->GetConnectionList(), (QStringList{b->peerKey(), a->peerKey()}));
}

TEST_F(ServerTest, DisconnectClosesOnlyTheConnectionWithThatKey)
{
    auto a = Connect();
    auto b = Connect();
    // A's key with "0" appended is not a's key, so this call closes nothing; only the exact key
    // below closes a.
    fServer->Disconnect(a->peerKey() + "0");
    fServer->Disconnect(a->peerKey());
    EXPECT_TRUE(a->waitForClose());
    EXPECT_TRUE(fEvents.hasTraceStartingWith("TRichTCPServer.Disconnect(" + a->peerKey() + ")"));
    // Exactly one disconnect is reported, and b still works afterwards.
    ASSERT_TRUE(fEvents.waitFor([&] { return fEvents.disconnectsLocked().size() == 1; }));
    EXPECT_EQ(fServer->GetConnectionList(), QStringList{b->peerKey()});
    b->send("<STILL>^^");
    EXPECT_TRUE(fEvents.waitForMessage("<STILL>"));
}

TEST_F(ServerTest, DisconnectAllClosesEveryConnection)
{
    auto a = Connect();
    auto b = Connect();
    fServer->DisconnectAll();
    EXPECT_TRUE(a->waitForClose());
    EXPECT_TRUE(b->waitForClose());
    EXPECT_TRUE(fEvents.waitFor([&] { return fEvents.disconnectsLocked().size() == 2; }));
}

TEST_F(ServerTest, WasClosedGracefullyLooksAtTheExactKey)
{
    auto a = Connect();
    // False both for a connection still open and for a key that never connected.
    EXPECT_FALSE(fServer->WasClosedGracefully(a->peerKey()));
    EXPECT_FALSE(fServer->WasClosedGracefully("127.0.0.1:1"));
}

} // namespace
