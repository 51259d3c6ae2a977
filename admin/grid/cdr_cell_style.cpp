/*
 * Works out how each CDR grid cell looks from its field name, text, the row's deciding values and
 * the selection, search text and date. A base style comes from selection and subordinate calls,
 * then the column's rule adds images, links, search hits, looked-up names or size formatting; a
 * rule that fails or throws gives the base marked not own drawn. CDRValueText gives the same
 * lookups and size formatting as plain text, and the size, subordinate and recent-call helpers are
 * shared with the delegate.
 */
#include "admin/grid/cdr_cell_style.h"

#include "platform/mem_table.h"

#include <cstdlib>

using platform::MemTable;
using platform::Timestamp;

namespace {

constexpr qint64 BytesPerKb = 1024;
constexpr qint64 BytesPerMb = 1048576;
constexpr qint64 RecentDays = 14;

// "#,##0.##": grouped whole part, at most two decimals, no trailing zeros.
QString FormatSize(double value, const QLocale& locale)
{
    // 1.5 becomes "1.50" then "1.5"; 10 becomes "10.00", loses both zeros and then the decimal
    // point to give "10". At most two zeros go, so zeros of the whole part stay.
    QString text = locale.toString(value, 'f', 2);
    const QString zero = locale.zeroDigit();
    for (int i = 0; i < 2 && text.endsWith(zero); ++i)
        text.chop(zero.size());
    if (text.endsWith(locale.decimalPoint()))
        text.chop(locale.decimalPoint().size());
    return text;
}

void SetLink(CDRCellStyle& style, const QColor& background)
{
    style.background = background;
    style.textColour = CDRColours::Navy;
    style.underline = true;
}

bool IsSearchedNumberField(const QString& field)
{
    return field == u"OriginationNumber" || field == u"CalledNumber";
}

// The column's own rule; returns false when the rule fails and the grid is to draw the cell itself.
bool ApplyColumnRule(CDRCellStyle& style, const CDRCellInput& cell, const CDRCellState& state,
                     const CDRCellLookups& lookups)
{
    const QString& field = cell.fieldName;
    if (field == u"NeverDelete") {
        style.text.clear();
        if (cell.text == u"1")
            style.imageIndex = NeverDeleteImage;
    } else if (field == u"Pin") {
        style.text.clear();
        // The pin shows only for a non-empty pin value on a row with a recording size above 0.
        if (!cell.text.isEmpty() && cell.row.size > 0)
            style.imageIndex = PinImage;
    } else if (field == u"CallID") {
        // Without a recording size the call id stays plain text.
        if (cell.row.size > 0) {
            SetLink(style, state.selected ? CDRColours::SelectedLinkBackground : CDRColours::LinkBackground);
            style.text = cell.text + QStringLiteral(".wav");
        }
    } else if (IsSearchedNumberField(field) && !state.searchText.isEmpty()) {
        // The match is a case-sensitive substring test.
        if (cell.text.contains(state.searchText, Qt::CaseSensitive)) {
            style.background = CDRColours::SearchHit;
            style.textColour = CDRColours::Black;
        }
    } else if (field == u"DeliveredTo") {
        style.text = lookups.extensionToName(cell.text);
    } else if (field == u"QueueID") {
        style.text = lookups.queueToGroupName(cell.text);
        // A selected cell keeps an empty name; an unselected one shows "..." instead; a call from
        // the last 14 days then gets the link style over either.
        if (state.selected)
            style.background = CDRColours::SelectedLinkBackground;
        else if (style.text.isEmpty())
            style.text = QStringLiteral("...");
        if (cell.row.startTime && IsRecentCall(*cell.row.startTime, state.today))
            SetLink(style, CDRColours::LinkBackground);
    } else if (field == u"Size") {
        const std::optional<QString> sizeText = CDRSizeText(cell.text, state.locale);
        // An unreadable size fails the rule, so the cell keeps the base style and is not own
        // drawn.
        if (!sizeText)
            return false;
        style.text = *sizeText;
        style.alignRight = true;
    } else if (field == u"WaitTime" || field == u"Speaktime") {
        style.alignRight = true;
    }
    return true;
}

} // namespace

CDRRowValues CDRRowValuesAt(const MemTable& table, int row)
{
    CDRRowValues values;
    const int callId = table.fieldNumber(u"CallID");
    // A null CallID leaves callId empty, which IsSubordinateCall treats apart.
    if (!table.isNull(row, callId))
        values.callId = table.integer(row, callId);
    values.masterCallId = table.text(row, table.fieldNumber(u"MasterCallID"));
    values.size = table.integer(row, table.fieldNumber(u"Size"));
    const int startTime = table.fieldNumber(u"StartTime");
    if (!table.isNull(row, startTime))
        values.startTime = table.timestamp(row, startTime);
    return values;
}

CDRCellStyle CDRCellStyleFor(const CDRCellInput& cell, const CDRCellState& state,
                             const CDRCellLookups& lookups)
{
    CDRCellStyle base;
    // A selected cell uses navy with the window's colour as text; grey for subordinate calls then
    // overrides either.
    base.background = state.selected ? CDRColours::Navy : CDRColours::CellBackground;
    base.textColour = state.selected ? state.windowColour : CDRColours::Black;
    if (IsSubordinateCall(cell.row))
        base.textColour = CDRColours::Grey;
    base.text = cell.text;

    // The rule works on a copy, so a rule that fails or throws after changing some fields still
    // leaves base whole.
    CDRCellStyle style = base;
    try {
        if (ApplyColumnRule(style, cell, state, lookups))
            return style;
    } catch (const std::exception&) {
        // The grid draws the cell itself.
    }
    base.ownDrawn = false;
    return base;
}

QString CDRValueText(const QString& fieldName, const QString& text, const CDRCellLookups& lookups,
                     const QLocale& locale)
{
    try {
        // Unset lookups are skipped here; in the column rules an unset lookup throws
        // std::bad_function_call, which CDRCellStyleFor catches.
        if (fieldName == u"DeliveredTo" && lookups.extensionToName)
            return lookups.extensionToName(text);
        if (fieldName == u"QueueID" && lookups.queueToGroupName) {
            const QString name = lookups.queueToGroupName(text);
            return name.isEmpty() ? QStringLiteral("...") : name;
        }
    } catch (const std::exception&) {
        return text;
    }
    if (fieldName == u"Size")
        return CDRSizeText(text, locale).value_or(text);
    return text;
}

std::optional<QString> CDRSizeText(const QString& sizeText, const QLocale& locale)
{
    // An empty or -1 size shows nothing.
    if (sizeText.isEmpty() || sizeText == u"-1")
        return QString();
    bool ok = false;
    const qint64 size = sizeText.toLongLong(&ok);
    if (!ok)
        return std::nullopt;
    if (size == 0)
        return QStringLiteral("0");
    // 2621440 bytes is 2.5 and shows "2.5 Mb "; exactly 1048576 is not above the bound and shows
    // as "1,024 Kb " in a locale grouping by comma.
    if (size > BytesPerMb)
        return FormatSize(static_cast<double>(size) / BytesPerMb, locale) + QStringLiteral(" Mb ");
    return FormatSize(static_cast<double>(size) / BytesPerKb, locale) + QStringLiteral(" Kb ");
}

bool IsSubordinateCall(const CDRRowValues& row)
{
    // Without a call id, any master id marks the call as subordinate.
    if (!row.callId)
        return !row.masterCallId.isEmpty();
    bool ok = false;
    // The ids are compared as numbers: call id 42 with master "42.0" is not subordinate, a master
    // that is not a number always is.
    const double master = row.masterCallId.toDouble(&ok);
    return !ok || master != static_cast<double>(*row.callId);
}

bool IsRecentCall(const Timestamp& startTime, const QDate& today)
{
    const qint64 apart =
        std::llabs(startTime.milliseconds() - Timestamp::fromDateAndTime(today).milliseconds());
    // The distance counts either way and in whole days, truncated: 13 days 23 hours apart is
    // recent, exactly 14 days is not.
    return apart / Timestamp::msPerDay < RecentDays;
}
