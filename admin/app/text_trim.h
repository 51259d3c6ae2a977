#pragma once

#include <QString>

// Removes leading and trailing characters with codes 0 to 32 (blanks and control characters),
// the trim the server's texts and the user's entries are compared with.
QString TrimControls(const QString& text);
