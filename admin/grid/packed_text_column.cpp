#include "admin/grid/packed_text_column.h"

#include <algorithm>
#include <cstring>

namespace {

// Sixteen characters compared at once; the compiler maps it to the machine's vector instructions.
using Bytes16 [[gnu::vector_size(16)]] = signed char;
static_assert(sizeof(Bytes16) == PackedTextColumn::SlotWidth);

// The characters a search text is typed with, each with its bit in a row's character set: the digits and
// the dot.
int CharacterBit(char16_t character)
{
    if (character >= u'0' && character <= u'9')
        return character - u'0';
    return character == u'.' ? 10 : -1;
}

std::uint16_t CharacterSet(QStringView text)
{
    std::uint16_t set = 0;
    for (const QChar character : text) {
        const int bit = CharacterBit(character.unicode());
        if (bit >= 0)
            set |= static_cast<std::uint16_t>(1U << bit);
    }
    return set;
}

bool IsPackable(QStringView text)
{
    return text.size() <= PackedTextColumn::SlotWidth &&
           std::all_of(text.begin(), text.end(), [](QChar c) { return c.unicode() <= 0xFF; });
}

Bytes16 Repeated(char16_t character)
{
    Bytes16 bytes{};
    for (int i = 0; i < PackedTextColumn::SlotWidth; ++i)
        bytes[i] = static_cast<signed char>(character);
    return bytes;
}

Bytes16 Load(const std::uint8_t* bytes)
{
    Bytes16 loaded;
    std::memcpy(&loaded, bytes, sizeof loaded);
    return loaded;
}

bool AnySet(const Bytes16& bytes)
{
    std::uint64_t halves[2];
    std::memcpy(halves, &bytes, sizeof halves);
    return (halves[0] | halves[1]) != 0;
}

} // namespace

PackedTextColumn::PackedTextColumn(const platform::MemTable& table, int field) : FField(field)
{
    Restart(table);
}

void PackedTextColumn::Restart(const platform::MemTable& table)
{
    FRows = table.rowCount();
    FComplete = false;
    FSlots.clear();
    FLengths.clear();
    FCharacterSets.clear();
    FUnpackedRows.clear();
    FSlots.reserve((static_cast<size_t>(FRows) + 1) * SlotWidth);
    FLengths.reserve(static_cast<size_t>(FRows));
    FCharacterSets.reserve(static_cast<size_t>(FRows));
}

void PackedTextColumn::PackRows(const platform::MemTable& table, int count)
{
    if (FComplete)
        return;
    const int from = PackedRows();
    const int to = from + std::min(count, FRows - from);
    FSlots.resize(static_cast<size_t>(to) * SlotWidth, 0);
    for (int row = from; row < to; ++row) {
        const QStringView text = table.stringView(row, FField);
        if (!IsPackable(text)) {
            FUnpackedRows.push_back(row);
            FLengths.push_back(0);
            FCharacterSets.push_back(0);
            continue;
        }
        std::uint8_t* slot = &FSlots[static_cast<size_t>(row) * SlotWidth];
        for (qsizetype i = 0; i < text.size(); ++i)
            slot[i] = static_cast<std::uint8_t>(text[i].unicode());
        FLengths.push_back(static_cast<std::uint8_t>(text.size()));
        FCharacterSets.push_back(CharacterSet(text));
    }
    FComplete = to == FRows;
    if (FComplete)
        FSlots.resize((static_cast<size_t>(FRows) + 1) * SlotWidth, 0);
}

void PackedTextColumn::MarkRowsContaining(QStringView part, RowMask& rows) const
{
    Q_ASSERT(FComplete);
    const auto width = static_cast<int>(part.size());
    if (width == 0 || !IsPackable(part))
        return;
    // The first character typed tests every row: the rows' character sets tell it from far fewer bytes.
    const int bit = width == 1 ? CharacterBit(part.front().unicode()) : -1;
    if (bit >= 0) {
        MarkRowsHolding(bit, rows);
        return;
    }
    // The part is found at a place when each of its characters is, each at its own offset from that place;
    // only the places where the whole part fits inside the row's text count.
    Bytes16 wanted[SlotWidth];
    for (int i = 0; i < width; ++i)
        wanted[i] = Repeated(part[i].unicode());
    Bytes16 placesWithin[SlotWidth + 1];
    for (int places = 0; places <= SlotWidth; ++places) {
        for (int at = 0; at < SlotWidth; ++at)
            placesWithin[places][at] = at < places ? -1 : 0;
    }
    // A slot is zero past its text, so a part without a zero character cannot be found there: only the
    // places whose part would run on into the next slot need leaving out, the same in every row.
    const bool placesByLength = part.contains(QChar(0));
    const Bytes16& inSlot = placesWithin[SlotWidth - width + 1];
    // Plain pointers: the marks are bytes, which the compiler must otherwise expect to change the vectors.
    const std::uint8_t* packed = FSlots.data();
    const std::uint8_t* lengths = FLengths.data();
    std::uint8_t* marks = rows.data();
    const size_t count = FLengths.size();
    for (size_t row = 0; row < count; ++row) {
        const std::uint8_t* slot = packed + row * SlotWidth;
        Bytes16 found = placesByLength ? placesWithin[std::max(0, lengths[row] - width + 1)] : inSlot;
        for (int i = 0; i < width; ++i)
            found &= Load(slot + i) == wanted[i];
        marks[row] |= AnySet(found) ? 1 : 0;
    }
}

void PackedTextColumn::MarkRowsHolding(int bit, RowMask& rows) const
{
    const std::uint16_t* sets = FCharacterSets.data();
    std::uint8_t* marks = rows.data();
    const size_t count = FCharacterSets.size();
    for (size_t row = 0; row < count; ++row)
        marks[row] |= static_cast<std::uint8_t>((sets[row] >> bit) & 1U);
}

bool PackedTextColumns::FitTable(const platform::MemTable& table) const
{
    return FTable == &table && FChange == table.changeCount();
}

bool PackedTextColumns::Has(const platform::MemTable& table, int field) const
{
    if (!FitTable(table))
        return false;
    const auto found = FColumns.find(field);
    return found != FColumns.end() && found->second.IsComplete();
}

PackedTextColumn& PackedTextColumns::Begun(const platform::MemTable& table, int field)
{
    if (!FitTable(table)) {
        // Packed anew in the memory they had: freeing and taking again tens of megabytes would cost a
        // slice as much as its packing.
        for (auto& [packedField, column] : FColumns)
            column.Restart(table);
        FTable = &table;
        FChange = table.changeCount();
    }
    return FColumns.try_emplace(field, table, field).first->second;
}

void PackedTextColumns::PackRows(const platform::MemTable& table, int field, int count)
{
    Begun(table, field).PackRows(table, count);
}

const PackedTextColumn& PackedTextColumns::Column(const platform::MemTable& table, int field)
{
    PackedTextColumn& column = Begun(table, field);
    column.PackRows(table, table.rowCount());
    return column;
}

RowMask RowMaskPool::Take(size_t rows, std::uint8_t value)
{
    if (FSpare.empty())
        return RowMask(rows, value);
    RowMask mask = std::move(FSpare.back());
    FSpare.pop_back();
    mask.assign(rows, value);
    return mask;
}

void RowMaskPool::Give(RowMask mask)
{
    if (mask.capacity() > 0)
        FSpare.push_back(std::move(mask));
}

void RowMaskPool::Prepare(size_t rows, size_t count)
{
    for (RowMask& mask : FSpare)
        mask.assign(rows, 0);
    while (FSpare.size() < count)
        FSpare.emplace_back(rows, 0);
}
