#pragma once

#include "platform/mem_table.h"

#include <QStringView>
#include <cstdint>
#include <unordered_map>
#include <vector>

// By table row: 1 for a row that is kept, 0 for one that is dropped.
using RowMask = std::vector<std::uint8_t>;

// Row masks kept for the next refilter: a mask of a million rows taken fresh from the system waits on a page
// fault every few kilobytes, at every keystroke.
class RowMaskPool
{
public:
    // A mask of the rows, each set to the value.
    RowMask Take(size_t rows, std::uint8_t value);
    void Give(RowMask mask);
    // Readies as many masks of the rows, so that even the first refilter finds its memory in place.
    void Prepare(size_t rows, size_t count);

private:
    std::vector<RowMask> FSpare;
};

// A String field's texts laid out for scanning every row in one pass: each text of at most SlotWidth
// characters, all of them Latin-1, stands in a fixed slot of its own, one byte a character, so that a search
// reads one contiguous block instead of following each row into the table's text storage. The longer or
// wider texts stay in the table; they are the unpacked rows, which a search tests one by one.
class PackedTextColumn
{
public:
    static constexpr int SlotWidth = 16;

    // Packs no row yet: PackRows packs them, a slice at a time.
    PackedTextColumn(const platform::MemTable& table, int field);

    // Drops the packed rows, keeping their memory, to pack the table's rows as they are now.
    void Restart(const platform::MemTable& table);
    // Packs up to count more rows of the table, which is the one the column was made for, unchanged.
    void PackRows(const platform::MemTable& table, int count);
    int PackedRows() const { return static_cast<int>(FLengths.size()); }
    bool IsComplete() const { return FComplete; }

    // Sets to 1, by table row, the rows whose packed text contains the part, case-sensitively; leaves the
    // others as they are. Marks no unpacked row, and no row for an empty part or one that no packed text
    // can hold (longer than a slot, or with a character beyond Latin-1). Only for a complete column.
    void MarkRowsContaining(QStringView part, RowMask& rows) const;
    const std::vector<int>& UnpackedRows() const { return FUnpackedRows; }

private:
    // Sets to 1 the rows whose character set holds the bit.
    void MarkRowsHolding(int bit, RowMask& rows) const;

    int FField;
    int FRows = 0;
    bool FComplete = false;
    // SlotWidth bytes a row, and, once complete, one slot more, zero, to read past the last row. Reserved for
    // every row at the start and filled slice by slice, so that each slice touches only its own memory.
    std::vector<std::uint8_t> FSlots;
    std::vector<std::uint8_t> FLengths; // by packed row: the packed text's length; 0 for an unpacked row
    // By packed row: a bit for each of the digits and the dot that its text holds; 0 for an unpacked row.
    std::vector<std::uint16_t> FCharacterSets;
    std::vector<int> FUnpackedRows;
};

// The packed columns of one table's String fields, each made when first asked for and kept until the table
// changes.
class PackedTextColumns
{
public:
    // The field's column with every row packed: made now, or its packing finished now when it was begun.
    const PackedTextColumn& Column(const platform::MemTable& table, int field);
    // Packs up to count more rows of the field's column, beginning it when it is not there yet.
    void PackRows(const platform::MemTable& table, int field, int count);
    // The field's column is complete and still fits the table.
    bool Has(const platform::MemTable& table, int field) const;

private:
    // The columns kept were made from this table as it is now.
    bool FitTable(const platform::MemTable& table) const;
    PackedTextColumn& Begun(const platform::MemTable& table, int field);

    const platform::MemTable* FTable = nullptr;
    quint64 FChange = 0;
    std::unordered_map<int, PackedTextColumn> FColumns;
};
