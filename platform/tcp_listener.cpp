#include "platform/tcp_listener.h"

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <system_error>
#include <unistd.h>

namespace {

[[noreturn]] void throwErrno(const char* what)
{
    throw std::system_error(errno, std::generic_category(), what);
}

sockaddr_storage wildcardAddress(int family, quint16 port)
{
    sockaddr_storage address{};
    if (family == AF_INET6) {
        auto* v6 = reinterpret_cast<sockaddr_in6*>(&address);
        v6->sin6_family = AF_INET6;
        v6->sin6_addr = in6addr_any;
        v6->sin6_port = htons(port);
    } else {
        auto* v4 = reinterpret_cast<sockaddr_in*>(&address);
        v4->sin_family = AF_INET;
        v4->sin_addr.s_addr = htonl(INADDR_ANY);
        v4->sin_port = htons(port);
    }
    return address;
}

TcpPeer peerOf(int socket, const sockaddr_storage& address)
{
    char text[INET6_ADDRSTRLEN] = {};
    TcpPeer peer;
    peer.socket = socket;
    if (address.ss_family == AF_INET6) {
        const auto* v6 = reinterpret_cast<const sockaddr_in6*>(&address);
        inet_ntop(AF_INET6, &v6->sin6_addr, text, sizeof text);
        peer.port = ntohs(v6->sin6_port);
    } else {
        const auto* v4 = reinterpret_cast<const sockaddr_in*>(&address);
        inet_ntop(AF_INET, &v4->sin_addr, text, sizeof text);
        peer.port = ntohs(v4->sin_port);
    }
    peer.address = QString::fromLatin1(text);
    return peer;
}

} // namespace

TcpListener::TcpListener(int aFamily, quint16 aPort)
{
    m_socket = ::socket(aFamily, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_socket < 0)
        throwErrno("socket");
    const int on = 1;
    setsockopt(m_socket, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (aFamily == AF_INET6)
        setsockopt(m_socket, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
    sockaddr_storage address = wildcardAddress(aFamily, aPort);
    const socklen_t length = aFamily == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
    if (::bind(m_socket, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::listen(m_socket, SOMAXCONN) != 0) {
        const int error = errno;
        ::close(m_socket);
        throw std::system_error(error, std::generic_category(), "bind");
    }
    socklen_t boundLength = sizeof address;
    getsockname(m_socket, reinterpret_cast<sockaddr*>(&address), &boundLength);
    m_port = peerOf(-1, address).port;
    m_wakeup = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (m_wakeup < 0) {
        const int error = errno;
        ::close(m_socket);
        throw std::system_error(error, std::generic_category(), "eventfd");
    }
}

TcpListener::~TcpListener()
{
    ::close(m_socket);
    ::close(m_wakeup);
}

std::optional<TcpPeer> TcpListener::accept()
{
    for (;;) {
        pollfd fds[2] = {{m_socket, POLLIN, 0}, {m_wakeup, POLLIN, 0}};
        if (poll(fds, 2, -1) < 0 && errno != EINTR)
            return std::nullopt;
        if (fds[1].revents != 0)
            return std::nullopt;
        if (fds[0].revents == 0)
            continue;
        sockaddr_storage address{};
        socklen_t length = sizeof address;
        const int client = ::accept4(m_socket, reinterpret_cast<sockaddr*>(&address), &length, SOCK_CLOEXEC);
        if (client >= 0)
            return peerOf(client, address);
        // Out of descriptors or an aborted handshake: give the system a moment instead of spinning.
        pollfd wakeup = {m_wakeup, POLLIN, 0};
        if (poll(&wakeup, 1, 50) > 0)
            return std::nullopt;
    }
}

void TcpListener::stop()
{
    const eventfd_t one = 1;
    eventfd_write(m_wakeup, one);
}
