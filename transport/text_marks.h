#pragma once

#include <QtGlobal>
#include <vector>

// Finds, in UTF-16 table text, the characters a reader must look at: ";", "<", CR and LF, which may end
// an item or a record, and "#" and "¤", which may begin an escape. Most characters are none of them, so
// the text is looked at 64 characters at a time.

// A bit for each marked character of the count (at most 64) from chars on, the first character's lowest.
quint64 TextMarks(const char16_t* chars, qsizetype count);

// As TextMarks() for 64 characters.
using TextMarks64 = quint64 (*)(const char16_t* chars);

// The fastest way this processor has.
TextMarks64 FastestTextMarks64();

// Every way this processor has, the fastest last.
std::vector<TextMarks64> AvailableTextMarks64();
