#include "updater_service/request_queue.h"

#include <algorithm>

TRequestQueue::TAdmission TRequestQueue::Add(const QString& aPeerKey, TUser aUser, const QString& aMessage)
{
    std::lock_guard lock(fLock);
    TLine& line = fLines.try_emplace(aPeerKey, TLine{aUser, {}, false}).first->second;
    std::deque<QString>& waiting = line.waiting;
    if (int(waiting.size()) >= fLimits.perConnection)
        return TAdmission::ConnectionFull;
    if (fWaiting >= fLimits.total && !waiting.empty())
        return TAdmission::QueueFull;
    if (waiting.empty()) {
        TUserLines& user = fUsers[line.user];
        if (user.turns.empty() && !user.served)
            fUserTurns.push_back(line.user);
        user.turns.push_back(aPeerKey);
    }
    waiting.push_back(aMessage);
    ++fWaiting;
    const bool askTurn = !fTurnAsked;
    fTurnAsked = true;
    return askTurn ? TAdmission::QueuedAskTurn : TAdmission::Queued;
}

std::optional<TRequestQueue::TRequest> TRequestQueue::Take()
{
    std::lock_guard lock(fLock);
    if (fUserTurns.empty()) {
        fTurnAsked = false;
        return std::nullopt;
    }
    TUserLines& user = fUsers.at(fUserTurns.front());
    fUserTurns.pop_front();
    user.served = true;
    const QString key = user.turns.front();
    user.turns.pop_front();
    TLine& line = fLines.at(key);
    TRequest request{key, line.waiting.front(), line.user};
    line.waiting.pop_front();
    line.served = true;
    --fWaiting;
    if (!line.waiting.empty())
        user.turns.push_back(key);
    return request;
}

bool TRequestQueue::Finished(const QString& aPeerKey)
{
    std::lock_guard lock(fLock);
    // A line being served stays until its turn ends, also when its connection ended meanwhile.
    const auto line = fLines.find(aPeerKey);
    if (line != fLines.end() && line->second.served) {
        line->second.served = false;
        const auto user = fUsers.find(line->second.user);
        EraseWhenIdle(line);
        user->second.served = false;
        if (user->second.turns.empty())
            fUsers.erase(user);
        else
            fUserTurns.push_back(user->first);
    }
    fTurnAsked = fWaiting > 0;
    return fTurnAsked;
}

void TRequestQueue::Forget(const QString& aPeerKey)
{
    std::lock_guard lock(fLock);
    const auto line = fLines.find(aPeerKey);
    if (line == fLines.end())
        return;
    if (!line->second.waiting.empty()) {
        fWaiting -= int(line->second.waiting.size());
        line->second.waiting.clear();
        // The user keeps its place while it has other connections waiting or is being served.
        const auto user = fUsers.find(line->second.user);
        std::erase(user->second.turns, aPeerKey);
        if (user->second.turns.empty() && !user->second.served) {
            std::erase(fUserTurns, user->first);
            fUsers.erase(user);
        }
    }
    EraseWhenIdle(line);
}

bool TRequestQueue::HasPending(const QString& aPeerKey) const
{
    std::lock_guard lock(fLock);
    const auto line = fLines.find(aPeerKey);
    return line != fLines.end() && (line->second.served || !line->second.waiting.empty());
}

int TRequestQueue::Waiting() const
{
    std::lock_guard lock(fLock);
    return fWaiting;
}

void TRequestQueue::EraseWhenIdle(std::map<QString, TLine>::iterator aLine)
{
    if (!aLine->second.served && aLine->second.waiting.empty())
        fLines.erase(aLine);
}
