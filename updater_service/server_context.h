#pragma once

#include <QByteArray>
#include <QString>
#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <sys/types.h>

// A failure on one connection (the peer closed it, a read or write failed or timed out).
class TConnectionError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// A client sent more than the longest message the server takes without an end marker.
class TMessageTooLong : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// One accepted connection of TRichTCPServer. Its own thread alone reads it; any thread may write
// to it (writes are serialised here) or close it, which also breaks a read in progress.
class TServerContext
{
public:
    // aPeerUser: the user of this computer who owns the other end, when known.
    TServerContext(int aSocket, const QString& aPeerIP, quint16 aPeerPort,
                   std::optional<uid_t> aPeerUser = std::nullopt);
    ~TServerContext();
    TServerContext(const TServerContext&) = delete;
    TServerContext& operator=(const TServerContext&) = delete;

    const QString& PeerIP() const { return fPeerIP; }
    quint16 PeerPort() const { return fPeerPort; }
    const QString& PeerKey() const { return fPeerKey; }
    const std::optional<uid_t>& PeerUser() const { return fPeerUser; }

    // False once the connection was closed on this side.
    bool Connected() const { return !fClosed; }
    // Set when the peer ended the connection: an orderly close or a failed receive.
    bool ClosedGracefully() const { return fClosedGracefully; }
    // Closes the connection on this side; buffered input is dropped and a blocked read returns.
    void Close();

    // Reads up to aTerminator, which is consumed and not returned. Returns nothing when no whole
    // message came within aTimeout; what arrived stays buffered for the next call. Throws
    // TMessageTooLong when more than aMaxLength bytes (0: no limit) came without the terminator.
    std::optional<QByteArray> ReadUpTo(const QByteArray& aTerminator, std::chrono::milliseconds aTimeout,
                                       qsizetype aMaxLength = 0);
    // Reads one line ended by LF (a CR before it is dropped), waiting as long as it takes.
    QByteArray ReadLn(qsizetype aMaxLength);
    // Reads exactly aCount bytes, handing them to aSink piece by piece.
    void ReadBytes(qint64 aCount, const std::function<void(const char* aData, qsizetype aSize)>& aSink);

    // Writes all of aBytes; throws TConnectionError when the peer does not take them within aTimeout.
    void Write(const QByteArray& aBytes, std::chrono::milliseconds aTimeout)
    {
        auto lock = LockWrites();
        WriteLocked(aBytes, aTimeout);
    }
    // A transfer holds the write lock across its header and content, so no other message can land
    // in between.
    std::unique_lock<std::mutex> LockWrites() { return std::unique_lock(fWriteLock); }
    void WriteLocked(const QByteArray& aBytes, std::chrono::milliseconds aTimeout);

    // When the peer last sent something (or someone last counted the connection as active).
    std::chrono::steady_clock::time_point LastActive() const
    {
        return std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(fLastActive));
    }
    void MarkActive(std::chrono::steady_clock::time_point aTime)
    {
        fLastActive = aTime.time_since_epoch().count();
    }

    // True for the first caller only: the disconnect of a connection is announced once.
    bool ClaimDisconnectEvent() { return !fDisconnectAnnounced.exchange(true); }

private:
    // Receives more input into fInput, waiting up to aTimeout (forever when negative); false on time-out.
    bool Receive(std::chrono::milliseconds aTimeout);
    void ThrowWhenClosed() const;

    int fSocket;
    QString fPeerIP;
    quint16 fPeerPort;
    QString fPeerKey;
    std::optional<uid_t> fPeerUser;
    std::atomic<bool> fClosed{false};
    std::atomic<bool> fClosedGracefully{false};
    std::atomic<bool> fDisconnectAnnounced{false};
    std::atomic<std::chrono::steady_clock::rep> fLastActive;
    QByteArray fInput;
    qsizetype fScanned = 0;
    std::mutex fWriteLock;
};
