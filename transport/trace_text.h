#pragma once

#include <QString>

// A text as it may stand in one line of a trace or log: every control character and line or paragraph
// separator is written as "#" and its decimal code ("#13", "#10"), so a peer's text can never start a line
// of its own.
QString TraceSafeText(const QString& aText);
