#pragma once

#include <QHash>
#include <QHeaderView>
#include <QSet>

// The CDR grid's column header: captions cut with an ellipsis, a sort arrow on every sorted column (with
// its priority when several are sorted), a filter button on the columns with a filter list, and the
// start of a column's drag to the group-by box when a header is dragged up out of the header.
class CDRGridHeader : public QHeaderView
{
    Q_OBJECT

public:
    // The mime type of a column dragged to the group-by box; the data is the column's field name.
    static QString ColumnMimeType();

    explicit CDRGridHeader(QWidget* parent);

    struct SortMark
    {
        Qt::SortOrder order = Qt::AscendingOrder;
        int priority = 0; // 1 for the first sorted column; 0 when only one column is sorted
    };
    void SetSortMarks(const QHash<int, SortMark>& marks);
    void SetFilterButtons(const QSet<int>& filterable, const QSet<int>& filtered);
    // The field name carried by a section's drag to the group-by box; sections without one are not dragged.
    void SetGroupDragFields(const QHash<int, QString>& fields) { FGroupDragFields = fields; }

    QRect FilterButtonRect(int logicalIndex) const;
    // True while the header handles a mouse release, whose click also moves its own sort indicator.
    bool HandlingRelease() const { return FHandlingRelease; }

signals:
    // A click on a section (not on its filter button); `addToSort` when Ctrl was held.
    void SortClicked(int logicalIndex, bool addToSort);
    void FilterButtonClicked(int logicalIndex, const QPoint& globalBelowButton);
    void ColumnMenuRequested(int logicalIndex, const QPoint& globalPosition);

protected:
    void paintSection(QPainter* painter, const QRect& rect, int logicalIndex) const override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    QRect ButtonRect(const QRect& sectionRect) const;
    void StartGroupDrag(int logicalIndex);

    QHash<int, SortMark> FSortMarks;
    QSet<int> FFilterable;
    QSet<int> FFiltered;
    QHash<int, QString> FGroupDragFields;
    int FPressedSection = -1;
    QPoint FPressPosition;
    Qt::KeyboardModifiers FReleaseModifiers;
    bool FClickCounts = true;
    bool FHandlingRelease = false;
};
