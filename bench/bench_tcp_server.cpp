// Messages per second from 50 loopback clients into the message queue: through TRichTCPServer, and
// through a bare POSIX reader (a thread per connection, recv and a search for the end marker) over
// the same kind of connections, in the same run. The goal is the server within 2x of the bare reader.
//
// And the real Patchwell under a hostile local user's 64 connections, with as many more silent ones as
// it takes at once: how long a request as ovtUpdate sends it, from another user (root here), waits for
// its "<DONE>", and Patchwell's peak memory. The goals: within 15 s, under 64 MiB.
//
// And the real Patchwell while a hostile local user replays a genuinely signed update, at the version
// installed, from as many connections as one user may hold, each request a whole replacement with its
// pauses: how long another user's request for a genuine update waits for its "<DONE>", its own
// replacement included. The goal: within 15 s.
//
// And the real Patchwell under a trace flood: one local user keeps four requests of control characters,
// each near the longest message taken, in flight on as many connections as one user may hold, for a
// minute, while another user (root here) asks for a signed update every ten seconds. The figures: how
// long that update waits for its "<DONE>", Patchwell's peak memory and the largest trace file it left
// once stopped. The goals: within 15 s, under 64 MiB, at most 20 MiB (the trace files' cap).
#include "hostile_crowd.h"
#include "platform/tcp_listener.h"
#include "platform/update_control_file.h"
#include "raw_client.h"
#include "transport/message_thread.h"
#include "updater_service/rich_tcp_server.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QObject>
#include <QProcess>
#include <QTemporaryDir>
#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <benchmark/benchmark.h>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <netinet/in.h>
#include <sodium.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kClients = 50;
constexpr int kMessagesPerClient = 200;
const QByteArray kMessage = "<REPLACE>/opt/Veltrane Orvanta/Shared/ovtUpdate|/tmp/ovtUpdate.download^^\r\n";

// A queue that never takes a message in the benchmark's time: what is measured is only their arrival.
MessageThreadOptions SlowCycles()
{
    MessageThreadOptions options;
    options.cyclePause = std::chrono::hours(1);
    return options;
}

// Counts queued messages and lets the benchmark wait for a number of them.
class QueueCounter
{
public:
    explicit QueueCounter(QObject* aMainThreadObject)
        : fQueue(
              aMainThreadObject, [](const QString&) {}, SlowCycles())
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

// Writes the file, its folder made first.
void WriteFile(const QString& aPath, const QByteArray& aContent)
{
    QDir().mkpath(QFileInfo(aPath).path());
    QFile file(aPath);
    if (!file.open(QIODevice::WriteOnly) || file.write(aContent) != aContent.size())
        std::abort();
}

// The real Patchwell in the foreground, with its machine settings (the update port and aSettings), trace
// folder and product folders in a folder of its own, listening on a free port.
class PatchwellProgram
{
public:
    explicit PatchwellProgram(const QByteArray& aSettings = {}) : fPort(TcpListener(AF_INET, 0).port())
    {
        for (const char* folder : {"xdg/Veltrane", "etc", "opt", "data/Orvanta/Tracing", "downloads"})
            QDir(fRoot.path()).mkpath(folder);
        WriteFile(fRoot.filePath("xdg/Veltrane/Mirevault.conf"),
                  "[General]\nUpdatePort=" + QByteArray::number(fPort) + "\n" + aSettings);
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("XDG_CONFIG_DIRS", fRoot.filePath("xdg"));
        environment.insert("ORVANTA_COMMON_DATA_DIR", fRoot.filePath("data"));
        environment.insert("ORVANTA_SYSTEM_DIR", fRoot.filePath("etc"));
        environment.insert("ORVANTA_PROGRAM_FILES_DIR", fRoot.filePath("opt"));
        fProcess.setProcessEnvironment(environment);
        fProcess.start(PATCHWELL_PATH, {});
        for (int tries = 0; tries < 200 && !RawClient(fPort).isConnected(); ++tries)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ~PatchwellProgram() { Stop(); }
    PatchwellProgram(const PatchwellProgram&) = delete;
    PatchwellProgram& operator=(const PatchwellProgram&) = delete;

    // Stops it as its service manager does, and waits until it has written its last trace lines.
    void Stop()
    {
        fProcess.terminate();
        fProcess.waitForFinished(180000);
    }
    // The size of its largest trace file, in bytes.
    qint64 LargestTraceFile() const
    {
        qint64 largest = 0;
        for (const QFileInfo& file : QDir(FilePath("data/Orvanta/Tracing")).entryInfoList(QDir::Files))
            largest = std::max(largest, file.size());
        return largest;
    }
    quint16 Port() const { return fPort; }
    qint64 ProcessId() const { return fProcess.processId(); }
    QString FilePath(const QString& aName) const { return fRoot.filePath(aName); }
    QByteArray Path(const QString& aName) const { return QFile::encodeName(FilePath(aName)); }

private:
    QTemporaryDir fRoot;
    quint16 fPort;
    QProcess fProcess;
};

void BM_PatchwellUnderHostileLoad(benchmark::State& aState)
{
    PatchwellProgram patchwell;
    WriteFile(patchwell.FilePath("downloads/evil"), "#!/bin/sh\nid\n");
    const QByteArray request = "<REPLACE>" + patchwell.Path("opt/Callwarden") + "|";
    // Requests of 16 KB for an unsigned file (the slashes lengthen the path, not change it), and the
    // replay of an update whose new file was installed and is gone.
    HostileCrowd crowd(patchwell.Port(),
                       PatchwellAttackOnEveryPlace(
                           request + patchwell.Path("downloads") + QByteArray(16000, '/') + "evil^^\r\n",
                           request + patchwell.Path("downloads/Callwarden.old") + "^^\r\n"),
                       kOtherUser);
    std::this_thread::sleep_for(std::chrono::seconds(2));
    // The request as ovtUpdate sends it. Its new file is missing, so it is answered as soon as its turn
    // comes: the time measured is its wait behind the hostile connections.
    const QByteArray ownRequest = request + patchwell.Path("downloads/Callwarden") + "^^\r\n";
    for (auto _ : aState) {
        RawClient client(patchwell.Port());
        client.send(ownRequest);
        if (client.readUntil("<DONE>^^", std::chrono::seconds(60)).end != RawRead::End::Complete) {
            aState.SkipWithError("no <DONE> within 60 s");
            break;
        }
    }
    aState.counters["peak_rss_MiB"] = double(MemoryKiB(patchwell.ProcessId(), "VmHWM")) / 1024;
    aState.counters["hostile_connections"] = crowd.Connections();
    crowd.Stop();
}
BENCHMARK(BM_PatchwellUnderHostileLoad)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

const QByteArray kProgram = "#!/bin/sh\n";

// The publisher's key pair, made anew for each run.
struct SigningKey
{
    SigningKey()
    {
        if (sodium_init() < 0 || crypto_sign_keypair(publicKey, secretKey) != 0)
            std::abort();
    }
    QByteArray PublicHex() const
    {
        return QByteArray(reinterpret_cast<const char*>(publicKey), sizeof publicKey).toHex();
    }
    QByteArray Secret() const { return {reinterpret_cast<const char*>(secretKey), sizeof secretKey}; }

    unsigned char publicKey[crypto_sign_PUBLICKEYBYTES];
    unsigned char secretKey[crypto_sign_SECRETKEYBYTES];
};

// A downloaded update of the client folder's Callwarden at aPath, with the publisher's signed control
// file beside it.
void WriteSignedUpdate(const QString& aPath, const SigningKey& aKey)
{
    WriteFile(aPath, kProgram);
    const QByteArray control = "[Update]\nSilentRestart=1\n[File1]\nName=Callwarden\nURL=/files/new\n"
                               "Target={OVTCLIENT}Callwarden\nVersion=8.1.3.4\nSize=" +
                               QByteArray::number(kProgram.size()) +
                               "\nSHA256=" + platform::sha256Of(kProgram).toHex() + "\nSelf=1\n";
    WriteFile(QFileInfo(aPath).path() + '/' + platform::UpdateControlFileName,
              platform::signControlText(control, aKey.Secret()));
}

// Root's own signed updates of the client folder's Callwarden, asked one at a time while a crowd goes on;
// what a benchmark times is the wait for each "<DONE>".
class OwnUpdates
{
public:
    OwnUpdates(PatchwellProgram& aPatchwell, const SigningKey& aKey)
        : m_patchwell(aPatchwell), m_key(aKey),
          m_request("<REPLACE>" + aPatchwell.Path("product/Callwarden") + "|")
    {}

    // Asks for the next update and waits for its answer; false, with the benchmark marked failed, when
    // none came.
    bool Ask(benchmark::State& aState)
    {
        aState.PauseTiming();
        const QString download = QString("downloads/%1/Callwarden").arg(++m_asked);
        WriteSignedUpdate(m_patchwell.FilePath(download), m_key);
        aState.ResumeTiming();
        RawClient client(m_patchwell.Port());
        client.send(m_request + m_patchwell.Path(download) + "^^\r\n");
        if (client.readUntil("<DONE>^^", std::chrono::seconds(120)).end != RawRead::End::Complete) {
            aState.SkipWithError("no <DONE> within 120 s");
            return false;
        }
        // The downloaded file goes once it has replaced the program.
        m_installed += QFileInfo::exists(m_patchwell.FilePath(download)) ? 0 : 1;
        return true;
    }
    int Installed() const { return m_installed; }

private:
    PatchwellProgram& m_patchwell;
    const SigningKey& m_key;
    const QByteArray m_request;
    int m_asked = 0;
    int m_installed = 0;
};

// Callwarden in place in the client folder that "Orvanta.ini" names.
void InstallCallwarden(PatchwellProgram& aPatchwell)
{
    WriteFile(aPatchwell.FilePath("etc/Orvanta.ini"),
              "[Folders]\nClient=" + aPatchwell.Path("product") + "\n");
    WriteFile(aPatchwell.FilePath("product/Callwarden"), kProgram);
}

void BM_PatchwellUnderReplayCrowd(benchmark::State& aState)
{
    constexpr int kConnections = 16; // "MaxConnectionsPerUser" by default
    constexpr int kReplaysEach = 4;
    const SigningKey key;
    PatchwellProgram patchwell("UpdatePublicKey=" + key.PublicHex() + "\n");
    InstallCallwarden(patchwell);
    const QByteArray request = "<REPLACE>" + patchwell.Path("product/Callwarden") + "|";
    std::vector<HostileCrowd::Kind> connections;
    for (int c = 0; c < kConnections; ++c) {
        QByteArray requests;
        for (int r = 0; r < kReplaysEach; ++r) {
            const QString copy = QString("saved/%1-%2/Callwarden").arg(c).arg(r);
            WriteSignedUpdate(patchwell.FilePath(copy), key);
            requests += request + patchwell.Path(copy) + "^^\r\n";
        }
        connections.push_back({requests, false, 1});
    }
    HostileCrowd crowd(patchwell.Port(), connections, kOtherUser);
    std::this_thread::sleep_for(std::chrono::seconds(2));
    OwnUpdates updates(patchwell, key);
    for (auto _ : aState) {
        if (!updates.Ask(aState))
            break;
    }
    aState.counters["own_updates_installed"] = updates.Installed();
    aState.counters["hostile_connections"] = crowd.Connections();
    crowd.Stop();
}
BENCHMARK(BM_PatchwellUnderReplayCrowd)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void BM_PatchwellUnderTraceFlood(benchmark::State& aState)
{
    constexpr int kConnections = 16; // "MaxConnectionsPerUser" by default
    constexpr int kInFlight = 4;
    const SigningKey key;
    PatchwellProgram patchwell("UpdatePublicKey=" + key.PublicHex() + "\n");
    InstallCallwarden(patchwell);
    // Each control character of the request is traced as four characters; the request stays below the
    // longest message taken (16,384 bytes).
    const QByteArray flood = "<REPLACE>/a|" + QByteArray(16300, '\x7f') + "^^\r\n";
    HostileCrowd crowd(patchwell.Port(), {{flood, false, kConnections, kInFlight}}, kOtherUser);
    OwnUpdates updates(patchwell, key);
    for (auto _ : aState) {
        aState.PauseTiming();
        std::this_thread::sleep_for(std::chrono::seconds(10));
        aState.ResumeTiming();
        if (!updates.Ask(aState))
            break;
    }
    aState.counters["peak_rss_MiB"] = double(MemoryKiB(patchwell.ProcessId(), "VmHWM")) / 1024;
    aState.counters["flood_requests_answered"] = double(crowd.Sent());
    aState.counters["hostile_connections"] = crowd.Connections();
    aState.counters["own_updates_installed"] = updates.Installed();
    crowd.Stop();
    patchwell.Stop();
    aState.counters["largest_trace_MiB"] = double(patchwell.LargestTraceFile()) / (1024 * 1024);
}
BENCHMARK(BM_PatchwellUnderTraceFlood)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(6);

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
