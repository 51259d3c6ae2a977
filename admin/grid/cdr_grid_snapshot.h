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
};

// Copies the rows the grid shows (after its filter and sorting) from the CDR table behind the grid's
// model, the columns in the header's order with their visibility, the sorted and grouped columns; and the
// two lookup tables. A grouped grid gives its data rows in the grid's order, those of collapsed groups
// too, and no group rows. A grid without a table gives no rows.
CDRGridSnapshot TakeCDRGridSnapshot(const QTableView& grid, const platform::MemTable& users,
                                    const platform::MemTable& groups);

// The rows the grid shows, where they are: the table behind the grid, sharing its rows' storage until
// either of the two changes it, and the table row behind each shown row, in the grid's order.
struct CDRGridRows
{
    platform::MemTable table{QStringLiteral("CDRData")};
    std::vector<int> shown;
};

// As TakeCDRGridSnapshot, but without copying the shown rows: the snapshot's `rows` stays empty, and
// `shownRows` gets them where they are, which costs nothing per value.
CDRGridSnapshot TakeCDRGridSnapshotSharingRows(const QTableView& grid, const platform::MemTable& users,
                                               const platform::MemTable& groups, CDRGridRows& shownRows);

// Appends the given rows of the source to the target, which takes the source's fields when it has none.
void CopyTableRows(const platform::MemTable& source, const std::vector<int>& sourceRows,
                   platform::MemTable& target);
