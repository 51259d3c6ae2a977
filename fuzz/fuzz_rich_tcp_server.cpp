// The updater service's reader of its clients' bytes: messages, file and stream transfers, and the
// replace request that a message may carry. The input is what one client sends before it closes its
// end; it reaches the real connection thread of the server through a loopback connection.
#include "fuzz/fuzz_support.h"
#include "updater_service/file_replacement.h"
#include "updater_service/rich_tcp_server.h"

#include <QDir>
#include <QFileInfo>
#include <sys/socket.h>
#include <unistd.h>

namespace {

const QString ReplaceTag = QStringLiteral("<REPLACE>");

QString serverFolder()
{
    static const QString folder = fuzz::privateFolder() + QStringLiteral("/server");
    return folder;
}

QString receiveFolder()
{
    return serverFolder() + QStringLiteral("/received");
}

bool isTrimmed(const QString& text)
{
    return !text.isEmpty() && text.front().unicode() > 32 && text.back().unicode() > 32;
}

void checkReceivedFile(const QString& path)
{
    const QFileInfo file(path);
    fuzz::require(file.absolutePath() == QDir(receiveFolder()).absolutePath(),
                  "a received file lies directly in the receive folder");
    fuzz::require(file.isFile() && !file.isSymLink(), "a reported file exists under the reported path");
}

// The server as the service sets it up, with the service's replacement of program files behind it,
// without its pauses. The service takes no files (no receive folder); a server with one stores them.
struct Service
{
    explicit Service(const QString& fileRecieveDir)
        : server(fileRecieveDir),
          replacement(
              server, [](int, const QString&) {}, fuzz::privateFolder() + QStringLiteral("/missing/"),
              fuzz::privateFolder() + QStringLiteral("/missing/state"),
              TReplaceOptions{1,
                              std::chrono::milliseconds(0),
                              std::chrono::milliseconds(0),
                              std::chrono::milliseconds(0),
                              {}})
    {
        fuzz::isolateProductFolders();
        QDir().mkpath(receiveFolder());
        server.SetOnTrace([](TRichTCPServer&, int, const QString&) {});
        server.SetOnProcess([this](TServerContext& context, const QString& message, TRichTCPServer&) {
            fuzz::require(isTrimmed(message), "a delivered message is trimmed and not empty");
            fuzz::require(message != u"<FILE>" && message != u"<STREAM>", "a transfer tag is no message");
            // What the service's queue hands its main thread: the message and the sender's peer key.
            const QString queued = message + u'|' + context.PeerKey();
            if (queued.startsWith(ReplaceTag) && replacement.BeginRequest())
                replacement.DoReplace(queued.mid(ReplaceTag.size()));
        });
        server.SetOnFileRecieved([](const QString& path, TRichTCPServer&) { checkReceivedFile(path); });
        server.SetOnStreamRecieved(
            [](TRichTCPServer&, const QString&, const QString&, std::unique_ptr<QByteArray>& stream) {
                fuzz::require(stream != nullptr, "a received stream is handed over");
            });
        server.Listen(0);
    }

    TRichTCPServer server;
    TFileReplacement replacement;
};

// Sends input as one client, closes the client's end and waits until the server has read everything
// and ended the connection.
void send(const Service& service, const QByteArray& input)
{
    const int client = fuzz::connectToLoopback(service.server.BoundPort());
    fuzz::writeAll(client, input);
    ::shutdown(client, SHUT_WR);
    fuzz::drainUntilClosed(client);
    ::close(client);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray input = fuzz::bytesOf(data, size);
    static const Service storing(receiveFolder());
    send(storing, input);
    // Without a receive folder only file transfers are read otherwise.
    static const Service service{QString()};
    if (input.contains("<FILE>"))
        send(service, input);

    const QStringList left =
        QDir(serverFolder()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    fuzz::require(left == QStringList{QStringLiteral("received")},
                  "nothing is written beside the receive folder");
    fuzz::require(!QFileInfo::exists(fuzz::privateFolder() + QStringLiteral("/missing")),
                  "a replace request outside the product folders touches no file");
    fuzz::emptyFolder(receiveFolder());
    return 0;
}
