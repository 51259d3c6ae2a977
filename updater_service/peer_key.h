#pragma once

#include <QString>

// Whether a host text names the client with aPeerKey: the key must stand in it whole, not as the
// start or end of a longer address or port ("10.0.0.5:50123" does not name "10.0.0.5:5012").
// Several keys may stand side by side, separated by anything that is no part of an address.
bool HostTextNamesPeer(const QString& aHostText, const QString& aPeerKey);
