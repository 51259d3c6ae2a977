#pragma once

#include <QString>
#include <QtGlobal>

// The running key of the password scrambler and its two update constants. All three must equal the queue
// server's; they are user settings ("ScrambleStartKey", "ScrambleMultiplier", "ScrambleAddend") whose
// defaults are the values below. Reading the settings is the caller's job.
struct ScrambleKey
{
    quint16 startKey = 31415;
    quint16 multiplier = 52845;
    quint16 addend = 22719;
};

// Symmetric per-character scrambler. Only the low byte of each code unit takes part; the result has the
// same length as the text and every unit below 256. UnscrambleStr(ScrambleStr(s, k), k) == s for every s
// whose units are all below 256.
QString ScrambleStr(const QString& text, const ScrambleKey& key = {});
QString UnscrambleStr(const QString& text, const ScrambleKey& key = {});
