#include "platform/mem_table.h"

#include <QLocale>
#include <algorithm>
#include <functional>
#include <limits>
#include <new>
#include <numeric>
#include <optional>
#include <sys/mman.h>

namespace platform {

namespace {

bool isWholeNumber(MemFieldType type)
{
    return type == MemFieldType::SmallInt || type == MemFieldType::Integer;
}

bool fitsIn(MemFieldType type, qint64 number)
{
    if (type == MemFieldType::SmallInt)
        return number >= std::numeric_limits<qint16>::min() && number <= std::numeric_limits<qint16>::max();
    return number >= std::numeric_limits<qint32>::min() && number <= std::numeric_limits<qint32>::max();
}

// Decimal digits with an optional sign, blanks allowed before; empty beyond 18 digits (no field takes them).
std::optional<qint64> wholeNumber(QStringView text)
{
    qsizetype pos = 0;
    while (pos < text.size() && text[pos] == QLatin1Char(' '))
        ++pos;
    const bool negative = pos < text.size() && text[pos] == QLatin1Char('-');
    if (pos < text.size() && (negative || text[pos] == QLatin1Char('+')))
        ++pos;
    const qsizetype digitsStart = pos;
    qint64 value = 0;
    for (; pos < text.size(); ++pos) {
        const char16_t c = text[pos].unicode();
        if (c < u'0' || c > u'9' || pos - digitsStart == 18)
            return std::nullopt;
        value = value * 10 + (c - u'0');
    }
    if (pos == digitsStart)
        return std::nullopt;
    return negative ? -value : value;
}

// Room for at least the wanted number of elements; a vector that must grow at least doubles, so that
// many small reservations one after the other still copy each element only a few times.
template <typename Vector> void reserveGrowing(Vector& values, size_t wanted)
{
    if (wanted > values.capacity())
        values.reserve(std::max(wanted, values.capacity() * 2));
}

constexpr size_t hugePageSize = size_t{2} << 20;

size_t roundedUp(size_t bytes, size_t unit)
{
    return (bytes + unit - 1) / unit * unit;
}

// Whole huge pages, so that the end of a buffer does not fall back to small pages; what is never touched
// takes no memory.
size_t mappedLength(size_t bytes)
{
    return roundedUp(bytes, hugePageSize);
}

// The locale's long time format names the time zone, which a wall-clock time has not.
QString longTimeText(QTime time)
{
    const QLocale locale;
    QString format = locale.timeFormat(QLocale::LongFormat);
    format.remove(QLatin1Char('t'));
    return locale.toString(time, format.trimmed());
}

} // namespace

MemTable::MemTable(QString name) : m_name(std::move(name)) {}

int MemTable::addField(const QString& name, MemFieldType type, int size)
{
    if (name.isEmpty())
        throw MemTableError(QStringLiteral("%1: a field needs a name").arg(m_name).toStdString());
    if (fieldIndex(name) >= 0)
        throw MemTableError(QStringLiteral("%1: field %2 exists already").arg(m_name, name).toStdString());
    m_fields.emplace_back(name, type, type == MemFieldType::String ? size : 0);
    m_cells.resize(m_cells.size() + static_cast<size_t>(m_rowSlots));
    m_set.resize(m_cells.size());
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
    // The capacity stays: a closed table is usually filled again with as many rows.
    m_cells.clear();
    m_set.clear();
    m_texts.clear();
    m_recIds.clear();
    m_rowSlots = 0;
    m_rowCount = 0;
    m_nextRecId = 1;
    m_currentRow = 0;
    m_pending = false;
    m_open = false;
    invalidateIndexes();
}

int MemTable::recId(int row) const
{
    requireRow(row);
    return m_recIds[static_cast<size_t>(row)];
}

int MemTable::append()
{
    if (!m_open)
        throw MemTableError(QStringLiteral("%1: the table is not open").arg(m_name).toStdString());
    cancel();
    if (m_rowCount == m_rowSlots)
        growRowSlots(std::max(1024, m_rowSlots * 2));
    m_recIds.push_back(m_nextRecId++);
    m_pending = true;
    m_currentRow = m_rowCount;
    return m_rowCount;
}

void MemTable::post()
{
    if (!m_pending)
        throw MemTableError(QStringLiteral("%1: no row to post").arg(m_name).toStdString());
    if (m_beforePost) {
        try {
            m_beforePost(*this, m_rowCount);
        } catch (...) {
            cancel();
            throw;
        }
    }
    m_pending = false;
    ++m_rowCount;
    invalidateIndexes();
}

void MemTable::cancel()
{
    if (!m_pending)
        return;
    m_pending = false;
    clearRow(m_rowCount);
    m_recIds.pop_back();
    m_currentRow = std::min(m_currentRow, m_rowCount);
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
    return !m_set[cellIndex(row, field)];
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
        return QLocale().toString(timestamp(row, field).date(), QLocale::ShortFormat);
    case MemFieldType::Time:
        return longTimeText(timestamp(row, field).time());
    case MemFieldType::DateTime:
        break;
    }
    const Timestamp value = timestamp(row, field);
    const QString dateText = QLocale().toString(value.date(), QLocale::ShortFormat);
    return value.isMidnight() ? dateText : dateText + QLatin1Char(' ') + longTimeText(value.time());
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
    return QStringView(m_texts.data() + span.offset, span.length);
}

void MemTable::setNull(int row, int field)
{
    requireCell(row, field);
    cell(row, field) = 0;
    m_set[cellIndex(row, field)] = false;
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
    switch (m_fields[static_cast<size_t>(field)].type()) {
    case MemFieldType::Date:
        setNumber(row, field, value.datePart().milliseconds());
        return;
    case MemFieldType::Time:
        setNumber(row, field, value.msOfDay());
        return;
    case MemFieldType::DateTime:
        setNumber(row, field, value.milliseconds());
        return;
    default:
        throw MemTableError(fieldError(field, "is not a date or time field"));
    }
}

void MemTable::sortBy(int field)
{
    requireField(field);
    if (m_pending)
        throw MemTableError(
            QStringLiteral("%1: cannot sort while a row is pending").arg(m_name).toStdString());
    std::vector<int> order(static_cast<size_t>(m_rowCount));
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(),
                     [&](int left, int right) { return less(field, left, right); });
    for (int i = 0; i < fieldCount(); ++i)
        applyOrder(i, order);
    std::vector<int> recIds(order.size());
    for (size_t i = 0; i < order.size(); ++i)
        recIds[i] = m_recIds[static_cast<size_t>(order[i])];
    m_recIds = std::move(recIds);
    m_currentRow = 0;
    invalidateIndexes();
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
    // Only the posted rows, without the other's room for more: a copy is mostly read.
    m_fields = other.m_fields;
    m_rowSlots = other.m_rowCount;
    m_rowCount = other.m_rowCount;
    const auto rows = static_cast<std::ptrdiff_t>(m_rowCount);
    const auto otherSlots = static_cast<std::ptrdiff_t>(other.m_rowSlots);
    m_cells = ColumnVector<Cell>(m_fields.size() * static_cast<size_t>(rows));
    m_set = std::vector<bool>(m_cells.size());
    for (std::ptrdiff_t field = 0; field < fieldCount(); ++field) {
        std::copy_n(other.m_cells.begin() + field * otherSlots, rows, m_cells.begin() + field * rows);
        std::copy_n(other.m_set.begin() + field * otherSlots, rows, m_set.begin() + field * rows);
    }
    m_texts = other.m_texts;
    m_recIds.assign(other.m_recIds.begin(), other.m_recIds.begin() + rows);
    m_nextRecId = other.m_nextRecId;
    m_pending = false;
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
    if (rows > m_rowSlots)
        growRowSlots(std::max(rows, m_rowSlots * 2));
    const auto wanted = static_cast<size_t>(rows);
    reserveGrowing(m_recIds, wanted);
    const auto stored = static_cast<size_t>(storedRows());
    if (stored == 0)
        return;
    reserveGrowing(m_texts, m_texts.size() * wanted / stored);
}

void MemTable::growRowSlots(int rows)
{
    const auto oldSlots = static_cast<std::ptrdiff_t>(m_rowSlots);
    const auto newSlots = static_cast<std::ptrdiff_t>(rows);
    ColumnVector<Cell> cells(m_fields.size() * static_cast<size_t>(rows));
    std::vector<bool> set(cells.size());
    for (std::ptrdiff_t field = 0; field < fieldCount(); ++field) {
        std::copy_n(m_cells.begin() + field * oldSlots, oldSlots, cells.begin() + field * newSlots);
        std::copy_n(m_set.begin() + field * oldSlots, oldSlots, set.begin() + field * newSlots);
    }
    m_cells = std::move(cells);
    m_set = std::move(set);
    m_rowSlots = rows;
}

void MemTable::clearRow(int row)
{
    for (int field = 0; field < fieldCount(); ++field) {
        cell(row, field) = 0;
        m_set[cellIndex(row, field)] = false;
    }
}

void* MemTable::allocateColumnMemory(size_t bytes)
{
    if (bytes < hugePageSize)
        return ::operator new(bytes);
    // Mapped with room to start on a huge-page boundary; the rest before and after is given back.
    const size_t length = mappedLength(bytes);
    void* mapped =
        mmap(nullptr, length + hugePageSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED)
        throw std::bad_alloc();
    auto* const first = static_cast<char*>(mapped);
    char* const start =
        first + (hugePageSize - reinterpret_cast<uintptr_t>(first) % hugePageSize) % hugePageSize;
    if (start > first)
        munmap(first, static_cast<size_t>(start - first));
    const size_t tail = hugePageSize - static_cast<size_t>(start - first);
    if (tail > 0)
        munmap(start + length, tail);
    madvise(start, length, MADV_HUGEPAGE); // a system without huge pages keeps small ones
    return start;
}

void MemTable::freeColumnMemory(void* memory, size_t bytes)
{
    if (bytes < hugePageSize)
        ::operator delete(memory);
    else
        munmap(memory, mappedLength(bytes));
}

void MemTable::setNumber(int row, int field, qint64 number)
{
    cell(row, field) = static_cast<Cell>(number);
    m_set[cellIndex(row, field)] = true;
    invalidateIndexes();
}

void MemTable::storeText(int row, int field, QStringView text)
{
    ColumnVector<char16_t>& pool = m_texts;
    const char16_t* textStart = text.utf16();
    if (std::less_equal<>()(pool.data(), textStart) && std::less<>()(textStart, pool.data() + pool.size())) {
        storeText(row, field, text.toString()); // a text taken from this table: copy it before moving things
        return;
    }
    TextSpan span = spanOf(cell(row, field));
    const auto length = static_cast<size_t>(text.size());
    if (length <= span.length) {
        std::copy(textStart, textStart + length, pool.begin() + span.offset);
    } else {
        // The last text in the pool grows where it is; any other text that grows goes to the end, and its
        // old place stays unused.
        const bool last = span.length > 0 && span.offset + span.length == pool.size();
        const size_t offset = last ? span.offset : pool.size();
        if (offset + length > std::numeric_limits<quint32>::max())
            throw MemTableError(fieldError(field, "holds more text than a table can"));
        pool.resize(offset);
        span.offset = static_cast<quint32>(offset);
        pool.insert(pool.end(), textStart, textStart + length);
    }
    span.length = static_cast<quint32>(length);
    cell(row, field) = cellOf(span);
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
        set.push_back(m_set[cellIndex(row, field)]);
    }
    for (size_t i = 0; i < order.size(); ++i) {
        const int row = static_cast<int>(i);
        cell(row, field) = cells[i];
        m_set[cellIndex(row, field)] = set[i];
    }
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
