#pragma once

#include <QString>

// The server's greeting passes when the first four characters of both versions, each trimmed
// afterwards, are the same text.
bool ServerVersionMatches(const QString& serverVersion, const QString& appVersion);

// "<ID>0,"user","codes"": the sign-in message with the password as char-code text.
QString SignInMessage(const QString& userName, const QString& passwordCodes);

// A text the user types into a message must not hold the end marker "^^" or a line break,
// which would end the message early and let the rest pass as a message of its own.
bool IsSafeMessageText(const QString& text);
