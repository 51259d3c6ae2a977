#pragma once

#include "platform/mem_table.h"

#include <QStringView>
#include <cstdint>
#include <unordered_map>
#include <vector>

// By table row: 1 for a row that is kept, 0 for one that is dropped.
using RowMask = std::vector<std::uint8_t>;

// A String field's texts laid out for scanning every row in one pass: each text of at most SlotWidth
// characters, all of them Latin-1, stands in a fixed slot of its own, one byte a character, so that a search
// reads one contiguous block instead of following each row into the table's text storage. The longer or
// wider texts stay in the table; they are the unpacked rows, which a search tests one by one.
class PackedTextColumn
{
public:
    static constexpr int SlotWidth = 16;

    PackedTextColumn(const platform::MemTable& table, int field);

    // Sets to 1, by table row, the rows whose packed text contains the part, case-sensitively; leaves the
    // others as they are. Marks no unpacked row, and no row for an empty part or one that no packed text
    // can hold (longer than a slot, or with a character beyond Latin-1).
    void MarkRowsContaining(QStringView part, RowMask& rows) const;
    const std::vector<int>& UnpackedRows() const { return FUnpackedRows; }

private:
    std::vector<std::uint8_t> FSlots; // SlotWidth bytes a row, and one slot more, zero, to read past the last
    std::vector<std::uint8_t> FLengths; // by row: the packed text's length; 0 for an unpacked row
    std::vector<int> FUnpackedRows;
};

// The packed columns of one table's String fields, each made when first asked for and kept until the table
// changes.
class PackedTextColumns
{
public:
    const PackedTextColumn& Column(const platform::MemTable& table, int field);
    // The field's column is made and still fits the table.
    bool Has(const platform::MemTable& table, int field) const;

private:
    // The columns kept were made from this table as it is now.
    bool FitTable(const platform::MemTable& table) const;

    const platform::MemTable* FTable = nullptr;
    quint64 FChange = 0;
    std::unordered_map<int, PackedTextColumn> FColumns;
};
