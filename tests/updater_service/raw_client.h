#pragma once

#include "other_user.h"

#include <QByteArray>
#include <QString>
#include <chrono>
#include <memory>
#include <ostream>
#include <sys/types.h>

// What one read of a RawClient brought, and why it stopped. A read that ran out of time and one that
// met the end of the stream may carry the same bytes; only the end tells an open connection from a
// closed one.
struct RawRead
{
    enum class End
    {
        Complete,
        TimedOut,
        Closed
    };

    // All that was asked for arrived.
    static RawRead complete(const QByteArray& aBytes) { return {aBytes, End::Complete}; }
    // Nothing more arrived within the time, and the connection is still open.
    static RawRead timedOut(const QByteArray& aBytes = {}) { return {aBytes, End::TimedOut}; }
    // The server closed the connection after these bytes.
    static RawRead closed(const QByteArray& aBytes = {}) { return {aBytes, End::Closed}; }

    bool operator==(const RawRead&) const = default;

    QByteArray bytes;
    End end = End::Complete;
};

void PrintTo(RawRead::End aEnd, std::ostream* aStream);
void PrintTo(const RawRead& aRead, std::ostream* aStream);

// The user "nobody": another user of the computer than the root that runs the tests.
constexpr uid_t kOtherUser = 65534;

// A bare loopback TCP client for driving the server byte by byte.
class RawClient
{
public:
    // A small receive buffer lets a client that never reads fill up quickly.
    explicit RawClient(quint16 aPort, bool aSmallReceiveBuffer = false);
    // A client whose socket belongs to aUser of this computer, as one of that user's programs would
    // make it; see ActAsUser. Needs root.
    static std::unique_ptr<RawClient> OfUser(quint16 aPort, uid_t aUser);
    ~RawClient();
    RawClient(const RawClient&) = delete;
    RawClient& operator=(const RawClient&) = delete;

    bool isConnected() const { return m_socket >= 0; }
    // "127.0.0.1:<local port>", the key under which the server knows this client.
    QString peerKey() const;
    // False when not all bytes could be sent (the server closed the connection).
    bool send(const QByteArray& aBytes);
    // Reads until aMarker has arrived (everything before and including it), the time is up or the
    // server closed the connection (what came until then).
    RawRead readUntil(const QByteArray& aMarker,
                      std::chrono::milliseconds aTimeout = std::chrono::seconds(10));
    RawRead readExactly(qsizetype aCount, std::chrono::milliseconds aTimeout = std::chrono::seconds(10));
    // True when the server closed the connection within the time.
    bool waitForClose(std::chrono::milliseconds aTimeout = std::chrono::seconds(10));
    void close();

private:
    bool receiveSome(std::chrono::steady_clock::time_point aDeadline);
    // Takes the first aLength buffered bytes, complete or ended by a time-out or the close.
    RawRead take(qsizetype aLength, bool aComplete);

    int m_socket = -1;
    QByteArray m_input;
    bool m_peerClosed = false;
};
