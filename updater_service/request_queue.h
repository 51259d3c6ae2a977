#pragma once

#include <QString>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <sys/types.h>

// The requests waiting for the service's main thread, one line per connection. The users of this
// computer take turns, and within a user its connections take turns, so that neither many requests nor
// many connections of one user can starve another user's single request: it waits for at most about
// one request of each other user that has one waiting.
class TRequestQueue
{
public:
    // The user of this computer whose connection sent a request; nothing when unknown. The connections
    // whose user is unknown share one turn, as if they were one user's.
    using TUser = std::optional<uid_t>;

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
        TUser user;
    };

    explicit TRequestQueue(TLimits aLimits) : fLimits(aLimits) {}

    // aUser is the connection's user; a connection keeps the user of its first message.
    TAdmission Add(const QString& aPeerKey, TUser aUser, const QString& aMessage);
    // The oldest message of the next connection in turn of the next user in turn; its connection and
    // its user count as being served until Finished. Nothing when no message waits.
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
        TUser user;
        std::deque<QString> waiting;
        bool served = false;
    };
    struct TUserLines
    {
        std::deque<QString> turns; // the user's connections with waiting messages, next in turn first
        bool served = false;
    };

    void EraseWhenIdle(std::map<QString, TLine>::iterator aLine);

    const TLimits fLimits;
    mutable std::mutex fLock;
    std::map<QString, TLine> fLines;
    std::map<TUser, TUserLines> fUsers;
    // Users with waiting messages, next in turn first. A user being served is not among them: it queues
    // again when its turn ends, behind whoever came meanwhile.
    std::deque<TUser> fUserTurns;
    int fWaiting = 0;
    // Whether the main thread was asked for a turn it has not yet ended; one turn at a time, so that
    // messages dropped with their connection leave no turns behind.
    bool fTurnAsked = false;
};
