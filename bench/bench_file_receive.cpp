// Receiving a large file: TRichTCPClient against a plain socket that reads the same bytes into a file.
#include "transport/rich_tcp_client.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <chrono>
#include <condition_variable>
#include <fcntl.h>
#include <mutex>
#include <netinet/in.h>
#include <stdexcept>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

constexpr qint64 FileSize = 256LL << 20;
constexpr qsizetype ChunkSize = 256 * 1024;

// A loopback listener that sends one block of bytes to the first client.
class Sender
{
public:
    Sender()
    {
        m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(m_listener, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
            ::listen(m_listener, 1) != 0 ||
            ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            throw std::runtime_error("cannot listen on loopback");
        m_port = ntohs(address.sin_port);
    }
    ~Sender()
    {
        if (m_thread.joinable())
            m_thread.join();
        if (m_connection >= 0)
            ::close(m_connection);
        ::close(m_listener);
    }

    quint16 port() const { return m_port; }
    void accept() { m_connection = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC); }

    // Sends header and then size bytes of pattern, on a thread of its own.
    void start(const QByteArray& header, const QByteArray& pattern)
    {
        m_thread = std::thread([this, header, &pattern] {
            sendAll(header.constData(), header.size());
            for (qint64 left = FileSize; left > 0; left -= pattern.size())
                sendAll(pattern.constData(), std::min<qint64>(left, pattern.size()));
        });
    }

private:
    void sendAll(const char* data, qint64 size)
    {
        while (size > 0) {
            const ssize_t sent = ::send(m_connection, data, static_cast<size_t>(size), MSG_NOSIGNAL);
            if (sent <= 0)
                return;
            data += sent;
            size -= sent;
        }
    }

    int m_listener;
    int m_connection = -1;
    quint16 m_port;
    std::thread m_thread;
};

int connectTo(quint16 port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        throw std::runtime_error("cannot connect on loopback");
    return fd;
}

// The reference: a plain socket read straight into a file.
double plainSocketSeconds(const QByteArray& pattern, const QString& folder)
{
    Sender sender;
    const int socket = connectTo(sender.port());
    sender.accept();
    const int file = ::open(QFile::encodeName(folder + "/plain.bin").constData(),
                            O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    std::vector<char> buffer(ChunkSize);

    const Clock::time_point start = Clock::now();
    sender.start(QByteArray(), pattern);
    for (qint64 left = FileSize; left > 0;) {
        const ssize_t received = ::recv(socket, buffer.data(), std::min<qint64>(left, ChunkSize), 0);
        if (received <= 0 || ::write(file, buffer.data(), static_cast<size_t>(received)) != received)
            throw std::runtime_error("plain transfer failed");
        left -= received;
    }
    ::close(file);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    ::close(socket);
    return seconds;
}

double clientSeconds(const QByteArray& pattern, const QString& folder)
{
    Sender sender;
    TRichTCPClient client(folder + "/received");
    std::mutex mutex;
    std::condition_variable done;
    bool received = false;
    QString failure;
    client.OnFileRecieved = [&](const QString&, TRichTCPClient*) {
        std::lock_guard lock(mutex);
        received = true;
        done.notify_all();
    };
    client.OnError = [&](TRichTCPClient*, const QString& message) {
        std::lock_guard lock(mutex);
        failure = message;
        done.notify_all();
    };
    if (!client.Connect("127.0.0.1", "", sender.port()))
        throw std::runtime_error("cannot connect the client");
    sender.accept();

    const Clock::time_point start = Clock::now();
    sender.start("<FILE>client.bin," + QByteArray::number(FileSize) + "^^", pattern);
    std::unique_lock lock(mutex);
    if (!done.wait_for(lock, std::chrono::minutes(5), [&] { return received || !failure.isEmpty(); }) ||
        !received)
        throw std::runtime_error("the client did not receive the file: " + failure.toStdString());
    return std::chrono::duration<double>(Clock::now() - start).count();
}

void BM_FileReceive(benchmark::State& state)
{
    QByteArray pattern(ChunkSize, Qt::Uninitialized);
    for (qsizetype i = 0; i < pattern.size(); ++i)
        pattern[i] = static_cast<char>(i * 31 % 251);
    const double mebibytes = static_cast<double>(FileSize) / (1 << 20);
    double plainTotal = 0;
    double clientTotal = 0;
    bool plainFirst = true;
    for (auto _ : state) {
        // Alternating the order spreads the disturbance of other work on this computer over both.
        QTemporaryDir folder;
        double plain = 0;
        double client = 0;
        if (plainFirst) {
            plain = plainSocketSeconds(pattern, folder.path());
            client = clientSeconds(pattern, folder.path());
        } else {
            client = clientSeconds(pattern, folder.path());
            plain = plainSocketSeconds(pattern, folder.path());
        }
        plainFirst = !plainFirst;
        plainTotal += plain;
        clientTotal += client;
        state.SetIterationTime(client);
    }
    const double runs = static_cast<double>(state.iterations());
    state.counters["client_MiB_per_s"] = mebibytes * runs / clientTotal;
    state.counters["plain_MiB_per_s"] = mebibytes * runs / plainTotal;
    state.counters["ratio"] = plainTotal / clientTotal;
}

} // namespace

BENCHMARK(BM_FileReceive)->UseManualTime()->Iterations(6)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
