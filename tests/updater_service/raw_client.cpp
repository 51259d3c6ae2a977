#include "raw_client.h"

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

RawClient::RawClient(quint16 aPort, bool aSmallReceiveBuffer)
{
    m_socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (aSmallReceiveBuffer) {
        const int size = 4096;
        setsockopt(m_socket, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(aPort);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(m_socket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        close();
}

std::unique_ptr<RawClient> RawClient::OfUser(quint16 aPort, uid_t aUser)
{
    std::unique_ptr<RawClient> client;
    std::thread([&] {
        if (ActAsUser(aUser))
            client = std::make_unique<RawClient>(aPort);
    }).join();
    return client;
}

RawClient::~RawClient()
{
    close();
}

QString RawClient::peerKey() const
{
    sockaddr_in address{};
    socklen_t length = sizeof address;
    getsockname(m_socket, reinterpret_cast<sockaddr*>(&address), &length);
    return QStringLiteral("127.0.0.1:") + QString::number(ntohs(address.sin_port));
}

bool RawClient::send(const QByteArray& aBytes)
{
    qsizetype sent = 0;
    while (sent < aBytes.size()) {
        const ssize_t n =
            ::send(m_socket, aBytes.constData() + sent, size_t(aBytes.size() - sent), MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        sent += n;
    }
    return true;
}

bool RawClient::receiveSome(std::chrono::steady_clock::time_point aDeadline)
{
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(aDeadline - std::chrono::steady_clock::now());
    pollfd fd = {m_socket, POLLIN, 0};
    if (m_peerClosed || m_socket < 0 || left.count() <= 0 || poll(&fd, 1, int(left.count())) <= 0)
        return false;
    char buffer[65536];
    const ssize_t n = ::recv(m_socket, buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR)
        return true;
    if (n <= 0) {
        m_peerClosed = true;
        return false;
    }
    m_input.append(buffer, n);
    return true;
}

RawRead RawClient::readUntil(const QByteArray& aMarker, std::chrono::milliseconds aTimeout)
{
    const auto deadline = std::chrono::steady_clock::now() + aTimeout;
    qsizetype at = m_input.indexOf(aMarker);
    while (at < 0 && receiveSome(deadline))
        at = m_input.indexOf(aMarker);
    return at < 0 ? take(m_input.size(), false) : take(at + aMarker.size(), true);
}

RawRead RawClient::readExactly(qsizetype aCount, std::chrono::milliseconds aTimeout)
{
    const auto deadline = std::chrono::steady_clock::now() + aTimeout;
    while (m_input.size() < aCount && receiveSome(deadline)) {
    }
    return m_input.size() < aCount ? take(m_input.size(), false) : take(aCount, true);
}

RawRead RawClient::take(qsizetype aLength, bool aComplete)
{
    RawRead result{m_input.left(aLength), RawRead::End::Complete};
    m_input.remove(0, aLength);
    if (!aComplete)
        result.end = m_peerClosed || m_socket < 0 ? RawRead::End::Closed : RawRead::End::TimedOut;
    return result;
}

bool RawClient::waitForClose(std::chrono::milliseconds aTimeout)
{
    const auto deadline = std::chrono::steady_clock::now() + aTimeout;
    while (!m_peerClosed && std::chrono::steady_clock::now() < deadline)
        receiveSome(deadline);
    return m_peerClosed;
}

void RawClient::close()
{
    if (m_socket >= 0)
        ::close(m_socket);
    m_socket = -1;
}

void PrintTo(RawRead::End aEnd, std::ostream* aStream)
{
    static const char* const names[] = {"complete", "timed out", "closed"};
    *aStream << names[int(aEnd)];
}

void PrintTo(const RawRead& aRead, std::ostream* aStream)
{
    PrintTo(aRead.end, aStream);
    *aStream << " after \"" << aRead.bytes.toStdString() << '"';
}
