#pragma once

#include "platform/tcp_listener.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <optional>
#include <sys/types.h>
#include <thread>

// The updater service's end of the connection: listens on a free port of every IPv4 address, takes one
// client, reads its messages and sends it whatever the test says.
class FakeUpdaterService
{
public:
    // The listener and the accepted connection are this process's, or those of aOwner's program (needs
    // root, see ActAsUser) as when another user's program listens on the port.
    explicit FakeUpdaterService(std::optional<uid_t> aOwner = std::nullopt);
    ~FakeUpdaterService();

    FakeUpdaterService(const FakeUpdaterService&) = delete;
    FakeUpdaterService& operator=(const FakeUpdaterService&) = delete;

    quint16 port() const { return m_listener->port(); }

    // Sends framed messages ("<DONE>^^\r\n"...) to the client.
    void send(const QByteArray& messages);
    // The first message the client sends; empty when none came within a generous bound.
    QString firstMessage();
    // The messages the client sends until it closes the connection.
    QStringList messagesUntilClosed();

private:
    void waitForClient();

    std::optional<TcpListener> m_listener;
    std::thread m_acceptor;
    int m_socket = -1;
};
