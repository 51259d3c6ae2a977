#pragma once

#include <QString>
#include <QStringView>
#include <vector>

class QHeaderView;

namespace platform {
class MemTable;
}

// One column of the CDR grid. The grid's columns keep this index order whatever the user moves, and
// the CSV export walks them by it.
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

// Lays the grid's header out by the columns: the table's fields in column order, with their widths, shown
// or hidden, fixed where they may not be resized or moved; fields no column shows are hidden. For a
// header over a model whose sections are the table's fields (the grid's filter model).
void ApplyCDRColumns(QHeaderView& header, const platform::MemTable& table);
