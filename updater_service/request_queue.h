#pragma once

#include <QString>
#include <deque>
#include <map>
#include <mutex>
#include <optional>

// The requests waiting for the service's main thread, one line per connection, taken in turn so that
// a connection that sends many cannot starve one that sends a single request.
class TRequestQueue
{
public:
    struct TLimits
    {
        // Messages one connection may have waiting.
        int perConnection = 8;
        // Messages waiting across all connections. A connection's first waiting message is taken even
        // beyond it, so that others' floods never refuse a client that asks for one thing.
        int total = 64;
    };
    enum class TAdmission
    {
        // Queued while the main thread was idle: it must be asked to take a turn.
        QueuedAskTurn,
        // Queued behind others; the turn already asked for will come to it.
        Queued,
        ConnectionFull,
        QueueFull
    };
    struct TRequest
    {
        QString peerKey;
        QString message;
    };

    explicit TRequestQueue(TLimits aLimits) : fLimits(aLimits) {}

    TAdmission Add(const QString& aPeerKey, const QString& aMessage);
    // The oldest message of the next connection in turn; its connection counts as being served until
    // Finished. Nothing when no message waits.
    std::optional<TRequest> Take();
    // True when more messages wait, so that the main thread must take another turn.
    bool Finished(const QString& aPeerKey);
    // Drops the waiting messages of a connection that has ended: nobody waits for their answers.
    void Forget(const QString& aPeerKey);
    // Whether the connection has a message waiting or being served.
    bool HasPending(const QString& aPeerKey) const;
    int Waiting() const;

private:
    struct TLine
    {
        std::deque<QString> waiting;
        bool served = false;
    };

    void EraseWhenIdle(std::map<QString, TLine>::iterator aLine);

    const TLimits fLimits;
    mutable std::mutex fLock;
    std::map<QString, TLine> fLines;
    std::deque<QString> fTurns; // connections with waiting messages, next in turn first
    int fWaiting = 0;
    // Whether the main thread was asked for a turn it has not yet ended; one turn at a time, so that
    // messages dropped with their connection leave no turns behind.
    bool fTurnAsked = false;
};
