#pragma once

#include <QByteArrayView>
#include <QString>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <sys/types.h>

namespace platform {

// A blocking TCP client socket. One thread may receive while another sends, tests or closes it: close()
// wakes a receive in progress, and the descriptor is released only when no call uses it any more.
class TcpSocket
{
public:
    enum class ReadStatus
    {
        Data,       // count bytes were received
        TimedOut,   // nothing arrived within the time-out
        PeerClosed, // the peer closed its side and every byte has been received
        Failed,     // error holds the system's message
    };
    struct ReadResult
    {
        ReadStatus status;
        qsizetype count = 0;
        QString error = {};
    };

    static constexpr std::chrono::milliseconds NoTimeout{-1};

    TcpSocket();
    ~TcpSocket();
    TcpSocket(const TcpSocket&) = delete;
    TcpSocket& operator=(const TcpSocket&) = delete;

    // Resolves host and connects to the first of its addresses that accepts within timeout. Replaces a
    // connection this socket held. On failure error holds the system's message.
    bool connectTo(const QString& host, quint16 port, std::chrono::milliseconds timeout, QString& error);
    // Whether a connection is held (until close(), also after the peer closed or a receive failed).
    bool isOpen() const;
    // Whether the connection was ended from the peer's side: closed in order or reset.
    bool peerHasClosed() const;
    // Whether the connection failed (a receive failed, or the system reports an error such as a reset);
    // it is of no further use then.
    bool hasFailed() const;
    // Bytes received by the system and not yet read.
    qsizetype pendingBytes() const;
    // The user of this computer whose program took the connection (see LocalServerUser); nothing when
    // none is held or the server is no program of this computer.
    std::optional<uid_t> serverUser() const;

    // Writes all of data, never raising SIGPIPE.
    bool sendAll(QByteArrayView data, QString& error);
    // Receives up to size bytes, waiting at most timeout (NoTimeout: without limit).
    ReadResult receive(char* buffer, qsizetype size, std::chrono::milliseconds timeout);
    // Reads and drops the bytes received so far without waiting.
    void discardPending();
    // Shuts the connection down in both directions (the peer sees the close, a receive in progress
    // ends) and lets it go.
    void close();

private:
    struct Connection;
    std::shared_ptr<Connection> current() const;

    mutable std::mutex m_mutex;
    std::shared_ptr<Connection> m_connection;
};

} // namespace platform
