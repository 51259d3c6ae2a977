#pragma once

#include <QString>

// A text as it may stand in one trace line: every control character and line or paragraph separator
// is written as "#" and its decimal code ("#13", "#10"), so a client's text can never start a line of
// its own.
QString TraceSafeText(const QString& aText);
