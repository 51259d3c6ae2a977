#include "admin/grid/cdr_filter_proxy_model.h"

#include "admin/grid/mem_table_model.h"

#include <QTimer>
#include <algorithm>
#include <utility>

using platform::MemFieldType;

namespace {

// About half a millisecond of packing.
constexpr int PackedRowsPerTurn = 16384;
// The row masks a search number's first character takes besides the result: every row, the filter's
// list and the number's list.
constexpr size_t MasksOfANumberSearch = 3;

} // namespace

CDRFilterProxyModel::CDRFilterProxyModel(QObject* parent) : QAbstractProxyModel(parent) {}

void CDRFilterProxyModel::SetSourceTableModel(MemTableModel* source)
{
    beginResetModel();
    FEvaluator.reset();
    if (FSource != nullptr)
        disconnect(FSource, nullptr, this, nullptr);
    FSource = source;
    FOrderTable = nullptr;
    setSourceModel(source);
    if (source != nullptr) {
        connect(source, &QAbstractItemModel::modelAboutToBeReset, this, [this] { beginResetModel(); });
        connect(source, &QAbstractItemModel::modelReset, this, [this] {
            // Any change of the table's rows or values may change their order.
            FOrderTable = nullptr;
            FillShownRows();
            endResetModel();
            QTimer::singleShot(0, this, &CDRFilterProxyModel::PackSearchedFields);
        });
        connect(source, &QAbstractItemModel::dataChanged, this, &CDRFilterProxyModel::SourceDataChanged);
        connect(source, &QAbstractItemModel::headerDataChanged, this, &QAbstractItemModel::headerDataChanged);
    }
    FillShownRows();
    endResetModel();
}

void CDRFilterProxyModel::SourceDataChanged(const QModelIndex& from, const QModelIndex& to)
{
    // Changed values may move their rows, or bring them into the filter or out of it.
    FOrderTable = nullptr;
    Relayout();
    for (int tableRow = from.row(); tableRow <= to.row(); ++tableRow) {
        const int row = ShownRowOf(tableRow);
        if (row >= 0)
            emit dataChanged(index(row, from.column()), index(row, to.column()));
    }
}

void CDRFilterProxyModel::PackSearchedFields()
{
    const platform::MemTable* table = Table();
    if (table == nullptr)
        return;
    // A slice of rows a turn of the event loop: a field of a million rows takes tens of milliseconds to
    // pack, and the window answers in between. A search typed meanwhile finishes the packing itself.
    for (const QString& fieldName : SearchNumberFields()) {
        const int field = table->fieldIndex(fieldName);
        if (field >= 0 && table->field(field).type() == MemFieldType::String && !FPacked.Has(*table, field)) {
            FPacked.PackRows(*table, field, PackedRowsPerTurn);
            QTimer::singleShot(0, this, &CDRFilterProxyModel::PackSearchedFields);
            return;
        }
    }
    FMasks.Prepare(static_cast<size_t>(table->rowCount()), MasksOfANumberSearch);
}

void CDRFilterProxyModel::SetGridFilter(const GridFilter& filter)
{
    FMayNarrow = FAcceptedCurrent && FFilterEnabled && NarrowsGridFilter(FFilter, filter);
    FAcceptedCurrent = false;
    FFilter = filter;
    FFilterEnabled = filter.active;
    FEvaluator.reset();
    Relayout();
    emit GridFilterChanged();
}

void CDRFilterProxyModel::SetFilterEnabled(bool enabled)
{
    if (enabled == FFilterEnabled)
        return;
    FFilterEnabled = enabled;
    FAcceptedCurrent = false;
    FMayNarrow = false;
    Relayout();
    emit GridFilterChanged();
}

void CDRFilterProxyModel::SetSortKeys(const std::vector<CDRSortKey>& keys)
{
    FSortKeys = keys;
    FOrderTable = nullptr;
    Relayout();
}

void CDRFilterProxyModel::SetGroupFields(const QStringList& fields)
{
    FGroupFields = fields;
    FOrderTable = nullptr;
    Relayout();
}

void CDRFilterProxyModel::sort(int column, Qt::SortOrder order)
{
    const platform::MemTable* table = Table();
    if (table == nullptr || column < 0 || column >= table->fieldCount())
        return;
    SetSortKeys({{table->field(column).name(), order}});
}

void CDRFilterProxyModel::Relayout()
{
    emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    const QModelIndexList before = persistentIndexList();
    std::vector<int> tableRows;
    tableRows.reserve(static_cast<size_t>(before.size()));
    for (const QModelIndex& index : before)
        tableRows.push_back(TableRow(index));
    FillShownRows();
    QModelIndexList after;
    after.reserve(before.size());
    for (qsizetype i = 0; i < before.size(); ++i) {
        const int row = ShownRowOf(tableRows[static_cast<size_t>(i)]);
        after.push_back(row >= 0 ? index(row, before[i].column()) : QModelIndex());
    }
    changePersistentIndexList(before, after);
    emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

void CDRFilterProxyModel::FillShownRows()
{
    // Filled in place: a million rows a keystroke would otherwise each time take fresh memory from the
    // system, page by page.
    const platform::MemTable* table = Table();
    if (table == nullptr || !table->isOpen()) {
        FShownRows.clear();
        return;
    }
    if (FOrderTable != table || FOrderFieldCount != table->fieldCount() ||
        FOrderRowCount != table->rowCount())
        BindOrder();
    const int tableRows = table->rowCount();
    const RowMask* kept = IsFiltering() ? &AcceptedRows(*table) : nullptr;
    FShownRows.resize(static_cast<size_t>(tableRows));
    // Each row is written in its place and counted only when kept: no branch per row to mispredict.
    size_t shown = 0;
    for (int place = 0; place < tableRows; ++place) {
        const int row = FOrderIsTableOrder ? place : FOrderedRows[static_cast<size_t>(place)];
        FShownRows[shown] = row;
        shown += kept == nullptr ? 1 : (*kept)[static_cast<size_t>(row)];
    }
    FShownRows.resize(shown);
}

int CDRFilterProxyModel::Rank(int tableRow) const
{
    return FOrderIsTableOrder ? tableRow : FRank[static_cast<size_t>(tableRow)];
}

int CDRFilterProxyModel::ShownRowOf(int tableRow) const
{
    // The shown rows stand in the order's ranks, so a binary search finds one.
    if (tableRow < 0 || (!FOrderIsTableOrder && static_cast<size_t>(tableRow) >= FRank.size()))
        return -1;
    const int rank = Rank(tableRow);
    const auto found = std::lower_bound(FShownRows.begin(), FShownRows.end(), rank,
                                        [this](int row, int wanted) { return Rank(row) < wanted; });
    return found != FShownRows.end() && *found == tableRow ? static_cast<int>(found - FShownRows.begin())
                                                           : -1;
}

QModelIndex CDRFilterProxyModel::index(int row, int column, const QModelIndex& parent) const
{
    if (parent.isValid() || row < 0 || row >= rowCount() || column < 0 || column >= columnCount())
        return {};
    return createIndex(row, column);
}

QModelIndex CDRFilterProxyModel::parent(const QModelIndex&) const
{
    return {};
}

int CDRFilterProxyModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(FShownRows.size());
}

int CDRFilterProxyModel::columnCount(const QModelIndex& parent) const
{
    const MemTableModel* source = FSource.data();
    return parent.isValid() || source == nullptr ? 0 : source->columnCount();
}

bool CDRFilterProxyModel::hasChildren(const QModelIndex& parent) const
{
    return !parent.isValid() && !FShownRows.empty();
}

QModelIndex CDRFilterProxyModel::mapToSource(const QModelIndex& proxyIndex) const
{
    const MemTableModel* source = FSource.data();
    if (!proxyIndex.isValid() || source == nullptr || proxyIndex.model() != this)
        return {};
    return source->index(FShownRows[static_cast<size_t>(proxyIndex.row())], proxyIndex.column());
}

QModelIndex CDRFilterProxyModel::mapFromSource(const QModelIndex& sourceIndex) const
{
    if (!sourceIndex.isValid() || sourceIndex.model() != FSource)
        return {};
    const int row = ShownRowOf(sourceIndex.row());
    return row >= 0 ? index(row, sourceIndex.column()) : QModelIndex();
}

int CDRFilterProxyModel::TableRow(const QModelIndex& index) const
{
    if (!index.isValid() || index.model() != this)
        return -1;
    return FShownRows[static_cast<size_t>(index.row())];
}

const platform::MemTable* CDRFilterProxyModel::Table() const
{
    const MemTableModel* source = FSource.data();
    return source != nullptr ? source->Table() : nullptr;
}

QVariant CDRFilterProxyModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    const MemTableModel* source = FSource.data();
    const platform::MemTable* table = source != nullptr ? source->Table() : nullptr;
    if (orientation != Qt::Horizontal || table == nullptr || section < 0 || section >= columnCount())
        return QAbstractProxyModel::headerData(section, orientation, role);
    // Columns are not filtered: a section is the table's field of the same number.
    const CDRColumn* column = CDRColumnForField(table->field(section).name());
    if (column != nullptr && role == Qt::DisplayRole)
        return column->captionShown ? column->caption : QString();
    if (column != nullptr && role == Qt::TextAlignmentRole && column->headerRightAligned)
        return QVariant::fromValue(Qt::AlignRight | Qt::AlignVCenter);
    return source->headerData(section, orientation, role);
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
    FOrderRowCount = table->rowCount();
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
    FOrderedRows.clear();
    FOrderIsTableOrder = IsKnownTableOrder(*table);
    if (FOrderIsTableOrder)
        return;
    // Every table row in the order, once: a refilter at each typed character then keeps them in it.
    std::vector<bool> descending;
    for (const SortColumn& column : FOrder)
        descending.push_back(column.descending);
    FOrderedRows = OrderRows(FRankColumns.Ranks(*table, FOrder), descending);
    // An order that leaves every row in its place needs no list of them.
    int expected = 0;
    FOrderIsTableOrder =
        std::all_of(FOrderedRows.begin(), FOrderedRows.end(), [&](int row) { return row == expected++; });
    if (FOrderIsTableOrder) {
        FOrderedRows.clear();
        return;
    }
    FRank.resize(FOrderedRows.size());
    for (size_t place = 0; place < FOrderedRows.size(); ++place)
        FRank[static_cast<size_t>(FOrderedRows[place])] = static_cast<int>(place);
}

bool CDRFilterProxyModel::IsKnownTableOrder(const platform::MemTable& table) const
{
    // One whole-number key ascending orders as the table's own sort does (nulls first, equal values in
    // table order), which the table knows without a pass when it sorted itself by that field.
    if (FOrder.empty())
        return true;
    return FOrder.size() == 1 && !FOrder.front().descending &&
           (FOrder.front().type == MemFieldType::Integer || FOrder.front().type == MemFieldType::SmallInt) &&
           table.isSortedBy(FOrder.front().field);
}

const GridFilterEvaluator& CDRFilterProxyModel::EvaluatorFor(const platform::MemTable& table) const
{
    if (!FEvaluator || FBoundTable != &table || FBoundFieldCount != table.fieldCount()) {
        FEvaluator = std::make_unique<GridFilterEvaluator>(FFilter.root, table, &FPacked, &FMasks);
        FBoundTable = &table;
        FBoundFieldCount = table.fieldCount();
    }
    return *FEvaluator;
}

const RowMask& CDRFilterProxyModel::AcceptedRows(const platform::MemTable& table) const
{
    // Any change of the table's rows or values since the last pass makes that pass's result stale.
    const bool unchanged = FAcceptedTable == &table && FAcceptedChange == table.changeCount();
    if (FAcceptedCurrent && unchanged)
        return FAccepted;
    const bool narrow = FMayNarrow && unchanged;
    RowMask accepted = EvaluatorFor(table).MatchingRows(narrow ? &FAccepted : nullptr);
    FMasks.Give(std::exchange(FAccepted, std::move(accepted)));
    FAcceptedTable = &table;
    FAcceptedChange = table.changeCount();
    FAcceptedCurrent = true;
    return FAccepted;
}
