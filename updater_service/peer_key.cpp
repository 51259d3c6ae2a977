#include "updater_service/peer_key.h"

namespace {

// Characters of an IPv4 or IPv6 address text and a decimal port.
bool IsAddressChar(QChar aChar)
{
    return aChar.isDigit() || (aChar >= QLatin1Char('a') && aChar <= QLatin1Char('f')) ||
           (aChar >= QLatin1Char('A') && aChar <= QLatin1Char('F')) || aChar == QLatin1Char('.') ||
           aChar == QLatin1Char(':');
}

bool StandsAlone(const QString& aText, qsizetype aFrom, qsizetype aLength)
{
    const qsizetype end = aFrom + aLength;
    return (aFrom == 0 || !IsAddressChar(aText.at(aFrom - 1))) &&
           (end == aText.size() || !IsAddressChar(aText.at(end)));
}

} // namespace

bool HostTextNamesPeer(const QString& aHostText, const QString& aPeerKey)
{
    if (aPeerKey.isEmpty())
        return false;
    for (qsizetype at = aHostText.indexOf(aPeerKey); at >= 0; at = aHostText.indexOf(aPeerKey, at + 1)) {
        if (StandsAlone(aHostText, at, aPeerKey.size()))
            return true;
    }
    return false;
}
