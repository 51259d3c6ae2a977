#include "updater_service/request_trace.h"

#include "transport/trace_text.h"

#include <QStringList>

TRequestTrace::TRequestTrace(TTraceFunction aTrace, TClock aClock)
    : fTrace(std::move(aTrace)), fClock(std::move(aClock))
{}

void TRequestTrace::Trace(const TUser& aUser, int aLevel, const QString& aText)
{
    QString leftOut;
    QString line;
    bool traced = false;
    {
        std::lock_guard lock(fLock);
        const auto now = fClock();
        TUserTrace& user = fUsers.try_emplace(aUser, now).first->second;
        if (now - user.minuteStart >= kInterval) {
            leftOut = LeftOutLine(aUser, user);
            user = TUserTrace(now);
        }
        if (aLevel == -1 && aText == user.lastError) {
            ++user.repeatedErrors;
        } else if (user.characters >= kCharactersPerInterval) {
            ++user.overBudget;
        } else {
            // Counted as traced: a control character takes up to four characters there.
            line = TraceSafeText(aText);
            user.characters += line.size();
            if (aLevel == -1)
                user.lastError = aText;
            traced = true;
        }
    }
    if (!leftOut.isEmpty())
        fTrace(-2, leftOut);
    if (traced)
        fTrace(aLevel, line);
}

QString TRequestTrace::LeftOutLine(const TUser& aUser, const TUserTrace& aTrace)
{
    QStringList counts;
    if (aTrace.overBudget > 0)
        counts << QString::number(aTrace.overBudget) + QStringLiteral(" lines left out beyond ") +
                      QString::number(kCharactersPerInterval) + QStringLiteral(" characters a minute");
    if (aTrace.repeatedErrors > 0)
        counts << QString::number(aTrace.repeatedErrors) +
                      QStringLiteral(" errors not repeated, each the same as the one before");
    if (counts.isEmpty())
        return {};
    const QString user =
        aUser ? QStringLiteral("user ") + QString::number(*aUser) : QStringLiteral("unknown users");
    return QStringLiteral("Trace of the connections of ") + user + QStringLiteral(": ") +
           counts.join(QStringLiteral(", "));
}
