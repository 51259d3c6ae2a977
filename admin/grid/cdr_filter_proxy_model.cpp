#include "admin/grid/cdr_filter_proxy_model.h"

#include "admin/grid/mem_table_model.h"

#include <algorithm>
#include <numeric>

using platform::MemFieldType;

namespace {

// A date-time's place in the order: its hour when the grid groups by it, as the groups show it.
qint64 TimeOrder(const platform::Timestamp& value, bool byHour)
{
    constexpr qint64 msPerHour = 3600000;
    if (!byHour)
        return value.milliseconds();
    return value.datePart().milliseconds() + value.msOfDay() / msPerHour * msPerHour;
}

} // namespace

CDRFilterProxyModel::CDRFilterProxyModel(QObject* parent) : QSortFilterProxyModel(parent)
{
    // The order comes from the sort keys; column 0 only switches the proxy's sorting on.
    QSortFilterProxyModel::sort(0, Qt::AscendingOrder);
}

void CDRFilterProxyModel::SetSourceTableModel(MemTableModel* source)
{
    FEvaluator.reset();
    if (FSource != nullptr)
        disconnect(FSource, nullptr, this, nullptr);
    FSource = source;
    FOrderTable = nullptr;
    // Any change of the table's rows or values may change their order. Connected before the proxy's own
    // handlers, the order is dropped before those sort again.
    if (source != nullptr) {
        const auto dropOrder = [this] { FOrderTable = nullptr; };
        connect(source, &QAbstractItemModel::modelAboutToBeReset, this, dropOrder);
        connect(source, &QAbstractItemModel::layoutAboutToBeChanged, this, dropOrder);
        connect(source, &QAbstractItemModel::dataChanged, this, dropOrder);
        connect(source, &QAbstractItemModel::rowsAboutToBeInserted, this, dropOrder);
        connect(source, &QAbstractItemModel::rowsAboutToBeRemoved, this, dropOrder);
        // Before the proxy maps the new rows, so that rows already in order are mapped without a sort.
        connect(source, &QAbstractItemModel::modelReset, this, [this] { FollowTableOrder(false); });
    }
    setSourceModel(source);
    if (source != nullptr) {
        // After the proxy's own handlers, when its rows are those of the table again.
        connect(source, &QAbstractItemModel::modelReset, this, [this] { FollowTableOrder(true); });
        connect(source, &QAbstractItemModel::dataChanged, this, [this] { FollowTableOrder(true); });
    }
}

void CDRFilterProxyModel::FollowTableOrder(bool rowsMapped)
{
    // The proxy's own sort compares two model indexes per step; a million rows cost a frozen second. When
    // the grid's order is the table's own (the table is sorted by CallID at "<DONE>", the grid by CallID
    // unless the user chose otherwise), the proxy keeps the table's order without sorting.
    if (Table() == nullptr)
        return;
    BindOrder();
    const int column = FOrderIsTableOrder ? -1 : 0;
    // Switching to a sort while the proxy still holds the rows of a table that is gone would compare them.
    if (column == sortColumn() || (column == 0 && !rowsMapped))
        return;
    QSortFilterProxyModel::sort(column, Qt::AscendingOrder);
}

void CDRFilterProxyModel::SetGridFilter(const GridFilter& filter)
{
    FMayNarrow = FAcceptedCurrent && FFilterEnabled && NarrowsGridFilter(FFilter, filter);
    FAcceptedCurrent = false;
    FFilter = filter;
    FFilterEnabled = filter.active;
    FEvaluator.reset();
    // One layout change instead of a removal signal per run of dropped rows, which a view attached to a
    // large table would answer with a relayout each.
    invalidate();
    emit GridFilterChanged();
}

void CDRFilterProxyModel::SetFilterEnabled(bool enabled)
{
    if (enabled == FFilterEnabled)
        return;
    FFilterEnabled = enabled;
    FAcceptedCurrent = false;
    FMayNarrow = false;
    invalidate();
    emit GridFilterChanged();
}

void CDRFilterProxyModel::SetSortKeys(const std::vector<CDRSortKey>& keys)
{
    FSortKeys = keys;
    FOrderTable = nullptr;
    invalidate();
    FollowTableOrder(true);
}

void CDRFilterProxyModel::SetGroupFields(const QStringList& fields)
{
    FGroupFields = fields;
    FOrderTable = nullptr;
    invalidate();
    FollowTableOrder(true);
}

void CDRFilterProxyModel::sort(int column, Qt::SortOrder order)
{
    const platform::MemTable* table = Table();
    if (table == nullptr || column < 0 || column >= table->fieldCount())
        return;
    SetSortKeys({{table->field(column).name(), order}});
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
    const CDRColumn* column = CDRColumnForField(table->field(section).name());
    if (column == nullptr)
        return QSortFilterProxyModel::headerData(section, orientation, role);
    if (role == Qt::DisplayRole)
        return column->captionShown ? column->caption : QString();
    if (role == Qt::TextAlignmentRole && column->headerRightAligned)
        return QVariant::fromValue(Qt::AlignRight | Qt::AlignVCenter);
    return QSortFilterProxyModel::headerData(section, orientation, role);
}

bool CDRFilterProxyModel::filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const
{
    if (!IsFiltering() || sourceParent.isValid())
        return true;
    const platform::MemTable* table = Table();
    if (table == nullptr)
        return true;
    const std::vector<bool>& accepted = AcceptedRows(*table);
    return static_cast<size_t>(sourceRow) < accepted.size() && accepted[static_cast<size_t>(sourceRow)];
}

bool CDRFilterProxyModel::lessThan(const QModelIndex& left, const QModelIndex& right) const
{
    if (FOrderTable != Table() || FOrderFieldCount != Table()->fieldCount())
        BindOrder();
    if (FOrderIsTableOrder)
        return left.row() < right.row();
    return FRank[static_cast<size_t>(left.row())] < FRank[static_cast<size_t>(right.row())];
}

bool CDRFilterProxyModel::TableRowLess(int left, int right) const
{
    for (const BoundKey& key : FOrder) {
        const int order = Compare(key, left, right);
        if (order != 0)
            return key.descending ? order > 0 : order < 0;
    }
    return left < right;
}

int CDRFilterProxyModel::Compare(const BoundKey& key, int left, int right) const
{
    const platform::MemTable& table = *Table();
    // Nulls sort before every value.
    const bool leftNull = table.isNull(left, key.field);
    const bool rightNull = table.isNull(right, key.field);
    if (leftNull || rightNull)
        return int(rightNull) - int(leftNull);
    switch (key.type) {
    case MemFieldType::String: {
        const int order = table.stringView(left, key.field)
                              .compare(table.stringView(right, key.field), Qt::CaseInsensitive);
        // A group holds one exact text: texts that differ in case alone do not mix.
        return order != 0 || !key.grouped
                   ? order
                   : table.stringView(left, key.field).compare(table.stringView(right, key.field));
    }
    case MemFieldType::SmallInt:
    case MemFieldType::Integer: {
        const qint64 a = table.integer(left, key.field);
        const qint64 b = table.integer(right, key.field);
        return a < b ? -1 : (a > b ? 1 : 0);
    }
    case MemFieldType::Date:
    case MemFieldType::Time:
    case MemFieldType::DateTime: {
        const bool byHour = key.grouped && key.type == MemFieldType::DateTime;
        const qint64 a = TimeOrder(table.timestamp(left, key.field), byHour);
        const qint64 b = TimeOrder(table.timestamp(right, key.field), byHour);
        return a < b ? -1 : (a > b ? 1 : 0);
    }
    }
    return 0;
}

void CDRFilterProxyModel::BindOrder() const
{
    FOrder.clear();
    const platform::MemTable* table = Table();
    FOrderTable = table;
    FOrderIsTableOrder = true;
    if (table == nullptr)
        return;
    FOrderFieldCount = table->fieldCount();
    auto bind = [&](const QString& fieldName, bool descending, bool grouped) {
        const int field = table->fieldIndex(fieldName);
        if (field >= 0)
            FOrder.push_back({field, table->field(field).type(), descending, grouped});
    };
    // The groups follow the direction of their column's sort; a grouped date-time then orders the rows of
    // one hour by its full value.
    for (const QString& field : FGroupFields) {
        const auto sorted = std::find_if(FSortKeys.begin(), FSortKeys.end(),
                                         [&](const CDRSortKey& key) { return key.fieldName == field; });
        bind(field, sorted != FSortKeys.end() && sorted->order == Qt::DescendingOrder, true);
    }
    for (const CDRSortKey& key : FSortKeys)
        bind(key.fieldName, key.order == Qt::DescendingOrder, false);
    FRank.clear();
    FOrderIsTableOrder = IsTableOrder(*table);
    if (FOrderIsTableOrder)
        return;
    // Every table row's place in the order, once: a refilter at each typed character then sorts its rows by
    // comparing two numbers.
    std::vector<int> order(static_cast<size_t>(table->rowCount()));
    std::iota(order.begin(), order.end(), 0);
    std::sort(order.begin(), order.end(), [this](int left, int right) { return TableRowLess(left, right); });
    FRank.resize(order.size());
    for (size_t place = 0; place < order.size(); ++place)
        FRank[static_cast<size_t>(order[place])] = static_cast<int>(place);
}

bool CDRFilterProxyModel::IsTableOrder(const platform::MemTable& table) const
{
    // One whole-number key ascending orders as the table's own sort does (nulls first, equal values in
    // table order), which the table knows without a pass when it sorted itself by that field.
    if (FOrder.size() == 1 && !FOrder.front().descending &&
        (FOrder.front().type == MemFieldType::Integer || FOrder.front().type == MemFieldType::SmallInt))
        return table.isSortedBy(FOrder.front().field);
    std::vector<int> rows(static_cast<size_t>(table.rowCount()));
    std::iota(rows.begin(), rows.end(), 0);
    return std::is_sorted(rows.begin(), rows.end(),
                          [this](int left, int right) { return TableRowLess(left, right); });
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

const std::vector<bool>& CDRFilterProxyModel::AcceptedRows(const platform::MemTable& table) const
{
    // Any change of the table's rows or values since the last pass makes that pass's result stale.
    const bool unchanged = FAcceptedTable == &table && FAcceptedChange == table.changeCount();
    if (FAcceptedCurrent && unchanged)
        return FAccepted;
    const bool narrow = FMayNarrow && unchanged;
    FAccepted = EvaluatorFor(table).MatchingRows(narrow ? &FAccepted : nullptr);
    FAcceptedTable = &table;
    FAcceptedChange = table.changeCount();
    FAcceptedCurrent = true;
    return FAccepted;
}
