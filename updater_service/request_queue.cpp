#include "updater_service/request_queue.h"

#include <algorithm>

TRequestQueue::TAdmission TRequestQueue::Add(const QString& aPeerKey, const QString& aMessage)
{
    std::lock_guard lock(fLock);
    TLine& line = fLines[aPeerKey];
    if (int(line.waiting.size()) >= fLimits.perConnection)
        return TAdmission::ConnectionFull;
    if (fWaiting >= fLimits.total && !line.waiting.empty())
        return TAdmission::QueueFull;
    if (line.waiting.empty())
        fTurns.push_back(aPeerKey);
    line.waiting.push_back(aMessage);
    ++fWaiting;
    const bool askTurn = !fTurnAsked;
    fTurnAsked = true;
    return askTurn ? TAdmission::QueuedAskTurn : TAdmission::Queued;
}

std::optional<TRequestQueue::TRequest> TRequestQueue::Take()
{
    std::lock_guard lock(fLock);
    if (fTurns.empty()) {
        fTurnAsked = false;
        return std::nullopt;
    }
    const QString key = fTurns.front();
    fTurns.pop_front();
    TLine& line = fLines.at(key);
    TRequest request{key, line.waiting.front()};
    line.waiting.pop_front();
    line.served = true;
    --fWaiting;
    if (!line.waiting.empty())
        fTurns.push_back(key);
    return request;
}

bool TRequestQueue::Finished(const QString& aPeerKey)
{
    std::lock_guard lock(fLock);
    const auto line = fLines.find(aPeerKey);
    if (line != fLines.end()) {
        line->second.served = false;
        EraseWhenIdle(line);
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
    fWaiting -= int(line->second.waiting.size());
    line->second.waiting.clear();
    std::erase(fTurns, aPeerKey);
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
