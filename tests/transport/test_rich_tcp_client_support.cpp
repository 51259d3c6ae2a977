#include "test_rich_tcp_client_support.h"

#include <thread>

namespace test_support {

namespace {

sockaddr_in loopbackAddress(quint16 port)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

// Binds a new socket to an ephemeral loopback port and returns it with the port.
int boundSocket(quint16& port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = loopbackAddress(0);
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        throw std::runtime_error("cannot bind a loopback socket");
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    port = ntohs(address.sin_port);
    return fd;
}

bool readable(int fd)
{
    pollfd entry{fd, POLLIN, 0};
    return ::poll(&entry, 1, static_cast<int>(std::chrono::milliseconds(Patience).count())) == 1;
}

} // namespace

RefusingPort::RefusingPort() : m_fd(boundSocket(m_port)) {}

LoopbackPeer::LoopbackPeer() : m_listener(boundSocket(m_port))
{
    ::listen(m_listener, 4);
}

LoopbackPeer::~LoopbackPeer()
{
    close();
    ::close(m_listener);
}

void LoopbackPeer::accept()
{
    ASSERT_TRUE(readable(m_listener)) << "the client did not connect";
    m_connection = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
    ASSERT_GE(m_connection, 0);
}

void LoopbackPeer::write(const QByteArray& bytes)
{
    qsizetype sent = 0;
    while (sent < bytes.size()) {
        const ssize_t written = ::send(m_connection, bytes.constData() + sent,
                                       static_cast<size_t>(bytes.size() - sent), MSG_NOSIGNAL);
        ASSERT_GT(written, 0) << "the client stopped reading";
        sent += written;
    }
}

bool LoopbackPeer::tryWrite(const QByteArray& bytes)
{
    qsizetype sent = 0;
    while (sent < bytes.size()) {
        const ssize_t written = ::send(m_connection, bytes.constData() + sent,
                                       static_cast<size_t>(bytes.size() - sent), MSG_NOSIGNAL);
        if (written <= 0)
            return false;
        sent += written;
    }
    return true;
}

QByteArray LoopbackPeer::read(qsizetype count)
{
    QByteArray bytes;
    char chunk[4096];
    while (bytes.size() < count) {
        if (!readable(m_connection)) {
            ADD_FAILURE() << "the client wrote nothing more within the time-out after " << bytes.size()
                          << " of " << count << " bytes";
            break;
        }
        const ssize_t received =
            ::recv(m_connection, chunk,
                   static_cast<size_t>(std::min<qsizetype>(sizeof chunk, count - bytes.size())), 0);
        if (received <= 0) {
            ADD_FAILURE() << "the client closed the connection after " << bytes.size() << " of " << count
                          << " bytes";
            break;
        }
        bytes.append(chunk, received);
    }
    return bytes;
}

LoopbackPeer::Next LoopbackPeer::next()
{
    if (!readable(m_connection))
        return Next::Nothing;
    char chunk[4096];
    const ssize_t received = ::recv(m_connection, chunk, sizeof chunk, 0);
    if (received > 0)
        return Next::Bytes;
    return received == 0 ? Next::EndOfStream : Next::Reset;
}

void LoopbackPeer::close()
{
    if (m_connection >= 0)
        ::close(std::exchange(m_connection, -1));
}

void LoopbackPeer::reset()
{
    const linger abortive{1, 0};
    ::setsockopt(m_connection, SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive);
    close();
}

void PrintTo(LoopbackPeer::Next next, std::ostream* out)
{
    switch (next) {
    case LoopbackPeer::Next::EndOfStream:
        *out << "end of stream";
        return;
    case LoopbackPeer::Next::Reset:
        *out << "reset";
        return;
    case LoopbackPeer::Next::Bytes:
        *out << "bytes";
        return;
    case LoopbackPeer::Next::Nothing:
        *out << "nothing within the time-out";
        return;
    }
}

void EventLog::attach(TRichTCPClient& client)
{
    client.OnConnect = [this](TRichTCPClient*) { add("connect"); };
    client.OnDisconnect = [this](TRichTCPClient*) { add("disconnect"); };
    client.OnError = [this](TRichTCPClient*, const QString& text) { add("error:" + text); };
    client.OnArrive = [this](const QString& message) { add("arrive:" + message); };
    client.OnFileRecieved = [this](const QString& path, TRichTCPClient*) { add("file:" + path); };
    client.OnStreamRecieved = [this](TRichTCPClient*, const QString& name, const QString& id,
                                     std::unique_ptr<QByteArray>& stream) {
        add(QStringLiteral("stream:%1,%2,%3").arg(name, id, QString::fromUtf8(*stream)));
    };
}

void EventLog::add(const QString& event)
{
    {
        std::lock_guard lock(m_mutex);
        m_events.append(event);
    }
    m_changed.notify_all();
}

QStringList EventLog::events() const
{
    std::lock_guard lock(m_mutex);
    // A list of its own: one shared with the log would be reallocated in place by the reader's next event
    // as soon as the caller drops it, a hand-over that ThreadSanitizer cannot see inside Qt.
    return QStringList(m_events.cbegin(), m_events.cend());
}

bool matches(const QString& event, const QString& pattern)
{
    return pattern.endsWith(u'*') ? event.startsWith(pattern.chopped(1)) : event == pattern;
}

bool eventually(const std::function<bool()>& condition)
{
    const auto deadline = std::chrono::steady_clock::now() + Patience;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

bool EventLog::waitFor(const QString& event) const
{
    return waitUntil([&event](const QStringList& events) {
        return std::any_of(events.begin(), events.end(), [&](const QString& e) { return matches(e, event); });
    });
}

bool EventLog::waitUntil(const std::function<bool(const QStringList&)>& condition) const
{
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, Patience, [&] { return condition(m_events); });
}

} // namespace test_support
