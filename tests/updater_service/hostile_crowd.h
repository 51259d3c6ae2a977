#pragma once

#include <QByteArray>
#include <QtGlobal>
#include <atomic>
#include <optional>
#include <sys/types.h>
#include <thread>
#include <vector>

class RawClient;

// A hostile local user's connections to a server on loopback. Each thread keeps one connection busy
// in its own way and connects again whenever the server closes it, until it is stopped or, at the
// latest, after two minutes. The connections are aUser's (see ActAsUser), else this process's.
class HostileCrowd
{
public:
    struct Kind
    {
        // Sent once the connection is made, and again and again while repeat is set; without repeat
        // the connection then stays silent.
        QByteArray bytes;
        bool repeat;
        int connections;
        // When above 0: bytes (one request) is sent this many times once the connection is made, and
        // once more for each "<DONE>" heard, so that as many requests always wait for their answers.
        int inFlight = 0;
    };

    HostileCrowd(quint16 aPort, const std::vector<Kind>& aKinds, std::optional<uid_t> aUser = std::nullopt);
    ~HostileCrowd();
    HostileCrowd(const HostileCrowd&) = delete;
    HostileCrowd& operator=(const HostileCrowd&) = delete;

    void Stop();
    int Connections() const { return fConnections; }
    long Sent() const { return fSent; }

private:
    void Run(quint16 aPort, const Kind& aKind, std::optional<uid_t> aUser);
    // One more request for each answer heard; false once the server closed the connection.
    bool KeepInFlight(RawClient& aClient, const QByteArray& aRequest);

    std::atomic<bool> fStop{false};
    std::atomic<int> fConnections{0};
    std::atomic<long> fSent{0};
    std::vector<std::thread> fThreads;
};

QByteArray Repeated(const QByteArray& aBytes, int aTimes);

// Sixty-four connections against Patchwell: 24 send batches of eight requests for an unsigned file, 24
// batches of a replayed request, 8 stay silent and 8 stall inside a file transfer.
std::vector<HostileCrowd::Kind> PatchwellAttack(const QByteArray& aUnsignedRequest,
                                                const QByteArray& aReplayedRequest);
// PatchwellAttack and, beside it, as many silent connections as Patchwell takes at once by default: every
// place it has, were one user let take them all.
std::vector<HostileCrowd::Kind> PatchwellAttackOnEveryPlace(const QByteArray& aUnsignedRequest,
                                                            const QByteArray& aReplayedRequest);

// Kilobytes of a process's memory figure from /proc ("VmRSS", or "VmHWM" for the peak); -1 when it
// cannot be read.
long MemoryKiB(qint64 aProcessId, const QByteArray& aFigure);
