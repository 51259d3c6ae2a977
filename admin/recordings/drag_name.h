#pragma once

#include <QString>
#include <optional>

namespace platform {
class MemTable;
}

// The texts of a call that name the placeholder file of a drag; a field that is not set is empty.
struct DragCall
{
    QString StartTime; // in the user's short date and long time format, the time left out at midnight
    QString CallType;
    QString OriginationNumber;
    QString CalledNumber;
};

DragCall DragCallFromRow(const platform::MemTable& table, int row);

// The file name of a drag's placeholder (with ".wav"): the call's start time, call type, origination
// and called number joined by "_", or, when the call was not found, "Call_" + call ID, so that the name
// never equals the cached recording's own and the drop cannot delete it. Characters a file name in the
// shell must not hold, and control characters, are removed; the name stays within 255 bytes.
QString DragFileName(const std::optional<DragCall>& call, const QString& callId);
