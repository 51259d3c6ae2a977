#include "updater_service/refusal_trace.h"

TRefusalTrace::TRefusalTrace(TTraceLine aTrace, TClock aClock)
    : fTrace(std::move(aTrace)), fClock(std::move(aClock))
{}

void TRefusalTrace::Refuse(TRefusal aKind, const QString& aReason)
{
    int leftOut = 0;
    {
        std::lock_guard lock(fLock);
        const auto now = fClock();
        const auto [entry, first] = fKinds.try_emplace(aKind);
        TKind& kind = entry->second;
        if (!first && now - kind.lastTraced < kInterval) {
            ++kind.leftOut;
            return;
        }
        leftOut = kind.leftOut;
        kind = {now, 0};
    }
    fTrace(leftOut == 0 ? aReason
                        : aReason + " (" + QString::number(leftOut) + " more of this kind not traced)");
}
