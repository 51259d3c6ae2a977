#include "fake_updater_service.h"

#include "other_user.h"

#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr int readBoundMs = 20000;

} // namespace

FakeUpdaterService::FakeUpdaterService(std::optional<uid_t> aOwner)
{
    const auto actAsOwner = [aOwner] { return !aOwner || ActAsUser(*aOwner); };
    std::thread([&] {
        if (actAsOwner())
            m_listener.emplace(AF_INET, 0);
    }).join();
    if (!m_listener)
        throw std::runtime_error("the listener cannot be made as another user");
    m_acceptor = std::thread([this, actAsOwner] {
        if (!actAsOwner())
            return;
        if (const auto peer = m_listener->accept())
            m_socket = peer->socket;
    });
}

FakeUpdaterService::~FakeUpdaterService()
{
    m_listener->stop();
    waitForClient();
    if (m_socket >= 0)
        ::close(m_socket);
}

void FakeUpdaterService::waitForClient()
{
    if (m_acceptor.joinable())
        m_acceptor.join();
}

void FakeUpdaterService::send(const QByteArray& messages)
{
    waitForClient();
    ::send(m_socket, messages.constData(), static_cast<size_t>(messages.size()), MSG_NOSIGNAL);
}

QString FakeUpdaterService::firstMessage()
{
    waitForClient();
    QByteArray input;
    pollfd watched{m_socket, POLLIN, 0};
    while (!input.contains("^^\r\n") && ::poll(&watched, 1, readBoundMs) > 0) {
        char c;
        if (::recv(m_socket, &c, 1, 0) != 1)
            break;
        input.append(c);
    }
    return QString::fromUtf8(input.left(input.indexOf("^^")));
}

QStringList FakeUpdaterService::messagesUntilClosed()
{
    waitForClient();
    QByteArray input;
    pollfd watched{m_socket, POLLIN, 0};
    while (m_socket >= 0 && ::poll(&watched, 1, readBoundMs) > 0) {
        char buffer[4096];
        const ssize_t count = ::recv(m_socket, buffer, sizeof buffer, 0);
        if (count <= 0)
            break;
        input.append(buffer, count);
    }
    QStringList messages;
    for (const QByteArray& line : input.split('\n')) {
        if (line.endsWith("^^\r"))
            messages << QString::fromUtf8(line.chopped(3));
    }
    return messages;
}
