#pragma once

#include <QString>
#include <QStringView>
#include <Qt>
#include <vector>

class QHeaderView;

namespace platform {
class MemTable;
}

// One column of the CDR grid, in the grid's index order. The user may move and hide columns; the
// exports then follow the order the user sees.
struct CDRColumn
{
    QString name;      // the column's own name, e.g. "CDRGridViewCallID"
    QString fieldName; // the CDR table's field it shows
    QString caption;   // header text
    bool captionShown = true;
    bool visible = true;
    int width = 0;    // pixels at start
    int minWidth = 0; // 0: no minimum
    bool resizable = true;
    bool movable = true;
    bool sortable = true;
    bool filterable = true;
    bool groupable = true;
    bool customizable = true; // offered in the column customisation (the user may hide it there)
    bool headerRightAligned = false;
};

// The 22 columns in index order.
const std::vector<CDRColumn>& CDRColumns();

// The index of the column showing the field (case-insensitive), -1 when no column shows it.
int CDRColumnIndex(QStringView fieldName);

// The column the grid sorts by at start, ascending.
constexpr int CDRInitialSortColumn = 3; // CallID

// The column shown by a section of the grid's header (a table field); nullptr for a field no column shows.
const CDRColumn* CDRColumnForField(QStringView fieldName);

// Columns the user cannot move keep the first places: N.D., Pin and CallID. A move is allowed only for a
// movable column to a place behind them.
bool IsCDRColumnMoveAllowed(const CDRColumn& column, int toPosition, int fixedCount);

// One column the grid sorts by. The first key sorts first; the others decide between equal rows.
struct CDRSortKey
{
    QString fieldName;
    Qt::SortOrder order = Qt::AscendingOrder;

    bool operator==(const CDRSortKey&) const = default;
};

// The sort after a click on a column's header: a plain click sorts by that column alone (flipping its
// direction when it was already the only sorted column); a Ctrl+click adds it as a further sorted column,
// or flips it when it is sorted already. Columns that never sort leave the sort as it was.
std::vector<CDRSortKey> SortAfterHeaderClick(const std::vector<CDRSortKey>& keys, QStringView fieldName,
                                             bool addToSort);

// The sort at start: CallID ascending.
std::vector<CDRSortKey> InitialCDRSort();

// Lays the grid's header out by the columns: the table's fields in column order, with their widths, shown
// or hidden, fixed where they may not be resized or moved; fields no column shows are hidden. For a
// header over a model whose sections are the table's fields (the grid's filter model).
void ApplyCDRColumns(QHeaderView& header, const platform::MemTable& table);
