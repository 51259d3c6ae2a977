#pragma once

#include <QString>

// Char-code text: every UTF-16 code unit written as its decimal value, padded with "0" to three digits.
// Units of 1000 and above take more digits and do not read back; the texts the programs encode stay
// below 256.
QString StrToCharCodes(const QString& text);

// Reads char-code text three characters at a time. At the first group that is not a number the rest of
// the input, that group included, becomes the whole result, so text that is not char-code text comes back
// unchanged.
QString CharCodesToStr(const QString& charCodes);
