#pragma once

#include "admin/grid/cdr_columns.h"
#include "admin/grid/grid_filter.h"
#include "admin/grid/packed_text_column.h"
#include "admin/grid/sort_ranks.h"

#include <QAbstractProxyModel>
#include <QPointer>
#include <memory>

class MemTableModel;

// The CDR grid's view of the CDR table: the rows the grid filter keeps, in the grid's order, with the
// grid's column captions. The source is the grid's in-memory table model; filter and sort read the table's
// typed values, so a rebuild over many rows costs one pass without a text conversion per cell.
// The order: the grouped columns first by their group values (in their sort's direction, else ascending,
// so that each group's rows stand together), then the sorted columns by their priority, then the table's
// own order.
// The shown rows are one list of table rows, made in one pass from what the filter keeps: a refilter of a
// million rows asks nothing per row, and moves the selection and the current row along as a layout change.
class CDRFilterProxyModel : public QAbstractProxyModel
{
    Q_OBJECT

public:
    explicit CDRFilterProxyModel(QObject* parent);

    void SetSourceTableModel(MemTableModel* source);

    // Replaces the whole filter, switched on exactly when it is active, and refilters once; an inactive
    // filter keeps every row.
    void SetGridFilter(const GridFilter& filter);
    const GridFilter& CurrentGridFilter() const { return FFilter; }
    // The filter bar's switch: a filter switched off keeps every row but stays for switching on again.
    void SetFilterEnabled(bool enabled);
    bool FilterEnabled() const { return FFilterEnabled; }
    bool IsFiltering() const { return FFilter.active && FFilterEnabled; }

    void SetSortKeys(const std::vector<CDRSortKey>& keys);
    const std::vector<CDRSortKey>& SortKeys() const { return FSortKeys; }
    void SetGroupFields(const QStringList& fields);
    const QStringList& GroupFields() const { return FGroupFields; }

    // The source table row behind a row of this model; -1 for an invalid index.
    int TableRow(const QModelIndex& index) const;
    // By row of this model, in its order: the table row it shows.
    const std::vector<int>& ShownTableRows() const { return FShownRows; }
    const platform::MemTable* Table() const;

    // A sort asked for by column (a view's or a caller's): that column alone.
    void sort(int column, Qt::SortOrder order = Qt::AscendingOrder) override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

    QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    bool hasChildren(const QModelIndex& parent = {}) const override;
    QModelIndex mapToSource(const QModelIndex& proxyIndex) const override;
    QModelIndex mapFromSource(const QModelIndex& sourceIndex) const override;

signals:
    // The filter's criteria or its switch changed.
    void GridFilterChanged();

private:
    // Shows the rows as the filter and the order now give them, keeping the selection and the current row
    // on their table rows where those are still shown.
    void Relayout();
    void FillShownRows();
    // The row of this model that shows the table row; -1 when it is not shown.
    int ShownRowOf(int tableRow) const;
    int Rank(int tableRow) const;
    void SourceDataChanged(const QModelIndex& from, const QModelIndex& to);
    // Packs the texts the number search scans while the user has not typed yet.
    void PackSearchedFields();

    const GridFilterEvaluator& EvaluatorFor(const platform::MemTable& table) const;
    const RowMask& AcceptedRows(const platform::MemTable& table) const;
    void BindOrder() const;
    // The order is known to be the table's own without ordering the rows.
    bool IsKnownTableOrder(const platform::MemTable& table) const;

    QPointer<MemTableModel> FSource;
    GridFilter FFilter;
    bool FFilterEnabled = true;
    std::vector<CDRSortKey> FSortKeys;
    QStringList FGroupFields;
    std::vector<int> FShownRows; // by row of this model: its table row
    // The groups and sort keys bound to the table's fields when first needed.
    mutable std::vector<SortColumn> FOrder;
    mutable const platform::MemTable* FOrderTable = nullptr;
    mutable int FOrderFieldCount = 0;
    mutable int FOrderRowCount = 0;
    mutable std::vector<int> FOrderedRows; // every table row in the order, unless it is the table's own
    mutable std::vector<int> FRank;        // by table row: its place in FOrderedRows
    mutable bool FOrderIsTableOrder = true;
    mutable SortRankColumns FRankColumns;
    // Bound to the table's fields when first needed; dropped when the filter or the table changes.
    mutable std::unique_ptr<GridFilterEvaluator> FEvaluator;
    mutable const platform::MemTable* FBoundTable = nullptr;
    mutable int FBoundFieldCount = 0;
    mutable PackedTextColumns FPacked;
    mutable RowMaskPool FMasks;
    // By table row: what the filter keeps, computed in one pass when first needed. A filter that only
    // narrows the one before (a search text typed on) tests only the rows that one kept.
    mutable RowMask FAccepted;
    mutable const platform::MemTable* FAcceptedTable = nullptr;
    mutable quint64 FAcceptedChange = 0;
    mutable bool FAcceptedCurrent = false; // FAccepted holds the result of the current filter
    bool FMayNarrow = false;               // FAccepted holds a result the current filter narrows
};
