#include "admin/cdr_filter_proxy_model.h"

#include "admin/cdr_columns.h"
#include "admin/mem_table_model.h"

CDRFilterProxyModel::CDRFilterProxyModel(QObject* parent) : QSortFilterProxyModel(parent) {}

void CDRFilterProxyModel::SetSourceTableModel(MemTableModel* source)
{
    FEvaluator.reset();
    FSource = source;
    setSourceModel(source);
}

void CDRFilterProxyModel::SetGridFilter(const GridFilter& filter)
{
    FFilter = filter;
    FEvaluator.reset();
    // One layout change instead of a removal signal per run of dropped rows, which a view attached to a
    // large table would answer with a relayout each.
    invalidate();
}

int CDRFilterProxyModel::TableRow(const QModelIndex& index) const
{
    if (!index.isValid())
        return -1;
    return mapToSource(index).row();
}

const platform::MemTable* CDRFilterProxyModel::Table() const
{
    return FSource != nullptr ? FSource->Table() : nullptr;
}

QVariant CDRFilterProxyModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    const platform::MemTable* table = Table();
    if (orientation != Qt::Horizontal || table == nullptr || section < 0 || section >= columnCount())
        return QSortFilterProxyModel::headerData(section, orientation, role);
    // Columns are not filtered: a section is the table's field of the same number.
    const int columnIndex = CDRColumnIndex(table->field(section).name());
    if (columnIndex < 0)
        return QSortFilterProxyModel::headerData(section, orientation, role);
    const CDRColumn& column = CDRColumns()[static_cast<size_t>(columnIndex)];
    if (role == Qt::DisplayRole)
        return column.captionShown ? column.caption : QString();
    if (role == Qt::TextAlignmentRole && column.headerRightAligned)
        return QVariant::fromValue(Qt::AlignRight | Qt::AlignVCenter);
    return QSortFilterProxyModel::headerData(section, orientation, role);
}

bool CDRFilterProxyModel::filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const
{
    if (!FFilter.active || sourceParent.isValid())
        return true;
    const platform::MemTable* table = Table();
    if (table == nullptr)
        return true;
    return EvaluatorFor(*table).Matches(sourceRow);
}

const GridFilterEvaluator& CDRFilterProxyModel::EvaluatorFor(const platform::MemTable& table) const
{
    if (!FEvaluator || FBoundTable != &table || FBoundFieldCount != table.fieldCount()) {
        FEvaluator = std::make_unique<GridFilterEvaluator>(FFilter.root, table);
        FBoundTable = &table;
        FBoundFieldCount = table.fieldCount();
    }
    return *FEvaluator;
}
