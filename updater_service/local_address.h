#pragma once

#include <QString>

// Whether an address text names this computer: a loopback address or one of its interfaces' addresses
// (an IPv4 address written as IPv6 counts as the IPv4 address).
bool IsLocalAddress(const QString& aAddress);
