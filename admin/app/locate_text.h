#pragma once

#include <QString>

class AdminLog;

namespace platform {
class MemTable;
}

// Looks for the first row whose field, trimmed and with a to z in upper case, equals the value prepared
// the same way, and leaves the table on that row. False, with the table past its last row, when no row
// matches; false with the log line "Error in Seek : ..." when the table is closed or lacks the field.
bool LocateText(platform::MemTable& Table, const QString& FieldName, const QString& Value, AdminLog& log);
