#include "platform/tcp_socket.h"

#include "platform/peer_user.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace platform {

namespace {

using Clock = std::chrono::steady_clock;

QString systemMessage(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

int remainingMs(Clock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

// Waits until fd reports one of events; -1 waits without limit. Returns the reported events, 0 on
// time-out, -1 on failure (errno set).
int waitFor(int fd, short events, std::chrono::milliseconds timeout)
{
    const bool unlimited = timeout.count() < 0;
    const Clock::time_point deadline = Clock::now() + (unlimited ? std::chrono::milliseconds(0) : timeout);
    for (;;) {
        pollfd entry{fd, events, 0};
        const int result = ::poll(&entry, 1, unlimited ? -1 : remainingMs(deadline));
        if (result >= 0)
            return result == 0 ? 0 : entry.revents;
        if (errno != EINTR)
            return -1;
    }
}

// Connects the non-blocking socket fd to address within the deadline; 0 or the failure's errno.
int connectWithin(int fd, const addrinfo& address, Clock::time_point deadline)
{
    if (::connect(fd, address.ai_addr, address.ai_addrlen) == 0)
        return 0;
    if (errno != EINPROGRESS)
        return errno;
    const int ready = waitFor(fd, POLLOUT, std::chrono::milliseconds(remainingMs(deadline)));
    if (ready < 0)
        return errno;
    if (ready == 0)
        return ETIMEDOUT;
    int error = 0;
    socklen_t length = sizeof error;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0)
        return errno;
    return error;
}

} // namespace

struct TcpSocket::Connection
{
    explicit Connection(int descriptor) : fd(descriptor) {}
    ~Connection() { ::close(fd); }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    const int fd;
    std::atomic<bool> peerClosed{false};
    std::atomic<bool> failed{false};
};

TcpSocket::TcpSocket() = default;

TcpSocket::~TcpSocket()
{
    close();
}

std::shared_ptr<TcpSocket::Connection> TcpSocket::current() const
{
    std::lock_guard lock(m_mutex);
    return m_connection;
}

bool TcpSocket::connectTo(const QString& host, quint16 port, std::chrono::milliseconds timeout,
                          QString& error)
{
    close();
    const Clock::time_point deadline = Clock::now() + timeout;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* addresses = nullptr;
    const int lookup =
        ::getaddrinfo(host.toUtf8().constData(), QByteArray::number(port).constData(), &hints, &addresses);
    if (lookup != 0) {
        error = lookup == EAI_SYSTEM ? systemMessage(errno) : QString::fromLocal8Bit(::gai_strerror(lookup));
        return false;
    }
    int lastError = ECONNREFUSED;
    for (const addrinfo* address = addresses; address; address = address->ai_next) {
        const int fd = ::socket(address->ai_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd < 0) {
            lastError = errno;
            continue;
        }
        lastError = connectWithin(fd, *address, deadline);
        if (lastError == 0) {
            ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
            const int noDelay = 1; // every message goes out in one write and should leave at once
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &noDelay, sizeof noDelay);
            ::freeaddrinfo(addresses);
            std::lock_guard lock(m_mutex);
            m_connection = std::make_shared<Connection>(fd);
            return true;
        }
        ::close(fd);
    }
    ::freeaddrinfo(addresses);
    error = systemMessage(lastError);
    return false;
}

bool TcpSocket::isOpen() const
{
    return current() != nullptr;
}

bool TcpSocket::peerHasClosed() const
{
    const std::shared_ptr<Connection> connection = current();
    if (!connection)
        return false;
    if (connection->peerClosed || connection->failed)
        return true;
    const int events = waitFor(connection->fd, POLLRDHUP, std::chrono::milliseconds(0));
    return events > 0 && (events & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

bool TcpSocket::hasFailed() const
{
    const std::shared_ptr<Connection> connection = current();
    if (!connection)
        return false;
    if (connection->failed)
        return true;
    const int events = waitFor(connection->fd, 0, std::chrono::milliseconds(0));
    return events > 0 && (events & POLLERR) != 0;
}

qsizetype TcpSocket::pendingBytes() const
{
    const std::shared_ptr<Connection> connection = current();
    int count = 0;
    if (!connection || ::ioctl(connection->fd, FIONREAD, &count) != 0)
        return 0;
    return count;
}

std::optional<uid_t> TcpSocket::serverUser() const
{
    const std::shared_ptr<Connection> connection = current();
    return connection ? LocalServerUser(connection->fd) : std::nullopt;
}

bool TcpSocket::sendAll(QByteArrayView data, QString& error)
{
    const std::shared_ptr<Connection> connection = current();
    if (!connection) {
        error = systemMessage(ENOTCONN);
        return false;
    }
    const char* next = data.data();
    qsizetype left = data.size();
    while (left > 0) {
        const ssize_t sent = ::send(connection->fd, next, static_cast<size_t>(left), MSG_NOSIGNAL);
        if (sent < 0) {
            if (errno == EINTR)
                continue;
            error = systemMessage(errno);
            return false;
        }
        next += sent;
        left -= sent;
    }
    return true;
}

TcpSocket::ReadResult TcpSocket::receive(char* buffer, qsizetype size, std::chrono::milliseconds timeout)
{
    const std::shared_ptr<Connection> connection = current();
    if (!connection)
        return {ReadStatus::Failed, 0, systemMessage(ENOTCONN)};
    // Without a time-out the receive itself waits; close() from another thread still wakes it.
    const int ready = timeout == NoTimeout ? POLLIN : waitFor(connection->fd, POLLIN, timeout);
    if (ready == 0)
        return {ReadStatus::TimedOut};
    ssize_t received = -1;
    if (ready > 0) {
        do {
            received = ::recv(connection->fd, buffer, static_cast<size_t>(size), 0);
        } while (received < 0 && errno == EINTR);
    }
    if (received > 0)
        return {ReadStatus::Data, received};
    if (received == 0) {
        connection->peerClosed = true;
        return {ReadStatus::PeerClosed};
    }
    connection->failed = true;
    return {ReadStatus::Failed, 0, systemMessage(errno)};
}

void TcpSocket::discardPending()
{
    const std::shared_ptr<Connection> connection = current();
    if (!connection)
        return;
    char scratch[16384];
    while (::recv(connection->fd, scratch, sizeof scratch, MSG_DONTWAIT) > 0) {
    }
}

void TcpSocket::close()
{
    std::shared_ptr<Connection> connection;
    {
        std::lock_guard lock(m_mutex);
        connection.swap(m_connection);
    }
    if (connection)
        ::shutdown(connection->fd, SHUT_RDWR);
}

} // namespace platform
