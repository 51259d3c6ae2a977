#pragma once

#include <QString>
#include <optional>

// A client connection just accepted: its socket (owned by the receiver) and remote end.
struct TcpPeer
{
    int socket = -1;
    QString address;
    quint16 port = 0;
};

// A listening TCP socket on the wildcard address of one address family. accept() waits for the
// next client until stop() is called from any thread.
class TcpListener
{
public:
    // Binds aPort (0 picks a free port) on AF_INET or AF_INET6 and listens. Throws
    // std::system_error carrying errno when the family is missing or the port cannot be bound.
    TcpListener(int aFamily, quint16 aPort);
    ~TcpListener();
    TcpListener(const TcpListener&) = delete;
    TcpListener& operator=(const TcpListener&) = delete;

    quint16 port() const { return m_port; }
    // The next client; nothing once stop() was called.
    std::optional<TcpPeer> accept();
    void stop();

private:
    int m_socket = -1;
    int m_wakeup = -1;
    quint16 m_port = 0;
};
