#include "platform/mem_table.h"

#include <QLocale>
#include <algorithm>
#include <functional>
#include <limits>
#include <numeric>
#include <optional>

namespace platform {

namespace {

bool isWholeNumber(MemFieldType type)
{
    return type == MemFieldType::SmallInt || type == MemFieldType::Integer;
}

// The locale's long time format names the time zone, which a wall-clock time has not.
QString longTimeText(QTime time)
{
    const QLocale locale;
    QString format = locale.timeFormat(QLocale::LongFormat);
    format.remove(QLatin1Char('t'));
    return locale.toString(time, format.trimmed());
}

QString shortDateText(QDate date)
{
    return QLocale().toString(date, QLocale::ShortFormat);
}

// A date or time field's value as text: a date-time at midnight without its time.
template <typename DateText, typename TimeText>
QString timestampText(MemFieldType type, Timestamp value, DateText dateText, TimeText timeText)
{
    if (type == MemFieldType::Date)
        return dateText(value.date());
    if (type == MemFieldType::Time)
        return timeText(value.time());
    const QString date = dateText(value.date());
    return value.isMidnight() ? date : date + QLatin1Char(' ') + timeText(value.time());
}

} // namespace

QString TimestampTexts::text(MemFieldType type, Timestamp value)
{
    return timestampText(
        type, value,
        [this](QDate date) {
            // Rows in time order name the same day again and again.
            const auto day = static_cast<int>(date.toJulianDay());
            if (day != m_lastDay || m_lastDateText.isNull()) {
                m_lastDateText = Remembered(m_dates, day, [&] { return shortDateText(date); });
                m_lastDay = day;
            }
            return m_lastDateText;
        },
        [this](QTime time) {
            return Remembered(m_times, time.msecsSinceStartOfDay(), [&] { return longTimeText(time); });
        });
}

MemTable::MemTable(QString name) : m_name(std::move(name)) {}

int MemTable::addField(const QString& name, MemFieldType type, int size)
{
    if (name.isEmpty())
        throw MemTableError(QStringLiteral("%1: a field needs a name").arg(m_name).toStdString());
    if (fieldIndex(name) >= 0)
        throw MemTableError(QStringLiteral("%1: field %2 exists already").arg(m_name, name).toStdString());
    Storage& rows = writableRows();
    m_fields.emplace_back(name, type, type == MemFieldType::String ? size : 0);
    rows.cells.addColumn();
    invalidateIndexes();
    return fieldCount() - 1;
}

int MemTable::fieldIndex(QStringView name) const
{
    for (int i = 0; i < fieldCount(); ++i) {
        if (name.compare(m_fields[static_cast<size_t>(i)].name(), Qt::CaseInsensitive) == 0)
            return i;
    }
    return -1;
}

int MemTable::fieldNumber(QStringView name) const
{
    const int index = fieldIndex(name);
    if (index < 0)
        throw MemTableError(QStringLiteral("%1: field %2 not found").arg(m_name, name).toStdString());
    return index;
}

void MemTable::open()
{
    m_open = true;
}

void MemTable::close()
{
    if (m_rows.use_count() > 1) {
        m_rows = std::make_shared<Storage>(); // a copy keeps the rows it shares
        for (size_t field = 0; field < m_fields.size(); ++field)
            m_rows->cells.addColumn();
    } else {
        // The texts' pages stay: a closed table is usually filled again with as many rows.
        m_rows->cells.clear();
        m_rows->texts.clear();
        m_rows->recIds.clear();
    }
    m_rowCount = 0;
    m_nextRecId = 1;
    m_currentRow = 0;
    m_pendingRows = 0;
    m_open = false;
    invalidateIndexes();
}

int MemTable::recId(int row) const
{
    requireRow(row);
    return rows().recIds[static_cast<size_t>(row)];
}

void MemTable::setBeforePost(BeforePost hook)
{
    m_beforePost = std::move(hook);
    m_beforePostRows = nullptr;
}

void MemTable::setBeforePostRows(BeforePostRows hook)
{
    m_beforePostRows = std::move(hook);
    m_beforePost = nullptr;
}

int MemTable::append()
{
    appendRows(1);
    return m_rowCount;
}

int MemTable::appendRows(int rows)
{
    if (!m_open)
        throw MemTableError(QStringLiteral("%1: the table is not open").arg(m_name).toStdString());
    cancel();
    const int count = std::clamp(rows, 1, CellColumns::runRows(m_rowCount));
    if (m_rowCount + count > this->rows().cells.capacity())
        growRowSlots(m_rowCount + count);
    Storage& storage = writableRows();
    // Storage shared with the table this one was copied from may hold that table's pending rows here.
    storage.recIds.resize(static_cast<size_t>(m_rowCount));
    for (int row = 0; row < count; ++row)
        storage.recIds.push_back(m_nextRecId++);
    // The rows may hold values of rows stored before the table was emptied, or of a copy's pending rows.
    m_blockRuns.resize(m_fields.size());
    for (int field = 0; field < fieldCount(); ++field) {
        m_blockRuns[static_cast<size_t>(field)] = storage.cells.writableRun(field, m_rowCount);
        m_blockRuns[static_cast<size_t>(field)].clear(static_cast<size_t>(count));
    }
    m_blockFirstRow = m_rowCount;
    m_pendingRows = count;
    m_currentRow = m_rowCount;
    return count;
}

void MemTable::appendRowsOf(MemTable& other, int rowsPerPost)
{
    if (other.fieldCount() != fieldCount())
        throw MemTableError(
            QStringLiteral("%1: rows of a table with other fields").arg(m_name).toStdString());
    TextPool& texts = writableRows().texts;
    const TextPool& otherTexts = other.rows().texts;
    if (texts.adoptionBase() + otherTexts.end() + TextPool::pageChars > std::numeric_limits<quint32>::max())
        throw MemTableError(QStringLiteral("%1 holds more text than a table can").arg(m_name).toStdString());
    const int otherRows = other.rowCount();
    const quint64 textBase = texts.adopt(other.writableRows().texts);
    // Each block lies within one page of either table, so that its cells are copied run by run.
    for (int otherRow = 0; otherRow < otherRows;) {
        const int rows =
            appendRows(std::min({rowsPerPost, otherRows - otherRow, CellColumns::runRows(otherRow)}));
        for (int field = 0; field < fieldCount(); ++field)
            putCellsOf(other, field, otherRow, rows, textBase);
        postRows(rows);
        otherRow += rows;
    }
    other.close();
}

void MemTable::putCellsOf(MemTable& other, int field, int otherRow, int rows, quint64 textBase)
{
    const CellColumns::Run from = other.writableRows().cells.writableRun(field, otherRow);
    const CellColumns::Run& to = m_blockRuns[static_cast<size_t>(field)];
    const auto count = static_cast<size_t>(rows);
    if (m_fields[static_cast<size_t>(field)].type() == MemFieldType::String) {
        for (size_t row = 0; row < count; ++row)
            to.cells[row] = from.cells[row] == 0 ? 0 : from.cells[row] + textBase; // null stays null
        return;
    }
    std::copy_n(from.cells, count, to.cells);
    for (size_t row = 0; row < count; row += 64) {
        const size_t rowsOfWord = std::min<size_t>(64, count - row);
        to.setBitsFrom(row, rowsOfWord, from.bitsFrom(row, rowsOfWord)); // the block's bits are clear
    }
}

void MemTable::post()
{
    if (m_pendingRows == 0)
        throw MemTableError(QStringLiteral("%1: no row to post").arg(m_name).toStdString());
    postRows(m_pendingRows);
}

void MemTable::postRows(int rows)
{
    dropPendingRowsFrom(m_rowCount + std::clamp(rows, 0, m_pendingRows));
    if (m_pendingRows == 0)
        return;
    try {
        runBeforePost();
    } catch (...) {
        cancel();
        invalidateIndexes();
        throw;
    }
    m_rowCount += m_pendingRows;
    m_pendingRows = 0;
    m_currentRow = m_rowCount - 1;
    invalidateIndexes();
}

void MemTable::runBeforePost()
{
    if (m_beforePostRows) {
        m_beforePostRows(*this, m_rowCount, m_pendingRows);
        return;
    }
    if (!m_beforePost)
        return;
    // Each row is counted as soon as it has passed, so that a failure keeps the rows before it.
    while (m_pendingRows > 0) {
        m_currentRow = m_rowCount;
        m_beforePost(*this, m_rowCount);
        ++m_rowCount;
        --m_pendingRows;
    }
}

void MemTable::cancel()
{
    dropPendingRowsFrom(m_rowCount);
}

void MemTable::dropPendingRowsFrom(int row)
{
    if (row >= m_rowCount + m_pendingRows)
        return;
    writableRows().recIds.resize(static_cast<size_t>(row));
    m_pendingRows = row - m_rowCount;
    m_currentRow = std::min(m_currentRow, row);
}

void MemTable::setCurrentRow(int row)
{
    m_currentRow = std::clamp(row, 0, m_rowCount);
}

bool MemTable::isNull(int row, int field) const
{
    requireCell(row, field);
    if (m_fields[static_cast<size_t>(field)].type() == MemFieldType::String)
        return spanOf(cell(row, field)).length == 0;
    return !isSet(row, field);
}

QVariant MemTable::value(int row, int field) const
{
    if (isNull(row, field))
        return {};
    const MemFieldType type = m_fields[static_cast<size_t>(field)].type();
    if (type == MemFieldType::String)
        return string(row, field);
    if (isWholeNumber(type))
        return static_cast<int>(integer(row, field));
    return QVariant::fromValue(timestamp(row, field));
}

QString MemTable::text(int row, int field) const
{
    if (isNull(row, field))
        return {};
    switch (m_fields[static_cast<size_t>(field)].type()) {
    case MemFieldType::String:
        return string(row, field);
    case MemFieldType::SmallInt:
    case MemFieldType::Integer:
        return QString::number(integer(row, field));
    case MemFieldType::Date:
    case MemFieldType::Time:
    case MemFieldType::DateTime:
        break;
    }
    return timestampText(m_fields[static_cast<size_t>(field)].type(), timestamp(row, field), shortDateText,
                         longTimeText);
}

QString MemTable::text(int row, int field, TimestampTexts& timestamps) const
{
    const MemField& source = this->field(field);
    if (!source.isTimestamp() || isNull(row, field))
        return text(row, field);
    return timestamps.text(source.type(), timestamp(row, field));
}

qint64 MemTable::integer(int row, int field) const
{
    requireCell(row, field);
    if (!isWholeNumber(m_fields[static_cast<size_t>(field)].type()))
        throw MemTableError(fieldError(field, "is not a whole-number field"));
    return static_cast<qint64>(cell(row, field));
}

Timestamp MemTable::timestamp(int row, int field) const
{
    requireCell(row, field);
    if (!m_fields[static_cast<size_t>(field)].isTimestamp())
        throw MemTableError(fieldError(field, "is not a date or time field"));
    return Timestamp::fromMilliseconds(static_cast<qint64>(cell(row, field)));
}

QString MemTable::string(int row, int field) const
{
    return stringView(row, field).toString();
}

QStringView MemTable::stringView(int row, int field) const
{
    requireCell(row, field);
    if (m_fields[static_cast<size_t>(field)].type() != MemFieldType::String)
        throw MemTableError(fieldError(field, "is not a string field"));
    const TextSpan span = spanOf(cell(row, field));
    if (span.length == 0)
        return {};
    return rows().texts.text(span.offset, span.length);
}

void MemTable::setNull(int row, int field)
{
    requireCell(row, field);
    storeCell(row, field, 0, false);
    invalidateIndexes();
}

void MemTable::setValue(int row, int field, const QVariant& value)
{
    requireCell(row, field);
    if (!value.isValid() || value.isNull()) {
        setNull(row, field);
        return;
    }
    const MemField& target = m_fields[static_cast<size_t>(field)];
    if (target.isTimestamp()) {
        setTimestamp(row, field, timestampOf(value, field));
        return;
    }
    if (isWholeNumber(target.type()) && value.typeId() != QMetaType::QString) {
        bool converted = false;
        const qint64 number = value.toLongLong(&converted);
        if (!converted || !fitsIn(target.type(), number))
            throw MemTableError(fieldError(field, "cannot take the value"));
        setNumber(row, field, number);
        return;
    }
    if (!setText(row, field, value.toString()))
        throw MemTableError(fieldError(field, "cannot take the value"));
}

bool MemTable::setText(int row, int field, QStringView text)
{
    requireCell(row, field);
    const MemField& target = m_fields[static_cast<size_t>(field)];
    if (target.type() == MemFieldType::String) {
        const bool cut = target.size() > 0 && text.size() > target.size();
        storeText(row, field, cut ? text.first(target.size()) : text);
        return true;
    }
    if (target.isTimestamp())
        return false;
    if (text.isEmpty()) {
        setNull(row, field);
        return true;
    }
    const std::optional<qint64> number = wholeNumber(text);
    if (!number || !fitsIn(target.type(), *number))
        return false;
    setNumber(row, field, *number);
    return true;
}

void MemTable::setTimestamp(int row, int field, Timestamp value)
{
    requireCell(row, field);
    const MemField& target = m_fields[static_cast<size_t>(field)];
    if (!target.isTimestamp())
        throw MemTableError(fieldError(field, "is not a date or time field"));
    setNumber(row, field, timestampNumber(target.type(), value));
}

void MemTable::sortBy(int field)
{
    requireField(field);
    if (m_pendingRows > 0)
        throw MemTableError(
            QStringLiteral("%1: cannot sort while a row is pending").arg(m_name).toStdString());
    m_currentRow = 0;
    if (isSortedBy(field))
        return; // nothing moves, and a copy keeps sharing the rows
    std::vector<int> order(static_cast<size_t>(m_rowCount));
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(),
                     [&](int left, int right) { return less(field, left, right); });
    for (int i = 0; i < fieldCount(); ++i)
        applyOrder(i, order);
    Storage& rows = writableRows();
    std::vector<int> recIds(order.size());
    for (size_t i = 0; i < order.size(); ++i)
        recIds[i] = rows.recIds[static_cast<size_t>(order[i])];
    rows.recIds = std::move(recIds);
    invalidateIndexes();
    m_sortedField = field;
    m_sortedChange = m_changeCount;
}

void MemTable::addIndex(const QString& fieldName)
{
    const QString& name = field(fieldNumber(fieldName)).name();
    if (!m_indexes.contains(name, Qt::CaseInsensitive))
        m_indexes.append(name);
}

void MemTable::clearIndexes()
{
    m_indexes.clear();
    invalidateIndexes();
}

int MemTable::findIndexed(int field, const QVariant& key) const
{
    requireField(field);
    const MemField& target = m_fields[static_cast<size_t>(field)];
    if (!m_indexes.contains(target.name(), Qt::CaseInsensitive))
        throw MemTableError(fieldError(field, "has no index"));
    QString keyText;
    if (target.type() == MemFieldType::String) {
        keyText = key.toString();
    } else if (target.isTimestamp()) {
        keyText = QString::number(timestampOf(key, field).milliseconds());
    } else {
        bool converted = false;
        keyText = QString::number(key.toLongLong(&converted));
        if (!converted)
            return -1;
    }
    return builtIndex(field).value(keyText, -1);
}

void MemTable::copyFrom(const MemTable& other)
{
    if (&other == this)
        return;
    // The other's pending row, if any, lies beyond this table's rows: it is never read here, and the first
    // change of either table gives it rows of its own.
    m_fields = other.m_fields;
    m_rows = other.m_rows;
    m_rowCount = other.m_rowCount;
    m_nextRecId = other.m_nextRecId;
    m_pendingRows = 0;
    m_currentRow = 0;
    m_open = true;
    invalidateIndexes();
}

void MemTable::throwNoField(int field) const
{
    throw MemTableError(QStringLiteral("%1: no field number %2").arg(m_name).arg(field).toStdString());
}

void MemTable::throwNoRow(int row) const
{
    throw MemTableError(QStringLiteral("%1: no row %2").arg(m_name).arg(row).toStdString());
}

void MemTable::reserveRows(int rows)
{
    if (rows > this->rows().cells.capacity())
        growRowSlots(rows);
    std::vector<int>& recIds = writableRows().recIds;
    if (static_cast<size_t>(rows) > recIds.capacity())
        recIds.reserve(static_cast<size_t>(rows));
}

void MemTable::detachRows()
{
    m_rows = std::make_shared<Storage>(*m_rows);
}

void MemTable::growRowSlots(int rows)
{
    writableRows().cells.reserve(rows);
}

void MemTable::setNumber(int row, int field, qint64 number)
{
    storeCell(row, field, static_cast<Cell>(number), true);
    invalidateIndexes();
}

void MemTable::storeText(int row, int field, QStringView text)
{
    TextPool& pool = writableRows().texts;
    if (pool.mayMove(text.utf16())) {
        storeText(row, field, text.toString()); // a text taken from this table: copy it before moving things
        return;
    }
    if (text.size() > TextPool::pageChars ||
        pool.end() + TextPool::pageChars > std::numeric_limits<quint32>::max())
        throw MemTableError(fieldError(field, "holds more text than a table can"));
    // Stored texts never change, as other values may share them; the last one, when it is this value's
    // alone, makes room for the new text, and any other stays unused.
    const TextSpan old = spanOf(cell(row, field));
    if (old.length > 0 && pool.isLoneLast(old.offset, old.length))
        pool.dropLast();
    const TextSpan span = text.isEmpty() ? TextSpan{}
                                         : TextSpan{static_cast<quint32>(pool.store(text, field)),
                                                    static_cast<quint32>(text.size())};
    storeCell(row, field, cellOf(span), false);
    invalidateIndexes();
}

Timestamp MemTable::timestampOf(const QVariant& value, int field) const
{
    if (value.metaType() == QMetaType::fromType<Timestamp>())
        return value.value<Timestamp>();
    switch (value.typeId()) {
    case QMetaType::QDateTime:
        return Timestamp::fromDateTime(value.toDateTime());
    case QMetaType::QDate:
        return Timestamp::fromDateAndTime(value.toDate());
    case QMetaType::QTime:
        return Timestamp::fromTimeOfDay(value.toTime());
    default:
        throw MemTableError(fieldError(field, "cannot take the value"));
    }
}

bool MemTable::isSortedBy(int field) const
{
    requireField(field);
    if (m_sortedField == field && m_sortedChange == m_changeCount)
        return true;
    for (int row = 1; row < m_rowCount; ++row) {
        if (less(field, row, row - 1))
            return false;
    }
    m_sortedField = field;
    m_sortedChange = m_changeCount;
    return true;
}

bool MemTable::less(int field, int left, int right) const
{
    const bool leftNull = isNull(left, field);
    const bool rightNull = isNull(right, field);
    if (leftNull || rightNull)
        return leftNull && !rightNull;
    if (m_fields[static_cast<size_t>(field)].type() == MemFieldType::String)
        return stringView(left, field) < stringView(right, field);
    return static_cast<qint64>(cell(left, field)) < static_cast<qint64>(cell(right, field));
}

void MemTable::applyOrder(int field, const std::vector<int>& order)
{
    std::vector<Cell> cells;
    std::vector<bool> set;
    cells.reserve(order.size());
    set.reserve(order.size());
    for (int row : order) {
        cells.push_back(cell(row, field));
        set.push_back(isSet(row, field));
    }
    for (size_t i = 0; i < order.size(); ++i)
        storeCell(static_cast<int>(i), field, cells[i], set[i]);
}

const QHash<QString, int>& MemTable::builtIndex(int field) const
{
    auto found = m_builtIndexes.find(field);
    if (found != m_builtIndexes.end())
        return found.value();
    QHash<QString, int> rows;
    rows.reserve(m_rowCount);
    for (int row = 0; row < m_rowCount; ++row) {
        if (isNull(row, field))
            continue;
        const QString key = m_fields[static_cast<size_t>(field)].type() == MemFieldType::String
                                ? stringView(row, field).toString()
                                : QString::number(static_cast<qint64>(cell(row, field)));
        if (!rows.contains(key))
            rows.insert(key, row);
    }
    return m_builtIndexes.insert(field, rows).value();
}

std::string MemTable::fieldError(int field, const char* what) const
{
    const QString& fieldName = m_fields[static_cast<size_t>(field)].name();
    return QStringLiteral("%1: field %2 %3").arg(m_name, fieldName, QLatin1String(what)).toStdString();
}

} // namespace platform
