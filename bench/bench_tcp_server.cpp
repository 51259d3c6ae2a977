// Messages per second from 50 loopback clients into the message queue: through TRichTCPServer, and
// through a bare POSIX reader (a thread per connection, recv and a search for the end marker) over
// the same kind of connections, in the same run. The goal is the server within 2x of the bare reader.
#include "platform/tcp_listener.h"
#include "transport/message_thread.h"
#include "updater_service/rich_tcp_server.h"

#include <QCoreApplication>
#include <QObject>
#include <arpa/inet.h>
#include <atomic>
#include <benchmark/benchmark.h>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kClients = 50;
constexpr int kMessagesPerClient = 200;
const QByteArray kMessage = "<REPLACE>/opt/Veltrane Orvanta/Shared/ovtUpdate|/tmp/ovtUpdate.download^^\r\n";

// Counts queued messages and lets the benchmark wait for a number of them.
class QueueCounter
{
public:
    explicit QueueCounter(QObject* aMainThreadObject)
        : fQueue(
              aMainThreadObject, [](const QString&) {}, MessageThreadOptions{std::chrono::hours(1), {}})
    {}
    void Add(const QString& aMessage)
    {
        fQueue.AddMessage(aMessage);
        std::lock_guard lock(fLock);
        ++fCount;
        if (fCount >= fTarget)
            fReached.notify_all();
    }
    // Waits for the count, then empties the queue as its thread would, so that no run pays for a
    // queue grown by the runs before it.
    void WaitFor(long aCount)
    {
        {
            std::unique_lock lock(fLock);
            fTarget = aCount;
            fReached.wait(lock, [&] { return fCount >= fTarget; });
        }
        fQueue.ClearMessages();
    }

private:
    TMessageThread fQueue;
    std::mutex fLock;
    std::condition_variable fReached;
    long fCount = 0;
    long fTarget = 0;
};

std::vector<int> ConnectClients(quint16 aPort)
{
    std::vector<int> sockets;
    for (int i = 0; i < kClients; ++i) {
        const int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(aPort);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
            std::abort();
        sockets.push_back(client);
    }
    return sockets;
}

// Every client sends its batch of messages; the wait for the queue is part of the time measured.
void SendBatches(benchmark::State& aState, const std::vector<int>& aSockets, QueueCounter& aQueue)
{
    QByteArray batch;
    for (int m = 0; m < kMessagesPerClient; ++m)
        batch += kMessage;
    long expected = 0;
    for (auto _ : aState) {
        for (const int client : aSockets) {
            for (qsizetype sent = 0; sent < batch.size();)
                sent += std::max<ssize_t>(
                    0, ::send(client, batch.constData() + sent, size_t(batch.size() - sent), 0));
        }
        expected += long(aSockets.size()) * kMessagesPerClient;
        aQueue.WaitFor(expected);
    }
    aState.SetItemsProcessed(expected);
}

void BM_RichTCPServerIntoQueue(benchmark::State& aState)
{
    QObject mainThreadObject;
    QueueCounter queue(&mainThreadObject);
    TRichTCPServer server{QString()};
    server.SetOnProcess([&](TServerContext& aContext, const QString& aMessage, TRichTCPServer&) {
        queue.Add(aMessage + '|' + aContext.PeerKey());
    });
    server.Listen(0);
    const std::vector<int> sockets = ConnectClients(server.BoundPort());
    SendBatches(aState, sockets, queue);
    for (const int client : sockets)
        ::close(client);
}
BENCHMARK(BM_RichTCPServerIntoQueue)->Unit(benchmark::kMillisecond)->UseRealTime();

// The bare reader: accept, a thread per connection, recv, cut at the marker, trim, queue.
void BareReader(int aSocket, QueueCounter& aQueue)
{
    QByteArray input;
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::recv(aSocket, buffer, sizeof buffer, 0);
        if (got <= 0)
            break;
        input.append(buffer, got);
        qsizetype start = 0;
        for (qsizetype at = input.indexOf("^^", start); at >= 0; at = input.indexOf("^^", start)) {
            aQueue.Add(QString::fromUtf8(input.mid(start, at - start)).trimmed() +
                       QStringLiteral("|127.0.0.1:1"));
            start = at + 2;
        }
        input.remove(0, start);
    }
    ::close(aSocket);
}

void BM_BarePosixReaderIntoQueue(benchmark::State& aState)
{
    QObject mainThreadObject;
    QueueCounter queue(&mainThreadObject);
    TcpListener listener(AF_INET, 0);
    std::vector<std::thread> readers;
    std::thread acceptor([&] {
        for (int i = 0; i < kClients; ++i) {
            const std::optional<TcpPeer> peer = listener.accept();
            readers.emplace_back(BareReader, peer->socket, std::ref(queue));
        }
    });
    const std::vector<int> sockets = ConnectClients(listener.port());
    acceptor.join();
    SendBatches(aState, sockets, queue);
    for (const int client : sockets)
        ::close(client);
    for (auto& reader : readers)
        reader.join();
}
BENCHMARK(BM_BarePosixReaderIntoQueue)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
