/*
 * Implements one server connection: it owns a socket descriptor, collects received bytes in
 * fInput, and serves whole messages, lines or counted bytes from that buffer. It reads more from
 * the socket only when the buffer lacks what is asked. fScanned is shared by the readers; it
 * counts buffered bytes already searched for an end marker and is reset whenever bytes are taken
 * out. Close only shuts the socket down, and the destructor releases the descriptor. WriteLocked
 * sends without blocking and uses poll to wait for room until a deadline.
 */
#include "updater_service/server_context.h"

#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr qsizetype kReceiveChunk = 64 * 1024;

QString errorText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// Milliseconds left until aDeadline for poll(); -1 waits without end.
int pollTimeout(std::chrono::steady_clock::time_point aDeadline, bool aWithoutEnd)
{
    // A deadline already passed yields 0, so poll only checks readiness once instead of blocking.
    if (aWithoutEnd)
        return -1;
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(aDeadline - std::chrono::steady_clock::now());
    return left.count() > 0 ? int(left.count()) : 0;
}

} // namespace

TServerContext::TServerContext(int aSocket, const QString& aPeerIP, quint16 aPeerPort,
                               std::optional<uid_t> aPeerUser)
    : fSocket(aSocket), fPeerIP(aPeerIP), fPeerPort(aPeerPort),
      fPeerKey(aPeerIP + QLatin1Char(':') + QString::number(aPeerPort)), fPeerUser(aPeerUser),
      fLastActive(std::chrono::steady_clock::now().time_since_epoch().count())
{}

TServerContext::~TServerContext()
{
    ::close(fSocket);
}

void TServerContext::Close()
{
    // The descriptor stays valid until the last owner lets go, so no other thread can ever write
    // to a number the system has handed out again.
    if (!fClosed.exchange(true))
        ::shutdown(fSocket, SHUT_RDWR);
}

void TServerContext::ThrowWhenClosed() const
{
    if (fClosed)
        throw TConnectionError("Not Connected");
}

bool TServerContext::Receive(std::chrono::milliseconds aTimeout)
{
    ThrowWhenClosed();
    // A negative timeout means wait without end; the deadline computed next is then never used.
    const bool withoutEnd = aTimeout.count() < 0;
    const auto deadline = std::chrono::steady_clock::now() + aTimeout;
    for (;;) {
        pollfd fd = {fSocket, POLLIN, 0};
        const int ready = poll(&fd, 1, pollTimeout(deadline, withoutEnd));
        // An interrupted poll retries, with the time left taken again from the fixed deadline.
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready == 0)
            return false;
        char chunk[kReceiveChunk];
        const ssize_t got = ::recv(fSocket, chunk, sizeof chunk, 0);
        // errno is saved at once so that the closed check below cannot change it.
        const int error = errno;
        // A Close from another thread during recv wins over whatever recv returned, so the caller
        // sees "Not Connected".
        ThrowWhenClosed();
        if (got > 0) {
            MarkActive(std::chrono::steady_clock::now());
            fInput.append(chunk, got);
            return true;
        }
        if (got < 0 && (error == EINTR || error == EAGAIN))
            continue;
        fClosedGracefully = true;
        // recv returns 0 when the peer ended the stream in order.
        if (got == 0)
            throw TConnectionError("Connection Closed Gracefully.");
        throw TConnectionError(errorText(error).toStdString());
    }
}

std::optional<QByteArray> TServerContext::ReadUpTo(const QByteArray& aTerminator,
                                                   std::chrono::milliseconds aTimeout, qsizetype aMaxLength)
{
    const auto deadline = std::chrono::steady_clock::now() + aTimeout;
    for (;;) {
        // The search starts one byte less than the marker's length before the end of the scanned
        // part, so a marker split across two receives is still found. With a 2-byte marker and
        // fScanned 10, it starts at 9.
        const qsizetype at =
            fInput.indexOf(aTerminator, std::max<qsizetype>(0, fScanned - aTerminator.size() + 1));
        // A message exactly aMaxLength bytes long is accepted. With a limit of 100, a marker at
        // index 100 gives 100 bytes.
        if (at >= 0 && (aMaxLength <= 0 || at <= aMaxLength)) {
            QByteArray message = fInput.left(at);
            fInput.remove(0, at + aTerminator.size());
            fScanned = 0;
            return message;
        }
        // With more than limit plus marker bytes buffered and no marker found, no marker can fall
        // within the limit any more.
        if (aMaxLength > 0 && (at > aMaxLength || fInput.size() > aMaxLength + aTerminator.size()))
            throw TMessageTooLong("Max message length exceeded.");
        fScanned = fInput.size();
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        // On timeout the buffered bytes and fScanned are kept for the next call.
        if (left.count() <= 0 || !Receive(left))
            return std::nullopt;
    }
}

QByteArray TServerContext::ReadLn(qsizetype aMaxLength)
{
    for (;;) {
        const qsizetype at = fInput.indexOf('\n', fScanned);
        if (at >= 0) {
            // The limit counts the bytes before '\n', including a '\r' that is chopped afterwards.
            if (at > aMaxLength)
                throw TConnectionError("Max line length exceeded.");
            QByteArray line = fInput.left(at);
            fInput.remove(0, at + 1);
            fScanned = 0;
            if (line.endsWith('\r'))
                line.chop(1);
            return line;
        }
        fScanned = fInput.size();
        if (fInput.size() > aMaxLength)
            throw TConnectionError("Max line length exceeded.");
        Receive(std::chrono::milliseconds(-1));
    }
}

void TServerContext::ReadBytes(qint64 aCount, const std::function<void(const char*, qsizetype)>& aSink)
{
    // Counted bytes taken here shift the buffer, so a scan offset kept from before would skip
    // unsearched bytes.
    fScanned = 0;
    while (aCount > 0) {
        if (fInput.isEmpty())
            Receive(std::chrono::milliseconds(-1));
        // The loop takes only what is buffered, up to aCount. With aCount 100 and 60 bytes
        // buffered, it passes on 60 and then receives again for the other 40.
        const qsizetype piece = qsizetype(std::min<qint64>(aCount, fInput.size()));
        aSink(fInput.constData(), piece);
        fInput.remove(0, piece);
        aCount -= piece;
    }
}

void TServerContext::WriteLocked(const QByteArray& aBytes, std::chrono::milliseconds aTimeout)
{
    const auto deadline = std::chrono::steady_clock::now() + aTimeout;
    qsizetype written = 0;
    while (written < aBytes.size()) {
        ThrowWhenClosed();
        // MSG_NOSIGNAL keeps a vanished peer from raising SIGPIPE, and MSG_DONTWAIT leaves the
        // waiting to the poll below, which keeps the deadline.
        const ssize_t sent = ::send(fSocket, aBytes.constData() + written, size_t(aBytes.size() - written),
                                    MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent > 0) {
            written += sent;
            continue;
        }
        if (sent < 0 && errno != EAGAIN && errno != EINTR)
            throw TConnectionError(errorText(errno).toStdString());
        pollfd fd = {fSocket, POLLOUT, 0};
        // A poll result of 0 means the deadline passed; anything else leads to another send
        // attempt.
        if (poll(&fd, 1, pollTimeout(deadline, false)) == 0)
            throw TConnectionError("Send timed out");
    }
}
