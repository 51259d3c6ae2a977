#pragma once

#include "platform/mem_table.h"

#include <cstdint>
#include <map>
#include <utility>
#include <vector>

// One column of the grid's order: a table field, its direction, and whether it orders as a group does
// (date-times by the hour, texts that differ in case alone apart).
struct SortColumn
{
    int field;
    platform::MemFieldType type;
    bool descending;
    bool grouped;
};

// The grid's order of two rows by one column, ascending: negative, 0 or positive. Nulls come before every
// value; texts compare without regard to case (within a group, texts that differ in case alone are then
// compared exactly); numbers, dates and times by value, a grouped date-time by its hour.
int CompareRows(const platform::MemTable& table, const SortColumn& column, int left, int right);

// By table row: a number that orders the rows by the column's values ascending as CompareRows does, equal
// for rows it finds equal; 0 for null. Made in a few passes over the column, not by comparing pairs of rows:
// each text becomes a key of 128 bits holding the first characters of what a comparison without regard to
// case compares, the keys are sorted by their bytes, and only rows whose keys are equal but whose texts may
// still differ (longer than a key holds, or differing in case within a group) are compared as texts.
using SortRanks = std::vector<std::uint32_t>;
SortRanks RankRows(const platform::MemTable& table, const SortColumn& column);

// Every row in the order of one or more columns, by their ranks (RankRows) and directions, the first column
// first; rows equal in every column keep the table's order.
std::vector<int> OrderRows(const std::vector<const SortRanks*>& ranks, const std::vector<bool>& descending);

// The ranks of the columns of the grid's order, kept while the table stays as it was, so that the same
// column sorted the other way, or kept as a further column of another order, is not ranked again.
class SortRankColumns
{
public:
    // The ranks of each column, made for those that are not kept; those of other columns are let go.
    std::vector<const SortRanks*> Ranks(const platform::MemTable& table,
                                        const std::vector<SortColumn>& columns);

private:
    const platform::MemTable* FTable = nullptr;
    quint64 FChange = 0;
    std::map<std::pair<int, bool>, SortRanks> FRanks; // by field and grouped
};
