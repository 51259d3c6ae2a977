// The server against the transport client: both directions of the framing, messages and transfers.
#include "server_events.h"
#include "transport/rich_tcp_client.h"
#include "updater_service/rich_tcp_server.h"

#include <QBuffer>
#include <QFile>
#include <QTemporaryDir>
#include <condition_variable>
#include <gtest/gtest.h>
#include <mutex>

using namespace std::chrono_literals;

namespace {

QByteArray ReadFile(const QString& aPath)
{
    QFile file(aPath);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// What the client hands to its owner.
class ClientEvents
{
public:
    void attach(TRichTCPClient& aClient)
    {
        aClient.OnArrive = [this](const QString& aMessage) { record([&] { fArrived.append(aMessage); }); };
        aClient.OnFileRecieved = [this](const QString& aFileName, TRichTCPClient*) {
            record([&] { fFiles.append(aFileName); });
        };
        aClient.OnStreamRecieved = [this](TRichTCPClient*, const QString& aTagName, const QString& aTagID,
                                          std::unique_ptr<QByteArray>& aStream) {
            record([&] { fStreams.append(aTagName + "," + aTagID + "," + QString::fromUtf8(*aStream)); });
        };
    }
    bool waitFor(const std::function<bool()>& aCondition)
    {
        std::unique_lock lock(fLock);
        return fChanged.wait_for(lock, 20s, aCondition);
    }
    QStringList arrived()
    {
        std::lock_guard lock(fLock);
        return fArrived;
    }
    QStringList files()
    {
        std::lock_guard lock(fLock);
        return fFiles;
    }
    QStringList streams()
    {
        std::lock_guard lock(fLock);
        return fStreams;
    }
    const QStringList& arrivedLocked() const { return fArrived; }
    const QStringList& filesLocked() const { return fFiles; }
    const QStringList& streamsLocked() const { return fStreams; }

private:
    void record(const std::function<void()>& aChange)
    {
        std::lock_guard lock(fLock);
        aChange();
        fChanged.notify_all();
    }

    std::mutex fLock;
    std::condition_variable fChanged;
    QStringList fArrived;
    QStringList fFiles;
    QStringList fStreams;
};

class ServerWithClientTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(fServerFolder.isValid());
        ASSERT_TRUE(fClientFolder.isValid());
        fServer = std::make_unique<TRichTCPServer>(fServerFolder.path());
        fServerEvents.attach(*fServer);
        fServer->Listen(0);
        fClient = std::make_unique<TRichTCPClient>(fClientFolder.path());
        fClientEvents.attach(*fClient);
        ASSERT_TRUE(fClient->Connect("127.0.0.1", "", fServer->BoundPort()));
        ASSERT_TRUE(fServerEvents.waitFor([&] { return fServerEvents.connectsLocked().size() == 1; }));
        fKey = fServerEvents.connects().first();
    }

    void TearDown() override
    {
        fClient.reset();
        fServer.reset();
    }

    QTemporaryDir fServerFolder;
    QTemporaryDir fClientFolder;
    ServerEvents fServerEvents;
    ClientEvents fClientEvents;
    std::unique_ptr<TRichTCPServer> fServer;
    std::unique_ptr<TRichTCPClient> fClient;
    QString fKey;
};

TEST_F(ServerWithClientTest, RequestAndAnswer)
{
    ASSERT_TRUE(fClient->SendString("<REPLACE>/opt/a|/tmp/b"));
    ASSERT_TRUE(fServerEvents.waitForMessage("<REPLACE>/opt/a|/tmp/b"));
    EXPECT_EQ(fServerEvents.messages().front().peerKey, fKey);

    fServer->BroadcastData("<NULL>"); // the client's keep-alive, which it drops
    EXPECT_TRUE(fServer->SendString(fKey, "<DONE>"));
    ASSERT_TRUE(fClientEvents.waitFor([&] { return !fClientEvents.arrivedLocked().isEmpty(); }));
    EXPECT_EQ(fClientEvents.arrived(), QStringList{"<DONE>"});
}

TEST_F(ServerWithClientTest, FileAndStreamFromClient)
{
    const QString file = fClientFolder.path() + "/upload.bin";
    QFile out(file);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(QByteArray("line one\r\n^^binary\0tail", 23));
    out.close();
    ASSERT_TRUE(fClient->SendFile(file));
    ASSERT_TRUE(fServerEvents.waitFor([&] { return !fServerEvents.filesLocked().isEmpty(); }));
    EXPECT_EQ(fServerEvents.files(), QStringList{fServerFolder.path() + "/upload.bin"});
    EXPECT_EQ(ReadFile(fServerFolder.path() + "/upload.bin"), ReadFile(file));

    QByteArray content("stream^^bytes");
    QBuffer stream(&content);
    stream.open(QIODevice::ReadOnly);
    ASSERT_TRUE(fClient->SendStream("WAV", "17", stream));
    ASSERT_TRUE(fServerEvents.waitFor([&] { return !fServerEvents.streamsLocked().empty(); }));
    EXPECT_EQ(fServerEvents.streams().front().tagName, "WAV");
    EXPECT_EQ(fServerEvents.streams().front().tagID, "17");
    EXPECT_EQ(fServerEvents.streams().front().bytes, content);

    ASSERT_TRUE(fClient->SendString("<AFTER>"));
    EXPECT_TRUE(fServerEvents.waitForMessage("<AFTER>"));
    EXPECT_EQ(fServerEvents.texts(), QStringList{"<AFTER>"});
}

TEST_F(ServerWithClientTest, FileAndStreamToClient)
{
    const QString file = fServerFolder.path() + "/download.wav";
    QFile out(file);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(QByteArray("RIFF^^\0data", 11));
    out.close();
    ASSERT_TRUE(fServer->SendFile(fKey, file));
    ASSERT_TRUE(fClientEvents.waitFor([&] { return !fClientEvents.filesLocked().isEmpty(); }));
    EXPECT_EQ(ReadFile(fClientEvents.files().front()), ReadFile(file));

    ASSERT_TRUE(fServer->SendStream(fKey, "T", "9", "abc"));
    ASSERT_TRUE(fClientEvents.waitFor([&] { return !fClientEvents.streamsLocked().isEmpty(); }));
    EXPECT_EQ(fClientEvents.streams(), QStringList{"T,9,abc"});

    fServer->SendString(fKey, "<END>");
    ASSERT_TRUE(fClientEvents.waitFor([&] { return !fClientEvents.arrivedLocked().isEmpty(); }));
    EXPECT_EQ(fClientEvents.arrived(), QStringList{"<END>"});
}

} // namespace
