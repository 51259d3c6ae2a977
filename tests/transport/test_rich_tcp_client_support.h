#pragma once

#include "transport/rich_tcp_client.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <arpa/inet.h>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <gtest/gtest.h>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

// Lets failure messages show texts as text.
inline void PrintTo(const QString& text, std::ostream* out)
{
    *out << '"' << text.toStdString() << '"';
}

namespace test_support {

using namespace std::chrono_literals;

// Upper bound for anything a test waits on; reached only when the code under test is broken.
constexpr auto Patience = 10s;

// A bound loopback port that accepts no connection: connecting to it is refused.
class RefusingPort
{
public:
    RefusingPort();
    ~RefusingPort() { ::close(m_fd); }
    quint16 port() const { return m_port; }

private:
    int m_fd;
    quint16 m_port;
};

// The server end of one loopback connection, written with raw sockets so that the test controls every
// byte and every close.
class LoopbackPeer
{
public:
    LoopbackPeer();
    ~LoopbackPeer();
    LoopbackPeer(const LoopbackPeer&) = delete;
    LoopbackPeer& operator=(const LoopbackPeer&) = delete;

    // What the client did next on the connection.
    enum class Next
    {
        EndOfStream, // closed it in order
        Reset,       // closed it abortively
        Bytes,       // wrote something
        Nothing,     // nothing within Patience
    };

    quint16 port() const { return m_port; }
    // Accepts the client's connection (waits at most Patience).
    void accept();
    void write(const QByteArray& bytes);
    // Writes bytes as long as the client takes them; false once it has closed the connection.
    bool tryWrite(const QByteArray& bytes);
    // Reads exactly count bytes the client wrote (waits at most Patience). When fewer come, the test fails
    // with the reason and the bytes that did come are returned.
    QByteArray read(qsizetype count);
    // Waits at most Patience for the client's next step; bytes it wrote are consumed.
    Next next();
    // Closes the connection in order (the client sees an end of stream).
    void close();
    // Closes the connection abortively (the client sees a reset).
    void reset();

private:
    int m_listener;
    int m_connection = -1;
    quint16 m_port;
};

void PrintTo(LoopbackPeer::Next next, std::ostream* out);

// Records the client's events in order as texts: "connect", "disconnect", "error:<text>",
// "arrive:<message>", "file:<path>", "stream:<name>,<id>,<bytes>".
class EventLog
{
public:
    void attach(TRichTCPClient& client);
    void add(const QString& event);
    QStringList events() const;
    // The events as one line, for failure messages.
    std::string dump() const { return events().join(" | ").toStdString(); }
    // Waits until an event equal to event (or, with a trailing "*", starting with it) was recorded.
    bool waitFor(const QString& event) const;
    bool waitUntil(const std::function<bool(const QStringList&)>& condition) const;

private:
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    QStringList m_events;
};

bool matches(const QString& event, const QString& pattern);

// Checks condition until it holds, for at most Patience.
bool eventually(const std::function<bool()>& condition);

} // namespace test_support
