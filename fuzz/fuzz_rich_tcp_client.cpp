// The recording administrator's reader of the queue server's bytes: messages, keep-alives, file and
// stream transfers. The input is what the server sends before it closes the connection; it reaches the
// real reader thread through a loopback connection.
#include "fuzz/fuzz_support.h"
#include "transport/rich_tcp_client.h"

#include <QDir>
#include <QFileInfo>
#include <chrono>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

// The reader handles one message per cycle of a few milliseconds; inputs with many messages would
// slow every run down without reaching other code.
constexpr qsizetype MaxMessages = 32;

QString clientFolder()
{
    static const QString folder = fuzz::privateFolder() + QStringLiteral("/client");
    return folder;
}

QString receiveFolder()
{
    return clientFolder() + QStringLiteral("/received");
}

fuzz::LoopbackListener& listener()
{
    static fuzz::LoopbackListener server;
    return server;
}

bool isTrimmed(const QString& text)
{
    return !text.isEmpty() && text.front().unicode() > 32 && text.back().unicode() > 32;
}

void checkMessage(const QString& message)
{
    fuzz::require(isTrimmed(message), "a delivered message is trimmed and not empty");
    fuzz::require(message != u"<NULL>", "the keep-alive is dropped");
    fuzz::require(!message.startsWith(u"<FILE>") && !message.startsWith(u"<STREAM>"),
                  "a transfer header is no message");
    fuzz::require(!message.contains(u"^^"), "a message ends at the first end marker");
}

void checkReceivedFile(const QString& path)
{
    const QFileInfo file(path);
    fuzz::require(file.absolutePath() == QDir(receiveFolder()).absolutePath(),
                  "a received file lies directly in the receive folder");
    fuzz::require(file.isFile() && !file.isSymLink(), "a reported file exists under the reported path");
}

// Waits until the reader has taken every byte, then until its last cycle has ended.
void waitUntilRead(TRichTCPClient& client, const std::atomic<bool>& disconnected)
{
    while (!disconnected) {
        if (!client.Connected()) {
            client.Disconnect();
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray input = fuzz::bytesOf(data, size);
    if (input.count("^^") > MaxMessages)
        return -1;

    std::atomic<bool> disconnected{false};
    {
        TRichTCPClient client(receiveFolder());
        client.OnArrive = checkMessage;
        client.OnFileRecieved = [](const QString& path, TRichTCPClient*) { checkReceivedFile(path); };
        client.OnStreamRecieved = [](TRichTCPClient*, const QString&, const QString&,
                                     std::unique_ptr<QByteArray>& stream) {
            fuzz::require(stream != nullptr, "a received stream is handed over");
        };
        client.OnDisconnect = [&disconnected](TRichTCPClient*) { disconnected = true; };
        fuzz::require(client.Connect(QStringLiteral("127.0.0.1"), QString(), listener().port()),
                      "the client connects to the loopback listener");

        const int server = listener().accept();
        fuzz::writeAll(server, input);
        ::shutdown(server, SHUT_WR);
        waitUntilRead(client, disconnected);
        ::close(server);
    }

    const QStringList left =
        QDir(clientFolder()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    fuzz::require(left == QStringList{QStringLiteral("received")},
                  "nothing is written beside the receive folder");
    fuzz::emptyFolder(receiveFolder());
    return 0;
}
