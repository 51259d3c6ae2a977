#include "transport/table_text.h"

#include "transport/text_marks.h"
#include "transport/wire_date_time.h"

#include <QThread>
#include <algorithm>
#include <array>
#include <atomic>
#include <climits>
#include <exception>
#include <memory>
#include <optional>
#include <system_error>
#include <thread>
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

// Reads table text record by record, looking at each character once. "<@>" stands for a CR (so "<@>" and
// an LF after it are one line end); a CR, an LF or a CR LF ends a record. Items are separated by ";", and
// a ";" at the end of a record leaves no empty last item.
class TableTextReader
{
public:
    explicit TableTextReader(QStringView text)
        : m_chars(text.utf16()), m_size(text.size()), m_textMarks64(FastestTextMarks64())
    {}

    bool atEnd() const { return m_pos >= m_size; }

    // Reads the next record, handing each item to add, and stops early when add returns false. Returns
    // whether the whole record was read.
    template <typename AddItem> bool readRecord(AddItem&& add)
    {
        m_escapeMark = false;
        qsizetype start = m_pos;
        for (;;) {
            const qsizetype pos = nextMarked();
            const char16_t c = pos < m_size ? m_chars[pos] : u'\n';
            if (c == u';') {
                if (!add(QStringView(m_chars + start, pos - start)))
                    return false;
                start = pos + 1;
            } else if (c == u'#' || c == currencySign) {
                m_escapeMark = true;
            } else if (c != u'<' || isSeparatorAt(pos)) {
                // The record ends here. What follows its last ";" is an item unless it is empty, and an
                // empty record has no items at all.
                const bool added = pos == start || add(QStringView(m_chars + start, pos - start));
                finishRecord(pos);
                return added;
            }
            // A "<" that starts no separator is text.
        }
    }

    // Whether an item of the record read last holds a character that may begin an escape.
    bool hadEscapeMark() const { return m_escapeMark; }

    // Characters read so far.
    qsizetype position() const { return m_pos; }
    qsizetype size() const { return m_size; }

private:
    static constexpr qsizetype windowSize = 64;

    // The next marked character not yet taken; the text's size at its end. Most characters are not marked,
    // so the text is looked at in windows of 64 characters, each turned into one mask of the marked ones,
    // whose bits are then taken one after the other.
    qsizetype nextMarked()
    {
        while (m_window == 0) {
            m_windowStart += windowSize;
            if (m_windowStart >= m_size)
                return m_size;
            m_window = markedIn(m_windowStart);
        }
        const int bit = __builtin_ctzll(m_window);
        m_window &= m_window - 1;
        return m_windowStart + bit;
    }

    // A bit for each marked character of the 64 from pos on (or of as many as are left).
    quint64 markedIn(qsizetype pos) const
    {
        if (pos + windowSize > m_size)
            return TextMarks(m_chars + pos, m_size - pos);
        return m_textMarks64(m_chars + pos);
    }

    bool isSeparatorAt(qsizetype pos) const
    {
        return pos + 2 < m_size && m_chars[pos] == u'<' && m_chars[pos + 1] == u'@' &&
               m_chars[pos + 2] == u'>';
    }

    bool followedByLineFeed(qsizetype pos) const { return pos < m_size && m_chars[pos] == u'\n'; }

    // Passes the line end at pos, if any, and the marks within it.
    void finishRecord(qsizetype pos)
    {
        if (pos >= m_size)
            m_pos = m_size;
        else if (m_chars[pos] == u'<')
            m_pos = pos + recordSeparator.size() + (followedByLineFeed(pos + recordSeparator.size()) ? 1 : 0);
        else
            m_pos = pos + (m_chars[pos] == u'\r' && followedByLineFeed(pos + 1) ? 2 : 1);
        if (m_pos >= m_windowStart + windowSize) {
            m_window = 0;
            m_windowStart = m_pos - windowSize; // the next window starts at m_pos
        } else if (m_pos > m_windowStart) {
            m_window &= ~quint64{0} << (m_pos - m_windowStart);
        }
    }

    const char16_t* m_chars;
    qsizetype m_size;
    TextMarks64 m_textMarks64;
    qsizetype m_pos = 0;
    qsizetype m_windowStart = -windowSize; // the first window starts at 0
    quint64 m_window = 0;                  // the marks of the window not yet taken
    bool m_escapeMark = false;
};

// Whether the value holds a character that may begin an escape: "#" or "¤".
bool hasEscapeMark(QStringView value)
{
    const char16_t* const chars = value.utf16();
    qsizetype pos = 0;
#if defined(__SSE2__)
    const __m128i hash = _mm_set1_epi16(u'#');
    const __m128i currency = _mm_set1_epi16(static_cast<short>(currencySign.unicode()));
    for (; pos + 8 <= value.size(); pos += 8) {
        const __m128i eight = _mm_loadu_si128(reinterpret_cast<const __m128i*>(chars + pos));
        if (_mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi16(eight, hash), _mm_cmpeq_epi16(eight, currency))) !=
            0)
            return true;
    }
#endif
    for (; pos < value.size(); ++pos) {
        if (chars[pos] == u'#' || chars[pos] == currencySign)
            return true;
    }
    return false;
}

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

// The shape the queue server writes a date-time in, "mm-dd-yyyy hh:nn:ss" with or without milliseconds,
// read straight from its digits; empty for any other text, which the general reader then judges.
std::optional<platform::Timestamp> serverDateTime(QStringView value)
{
    constexpr qsizetype length = 19;
    if (value.size() < length || (value.size() > length && value[length] != u'.'))
        return std::nullopt;
    const char16_t* const chars = value.utf16();
    unsigned digitsOff = 0;
    auto number = [&](qsizetype pos, int digits) {
        int result = 0;
        for (int i = 0; i < digits; ++i) {
            const unsigned digit = static_cast<unsigned>(chars[pos + i]) - u'0';
            digitsOff |= digit > 9 ? 1U : 0U;
            result = result * 10 + static_cast<int>(digit);
        }
        return result;
    };
    const int month = number(0, 2);
    const int day = number(3, 2);
    const int year = number(6, 4);
    const int hour = number(11, 2);
    const int minute = number(14, 2);
    const int second = number(17, 2);
    if (digitsOff != 0 || chars[2] != u'-' || chars[5] != u'-' || chars[10] != u' ' || chars[13] != u':' ||
        chars[16] != u':')
        return std::nullopt;
    return platform::Timestamp::fromParts(year, month, day, hour, minute, second);
}

std::optional<platform::Timestamp> readTimestamp(MemFieldType type, QStringView value)
{
    if (type == MemFieldType::DateTime) {
        if (const std::optional<platform::Timestamp> timestamp = serverDateTime(value))
            return timestamp;
        return readDateTime(value);
    }
    return type == MemFieldType::Date ? WireTextToDate(value) : readTime(value);
}

// The values of one column of a block of rows, one after the other.
struct ColumnValues
{
    const QStringView* first;
    int rows;
    const bool* escapeMarks; // for each row, whether a value of it may hold an escape

    QStringView operator[](int row) const { return first[row]; }
};

// Stores one non-empty value into a pending row; a value that does not convert leaves the field null (a
// column earlier in the header may have set it).
void storeValue(MemTable& table, int row, int field, MemFieldType type, QStringView value, bool mayHoldEscape)
{
    bool stored = false;
    if (type == MemFieldType::DateTime || type == MemFieldType::Date || type == MemFieldType::Time) {
        const std::optional<platform::Timestamp> timestamp = readTimestamp(type, value);
        if (timestamp)
            table.putTimestamp(row, field, *timestamp);
        stored = timestamp.has_value();
    } else {
        stored = mayHoldEscape && hasEscapeMark(value) ? table.putText(row, field, unescaped(value))
                                                       : table.putText(row, field, value);
    }
    if (!stored)
        table.putNull(row, field);
}

// Stores a column's non-empty values into the field. Returns the rows stored: fewer when a value could not
// be stored at all, whose failure is kept.
int storeColumn(MemTable& table, int firstRow, int field, const ColumnValues& values,
                std::exception_ptr& failure)
{
    const MemFieldType type = table.field(field).type();
    int row = 0;
    try {
        for (; row < values.rows; ++row) {
            const QStringView value = values[row];
            if (!value.isEmpty())
                storeValue(table, firstRow + row, field, type, value, values.escapeMarks[row]);
        }
    } catch (...) {
        failure = std::current_exception();
    }
    return row;
}

// The table's field for each name of the reader's next record, the header, in column order; -1 where
// no field could be added.
std::vector<int> columnFields(MemTable& table, TableTextReader& reader)
{
    std::vector<int> columns;
    reader.readRecord([&](QStringView name) {
        int field = table.fieldIndex(name);
        if (field < 0) {
            try {
                field = table.addField(name.toString(), MemFieldType::String, addedFieldSize);
            } catch (const MemTableError&) {
                field = -1; // a name no field can bear: its values are dropped
            }
        }
        columns.push_back(field);
        return true;
    });
    return columns;
}

// Rows read and stored together: each column's values are stored one after the other, and the rows are
// posted together.
constexpr int blockRows = 128;

// Loads the rows of the reader's records in blocks: the values of a block's records are found first,
// then stored column by column, then the rows are posted. A failure keeps the rows before the one it
// comes at.
class RowLoader
{
public:
    RowLoader(MemTable& table, const std::vector<int>& columns)
        : m_table(table), m_columns(columns), m_values(blockRows * std::max<size_t>(1, m_columns.size()))
    {}

    // Returns false at the end of the text or at a record with more values than the header has names
    // (surplus()).
    bool loadBlock(TableTextReader& reader)
    {
        if (reader.atEnd() || m_surplus)
            return false;
        const int firstRow = m_table.rowCount();
        const int capacity = m_table.appendRows(blockRows);
        int rows = 0;
        while (rows < capacity && !reader.atEnd()) {
            if (!readRow(reader, rows)) {
                m_surplus = true;
                break;
            }
            ++rows;
        }
        std::exception_ptr failure;
        for (size_t column = 0; column < m_columns.size(); ++column) {
            if (m_columns[column] >= 0)
                rows = storeColumn(m_table, firstRow, m_columns[column],
                                   ColumnValues{&m_values[column * blockRows], rows, m_escapeMarks.data()},
                                   failure);
        }
        m_table.postRows(rows);
        if (failure)
            std::rethrow_exception(failure);
        return !m_surplus;
    }

    // Whether the load stopped at a record with more values than the header has names.
    bool surplus() const { return m_surplus; }

private:
    // The record's values, as the block's row; false when it has more than the header has names.
    bool readRow(TableTextReader& reader, int row)
    {
        QStringView* const values = &m_values[static_cast<size_t>(row)];
        size_t count = 0;
        const bool read = reader.readRecord([&](QStringView value) {
            if (count == m_columns.size())
                return false;
            values[count++ * blockRows] = value;
            return true;
        });
        for (; count < m_columns.size(); ++count)
            values[count * blockRows] = QStringView();
        m_escapeMarks[static_cast<size_t>(row)] = reader.hadEscapeMark();
        return read;
    }

    MemTable& m_table;
    const std::vector<int>& m_columns;
    std::vector<QStringView> m_values; // the block's values column by column, blockRows for each
    std::array<bool, blockRows> m_escapeMarks{};
    bool m_surplus = false;
};

// Room for the rows the rest of the text holds if they are as long as the sample (the first block of
// rows), so that the columns grow once and not step by step.
void reserveForRest(MemTable& table, const TableTextReader& reader, qsizetype sampleStart, int sampledRows)
{
    const qsizetype sampleLength = std::max<qsizetype>(1, reader.position() - sampleStart);
    const qsizetype restRows = (reader.size() - reader.position()) * sampledRows / sampleLength;
    table.reserveRows(static_cast<int>(std::min<qsizetype>(table.rowCount() + restRows + 1, INT_MAX)));
}

// Loads the reader's records as rows into the open table, the columns going to these fields. Returns
// whether it stopped at a record with more values than the header has names; throws when a value cannot
// be stored. Either way the rows before keep.
bool loadRecords(MemTable& table, const std::vector<int>& columns, TableTextReader& reader)
{
    RowLoader loader(table, columns);
    const qsizetype sampleStart = reader.position();
    const int rowsBefore = table.rowCount();
    for (bool first = true; loader.loadBlock(reader); first = false) {
        if (first)
            reserveForRest(table, reader, sampleStart, table.rowCount() - rowsBefore);
    }
    return loader.surplus();
}

// Where the first record that starts after pos starts: past the first line end from pos on, read as a
// record is read, so that a cut never falls within a line end.
qsizetype recordStartFrom(QStringView text, qsizetype pos)
{
    TableTextReader reader(text.sliced(pos));
    reader.readRecord([](QStringView) { return true; });
    return pos + reader.position();
}

// The text cut at record starts into about as many pieces of about equal length; some may be empty.
std::vector<QStringView> piecesOf(QStringView text, int pieces)
{
    std::vector<QStringView> result;
    qsizetype start = 0;
    for (int piece = 1; piece < pieces; ++piece) {
        const qsizetype end = std::max(start, recordStartFrom(text, text.size() * piece / pieces));
        result.push_back(text.sliced(start, end - start));
        start = end;
    }
    result.push_back(text.sliced(start));
    return result;
}

// The name and fields of a table, for tables that take rows meant for it.
struct TableShape
{
    explicit TableShape(const MemTable& table) : name(table.name())
    {
        for (int field = 0; field < table.fieldCount(); ++field)
            fields.push_back(table.field(field));
    }

    std::unique_ptr<MemTable> newTable() const
    {
        auto table = std::make_unique<MemTable>(name);
        for (const platform::MemField& field : fields)
            table->addField(field.name(), field.type(), field.size());
        table->open();
        return table;
    }

    QString name;
    std::vector<platform::MemField> fields;
};

// One piece of the text loaded into a table of its own.
struct PieceLoad
{
    void load(const TableShape& shape, QStringView piece, const std::vector<int>& columns)
    {
        try {
            rows = shape.newTable();
            TableTextReader reader(piece);
            surplus = loadRecords(*rows, columns, reader);
        } catch (...) {
            failure = std::current_exception();
        }
        done.test_and_set();
        done.notify_one();
    }

    std::unique_ptr<MemTable> rows;
    bool surplus = false;
    std::exception_ptr failure;
    std::atomic_flag done;
};

// As loadRecords(), with the pieces of the text read on other threads, each taking the next piece not yet
// taken, while this one appends the rows of each piece in order as soon as it is read; the next piece to
// append it reads itself when no thread has taken it yet. The appending, which runs the table's hook, thus
// goes on beside the reading.
bool loadRecordsInPieces(MemTable& table, const std::vector<int>& columns, QStringView text, int pieces)
{
    const std::vector<QStringView> textPieces = piecesOf(text, pieces);
    const TableShape shape(table); // the threads never look at the table itself, which this one changes
    std::vector<PieceLoad> loads(textPieces.size());
    const int threadCount = std::clamp(QThread::idealThreadCount() - 1, 1, pieces - 1);
    // The pieces read but not yet appended are held twice, so only so many are read ahead.
    const size_t readAhead = 2 * static_cast<size_t>(threadCount);
    std::atomic<size_t> nextPiece = 0;
    std::atomic<size_t> appended = 0; // the pieces whose rows are in the table, or all when it stopped
    std::atomic<bool> stop = false;
    const auto readPieces = [&] {
        for (size_t piece = nextPiece++; piece < loads.size(); piece = nextPiece++) {
            for (size_t seen = appended; piece >= seen + readAhead; seen = appended)
                appended.wait(seen);
            if (stop)
                return;
            loads[piece].load(shape, textPieces[piece], columns);
        }
    };
    const auto stopReading = [&] {
        stop = true;
        appended = loads.size();
        appended.notify_all();
    };
    std::vector<std::jthread> threads; // joined before the loads go
    threads.reserve(static_cast<size_t>(threadCount));
    try {
        for (int thread = 0; thread < threadCount; ++thread)
            threads.emplace_back(readPieces);
    } catch (const std::system_error&) {
        // The system gives no more threads: the pieces no thread takes are read below.
    }
    try {
        for (size_t piece = 0; piece < loads.size(); ++piece) {
            PieceLoad& load = loads[piece];
            size_t untaken = piece;
            if (nextPiece.compare_exchange_strong(untaken, piece + 1))
                load.load(shape, textPieces[piece], columns); // rather than wait for a thread to take it
            load.done.wait(false);
            if (load.rows) {
                table.reserveRows(table.rowCount() + load.rows->rowCount());
                table.appendRowsOf(*load.rows, blockRows);
                load.rows.reset();
            }
            if (load.failure)
                std::rethrow_exception(load.failure);
            if (load.surplus) {
                stopReading();
                return true;
            }
            ++appended;
            appended.notify_all();
        }
    } catch (...) {
        stopReading(); // the pieces after it are not wanted
        throw;
    }
    return false;
}

// A text this long or longer is read in pieces at once: each piece is worth the thread's start and the
// copy of its rows.
constexpr qsizetype minPieceChars = qsizetype{1} << 21;
// Enough pieces for the threads to stay busy while the rows of the first pieces are appended.
constexpr qsizetype maxPieces = 32;

int piecesFor(qsizetype chars)
{
    return static_cast<int>(std::clamp<qsizetype>(chars / minPieceChars, 1, maxPieces));
}

} // namespace

void FillMemDataFromText(MemTable& table, QStringView text, bool replace)
{
    FillMemDataFromTextInPieces(table, text, replace, piecesFor(text.size()));
}

void FillMemDataFromTextInPieces(MemTable& table, QStringView text, bool replace, int pieces)
{
    TableTextReader reader(text);
    if (reader.atEnd())
        return;
    if (replace)
        table.close();
    const std::vector<int> columns = columnFields(table, reader);
    table.open();
    try {
        const bool surplus = pieces > 1
                                 ? loadRecordsInPieces(table, columns, text.sliced(reader.position()), pieces)
                                 : loadRecords(table, columns, reader);
        if (surplus)
            throw MemTableError(QStringLiteral("%1: row %2 has more values than the header has names")
                                    .arg(table.name())
                                    .arg(table.rowCount() + 1)
                                    .toStdString());
    } catch (...) {
        // The table stands past its rows, where the row that failed was.
        table.cancel();
        table.setCurrentRow(table.rowCount());
        throw;
    }
    table.first();
}
