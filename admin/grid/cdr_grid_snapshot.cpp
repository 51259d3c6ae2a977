#include "admin/grid/cdr_grid_snapshot.h"

#include "admin/grid/cdr_columns.h"
#include "admin/grid/cdr_filter_proxy_model.h"
#include "admin/grid/cdr_group_model.h"
#include "admin/grid/mem_table_model.h"

#include <QAbstractProxyModel>
#include <QHeaderView>
#include <QTableView>

namespace {

// The table behind the grid's model and, in the grid's order, the table row behind each shown row.
const platform::MemTable* ShownTableRows(const QAbstractItemModel& model, std::vector<int>& tableRows)
{
    // The grid's own model lists its table rows: taking its list costs no index mapping per row.
    if (const auto* gridModel = qobject_cast<const CDRFilterProxyModel*>(&model)) {
        tableRows = gridModel->ShownTableRows();
        return tableRows.empty() ? nullptr : gridModel->Table();
    }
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

// The grid's rows without group rows: the model under the group model of a grouped grid.
const QAbstractItemModel* DataRowsModel(const QTableView& grid)
{
    if (const auto* grouped = qobject_cast<const CDRGroupModel*>(grid.model()))
        return grouped->GridModel();
    return grid.model();
}

// The fields sorted by the grid: its own sort keys, or for another model the header's sort indicator.
QStringList SortedFields(const QTableView& grid, const platform::MemTable& table)
{
    QStringList fields;
    if (const auto* model = qobject_cast<const CDRFilterProxyModel*>(DataRowsModel(grid))) {
        for (const CDRSortKey& key : model->SortKeys())
            fields << key.fieldName;
        return fields;
    }
    const QHeaderView& header = *grid.horizontalHeader();
    const int section = header.sortIndicatorSection();
    if (header.isSortIndicatorShown() && section >= 0 && section < table.fieldCount())
        fields << table.field(section).name();
    return fields;
}

} // namespace

CDRGridSnapshot TakeCDRGridSnapshot(const QTableView& grid, const platform::MemTable& users,
                                    const platform::MemTable& groups, SnapshotRows rowsTaken)
{
    CDRGridSnapshot snapshot;
    snapshot.users.copyFrom(users);
    snapshot.groups.copyFrom(groups);

    std::vector<int> tableRows;
    const QAbstractItemModel* model = DataRowsModel(grid);
    const platform::MemTable* table = model ? ShownTableRows(*model, tableRows) : nullptr;
    const QHeaderView& header = *grid.horizontalHeader();
    if (table == nullptr || header.count() != table->fieldCount()) {
        for (const CDRColumn& column : CDRColumns())
            snapshot.columns.push_back({column.fieldName, column.visible});
        return snapshot;
    }
    // The record number is no field of the table; it keeps the first place of the column list.
    snapshot.columns.push_back({CDRColumns().front().fieldName, false});
    for (int position = 0; position < header.count(); ++position) {
        const int field = header.logicalIndex(position);
        const QString fieldName = table->field(field).name();
        if (CDRColumnIndex(fieldName) > 0)
            snapshot.columns.push_back({fieldName, !header.isSectionHidden(field)});
    }
    const QStringList sorted = SortedFields(grid, *table);
    for (const CDRGridSnapshot::Column& column : snapshot.columns) {
        if (sorted.contains(column.fieldName)) {
            snapshot.sortedField = column.fieldName;
            break;
        }
    }
    if (const auto* gridModel = qobject_cast<const CDRFilterProxyModel*>(model))
        snapshot.groupedFields = gridModel->GroupFields();
    if (rowsTaken == SnapshotRows::Shared) {
        snapshot.rowsShared = true;
        snapshot.table.copyFrom(*table);
        snapshot.tableRows = std::move(tableRows);
        return snapshot;
    }
    CopyTableRows(*table, tableRows, snapshot.rows);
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
