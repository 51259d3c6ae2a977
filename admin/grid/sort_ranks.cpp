#include "admin/grid/sort_ranks.h"

#include <QChar>
#include <algorithm>
#include <array>
#include <bit>
#include <numeric>

using platform::MemFieldType;
using platform::MemTable;

namespace {

// A date-time's place in the order: its hour when the grid groups by it, as the groups show it.
qint64 TimeOrder(const platform::Timestamp& value, bool byHour)
{
    constexpr qint64 msPerHour = 3600000;
    if (!byHour)
        return value.milliseconds();
    return value.datePart().milliseconds() + value.msOfDay() / msPerHour * msPerHour;
}

// A row with its key of 128 bits, compared as one unsigned number, the high half first.
struct KeyedRow
{
    std::uint64_t high = 0;
    std::uint64_t low = 0;
    std::uint32_t row = 0;
};

bool SameKey(const KeyedRow& a, const KeyedRow& b)
{
    return a.high == b.high && a.low == b.low;
}

unsigned KeyByte(const KeyedRow& row, int byte)
{
    return static_cast<unsigned>((byte < 8 ? row.low >> (8 * byte) : row.high >> (8 * (byte - 8))) & 0xFFU);
}

// Sorts the rows by their keys, equal keys keeping the order they came in: one counting pass per byte of the
// key, from the lowest, leaving out the bytes that are the same in every key (a phone number's country code,
// the zeros above a small number).
void SortByKey(std::vector<KeyedRow>& rows)
{
    constexpr int KeyBytes = 16;
    std::uint64_t highOr = 0;
    std::uint64_t highAnd = ~std::uint64_t{0};
    std::uint64_t lowOr = 0;
    std::uint64_t lowAnd = ~std::uint64_t{0};
    for (const KeyedRow& row : rows) {
        highOr |= row.high;
        highAnd &= row.high;
        lowOr |= row.low;
        lowAnd &= row.low;
    }
    const KeyedRow differing{highOr ^ highAnd, lowOr ^ lowAnd, 0};
    std::vector<int> bytes;
    for (int byte = 0; byte < KeyBytes; ++byte) {
        if (KeyByte(differing, byte) != 0)
            bytes.push_back(byte);
    }
    if (bytes.empty())
        return;
    std::vector<std::array<std::uint32_t, 256>> counts(bytes.size(), std::array<std::uint32_t, 256>{});
    for (const KeyedRow& row : rows) {
        for (size_t i = 0; i < bytes.size(); ++i)
            ++counts[i][KeyByte(row, bytes[i])];
    }
    std::vector<KeyedRow> sorted(rows.size());
    for (size_t i = 0; i < bytes.size(); ++i) {
        std::array<std::uint32_t, 256>& next = counts[i];
        std::exclusive_scan(next.begin(), next.end(), next.begin(), std::uint32_t{0});
        for (const KeyedRow& row : rows)
            sorted[next[KeyByte(row, bytes[i])]++] = row;
        rows.swap(sorted);
    }
}

// Puts the value's bits next into the key, from the top down; `used` counts the bits put so far.
void AppendBits(KeyedRow& key, int& used, std::uint32_t value, int bits)
{
    const int end = used + bits;
    const std::uint64_t wide = value;
    if (end <= 64) {
        key.high |= wide << (64 - end);
    } else if (used >= 64) {
        key.low |= wide << (128 - end);
    } else {
        const int lowBits = end - 64;
        key.high |= wide >> lowBits;
        key.low |= wide << (64 - lowBits);
    }
    used = end;
}

// What a comparison without regard to case compares a UTF-16 unit by that is not a surrogate: its case
// folding.
char32_t FoldedUnit(char16_t unit)
{
    static const std::vector<char32_t> folded = [] {
        std::vector<char32_t> units(0x10000);
        for (char32_t each = 0; each < 0x10000; ++each)
            units[each] = QChar::toCaseFolded(each);
        return units;
    }();
    return folded[unit];
}

// The same for any unit of a text: a low surrogate after a high one by the folding of the character the two
// make, any other surrogate by itself.
char32_t FoldedUnit(QStringView text, qsizetype at)
{
    const char16_t unit = text[at].unicode();
    if (at > 0 && QChar::isLowSurrogate(unit) && QChar::isHighSurrogate(text[at - 1].unicode()))
        return QChar::toCaseFolded(QChar::surrogateToUcs4(text[at - 1].unicode(), unit));
    return FoldedUnit(unit);
}

// The folded units a text column holds, numbered in their order from 1, so that a key spends on each unit
// only the bits the column's units need. Each unit of the column's texts is looked at twice, to learn the
// units and to number them, so both are a table look-up for the units that are not surrogates.
class UnitAlphabet
{
public:
    void Add(QStringView text)
    {
        for (qsizetype at = 0; at < text.size(); ++at) {
            const char16_t unit = text[at].unicode();
            if (QChar::isSurrogate(unit))
                AddFolded(FoldedUnit(text, at));
            else
                FPlainUnits[unit / 64] |= std::uint64_t{1} << (unit % 64);
        }
    }
    // Numbers the units added; no text is added afterwards.
    void Close()
    {
        for (char32_t unit = 0; unit < 0x10000; ++unit) {
            if (HasPlain(unit))
                AddFolded(FoldedUnit(static_cast<char16_t>(unit)));
        }
        std::uint32_t below = 0;
        for (size_t block = 0; block < FFolded.size(); ++block) {
            FBelow[block] = below;
            below += static_cast<std::uint32_t>(std::popcount(FFolded[block]));
        }
        FBitsPerUnit = std::max(1, static_cast<int>(std::bit_width(below)));
        for (char32_t unit = 0; unit < 0x10000; ++unit) {
            if (HasPlain(unit))
                FPlainNumbers[unit] = FoldedNumber(FoldedUnit(static_cast<char16_t>(unit)));
        }
    }
    std::uint32_t Number(QStringView text, qsizetype at) const
    {
        const char16_t unit = text[at].unicode();
        return QChar::isSurrogate(unit) ? FoldedNumber(FoldedUnit(text, at)) : FPlainNumbers[unit];
    }
    int BitsPerUnit() const { return FBitsPerUnit; }

private:
    bool HasPlain(char32_t unit) const { return (FPlainUnits[unit / 64] >> (unit % 64) & 1U) != 0; }
    void AddFolded(char32_t unit) { FFolded[unit / 64] |= std::uint64_t{1} << (unit % 64); }
    std::uint32_t FoldedNumber(char32_t unit) const
    {
        const std::uint64_t lower = (std::uint64_t{1} << (unit % 64)) - 1;
        return FBelow[unit / 64] + static_cast<std::uint32_t>(std::popcount(FFolded[unit / 64] & lower)) + 1;
    }

    static constexpr size_t Blocks = (0x10FFFF + 64) / 64;
    std::vector<std::uint64_t> FPlainUnits = std::vector<std::uint64_t>(0x10000 / 64, 0);
    std::vector<std::uint32_t> FPlainNumbers = std::vector<std::uint32_t>(0x10000, 0);
    std::vector<std::uint64_t> FFolded = std::vector<std::uint64_t>(Blocks, 0);
    std::vector<std::uint32_t> FBelow = std::vector<std::uint32_t>(Blocks, 0);
    int FBitsPerUnit = 1;
};

// Numbers the sorted rows from 1 up, equal rows alike: by key, and where the key may not tell (texts longer
// than it holds, texts of a group that differ in case alone) by comparing the rows themselves.
SortRanks NumberSortedRows(const MemTable& table, const SortColumn& column, std::vector<KeyedRow>& sorted,
                           const std::vector<std::uint8_t>& keyIsWhole)
{
    SortRanks ranks(static_cast<size_t>(table.rowCount()), 0);
    const auto compare = [&](const KeyedRow& a, const KeyedRow& b) {
        return CompareRows(table, column, static_cast<int>(a.row), static_cast<int>(b.row));
    };
    const bool caseApart = column.grouped && column.type == MemFieldType::String;
    std::uint32_t rank = 0;
    for (auto run = sorted.begin(); run != sorted.end();) {
        const auto end =
            std::find_if(run + 1, sorted.end(), [&](const KeyedRow& row) { return !SameKey(*run, row); });
        const bool keyTells = !caseApart && std::all_of(run, end, [&](const KeyedRow& row) {
            return keyIsWhole[row.row] != 0;
        });
        const bool alike = keyTells || std::all_of(run + 1, end, [&](const KeyedRow& row) {
                               return compare(*run, row) == 0;
                           });
        if (!alike)
            std::stable_sort(run, end,
                             [&](const KeyedRow& a, const KeyedRow& b) { return compare(a, b) < 0; });
        ++rank;
        for (auto row = run; row != end; ++row) {
            if (!alike && row != run && compare(*(row - 1), *row) != 0)
                ++rank;
            ranks[row->row] = rank;
        }
        run = end;
    }
    return ranks;
}

// A text's key: the numbers of its first folded units, as many as fit, and zero after its end, so that a
// shorter text comes before a longer one it begins.
std::vector<KeyedRow> TextKeys(const MemTable& table, int field, std::vector<std::uint8_t>& keyIsWhole)
{
    const int rows = table.rowCount();
    UnitAlphabet alphabet;
    for (int row = 0; row < rows; ++row)
        alphabet.Add(table.stringView(row, field));
    alphabet.Close();
    const int bits = alphabet.BitsPerUnit();
    const qsizetype unitsPerKey = 128 / bits;
    std::vector<KeyedRow> keys;
    keys.reserve(static_cast<size_t>(rows));
    for (int row = 0; row < rows; ++row) {
        const QStringView text = table.stringView(row, field);
        if (text.isEmpty()) // null
            continue;
        KeyedRow key;
        key.row = static_cast<std::uint32_t>(row);
        int used = 0;
        const qsizetype units = std::min(text.size(), unitsPerKey);
        for (qsizetype at = 0; at < units; ++at)
            AppendBits(key, used, alphabet.Number(text, at), bits);
        keyIsWhole[static_cast<size_t>(row)] = text.size() <= unitsPerKey ? 1 : 0;
        keys.push_back(key);
    }
    return keys;
}

// A number's or a date's key: its value with the sign bit turned, so that it orders as an unsigned number.
std::vector<KeyedRow> ValueKeys(const MemTable& table, const SortColumn& column)
{
    const int rows = table.rowCount();
    const bool byHour = column.grouped && column.type == MemFieldType::DateTime;
    std::vector<KeyedRow> keys;
    keys.reserve(static_cast<size_t>(rows));
    for (int row = 0; row < rows; ++row) {
        if (table.isNull(row, column.field))
            continue;
        const qint64 value = column.type == MemFieldType::SmallInt || column.type == MemFieldType::Integer
                                 ? table.integer(row, column.field)
                                 : TimeOrder(table.timestamp(row, column.field), byHour);
        constexpr std::uint64_t signBit = std::uint64_t{1} << 63;
        keys.push_back({0, static_cast<std::uint64_t>(value) ^ signBit, static_cast<std::uint32_t>(row)});
    }
    return keys;
}

} // namespace

int CompareRows(const MemTable& table, const SortColumn& column, int left, int right)
{
    // Nulls sort before every value.
    const bool leftNull = table.isNull(left, column.field);
    const bool rightNull = table.isNull(right, column.field);
    if (leftNull || rightNull)
        return int(rightNull) - int(leftNull);
    switch (column.type) {
    case MemFieldType::String: {
        const QStringView a = table.stringView(left, column.field);
        const QStringView b = table.stringView(right, column.field);
        const int order = a.compare(b, Qt::CaseInsensitive);
        // A group holds one exact text: texts that differ in case alone do not mix.
        return order != 0 || !column.grouped ? order : a.compare(b);
    }
    case MemFieldType::SmallInt:
    case MemFieldType::Integer: {
        const qint64 a = table.integer(left, column.field);
        const qint64 b = table.integer(right, column.field);
        return a < b ? -1 : (a > b ? 1 : 0);
    }
    case MemFieldType::Date:
    case MemFieldType::Time:
    case MemFieldType::DateTime: {
        const bool byHour = column.grouped && column.type == MemFieldType::DateTime;
        const qint64 a = TimeOrder(table.timestamp(left, column.field), byHour);
        const qint64 b = TimeOrder(table.timestamp(right, column.field), byHour);
        return a < b ? -1 : (a > b ? 1 : 0);
    }
    }
    return 0;
}

SortRanks RankRows(const MemTable& table, const SortColumn& column)
{
    // Numbers and dates are whole in their keys; of a text only its first units are.
    std::vector<std::uint8_t> keyIsWhole(static_cast<size_t>(table.rowCount()), 1);
    std::vector<KeyedRow> keys = column.type == MemFieldType::String
                                     ? TextKeys(table, column.field, keyIsWhole)
                                     : ValueKeys(table, column);
    SortByKey(keys);
    return NumberSortedRows(table, column, keys, keyIsWhole);
}

std::vector<int> OrderRows(const std::vector<const SortRanks*>& ranks, const std::vector<bool>& descending)
{
    const size_t count = ranks.front()->size();
    std::vector<int> order(count);
    std::iota(order.begin(), order.end(), 0);
    // Counted into place column by column, the last first: each keeps the order of the one before among
    // rows of equal rank, so the first column decides, then the second, and the table's order last.
    std::vector<int> sorted(count);
    for (size_t column = ranks.size(); column-- > 0;) {
        const SortRanks& rank = *ranks[column];
        const std::uint32_t top = count == 0 ? 0 : *std::max_element(rank.begin(), rank.end());
        const std::uint32_t flip = descending[column] ? top : 0;
        const auto key = [&](int row) {
            const std::uint32_t value = rank[static_cast<size_t>(row)];
            return flip != 0 ? flip - value : value;
        };
        std::vector<std::uint32_t> next(static_cast<size_t>(top) + 1, 0);
        for (size_t row = 0; row < count; ++row)
            ++next[key(static_cast<int>(row))];
        std::exclusive_scan(next.begin(), next.end(), next.begin(), std::uint32_t{0});
        for (const int row : order)
            sorted[next[key(row)]++] = row;
        order.swap(sorted);
    }
    return order;
}

std::vector<const SortRanks*> SortRankColumns::Ranks(const MemTable& table,
                                                     const std::vector<SortColumn>& columns)
{
    if (FTable != &table || FChange != table.changeCount()) {
        FRanks.clear();
        FTable = &table;
        FChange = table.changeCount();
    }
    std::map<std::pair<int, bool>, SortRanks> kept;
    for (const SortColumn& column : columns) {
        const std::pair<int, bool> key{column.field, column.grouped};
        if (kept.count(key) != 0)
            continue;
        const auto found = FRanks.find(key);
        kept.emplace(key, found != FRanks.end() ? std::move(found->second) : RankRows(table, column));
    }
    FRanks = std::move(kept);
    std::vector<const SortRanks*> ranks;
    ranks.reserve(columns.size());
    for (const SortColumn& column : columns)
        ranks.push_back(&FRanks.at({column.field, column.grouped}));
    return ranks;
}
