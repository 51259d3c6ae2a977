#include "transport/table_text.h"

#include "transport/wire_date_time.h"

#include <algorithm>
#include <vector>

using platform::MemFieldType;
using platform::MemTable;
using platform::MemTableError;

namespace {

constexpr QStringView recordSeparator = u"<@>";
constexpr int addedFieldSize = 500;
constexpr QChar currencySign(0x00A4);

// Splits table text into records: "<@>" stands for a CR (so "<@>" and an LF after it are one line end),
// and a CR, an LF or a CR LF ends a record.
class RecordReader
{
public:
    explicit RecordReader(QStringView text) : m_text(text) {}

    bool next(QStringView& record)
    {
        if (m_pos >= m_text.size())
            return false;
        const qsizetype end =
            std::min({nextMark(m_separator, recordSeparator), nextMark(m_cr, u"\r"), nextMark(m_lf, u"\n")});
        record = m_text.sliced(m_pos, end - m_pos);
        if (end == m_text.size())
            m_pos = end;
        else if (end == m_separator)
            m_pos = end + recordSeparator.size() + (followedByLineFeed(end + recordSeparator.size()) ? 1 : 0);
        else
            m_pos = end + (m_text[end] == QLatin1Char('\r') && followedByLineFeed(end + 1) ? 2 : 1);
        return true;
    }

private:
    // The next place of the mark at or after the reading position, or the end of the text; each mark's
    // place is searched again only once reading has passed it.
    qsizetype nextMark(qsizetype& place, QStringView mark)
    {
        if (place < m_pos) {
            place = m_text.indexOf(mark, m_pos);
            if (place < 0)
                place = m_text.size();
        }
        return place;
    }

    bool followedByLineFeed(qsizetype pos) const
    {
        return pos < m_text.size() && m_text[pos] == QLatin1Char('\n');
    }

    QStringView m_text;
    qsizetype m_pos = 0;
    qsizetype m_separator = -1;
    qsizetype m_cr = -1;
    qsizetype m_lf = -1;
};

// Splits a record at ";"; a ";" at the end leaves no empty last item.
class ItemReader
{
public:
    explicit ItemReader(QStringView record) : m_record(record) {}

    bool next(QStringView& item)
    {
        if (m_pos >= m_record.size())
            return false;
        // Items are short: a plain loop beats a library search here, and notes escape marks on the way.
        qsizetype end = m_pos;
        m_hasEscapeMark = false;
        for (; end < m_record.size() && m_record[end] != QLatin1Char(';'); ++end)
            m_hasEscapeMark = m_hasEscapeMark || isEscapeMark(m_record[end]);
        item = m_record.sliced(m_pos, end - m_pos);
        m_pos = end + 1;
        return true;
    }

    // Whether the last item holds a character that may begin an escape.
    bool hasEscapeMark() const { return m_hasEscapeMark; }

private:
    static bool isEscapeMark(QChar c) { return c == QLatin1Char('#') || c == currencySign; }

    QStringView m_record;
    qsizetype m_pos = 0;
    bool m_hasEscapeMark = false;
};

// The value with the escapes of the format undone: "¤" for ";", "#13" for CR, "#10" for LF.
QString unescaped(QStringView value)
{
    QString text = value.toString();
    text.replace(currencySign, QLatin1Char(';'));
    text.replace(QLatin1String("#13"), QLatin1String("\r"));
    text.replace(QLatin1String("#10"), QLatin1String("\n"));
    return text;
}

// A date-time may carry milliseconds, which the reader does not take: when the first "." stands at the
// 13th character or later, only the first 19 characters count.
std::optional<platform::Timestamp> readDateTime(QStringView value)
{
    const qsizetype dot = value.indexOf(QLatin1Char('.'));
    if (dot >= 12)
        return WireTextToDateTime(value.first(std::min<qsizetype>(19, value.size())).trimmed());
    return WireTextToDateTime(value);
}

std::optional<platform::Timestamp> readTime(QStringView value)
{
    const qsizetype dot = value.indexOf(QLatin1Char('.'));
    return WireTextToTime(dot >= 7 ? value.first(8) : value);
}

// Stores one non-empty value; false when it does not convert.
bool storeValue(MemTable& table, int row, int field, QStringView value, bool hasEscapeMark)
{
    std::optional<platform::Timestamp> timestamp;
    switch (table.field(field).type()) {
    case MemFieldType::DateTime:
        timestamp = readDateTime(value);
        break;
    case MemFieldType::Date:
        timestamp = WireTextToDate(value);
        break;
    case MemFieldType::Time:
        timestamp = readTime(value);
        break;
    default:
        return hasEscapeMark ? table.setText(row, field, unescaped(value)) : table.setText(row, field, value);
    }
    if (timestamp)
        table.setTimestamp(row, field, *timestamp);
    return timestamp.has_value();
}

// The table's field for each header name, in column order; -1 where no field could be added.
std::vector<int> columnFields(MemTable& table, QStringView header)
{
    std::vector<int> columns;
    ItemReader names(header);
    QStringView name;
    while (names.next(name)) {
        int field = table.fieldIndex(name);
        if (field < 0) {
            try {
                field = table.addField(name.toString(), MemFieldType::String, addedFieldSize);
            } catch (const MemTableError&) {
                field = -1; // a name no field can bear: its values are dropped
            }
        }
        columns.push_back(field);
    }
    return columns;
}

void loadRow(MemTable& table, const std::vector<int>& columns, QStringView record)
{
    const int row = table.append();
    ItemReader values(record);
    QStringView value;
    size_t column = 0;
    for (; values.next(value); ++column) {
        if (column >= columns.size())
            throw MemTableError(QStringLiteral("%1: row %2 has more values than the header has names")
                                    .arg(table.name())
                                    .arg(row + 1)
                                    .toStdString());
        const int field = columns[column];
        if (field >= 0 && !value.isEmpty() && !storeValue(table, row, field, value, values.hasEscapeMark()))
            table.setNull(row, field);
    }
    table.post();
}

} // namespace

void FillMemDataFromText(MemTable& table, QStringView text, bool replace)
{
    RecordReader records(text);
    QStringView header;
    if (!records.next(header))
        return;
    if (replace)
        table.close();
    const std::vector<int> columns = columnFields(table, header);
    table.open();
    QStringView record;
    try {
        while (records.next(record))
            loadRow(table, columns, record);
    } catch (...) {
        table.cancel();
        throw;
    }
    table.first();
}
