#pragma once

#include <QString>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>

// Why the updater service turned a client or a message away to protect itself.
enum class TRefusal
{
    TooManyConnections,
    TooManyConnectionsOfUser,
    NoThread,
    Idle,
    MessageTooLong,
    ConnectionQueueFull,
    QueueFull
};

// Traces refusals, at most one line a minute of each kind, so that a flood of refusals cannot flood
// the trace in turn; the next line of a kind tells how many were left out before it.
class TRefusalTrace
{
public:
    using TClock = std::function<std::chrono::steady_clock::time_point()>;
    using TTraceLine = std::function<void(const QString& aLine)>;

    static constexpr std::chrono::minutes kInterval{1};

    explicit TRefusalTrace(TTraceLine aTrace, TClock aClock = &std::chrono::steady_clock::now);

    void Refuse(TRefusal aKind, const QString& aReason);

private:
    struct TKind
    {
        std::chrono::steady_clock::time_point lastTraced;
        int leftOut = 0;
    };

    TTraceLine fTrace;
    TClock fClock;
    std::mutex fLock;
    std::map<TRefusal, TKind> fKinds;
};
