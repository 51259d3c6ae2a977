#pragma once

#include "platform/mem_table.h"

#include <QString>
#include <QStringList>
#include <vector>

class QTableView;

// What the exports read of the CDR grid, copied at one moment: the column list, the sorted column, the
// rows the grid shows and the lookup tables. An export lets window events run while it works; working
// on this copy, a download or a new lookup table arriving meanwhile cannot change or free what it reads.
struct CDRGridSnapshot
{
    struct Column
    {
        QString fieldName;
        bool visible = true;
    };

    std::vector<Column> columns; // the grid's column list, in the order the user sees
    QString sortedField;         // the field of the first sorted column in that order; empty when none
    QStringList groupedFields;   // the fields the grid is grouped by, outermost first
    platform::MemTable rows{QStringLiteral("CDRData")}; // the shown rows in the grid's order, all fields
    platform::MemTable users{QStringLiteral("UsersData")};
    platform::MemTable groups{QStringLiteral("GroupsData")};
    // Taken with the rows shared, in place of rows: the grid's table, its storage shared with the grid's
    // until either changes it, and by shown row in the grid's order its row in that table.
    bool rowsShared = false;
    platform::MemTable table{QStringLiteral("CDRData")};
    std::vector<int> tableRows;

    // The table that holds the shown rows, and where a shown row lies in it.
    const platform::MemTable& ShownRowsTable() const { return rowsShared ? table : rows; }
    int TableRow(int shownRow) const
    {
        return rowsShared ? tableRows.at(static_cast<size_t>(shownRow)) : shownRow;
    }
    int ShownRowCount() const { return rowsShared ? static_cast<int>(tableRows.size()) : rows.rowCount(); }
};

// How a snapshot takes the shown rows: copied into its own table, or shared where the grid keeps them.
enum class SnapshotRows
{
    Copied,
    Shared
};

// Copies the rows the grid shows (after its filter and sorting) from the CDR table behind the grid's
// model, the columns in the header's order with their visibility, the sorted and grouped columns; and the
// two lookup tables. A grouped grid gives its data rows in the grid's order, those of collapsed groups
// too, and no group rows. A grid without a table gives no rows. Shared rows cost no copy of the rows; the
// grid's later changes still do not reach them.
CDRGridSnapshot TakeCDRGridSnapshot(const QTableView& grid, const platform::MemTable& users,
                                    const platform::MemTable& groups,
                                    SnapshotRows rowsTaken = SnapshotRows::Copied);

// Appends the given rows of the source to the target, which takes the source's fields when it has none.
void CopyTableRows(const platform::MemTable& source, const std::vector<int>& sourceRows,
                   platform::MemTable& target);
