#pragma once

#include "admin/grid/cdr_columns.h"
#include "admin/grid/grid_filter.h"

#include <QPointer>
#include <QSortFilterProxyModel>
#include <memory>

class MemTableModel;

// The CDR grid's view of the CDR table: the rows the grid filter keeps, in the grid's order, with the
// grid's column captions. The source is the grid's in-memory table model; filter and sort read the table's
// typed values, so a rebuild over many rows costs one pass without a text conversion per cell.
// The order: the grouped columns first by their group values (in their sort's direction, else ascending,
// so that each group's rows stand together), then the sorted columns by their priority, then the table's
// own order.
class CDRFilterProxyModel : public QSortFilterProxyModel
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
    const platform::MemTable* Table() const;

    // A sort asked for by column (a view's or a caller's): that column alone.
    void sort(int column, Qt::SortOrder order = Qt::AscendingOrder) override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

signals:
    // The filter's criteria or its switch changed.
    void GridFilterChanged();

protected:
    bool filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const override;
    bool lessThan(const QModelIndex& left, const QModelIndex& right) const override;

private:
    struct BoundKey
    {
        int field;
        platform::MemFieldType type;
        bool descending;
        bool grouped; // orders by the group value: date-times by the hour, texts exactly
    };

    const GridFilterEvaluator& EvaluatorFor(const platform::MemTable& table) const;
    const std::vector<bool>& AcceptedRows(const platform::MemTable& table) const;
    void BindOrder() const;
    bool IsTableOrder(const platform::MemTable& table) const;
    // Lets the proxy sort only when the grid's order is not the table's own.
    void FollowTableOrder(bool rowsMapped);
    int Compare(const BoundKey& key, int left, int right) const;
    bool TableRowLess(int left, int right) const;

    QPointer<MemTableModel> FSource;
    GridFilter FFilter;
    bool FFilterEnabled = true;
    std::vector<CDRSortKey> FSortKeys;
    QStringList FGroupFields;
    // The groups and sort keys bound to the table's fields when first needed.
    mutable std::vector<BoundKey> FOrder;
    mutable const platform::MemTable* FOrderTable = nullptr;
    mutable int FOrderFieldCount = 0;
    mutable std::vector<int> FRank; // by table row: its place in the order, unless it is the table's own
    mutable bool FOrderIsTableOrder = true;
    // Bound to the table's fields when first needed; dropped when the filter or the table changes.
    mutable std::unique_ptr<GridFilterEvaluator> FEvaluator;
    mutable const platform::MemTable* FBoundTable = nullptr;
    mutable int FBoundFieldCount = 0;
    // By table row: what the filter keeps, computed in one pass when first needed. A filter that only
    // narrows the one before (a search text typed on) tests only the rows that one kept.
    mutable std::vector<bool> FAccepted;
    mutable const platform::MemTable* FAcceptedTable = nullptr;
    mutable quint64 FAcceptedChange = 0;
    mutable bool FAcceptedCurrent = false; // FAccepted holds the result of the current filter
    bool FMayNarrow = false;               // FAccepted holds a result the current filter narrows
};
