#pragma once

#include <QLocale>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

namespace platform {
class MemTable;
}

// The playback window's rules without the window: where a press on the slider seeks to, how the
// position reads in the label, and the call details it shows.

// The slider position under the mouse: Trunc(x / (clientWidth - 10) * maximum), kept within 0 and
// maximum. A press at clientWidth - 10 or further right reaches the end.
int SeekPosition(int x, int clientWidth, int maximum);

// A position in milliseconds as the label shows it: seconds with two decimals in the locale's decimal
// separator, then " sec." (1234 ms: "1.23 sec.").
QString PositionCaption(qint64 milliseconds, const QLocale& locale = QLocale());

// The values of one CDR row that the playback window describes, as the row's texts (date-times in the
// user's format); a field that is not set is empty here (std::nullopt).
struct PlaybackCall
{
    std::optional<QString> StartTime;
    std::optional<QString> OriginationNumber;
    std::optional<QString> OriginationName;
    std::optional<QString> CalledNumber;
    std::optional<QString> CalledName;
    std::optional<QString> State;
    QString QueueID;     // empty when not set or not readable
    QString DeliveredTo; // empty when not set or not readable
    std::optional<QString> WaitTime;
    std::optional<QString> Speaktime;
    std::optional<QString> EndTime;
    std::optional<QString> Size;
};

// Reads the values of a row of the CDR table. QueueID and DeliveredTo are read together: when either
// cannot be read, both stay empty.
PlaybackCall PlaybackCallFromRow(const platform::MemTable& table, int row);

// The lines of the playback window's text for a recording file. agentName gives the phone user's name
// for an extension. The lines from "Via Orvanta" on form one group: a step that fails there (an end time
// that is not set, a value that is no whole number) leaves out that line and all after it.
QStringList PlaybackText(const QString& fileName, const PlaybackCall& call,
                         const std::function<QString(const QString&)>& agentName);
