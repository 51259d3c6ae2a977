#pragma once

#include <QByteArray>
#include <QString>
#include <chrono>

// A bare loopback TCP client for driving the server byte by byte.
class RawClient
{
public:
    // A small receive buffer lets a client that never reads fill up quickly.
    explicit RawClient(quint16 aPort, bool aSmallReceiveBuffer = false);
    ~RawClient();
    RawClient(const RawClient&) = delete;
    RawClient& operator=(const RawClient&) = delete;

    bool isConnected() const { return m_socket >= 0; }
    // "127.0.0.1:<local port>", the key under which the server knows this client.
    QString peerKey() const;
    void send(const QByteArray& aBytes);
    // Reads until aMarker has arrived (returning everything before and including it) or the time is up
    // (returning what came).
    QByteArray readUntil(const QByteArray& aMarker,
                         std::chrono::milliseconds aTimeout = std::chrono::seconds(10));
    QByteArray readExactly(qsizetype aCount, std::chrono::milliseconds aTimeout = std::chrono::seconds(10));
    // True when the server closed the connection within the time.
    bool waitForClose(std::chrono::milliseconds aTimeout = std::chrono::seconds(10));
    void close();

private:
    bool receiveSome(std::chrono::steady_clock::time_point aDeadline);

    int m_socket = -1;
    QByteArray m_input;
    bool m_peerClosed = false;
};
