#include "admin/grid/mem_table_model.h"

#include "platform/mem_table.h"

MemTableModel::MemTableModel(QObject* parent) : QAbstractTableModel(parent) {}

void MemTableModel::SetTable(const platform::MemTable* table)
{
    beginResetModel();
    FTable = table;
    endResetModel();
}

void MemTableModel::RowChanged(int row)
{
    if (row >= 0 && row < rowCount())
        emit dataChanged(index(row, 0), index(row, columnCount() - 1));
}

int MemTableModel::rowCount(const QModelIndex& parent) const
{
    if (parent.isValid() || FTable == nullptr || !FTable->isOpen())
        return 0;
    return FTable->rowCount();
}

int MemTableModel::columnCount(const QModelIndex& parent) const
{
    if (parent.isValid() || FTable == nullptr)
        return 0;
    return FTable->fieldCount();
}

QVariant MemTableModel::data(const QModelIndex& index, int role) const
{
    if ((role != Qt::DisplayRole && role != SortRole) || !index.isValid() || index.row() >= rowCount())
        return {};
    if (role == Qt::DisplayRole)
        return FTable->text(index.row(), index.column());
    const QVariant value = FTable->value(index.row(), index.column());
    if (value.metaType() == QMetaType::fromType<platform::Timestamp>())
        return value.value<platform::Timestamp>().dayNumber();
    return value;
}

QVariant MemTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (role != Qt::DisplayRole || orientation != Qt::Horizontal || section >= columnCount())
        return {};
    return FTable->field(section).displayLabel();
}
