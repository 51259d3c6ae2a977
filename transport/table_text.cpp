#include "transport/table_text.h"

#include "transport/wire_date_time.h"

#include <algorithm>
#include <climits>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

using platform::MemFieldType;
using platform::MemTable;
using platform::MemTableError;

namespace {

constexpr QStringView recordSeparator = u"<@>";
constexpr int addedFieldSize = 500;
constexpr QChar currencySign(0x00A4);

// Reads table text record by record and item by item, looking at each character once. "<@>" stands for
// a CR (so "<@>" and an LF after it are one line end); a CR, an LF or a CR LF ends a record. Items are
// separated by ";", and a ";" at the end of a record leaves no empty last item.
class TableTextReader
{
public:
    explicit TableTextReader(QStringView text) : m_text(text) {}

    // Moves to the next record, passing what is left of the current one; false at the end of the text.
    bool nextRecord()
    {
        QStringView rest;
        while (nextItem(rest)) {
        }
        if (m_pos >= m_text.size())
            return false;
        m_inRecord = true;
        return true;
    }

    // The next item of the current record; false at its end.
    bool nextItem(QStringView& item)
    {
        if (!m_inRecord)
            return false;
        const qsizetype start = m_pos;
        m_hasEscapeMark = false;
        qsizetype pos = start;
        while ((pos = nextMarked(pos)) < m_text.size()) {
            const char16_t c = m_text[pos].unicode();
            if (c == u';' || c == u'\r' || c == u'\n' || (c == u'<' && isSeparatorAt(pos)))
                break;
            m_hasEscapeMark = m_hasEscapeMark || c != u'<'; // "#" or "¤"
            ++pos;
        }
        item = m_text.sliced(start, pos - start);
        if (pos < m_text.size() && m_text[pos] == QLatin1Char(';')) {
            m_pos = pos + 1;
            if (m_pos < m_text.size() && !endsRecordAt(m_pos))
                return true;
            // The ";" was the record's last character: the item stands, no empty one follows.
            finishRecord(m_pos);
            return true;
        }
        finishRecord(pos);
        return !item.isEmpty();
    }

    // Whether the last item holds a character that may begin an escape.
    bool hasEscapeMark() const { return m_hasEscapeMark; }

    // Characters read so far.
    qsizetype position() const { return m_pos; }
    qsizetype size() const { return m_text.size(); }

private:
    // ";", "<", CR, LF and "#" as bits, for one test of the characters below 64 that may matter.
    static constexpr quint64 markedCharacters = quint64{1} << u';' | quint64{1} << u'<' |
                                                quint64{1} << u'\r' | quint64{1} << u'\n' |
                                                quint64{1} << u'#';

    static bool isMarked(char16_t c)
    {
        return (c < 64 && (markedCharacters >> c & 1) != 0) || c == currencySign;
    }

    // The first character at or after pos that may end an item or begin an escape; the text's size when
    // none. Most characters are none of them, so eight are tested at once where the processor can.
    qsizetype nextMarked(qsizetype pos) const
    {
        const char16_t* const chars = m_text.utf16();
        const qsizetype end = m_text.size();
#if defined(__SSE2__)
        const __m128i semicolon = _mm_set1_epi16(u';');
        const __m128i less = _mm_set1_epi16(u'<');
        const __m128i carriageReturn = _mm_set1_epi16(u'\r');
        const __m128i lineFeed = _mm_set1_epi16(u'\n');
        const __m128i hash = _mm_set1_epi16(u'#');
        const __m128i currency = _mm_set1_epi16(static_cast<short>(currencySign.unicode()));
        for (; pos + 8 <= end; pos += 8) {
            const __m128i eight = _mm_loadu_si128(reinterpret_cast<const __m128i*>(chars + pos));
            const __m128i ends = _mm_or_si128(
                _mm_or_si128(_mm_cmpeq_epi16(eight, semicolon), _mm_cmpeq_epi16(eight, less)),
                _mm_or_si128(_mm_cmpeq_epi16(eight, carriageReturn), _mm_cmpeq_epi16(eight, lineFeed)));
            const __m128i escapes =
                _mm_or_si128(_mm_cmpeq_epi16(eight, hash), _mm_cmpeq_epi16(eight, currency));
            const int found = _mm_movemask_epi8(_mm_or_si128(ends, escapes));
            if (found != 0)
                return pos + __builtin_ctz(static_cast<unsigned>(found)) / 2;
        }
#endif
        while (pos < end && !isMarked(chars[pos]))
            ++pos;
        return pos;
    }

    bool isSeparatorAt(qsizetype pos) const
    {
        return m_text.sliced(pos).startsWith(recordSeparator);
    }

    bool endsRecordAt(qsizetype pos) const
    {
        const QChar c = m_text[pos];
        return c == QLatin1Char('\r') || c == QLatin1Char('\n') ||
               (c == QLatin1Char('<') && isSeparatorAt(pos));
    }

    bool followedByLineFeed(qsizetype pos) const
    {
        return pos < m_text.size() && m_text[pos] == QLatin1Char('\n');
    }

    // Passes the line end at pos, if any, and leaves the record.
    void finishRecord(qsizetype pos)
    {
        m_inRecord = false;
        if (pos >= m_text.size())
            m_pos = m_text.size();
        else if (m_text[pos] == QLatin1Char('<'))
            m_pos = pos + recordSeparator.size() + (followedByLineFeed(pos + recordSeparator.size()) ? 1 : 0);
        else
            m_pos = pos + (m_text[pos] == QLatin1Char('\r') && followedByLineFeed(pos + 1) ? 2 : 1);
    }

    QStringView m_text;
    qsizetype m_pos = 0;
    bool m_inRecord = false;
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

// The table's field for each name of the reader's current record, the header, in column order; -1 where
// no field could be added.
std::vector<int> columnFields(MemTable& table, TableTextReader& reader)
{
    std::vector<int> columns;
    QStringView name;
    while (reader.nextItem(name)) {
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

// Appends the reader's current record as a row.
void loadRow(MemTable& table, const std::vector<int>& columns, TableTextReader& reader)
{
    const int row = table.append();
    QStringView value;
    for (size_t column = 0; reader.nextItem(value); ++column) {
        if (column >= columns.size())
            throw MemTableError(QStringLiteral("%1: row %2 has more values than the header has names")
                                    .arg(table.name())
                                    .arg(row + 1)
                                    .toStdString());
        const int field = columns[column];
        if (field >= 0 && !value.isEmpty() && !storeValue(table, row, field, value, reader.hasEscapeMark()))
            table.setNull(row, field);
    }
    table.post();
}

// Rows after which the loader makes room for the rest of the text, judged by their length.
constexpr int sampleRows = 64;

// Room for the rows the rest of the text holds if they are as long as the sample, so that the columns and
// their texts grow once and not step by step.
void reserveForRest(MemTable& table, const TableTextReader& reader, qsizetype sampleStart)
{
    const qsizetype sampleLength = std::max<qsizetype>(1, reader.position() - sampleStart);
    const qsizetype restRows = (reader.size() - reader.position()) * sampleRows / sampleLength;
    table.reserveRows(static_cast<int>(std::min<qsizetype>(table.rowCount() + restRows + 1, INT_MAX)));
}

} // namespace

void FillMemDataFromText(MemTable& table, QStringView text, bool replace)
{
    TableTextReader reader(text);
    if (!reader.nextRecord())
        return;
    if (replace)
        table.close();
    const std::vector<int> columns = columnFields(table, reader);
    table.open();
    const qsizetype sampleStart = reader.position();
    try {
        for (int loaded = 1; reader.nextRecord(); ++loaded) {
            loadRow(table, columns, reader);
            if (loaded == sampleRows)
                reserveForRest(table, reader, sampleStart);
        }
    } catch (...) {
        table.cancel();
        throw;
    }
    table.first();
}
