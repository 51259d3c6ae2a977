#pragma once

#include "platform/timestamp.h"

#include <QColor>
#include <QDate>
#include <QLocale>
#include <QString>
#include <functional>
#include <optional>

namespace platform {
class MemTable;
}

// How the CDR grid draws one data cell: colours, picture, link style and text, decided from the row's
// values alone so that the rules can be checked without painting.

// The values of a CDR row that decide how its cells look.
struct CDRRowValues
{
    std::optional<qint64> callId; // CallID; nullopt when null
    QString masterCallId;         // MasterCallID; empty when null
    qint64 size = 0;              // Size; 0 when null
    std::optional<platform::Timestamp> startTime;
};

// Reads the deciding values of a row of the CDR table; throws platform::MemTableError when the table
// lacks one of the fields.
CDRRowValues CDRRowValuesAt(const platform::MemTable& table, int row);

struct CDRCellInput
{
    QString fieldName; // the field the cell's column shows
    QString text;      // the cell's own text
    CDRRowValues row;
};

struct CDRCellState
{
    bool selected = false;
    QString searchText; // the search box's text; empty when nothing is searched
    QDate today;
    QColor windowColour = QColor(255, 255, 255); // the system's window colour: text of selected cells
    QLocale locale;                              // separators of the size texts
};

// The name lookups the drawing uses; the group lookup may throw, and the grid then draws the cell itself.
struct CDRCellLookups
{
    std::function<QString(const QString&)> extensionToName;
    std::function<QString(const QString&)> queueToGroupName;
};

struct CDRCellStyle
{
    QColor background;
    QColor textColour;
    bool underline = false;
    QString text;
    bool alignRight = false;
    int imageIndex = -1; // a picture of the small image list drawn into the cell instead of text
    // False when a rule failed: the grid then draws the cell's own text in its standard way, with the
    // background and text colour found until then.
    bool ownDrawn = true;
};

namespace CDRColours {
inline const QColor Navy(0, 0, 128);
inline const QColor LinkBackground(236, 245, 255);
inline const QColor SelectedLinkBackground(128, 188, 255);
inline const QColor CellBackground(247, 247, 247);
inline const QColor Grey(128, 128, 128);
inline const QColor SearchHit(255, 255, 0);
inline const QColor Black(0, 0, 0);
} // namespace CDRColours

inline constexpr int NeverDeleteImage = 55;
inline constexpr int PinImage = 38;

CDRCellStyle CDRCellStyleFor(const CDRCellInput& cell, const CDRCellState& state,
                             const CDRCellLookups& lookups);

// The text the grid shows for a value of the field, as a filter list or a group row names it: the name
// lookups' names (a queue without a group shows "..."), the size texts, else the value's own text. A lookup
// that is missing or fails leaves the value's own text.
QString CDRValueText(const QString& fieldName, const QString& text, const CDRCellLookups& lookups,
                     const QLocale& locale = QLocale());

// A recording's size as the grid shows it: empty for no value or -1, "0" for 0, else kilobytes, or
// megabytes above 1048576 bytes, with up to two decimals and the locale's separators, followed by
// " Kb " or " Mb ". nullopt when the text is not a whole number.
std::optional<QString> CDRSizeText(const QString& sizeText, const QLocale& locale);

// The row stands for a call that is part of another call (its CallID differs from its MasterCallID,
// compared as values: the number 17 equals the text "17").
bool IsSubordinateCall(const CDRRowValues& row);

// The call started less than 14 whole days before or after today's midnight.
bool IsRecentCall(const platform::Timestamp& startTime, const QDate& today);
