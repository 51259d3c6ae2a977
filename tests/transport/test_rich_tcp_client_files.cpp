#include "test_rich_tcp_client_support.h"
#include "transport/rich_tcp_client.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace test_support;

namespace {

class Transfers : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(folder.isValid()); }

    void connectClient(const QString& receiveFolder)
    {
        cache = receiveFolder;
        client = std::make_unique<TRichTCPClient>(cache);
        log.attach(*client);
        ASSERT_TRUE(client->Connect("127.0.0.1", "", peer.port()));
        peer.accept();
    }
    void connectClient() { connectClient(folder.filePath("cache")); }

    // Writes a closing "<END>" message and returns every event recorded before it arrived.
    QStringList eventsUpToEnd()
    {
        peer.write("<END>^^");
        EXPECT_TRUE(log.waitFor("arrive:<END>")) << log.dump();
        QStringList events = log.events();
        events.removeAll("connect");
        return events.mid(0, events.indexOf("arrive:<END>"));
    }

    QString cachePath(const QString& name) const { return cache + "/" + name; }

    static QByteArray contentOf(const QString& path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
    }

    // Every name in the receive folder, hidden ones included.
    QStringList cacheEntries() const
    {
        return QDir(cache).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                     QDir::Name);
    }

    QTemporaryDir folder;
    QString cache;
    LoopbackPeer peer;
    EventLog log;
    std::unique_ptr<TRichTCPClient> client;
};

struct FileCase
{
    const char* name;
    std::vector<QByteArray> writes;
    QString storedAs;
    QByteArray content;
};

void PrintTo(const FileCase& testCase, std::ostream* out)
{
    *out << testCase.name;
}

class FileTransfer : public Transfers, public ::testing::WithParamInterface<FileCase>
{
};

TEST_P(FileTransfer, StoresTheBytesAndGoesOnWithTheNextMessage)
{
    connectClient();
    for (const QByteArray& bytes : GetParam().writes)
        peer.write(bytes);

    const QString path = cachePath(GetParam().storedAs);
    EXPECT_EQ(eventsUpToEnd(), (QStringList{"file:" + path, "arrive:<NEXT>"}));
    EXPECT_EQ(contentOf(path), GetParam().content);
    EXPECT_EQ(cacheEntries(), QStringList{GetParam().storedAs});
}

INSTANTIATE_TEST_SUITE_P(
    Files, FileTransfer,
    ::testing::Values(
        FileCase{"HeaderBodyAndNextInOneWrite", {"<FILE>rec.wav,5^^hello<NEXT>^^"}, "rec.wav", "hello"},
        FileCase{"BodyHoldsTheEndMarker", {"<FILE>a.bin,8^^ab^^\r\ncd<NEXT>^^"}, "a.bin", "ab^^\r\ncd"},
        FileCase{"BodyInPieces", {"<FILE>a.bin,", "6^", "^abc", "def<NE", "XT>^^"}, "a.bin", "abcdef"},
        FileCase{"CountZero", {"<FILE>rec.wav,0^^<NEXT>^^"}, "rec.wav", ""},
        FileCase{"ParentFolderSteps", {"<FILE>..\\..\\evil.txt,3^^abc<NEXT>^^"}, "evil.txt", "abc"},
        FileCase{"SlashAndDrive", {"<FILE>C:/x/../y.wav,1^^z<NEXT>^^"}, "y.wav", "z"},
        FileCase{
            "QuotedNameWithComma", {"<FILE>\"a,\"\"b\"\".txt\",2,extra^^xy<NEXT>^^"}, "a,\"b\".txt", "xy"},
        FileCase{"DotDotName", {"<FILE>../..,2^^xy<NEXT>^^"}, "file_1", "xy"},
        FileCase{"EmptyName", {"<FILE>,2^^xy<NEXT>^^"}, "file_1", "xy"},
        FileCase{"Utf8Name", {"<FILE>Grüße.wav,1^^x<NEXT>^^"}, "Grüße.wav", "x"},
        FileCase{"LargeBody",
                 {"<FILE>big.bin,3000000^^" + QByteArray(3000000, 'b') + "<NEXT>^^"},
                 "big.bin",
                 QByteArray(3000000, 'b')}),
    [](const auto& test) { return std::string(test.param.name); });

TEST_F(Transfers, ReplacesAnExistingFile)
{
    connectClient();
    QFile old(cachePath("rec.wav"));
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write("old and longer");
    old.close();

    peer.write("<FILE>rec.wav,3^^new");

    EXPECT_EQ(eventsUpToEnd(), QStringList{"file:" + cachePath("rec.wav")});
    EXPECT_EQ(contentOf(cachePath("rec.wav")), "new");
}

TEST_F(Transfers, NameThatCannotBeFreedGetsTheNextNumberedName)
{
    connectClient();
    ASSERT_TRUE(QDir(cache).mkpath("rec.wav/inside")); // a folder that holds something cannot be deleted
    QFile taken(cachePath("file_1.wav"));
    ASSERT_TRUE(taken.open(QIODevice::WriteOnly));
    taken.close();

    peer.write("<FILE>rec.wav,2^^xy");

    EXPECT_EQ(eventsUpToEnd(), QStringList{"file:" + cachePath("file_2.wav")});
    EXPECT_EQ(contentOf(cachePath("file_2.wav")), "xy");
}

TEST_F(Transfers, NeverWritesThroughALinkInTheReceiveFolder)
{
    connectClient();
    const QString outside = folder.filePath("outside.txt");
    QFile target(outside);
    ASSERT_TRUE(target.open(QIODevice::WriteOnly));
    target.write("keep");
    target.close();
    ASSERT_TRUE(QFile::link(outside, cachePath("rec.wav")));

    peer.write("<FILE>rec.wav,3^^new");

    EXPECT_EQ(eventsUpToEnd(), QStringList{"file:" + cachePath("rec.wav")});
    EXPECT_EQ(contentOf(outside), "keep");
    EXPECT_FALSE(QFileInfo(cachePath("rec.wav")).isSymLink());
    EXPECT_EQ(contentOf(cachePath("rec.wav")), "new");
}

TEST_F(Transfers, FileThatCannotBeCreatedIsReadPastAndReported)
{
    QFile blocker(folder.filePath("blocker"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    connectClient(folder.filePath("blocker/cache")); // the receive folder cannot exist

    peer.write("<FILE>rec.wav,6^^<BODY>");

    EXPECT_EQ(eventsUpToEnd(), QStringList{"error:Error reading from stream: Not a directory"});
}

struct CutCase
{
    const char* name;
    QByteArray writes;
};

void PrintTo(const CutCase& testCase, std::ostream* out)
{
    *out << testCase.name;
}

class CutShort : public Transfers, public ::testing::WithParamInterface<CutCase>
{
};

TEST_P(CutShort, ReportsTheFailureAndLeavesNoFile)
{
    connectClient();
    peer.write(GetParam().writes);
    peer.close();

    // The failed transfer is reported, then the close that caused it.
    ASSERT_TRUE(log.waitFor("disconnect")) << log.dump();
    EXPECT_EQ(log.events(),
              (QStringList{"connect", "error:Error reading from stream: Connection Closed Gracefully.",
                           "error:Read-error:Connection Closed Gracefully.", "disconnect"}));
    EXPECT_TRUE(cacheEntries().isEmpty());
    EXPECT_FALSE(client->Connected());
}

INSTANTIATE_TEST_SUITE_P(Transfers, CutShort,
                         ::testing::Values(CutCase{"File", "<FILE>rec.wav,100^^0123456789"},
                                           CutCase{"Stream", "<STREAM>tag,7,100^^0123456789"}),
                         [](const auto& test) { return std::string(test.param.name); });

struct HeaderCase
{
    const char* name;
    QByteArray header;
    QString error;
};

void PrintTo(const HeaderCase& testCase, std::ostream* out)
{
    *out << testCase.name;
}

class UnreadableCount : public Transfers, public ::testing::WithParamInterface<HeaderCase>
{
};

TEST_P(UnreadableCount, DropsTheConnectionInsteadOfReadingBytesAsMessages)
{
    connectClient();
    peer.write(GetParam().header + "<BOGUS>^^<MORE>^^");

    ASSERT_TRUE(log.waitFor("disconnect")) << log.dump();
    EXPECT_EQ(log.events(),
              (QStringList{"connect", "error:Execute-error:" + GetParam().error, "disconnect"}));
    EXPECT_TRUE(cacheEntries().isEmpty());
    EXPECT_FALSE(client->Connected());
    EXPECT_EQ(peer.next(), LoopbackPeer::Next::EndOfStream) << "the connection stays open";
}

INSTANTIATE_TEST_SUITE_P(
    Headers, UnreadableCount,
    ::testing::Values(HeaderCase{"NotANumber", "<FILE>rec.wav,abc^^", "'abc' is not a valid byte count"},
                      HeaderCase{"Negative", "<FILE>rec.wav,-5^^", "'-5' is not a valid byte count"},
                      HeaderCase{"Missing", "<FILE>rec.wav^^", "'' is not a valid byte count"},
                      HeaderCase{"TooLarge", "<FILE>rec.wav,2147483648^^",
                                 "'2147483648' is not a valid byte count"},
                      HeaderCase{"StreamTooFewFields", "<STREAM>tag,5^^", "'' is not a valid byte count"}),
    [](const auto& test) { return std::string(test.param.name); });

QStringList qtWarnings;

// Makes the working folder a fresh one for the life of the object.
class WorkingFolder
{
public:
    explicit WorkingFolder(const QString& path) : m_previous(QDir::currentPath())
    {
        EXPECT_TRUE(QDir().mkpath(path) && QDir::setCurrent(path));
    }
    ~WorkingFolder() { QDir::setCurrent(m_previous); }
    WorkingFolder(const WorkingFolder&) = delete;
    WorkingFolder& operator=(const WorkingFolder&) = delete;

private:
    QString m_previous;
};

// The update tool's client has no receive folder. What a peer pushes to it must not land in the working
// folder, where it would replace the files there.
TEST_F(Transfers, WithoutReceiveFolderBodiesAreReadPastAndNothingIsWritten)
{
    const QString work = folder.filePath("work");
    const WorkingFolder workingFolder(work);
    QFile own(work + "/.bashrc");
    ASSERT_TRUE(own.open(QIODevice::WriteOnly));
    own.write("mine");
    own.close();
    const QtMessageHandler previousHandler = qInstallMessageHandler(
        [](QtMsgType, const QMessageLogContext&, const QString& text) { qtWarnings.append(text); });
    connectClient(QString());
    qInstallMessageHandler(previousHandler);

    peer.write("<FILE>Patchwell.new,5^^hello<FILE>.bashrc,4^^evil<FILE>../up.txt,2^^up"
               "<STREAM>tag,1,3^^abc");

    EXPECT_EQ(eventsUpToEnd(), QStringList{}) << "the bodies were taken for messages";
    EXPECT_EQ(QDir(work).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
              QStringList{".bashrc"});
    EXPECT_EQ(contentOf(work + "/.bashrc"), "mine");
    EXPECT_FALSE(QFileInfo::exists(folder.filePath("up.txt")));
    EXPECT_EQ(qtWarnings, QStringList{});
}

TEST_F(Transfers, StreamGoesToItsHandlerWhichMayKeepIt)
{
    connectClient();
    std::unique_ptr<QByteArray> kept;
    client->OnStreamRecieved = [&](TRichTCPClient* sender, const QString& name, const QString& id,
                                   std::unique_ptr<QByteArray>& stream) {
        EXPECT_EQ(sender, client.get());
        log.add(QStringLiteral("stream:%1,%2").arg(name, id));
        kept = std::move(stream);
    };

    peer.write("<STREAM>trace,\"7,1\",9^^ab^^\r\ncde<NEXT>^^");

    EXPECT_EQ(eventsUpToEnd(), (QStringList{"stream:trace,7,1", "arrive:<NEXT>"}));
    ASSERT_TRUE(kept);
    EXPECT_EQ(*kept, "ab^^\r\ncde");
    EXPECT_TRUE(cacheEntries().isEmpty());
}

} // namespace
