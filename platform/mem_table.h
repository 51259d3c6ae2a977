#pragma once

#include "platform/table_pages.h"
#include "platform/timestamp.h"

#include <QHash>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace platform {

// A failed table operation: a closed table, an unknown field, a row out of range, a wrong value type.
class MemTableError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

enum class MemFieldType
{
    String,   // text of at most size() characters; an empty text is null
    SmallInt, // 16-bit whole number
    Integer,  // 32-bit whole number
    Date,     // a Timestamp on a whole day
    Time,     // a Timestamp on day zero (the time of day only)
    DateTime, // a Timestamp
};

class MemField
{
public:
    MemField(QString name, MemFieldType type, int size) : m_name(std::move(name)), m_type(type), m_size(size)
    {}

    const QString& name() const { return m_name; }
    MemFieldType type() const { return m_type; }
    // Characters a String field keeps; 0 for other types.
    int size() const { return m_size; }
    // The column caption a grid shows for the field unless it has its own; the name unless set.
    QString displayLabel() const { return m_displayLabel.isEmpty() ? m_name : m_displayLabel; }
    void setDisplayLabel(const QString& label) { m_displayLabel = label; }

    bool isTimestamp() const
    {
        return m_type == MemFieldType::Date || m_type == MemFieldType::Time ||
               m_type == MemFieldType::DateTime;
    }

private:
    QString m_name;
    MemFieldType m_type;
    int m_size;
    QString m_displayLabel;
};

// The texts of date and time values as MemTable::text() gives them, for a reader of many values: each
// day's date and each time of day is made once and then remembered, so it must not outlive a change of
// the locale.
class TimestampTexts
{
public:
    QString text(MemFieldType type, Timestamp value);

private:
    template <typename Make> static QString Remembered(QHash<int, QString>& texts, int key, Make make)
    {
        const auto known = texts.constFind(key);
        return known != texts.cend() ? *known : *texts.insert(key, make());
    }

    QHash<int, QString> m_dates; // by day number
    QHash<int, QString> m_times; // by millisecond of the day
    int m_lastDay = 0;
    QString m_lastDateText;
};

// An in-memory table: typed fields (also added by name at run time), rows of values that may be null,
// a current row, rows appended and posted through a before-post hook, sorting and indexes.
// Values are kept column by column, so that a million rows stay compact. A copy shares the rows' storage
// with its original, page by page, until either of them changes a page, so copying a large table costs
// nothing at first, changing one of its rows copies one page, and the copy still never sees the
// original's later changes.
//
// Rows are numbered from 0 in table order. Between append() and post() the new row is the pending row: it
// has the number rowCount() and can be read and written like any row, but is not counted until posted.
// A loader may start a block of pending rows at once (appendRows()), fill them column by column without
// a check per value (putText(), putTimestamp(), putNull()) and post them together (postRows()).
// Reading or writing a row outside the posted and pending rows, or an unknown field, throws.
// Not thread-safe: each table belongs to one thread.
class MemTable
{
public:
    // Runs at post() on each pending row, in order, before it is counted; an exception from it fails the
    // post of that row and drops the pending rows after it.
    using BeforePost = std::function<void(MemTable& table, int row)>;
    // Runs at post() once on all pending rows (firstRow to firstRow + rowCount - 1), before they are
    // counted, so that a step over many rows can work a column at a time; an exception from it fails the
    // post of all of them.
    using BeforePostRows = std::function<void(MemTable& table, int firstRow, int rowCount)>;

    explicit MemTable(QString name = {});

    const QString& name() const { return m_name; }

    // --- fields (kept when the table closes)
    // Returns the new field's number. On an open table the rows get null in the new field.
    int addField(const QString& name, MemFieldType type, int size = 0);
    int fieldCount() const { return static_cast<int>(m_fields.size()); }
    const MemField& field(int field) const
    {
        requireField(field);
        return m_fields[static_cast<size_t>(field)];
    }
    MemField& field(int field)
    {
        requireField(field);
        return m_fields[static_cast<size_t>(field)];
    }
    // Case-insensitive; -1 when the table has no such field.
    int fieldIndex(QStringView name) const;
    // As fieldIndex(), but throws when the table has no such field.
    int fieldNumber(QStringView name) const;

    // --- open and close
    void open();  // nothing happens when open
    void close(); // drops every row (fields and indexes stay)
    bool isOpen() const { return m_open; }

    // --- rows
    int rowCount() const { return m_rowCount; }
    // The row's own record number: 1 for the first row appended since the table was opened, counting on.
    int recId(int row) const;
    // A table has one before-post hook: setting either kind replaces the other.
    void setBeforePost(BeforePost hook);
    void setBeforePostRows(BeforePostRows hook);
    // Starts a new pending row with every field null and makes it the current row; throws when the table
    // is closed. Pending rows that were not posted are dropped first.
    int append();
    // Runs the before-post hook on the pending rows, then counts them; a failing hook drops the rows it
    // failed on and rethrows. Afterwards the last posted row is the current row.
    void post();
    // Drops the pending rows, if any.
    void cancel();
    bool hasPendingRow() const { return m_pendingRows > 0; }
    int pendingRows() const { return m_pendingRows; }

    // --- rows in blocks, for loaders
    // Starts up to this many new pending rows (at least one; fewer where a page of rows ends), numbered
    // from rowCount(), with every field null, and returns how many; throws when the table is closed.
    // Pending rows that were not posted are dropped first.
    int appendRows(int rows);
    // Post the first rows of the pending ones, in order, and drop the others.
    void postRows(int rows);
    // Store into a pending row of the last appendRows() without checking the row, the field or the type:
    // a String field takes the text cut to its size and a whole-number field a decimal number within its
    // range, as setText(); false, with the value unchanged, when the text does not convert.
    bool putText(int row, int field, QStringView text)
    {
        const MemField& target = m_fields[static_cast<size_t>(field)];
        if (target.type() == MemFieldType::String) {
            putString(row, field,
                      target.size() > 0 && text.size() > target.size() ? text.first(target.size()) : text);
            return true;
        }
        if (target.isTimestamp())
            return false;
        const std::optional<qint64> number = wholeNumber(text);
        if (!number || !fitsIn(target.type(), *number))
            return false;
        putCell(row, field, static_cast<Cell>(*number), true);
        return true;
    }
    // A date or time field's value, as setTimestamp().
    void putTimestamp(int row, int field, Timestamp value)
    {
        putCell(row, field,
                static_cast<Cell>(timestampNumber(m_fields[static_cast<size_t>(field)].type(), value)), true);
    }
    void putNull(int row, int field) { putCell(row, field, 0, false); }
    // Appends the posted rows of another table with the same fields, as if they were put here through
    // appendRows() and postRows(), at most rowsPerPost rows at a time, so that the hook runs as it would for
    // a loader. The texts are taken over, not copied, and the other table is emptied. A failing hook keeps
    // the rows posted before its block and rethrows.
    void appendRowsOf(MemTable& other, int rowsPerPost);

    // --- current row (rowCount() means past the last row)
    int currentRow() const { return m_currentRow; }
    void setCurrentRow(int row);
    void first() { m_currentRow = 0; }
    bool eof() const { return m_currentRow >= m_rowCount; }

    // --- values
    bool isNull(int row, int field) const;
    // Null: an invalid QVariant. String: QString; SmallInt, Integer: int; Date, Time, DateTime: Timestamp.
    QVariant value(int row, int field) const;
    // The value as text: decimal for numbers, the user's short date and long time format for dates and
    // times (a date-time at midnight without its time); empty for null.
    QString text(int row, int field) const;
    // As text(), with the dates and times taken from (and added to) the reader's remembered texts.
    QString text(int row, int field, TimestampTexts& timestamps) const;
    qint64 integer(int row, int field) const;      // 0 when null; throws for other types
    Timestamp timestamp(int row, int field) const; // day zero when null; throws for other types
    QString string(int row, int field) const;      // empty when null; throws for other types
    // As string(), without a copy; valid until the table next changes.
    QStringView stringView(int row, int field) const;

    void setNull(int row, int field);
    // An invalid QVariant sets null; a number, text, Timestamp, QDateTime, QDate or QTime is converted for
    // the field; throws when it does not convert.
    void setValue(int row, int field, const QVariant& value);
    // The field's own text conversion: a String field keeps the first size() characters, SmallInt and
    // Integer fields take a decimal whole number within their range, an empty text sets null. False, with
    // the value unchanged, when the text does not convert; date and time fields take no text.
    bool setText(int row, int field, QStringView text);
    void setTimestamp(int row, int field, Timestamp value); // throws for fields that are not timestamps

    // --- order and indexes
    // Sorts the rows ascending by the field, nulls first, equal values keeping their order. Rows posted
    // later are added at the end, as always. Rows already in that order are left as they are.
    void sortBy(int field);
    // Whether the rows are in the order sortBy gives for the field; known without a pass over the rows
    // when the table has not changed since that sort or the last such question.
    bool isSortedBy(int field) const;
    // An index on a field; a second one on the same field is not added.
    void addIndex(const QString& fieldName);
    const QStringList& indexes() const { return m_indexes; }
    void clearIndexes();
    // The first row (in table order) whose value equals the key, found through the field's index; -1 when
    // none. Throws when the field has no index.
    int findIndexed(int field, const QVariant& key) const;

    // Makes room for this many rows (posted and pending) in every column, so that appending up to them
    // allocates nothing. Stored rows and texts never move: a table grows by whole pages.
    void reserveRows(int rows);

    // Counts every change of the table's fields, rows or values, so that what is derived from them can
    // tell whether it is still current.
    quint64 changeCount() const { return m_changeCount; }

    // --- copy
    // Makes this table a copy of the other: its fields (with their labels) and all posted rows; this
    // table's indexes stay. The hook does not run. The table is open afterwards. The rows' storage is
    // shared until one of the two tables changes it.
    void copyFrom(const MemTable& other);

private:
    // Where a row's text lies in the table's texts; length 0 is null.
    struct TextSpan
    {
        quint32 offset = 0;
        quint32 length = 0;
    };

    // One value of a row: a number (whole numbers and timestamps) or a TextSpan packed into the same 64
    // bits, offset below, length above; zero is null.
    using Cell = quint64;

    // Decimal digits with an optional sign, blanks allowed before; empty beyond 18 digits (no field takes
    // them).
    static std::optional<qint64> wholeNumber(QStringView text)
    {
        const char16_t* const chars = text.utf16();
        const qsizetype size = text.size();
        qsizetype pos = 0;
        while (pos < size && chars[pos] == u' ')
            ++pos;
        const bool negative = pos < size && chars[pos] == u'-';
        if (pos < size && (negative || chars[pos] == u'+'))
            ++pos;
        const qsizetype digits = size - pos;
        if (digits == 0 || digits > 18)
            return std::nullopt;
        qint64 value = 0;
        for (; pos < size; ++pos) {
            const unsigned digit = static_cast<unsigned>(chars[pos]) - u'0';
            if (digit > 9)
                return std::nullopt;
            value = value * 10 + digit;
        }
        return negative ? -value : value;
    }
    static bool fitsIn(MemFieldType type, qint64 number)
    {
        if (type == MemFieldType::SmallInt)
            return number >= std::numeric_limits<qint16>::min() &&
                   number <= std::numeric_limits<qint16>::max();
        return number >= std::numeric_limits<qint32>::min() && number <= std::numeric_limits<qint32>::max();
    }
    // What a date or time field keeps of a timestamp.
    static qint64 timestampNumber(MemFieldType type, Timestamp value)
    {
        if (type == MemFieldType::Date)
            return value.datePart().milliseconds();
        if (type == MemFieldType::Time)
            return value.msOfDay();
        return value.milliseconds();
    }
    static TextSpan spanOf(Cell cell)
    {
        return TextSpan{static_cast<quint32>(cell), static_cast<quint32>(cell >> 32)};
    }
    static Cell cellOf(TextSpan span) { return Cell{span.length} << 32 | span.offset; }

    // The rows of a table: what a copy shares with its original, page by page.
    struct Storage
    {
        // One column per field, each with room for the same rows (null beyond the stored ones): rows are
        // added in pages, and a page once added never moves, so that growing costs nothing in proportion to
        // the rows stored before.
        CellColumns cells;
        // The texts of all String cells, so that loading a row allocates nothing per value.
        TextPool texts;
        std::vector<int> recIds;
    };

    const Storage& rows() const { return *m_rows; }
    // The rows for a change: a copy of its own first when another table shares them.
    Storage& writableRows()
    {
        if (m_rows.use_count() > 1)
            detachRows();
        return *m_rows;
    }
    void detachRows();

    int storedRows() const { return m_rowCount + m_pendingRows; } // posted rows and the pending ones
    void requireField(int field) const
    {
        if (field < 0 || field >= fieldCount())
            throwNoField(field);
    }
    void requireRow(int row) const
    {
        if (row < 0 || row >= storedRows())
            throwNoRow(row);
    }
    void requireCell(int row, int field) const
    {
        requireField(field);
        requireRow(row);
    }
    [[noreturn]] void throwNoField(int field) const;
    [[noreturn]] void throwNoRow(int row) const;
    Cell cell(int row, int field) const { return m_rows->cells.value(field, row); }
    bool isSet(int row, int field) const { return m_rows->cells.isSet(field, row); }
    void storeCell(int row, int field, Cell value, bool set)
    {
        writableRows().cells.store(field, row, value, set);
    }
    void growRowSlots(int rows);
    void dropPendingRowsFrom(int row);
    void runBeforePost();
    // Writes through the runs of the pending block.
    void putCell(int row, int field, Cell value, bool set)
    {
        const CellColumns::Run& run = m_blockRuns[static_cast<size_t>(field)];
        const auto at = static_cast<size_t>(row - m_blockFirstRow);
        run.cells[at] = value;
        run.setBit(at, set);
    }
    void putCellsOf(MemTable& other, int field, int otherRow, int rows, quint64 textBase);
    void putString(int row, int field, QStringView text)
    {
        TextPool& pool = m_rows->texts;
        if (text.isEmpty() || pool.mayMove(text.utf16()) || text.size() > TextPool::pageChars ||
            pool.end() + TextPool::pageChars > std::numeric_limits<quint32>::max()) {
            storeText(row, field, text); // the rare cases, with their checks
            return;
        }
        const TextSpan span{static_cast<quint32>(pool.store(text, field)), static_cast<quint32>(text.size())};
        putCell(row, field, cellOf(span), false);
    }
    void setNumber(int row, int field, qint64 number);
    void storeText(int row, int field, QStringView text);
    Timestamp timestampOf(const QVariant& value, int field) const;
    bool less(int field, int left, int right) const;
    void applyOrder(int field, const std::vector<int>& order);
    void invalidateIndexes()
    {
        m_builtIndexes.clear();
        ++m_changeCount;
    }
    const QHash<QString, int>& builtIndex(int field) const;
    std::string fieldError(int field, const char* what) const;

    QString m_name;
    std::vector<MemField> m_fields;
    std::shared_ptr<Storage> m_rows = std::make_shared<Storage>();
    int m_rowCount = 0;
    int m_nextRecId = 1;
    int m_currentRow = 0;
    bool m_open = false;
    int m_pendingRows = 0;
    // Where each field's cells of the pending rows lie, from appendRows() on.
    std::vector<CellColumns::Run> m_blockRuns;
    int m_blockFirstRow = 0;
    BeforePost m_beforePost;
    BeforePostRows m_beforePostRows;
    QStringList m_indexes;
    // Field number -> (value text -> first row), built when first searched and dropped at every change.
    mutable QHash<int, QHash<QString, int>> m_builtIndexes;
    quint64 m_changeCount = 0;
    // The field the rows were last found or put in order by, at which change.
    mutable int m_sortedField = -1;
    mutable quint64 m_sortedChange = 0;
};

} // namespace platform
