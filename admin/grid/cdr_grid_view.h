#pragma once

#include "admin/grid/cdr_cell_style.h"
#include "admin/grid/cdr_columns.h"

#include <QStringList>
#include <QTableView>

class CDRFilterBar;
class CDRFilterProxyModel;
class CDRGridHeader;
class CDRGroupByBox;
class CDRGroupModel;

// The CDR grid's table view. While it shows no row it draws its empty-view text, which a download
// uses to report its progress. It carries the user's own layout: hidden and moved columns (a header
// context menu), sorting by one or more columns (click, Ctrl+click), the columns' filter lists with the
// filter bar, and grouping through the group-by box with expandable group rows. The mouse opens the context
// menu when the right button is released over the rows, not when it is pressed, so that the release reaches
// the rows as any button's does; a release that whoever watches the rows takes for themselves opens none.
class CDRGridViewWidget : public QTableView
{
    Q_OBJECT

public:
    explicit CDRGridViewWidget(QWidget* parent);

    QString EmptyViewText() const { return FEmptyViewText; }
    void SetEmptyViewText(const QString& text);

    // The grid's rows: the filter model over the CDR table. The view shows it directly, or through the
    // group model while grouped.
    void SetGridModel(CDRFilterProxyModel* model);
    CDRFilterProxyModel* GridModel() const { return FGridModel; }
    CDRGroupModel* GroupModel() const { return FGroupModel; }
    CDRGridHeader* Header() const { return FHeader; }
    void SetGroupByBox(CDRGroupByBox* box);
    void SetFilterBar(CDRFilterBar* bar);
    // The name lookups of the cells, by which the filter lists and group rows name their values too.
    void SetCellLookups(const CDRCellLookups& lookups);

    // The CDR table's row behind a row of the view; -1 for a group row or an invalid index.
    int TableRow(const QModelIndex& index) const;

    // A click on a column's header as the user makes it.
    void HeaderClicked(const QString& fieldName, bool addToSort);
    void SetSortKeys(const std::vector<CDRSortKey>& keys);
    void SetGroupFields(const QStringList& fields);
    QStringList GroupFields() const;
    void SetColumnShown(const QString& fieldName, bool shown);
    // Opens the column's filter list under its header; nullptr for a column without one.
    class CDRFilterListPopup* OpenFilterList(const QString& fieldName);

    // The grid's layout while the table is attached, or kept while it is detached.
    QByteArray HeaderState() const;
    // Keeps the layout before the table is detached, which empties the header, and puts it back after.
    void KeepHeaderState();
    void RestoreHeaderState();

signals:
    // The selection changed (also when the view switches between its grouped and plain models).
    void SelectionChanged();
    // The filter bar's clear button removed every criterion of the filter.
    void FilterCleared();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool viewportEvent(QEvent* event) override;

private:
    int SectionOf(const QString& fieldName) const;
    QString FieldOf(int section) const;
    QString ValueText(const QString& fieldName, const QString& text) const;
    void ShowModel(QAbstractItemModel* model);
    void RefreshHeaderMarks();
    void SyncSortIndicator();
    void RestoreLayout(const QByteArray& state);
    void SectionMoved(int logicalIndex, int oldVisualIndex, int newVisualIndex);
    void ShowColumnMenu(int logicalIndex, const QPoint& globalPosition);
    QPoint OnScreen(const QPoint& at, const QSize& size) const;
    void PaintGroupRows();

    QString FEmptyViewText = QStringLiteral("<No data>");
    CDRGridHeader* FHeader = nullptr;
    CDRFilterProxyModel* FGridModel = nullptr;
    CDRGroupModel* FGroupModel = nullptr;
    CDRGroupByBox* FGroupByBox = nullptr;
    CDRFilterBar* FFilterBar = nullptr;
    CDRCellLookups FLookups;
    QByteArray FKeptHeaderState;
    QMetaObject::Connection FLayoutFollowing;
    bool FRevertingMove = false;
    bool FSyncingIndicator = false;
    bool FMenuOnRelease = false; // the context menu asked for by the right button's release is on its way
};
