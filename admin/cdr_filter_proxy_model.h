#pragma once

#include "admin/grid_filter.h"

#include <QPointer>
#include <QSortFilterProxyModel>
#include <memory>

class MemTableModel;

// The CDR grid's view of the CDR table: the rows the grid filter keeps, with the grid's column
// captions. The source is the grid's in-memory table model; the filter is evaluated on the table's
// typed values, so a rebuild over many rows costs one pass without a text conversion per cell.
class CDRFilterProxyModel : public QSortFilterProxyModel
{
    Q_OBJECT

public:
    explicit CDRFilterProxyModel(QObject* parent);

    void SetSourceTableModel(MemTableModel* source);

    // Replaces the whole filter and refilters once; an inactive filter keeps every row.
    void SetGridFilter(const GridFilter& filter);
    const GridFilter& CurrentGridFilter() const { return FFilter; }

    // The source table row behind a row of this model; -1 for an invalid index.
    int TableRow(const QModelIndex& index) const;
    const platform::MemTable* Table() const;

    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

protected:
    bool filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const override;

private:
    const GridFilterEvaluator& EvaluatorFor(const platform::MemTable& table) const;

    QPointer<MemTableModel> FSource;
    GridFilter FFilter;
    // Bound to the table's fields when first needed; dropped when the filter or the table changes.
    mutable std::unique_ptr<GridFilterEvaluator> FEvaluator;
    mutable const platform::MemTable* FBoundTable = nullptr;
    mutable int FBoundFieldCount = 0;
};
