#pragma once

#include "admin/grid/cdr_cell_style.h"

#include <QStyledItemDelegate>
#include <functional>
#include <optional>

// Paints the CDR grid's cells by the grid's drawing rules. It expects the grid's filter model
// (CDRFilterProxyModel), also under the group model of a grouped grid, and reads the row's deciding values
// from the CDR table behind it; any other model, or a rule that fails, gets the standard drawing.
class CDRCellDelegate : public QStyledItemDelegate
{
    Q_OBJECT

public:
    CDRCellDelegate(CDRCellLookups lookups, QObject* parent);

    // The search box's text, whose hits are highlighted in the two number columns.
    void SetSearchText(const QString& text) { FSearchText = text; }
    // Today's date for the 14-day rule; the clock by default.
    void SetTodayProvider(std::function<QDate()> today) { FToday = std::move(today); }

    // While it lives, the cells drawn read today's date taken once when it began, not each their own
    // (reading the clock rereads the time zone), and the cells of a row share one reading of the row's
    // deciding values: a view draws hundreds of cells at a time, row by row.
    class PaintPass
    {
    public:
        explicit PaintPass(CDRCellDelegate* delegate);
        ~PaintPass();
        PaintPass(const PaintPass&) = delete;
        PaintPass& operator=(const PaintPass&) = delete;

    private:
        CDRCellDelegate* FDelegate;
    };

    // The style for the cell at the index, or nullopt when the index is not a cell of the CDR table.
    std::optional<CDRCellStyle> StyleFor(const QStyleOptionViewItem& option, const QModelIndex& index) const;

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;

private:
    void PaintOwn(QPainter* painter, const QStyleOptionViewItem& option, const CDRCellStyle& style) const;
    void PaintStandard(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index,
                       const CDRCellStyle& style) const;

    CDRCellLookups FLookups;
    QString FSearchText;
    // What the cells of one paint pass share.
    struct PassState
    {
        QDate today;
        const platform::MemTable* table = nullptr; // the table and row of the values read last
        int row = -1;
        CDRRowValues values;
    };

    CDRRowValues RowValues(const platform::MemTable& table, int row) const;

    std::function<QDate()> FToday;
    mutable std::optional<PassState> FPass; // set during a paint pass
};
