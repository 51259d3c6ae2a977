// The transport client's reader of a server's bytes (the recording administrator's of the queue
// server's, the update tool's of the updater service's): messages, keep-alives, file and stream transfers.
// The input is what the server sends before it closes the connection; it reaches the real reader thread
// through a loopback connection.
#include "fuzz/fuzz_support.h"
#include "transport/rich_tcp_client.h"

#include <QDir>
#include <QFileInfo>
#include <algorithm>
#include <chrono>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

// The reader handles one message per cycle of a few milliseconds; inputs with many messages would
// slow every run down without reaching other code.
constexpr qsizetype MaxMessages = 32;
// Small, so that inputs reach the dropping of a longer message or stream.
constexpr qint64 MessageLimit = 4096;

QString clientFolder()
{
    static const QString folder = fuzz::privateFolder() + QStringLiteral("/client");
    return folder;
}

QString receiveFolder()
{
    return clientFolder() + QStringLiteral("/received");
}

bool isTrimmed(const QString& text)
{
    return !text.isEmpty() && text.front().unicode() > 32 && text.back().unicode() > 32;
}

void checkMessage(const QString& message)
{
    fuzz::require(message.size() <= MessageLimit, "no message passes the limit");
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

// One client for the whole run, connected anew for every input as the administrator reconnects: a
// reader thread per input would cost more than the input itself.
struct Reader
{
    explicit Reader(TRichTCPClient::Variant variant) : client(receiveFolder(), variant)
    {
        client.setMaxMessageBytes(MessageLimit);
        client.OnArrive = checkMessage;
        client.OnFileRecieved = [](const QString& path, TRichTCPClient*) { checkReceivedFile(path); };
        client.OnStreamRecieved = [](TRichTCPClient*, const QString&, const QString&,
                                     std::unique_ptr<QByteArray>& stream) {
            fuzz::require(stream != nullptr, "a received stream is handed over");
            fuzz::require(stream->size() <= MessageLimit, "no stream passes the limit");
        };
        client.OnDisconnect = [this](TRichTCPClient*) { disconnected = true; };
    }

    // Sends input from the server's end, closes that end and waits until the reader has taken every
    // byte and ended its last cycle.
    void read(const QByteArray& input)
    {
        disconnected = false;
        fuzz::require(client.Connect(QStringLiteral("127.0.0.1"), QString(), listener.port()),
                      "the client connects to the loopback listener");
        const int server = listener.accept();
        fuzz::writeAll(server, input);
        ::shutdown(server, SHUT_WR);
        while (!disconnected && client.Connected())
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        client.Disconnect();
        ::close(server);
    }

    fuzz::LoopbackListener listener;
    std::atomic<bool> disconnected{false};
    TRichTCPClient client;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray input = fuzz::bytesOf(data, size);
    if (input.count("^^") > MaxMessages)
        return -1;

    static Reader administrator(TRichTCPClient::Variant::Administrator);
    administrator.read(input);
    // The update tool reads 7-bit text until it has sent its first message; only other bytes differ.
    static Reader updateTool(TRichTCPClient::Variant::UpdateTool);
    if (std::any_of(input.begin(), input.end(), [](char byte) { return byte & 0x80; }))
        updateTool.read(input);

    const QStringList left =
        QDir(clientFolder()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    fuzz::require(left == QStringList{QStringLiteral("received")},
                  "nothing is written beside the receive folder");
    fuzz::emptyFolder(receiveFolder());
    return 0;
}
