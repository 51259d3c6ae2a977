#pragma once

#include <QString>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <sys/types.h>

// Traces the lines that the connections and requests of this computer's users cause, each user within a
// budget of characters a minute, so that one user can flood neither the trace nor the memory of the lines
// waiting for it, and the lines of every other user still come through. Beyond the budget a user's lines
// are counted, not traced, and so is an error the same as that user's last one within the minute; the
// user's first line of a later minute follows a line that tells how many were left out.
class TRequestTrace
{
public:
    // The user whose connection the line is about; nothing when unknown. Unknown users share one budget.
    using TUser = std::optional<uid_t>;
    using TClock = std::function<std::chrono::steady_clock::time_point()>;
    using TTraceFunction = std::function<void(int aLevel, const QString& aText)>;

    static constexpr std::chrono::minutes kInterval{1};
    // A run of the update tool traces a few dozen lines of a few hundred characters each.
    static constexpr qsizetype kCharactersPerInterval = 64 * 1024;

    explicit TRequestTrace(TTraceFunction aTrace, TClock aClock = &std::chrono::steady_clock::now);

    // Traces aText, its control characters written as the trace writes them, at aLevel (-1: an error).
    void Trace(const TUser& aUser, int aLevel, const QString& aText);

private:
    struct TUserTrace
    {
        explicit TUserTrace(std::chrono::steady_clock::time_point aStart) : minuteStart(aStart) {}

        std::chrono::steady_clock::time_point minuteStart;
        qsizetype characters = 0;
        int overBudget = 0;
        QString lastError;
        int repeatedErrors = 0;
    };

    // What was left out of the user's minute; empty when nothing was.
    static QString LeftOutLine(const TUser& aUser, const TUserTrace& aTrace);

    TTraceFunction fTrace;
    TClock fClock;
    std::mutex fLock;
    std::map<TUser, TUserTrace> fUsers;
};
