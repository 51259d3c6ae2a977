#include "admin/cdr_grid_snapshot.h"

#include "admin/cdr_columns.h"
#include "admin/mem_table_model.h"

#include <QAbstractProxyModel>
#include <QHeaderView>
#include <QTableView>

namespace {

// The table behind the grid's model and, in the grid's order, the table row behind each shown row.
const platform::MemTable* ShownTableRows(const QAbstractItemModel& model, std::vector<int>& tableRows)
{
    const platform::MemTable* table = nullptr;
    for (int row = 0; row < model.rowCount(); ++row) {
        QModelIndex index = model.index(row, 0);
        while (const auto* proxy = qobject_cast<const QAbstractProxyModel*>(index.model()))
            index = proxy->mapToSource(index);
        const auto* source = qobject_cast<const MemTableModel*>(index.model());
        if (source == nullptr || source->Table() == nullptr)
            return nullptr;
        table = source->Table();
        tableRows.push_back(index.row());
    }
    return table;
}

QString SortedField(const QHeaderView& header, const platform::MemTable& table)
{
    const int section = header.sortIndicatorSection();
    if (!header.isSortIndicatorShown() || section < 0 || section >= table.fieldCount())
        return {};
    return table.field(section).name();
}

} // namespace

CDRGridSnapshot TakeCDRGridSnapshot(const QTableView& grid, const platform::MemTable& users,
                                    const platform::MemTable& groups)
{
    CDRGridSnapshot snapshot;
    snapshot.users.copyFrom(users);
    snapshot.groups.copyFrom(groups);

    std::vector<int> tableRows;
    const platform::MemTable* table = grid.model() ? ShownTableRows(*grid.model(), tableRows) : nullptr;
    const QHeaderView& header = *grid.horizontalHeader();
    for (const CDRColumn& column : CDRColumns()) {
        const int field = table ? table->fieldIndex(column.fieldName) : -1;
        const bool visible = field >= 0 ? !header.isSectionHidden(field) : column.visible;
        snapshot.columns.push_back({column.fieldName, visible});
    }
    if (table != nullptr) {
        snapshot.sortedField = SortedField(header, *table);
        CopyTableRows(*table, tableRows, snapshot.rows);
    }
    return snapshot;
}

void CopyTableRows(const platform::MemTable& source, const std::vector<int>& sourceRows,
                   platform::MemTable& target)
{
    if (target.fieldCount() == 0) {
        for (int field = 0; field < source.fieldCount(); ++field) {
            const platform::MemField& from = source.field(field);
            const int added = target.addField(from.name(), from.type(), from.size());
            target.field(added).setDisplayLabel(from.displayLabel());
        }
    }
    target.open();
    for (const int sourceRow : sourceRows) {
        const int row = target.append();
        for (int field = 0; field < source.fieldCount(); ++field)
            target.setValue(row, field, source.value(sourceRow, field));
        target.post();
    }
}
