#include "admin/grid/cdr_grid_view.h"

#include "admin/grid/cdr_cell_delegate.h"
#include "admin/grid/cdr_filter_bar.h"
#include "admin/grid/cdr_filter_proxy_model.h"
#include "admin/grid/cdr_grid_header.h"
#include "admin/grid/cdr_group_by_box.h"
#include "admin/grid/cdr_group_model.h"
#include "admin/grid/cdr_scroll_bar.h"
#include "platform/mem_table.h"

#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QScopedValueRollback>
#include <QScreen>

namespace {

constexpr int GroupIndent = 18;

// The grid's row header, hidden, which only places the rows: all of one fixed height, none hidden or moved.
// At each layout change of its model Qt's header walks the item it keeps for every row, twice, to carry the
// sizes and hidden states of single rows along, a few milliseconds at a million rows and so at every
// keystroke of a search. The grid's rows have none to carry: a layout change only changes their number.
class RowHeader : public QHeaderView
{
public:
    explicit RowHeader(QWidget* parent) : QHeaderView(Qt::Vertical, parent) {}

    void setModel(QAbstractItemModel* model) override
    {
        disconnect(FFollowing);
        QHeaderView::setModel(model);
        if (model == nullptr)
            return;
        disconnect(model, &QAbstractItemModel::layoutAboutToBeChanged, this, nullptr);
        disconnect(model, &QAbstractItemModel::layoutChanged, this, nullptr);
        FFollowing = connect(model, &QAbstractItemModel::layoutChanged, this, &RowHeader::FollowRowCount);
    }

private:
    void FollowRowCount()
    {
        const int rows = model()->rowCount(rootIndex());
        if (rows == 0)
            initializeSections(); // no row: the header empties
        else if (rows != count())
            initializeSections(std::min(count(), rows - 1), rows - 1);
    }

    QMetaObject::Connection FFollowing;
};

} // namespace

CDRGridViewWidget::CDRGridViewWidget(QWidget* parent) : QTableView(parent)
{
    setObjectName(QStringLiteral("CDRGridView"));
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setTextElideMode(Qt::ElideRight);
    setVerticalHeader(new RowHeader(this));
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 6);
    verticalHeader()->hide();
    // The view's own answers to its scroll bar go with the one that replaces it.
    auto* scrollBar = new CDRScrollBar(Qt::Vertical, this);
    setVerticalScrollBar(scrollBar);
    connect(scrollBar, &QAbstractSlider::actionTriggered, this, &CDRGridViewWidget::verticalScrollbarAction);
    connect(scrollBar, &QAbstractSlider::valueChanged, this,
            &CDRGridViewWidget::verticalScrollbarValueChanged);
    FHeader = new CDRGridHeader(this);
    setHorizontalHeader(FHeader);
    FGroupModel = new CDRGroupModel(this);

    connect(FHeader, &CDRGridHeader::SortClicked, this,
            [this](int section, bool addToSort) { HeaderClicked(FieldOf(section), addToSort); });
    // A sort indicator set from outside a click sorts by that column alone. A click moves the indicator
    // too, also one that ends a drag to the group-by box: it goes back to the sort, which the click itself
    // changes when it counts.
    connect(FHeader, &QHeaderView::sortIndicatorChanged, this, [this](int section, Qt::SortOrder order) {
        if (FSyncingIndicator)
            return;
        if (FHeader->HandlingRelease())
            SyncSortIndicator();
        else if (!FieldOf(section).isEmpty())
            SetSortKeys({{FieldOf(section), order}});
    });
    connect(FHeader, &CDRGridHeader::FilterButtonClicked, this,
            [this](int section) { OpenFilterList(FieldOf(section)); });
    connect(FHeader, &CDRGridHeader::ColumnMenuRequested, this, &CDRGridViewWidget::ShowColumnMenu);
    connect(FHeader, &QHeaderView::sectionMoved, this, &CDRGridViewWidget::SectionMoved);
}

void CDRGridViewWidget::SetEmptyViewText(const QString& text)
{
    // A long download sets the same progress text for many messages in a row; repainting the whole empty
    // grid for each would cost more than the rest of their handling beside the loader.
    if (text == FEmptyViewText)
        return;
    FEmptyViewText = text;
    viewport()->update();
}

void CDRGridViewWidget::SetGridModel(CDRFilterProxyModel* model)
{
    FGridModel = model;
    FGroupModel->SetGridModel(model);
    ShowModel(model);
    connect(model, &CDRFilterProxyModel::GridFilterChanged, this, &CDRGridViewWidget::RefreshHeaderMarks);
    connect(model, &QAbstractItemModel::modelReset, this, &CDRGridViewWidget::RefreshHeaderMarks);
    RefreshHeaderMarks();
}

void CDRGridViewWidget::SetGroupByBox(CDRGroupByBox* box)
{
    FGroupByBox = box;
    connect(box, &CDRGroupByBox::GroupFieldsChanged, this, &CDRGridViewWidget::SetGroupFields);
}

void CDRGridViewWidget::SetFilterBar(CDRFilterBar* bar)
{
    FFilterBar = bar;
    connect(bar, &CDRFilterBar::EnabledToggled, FGridModel, &CDRFilterProxyModel::SetFilterEnabled);
    connect(bar, &CDRFilterBar::ClearClicked, this, [this] {
        FGridModel->SetGridFilter(GridFilter());
        emit FilterCleared();
    });
    RefreshHeaderMarks();
}

void CDRGridViewWidget::SetCellLookups(const CDRCellLookups& lookups)
{
    FLookups = lookups;
    FGroupModel->SetValueText(
        [this](const QString& fieldName, const QString& value) { return ValueText(fieldName, value); });
}

QString CDRGridViewWidget::ValueText(const QString& fieldName, const QString& text) const
{
    return CDRValueText(fieldName, text, FLookups);
}

int CDRGridViewWidget::TableRow(const QModelIndex& index) const
{
    if (!index.isValid())
        return -1;
    QModelIndex gridIndex = index;
    if (index.model() == FGroupModel)
        gridIndex = FGroupModel->mapToSource(index);
    return gridIndex.model() == FGridModel ? FGridModel->TableRow(gridIndex) : -1;
}

int CDRGridViewWidget::SectionOf(const QString& fieldName) const
{
    const platform::MemTable* table = FGridModel != nullptr ? FGridModel->Table() : nullptr;
    return table != nullptr ? table->fieldIndex(fieldName) : -1;
}

QString CDRGridViewWidget::FieldOf(int section) const
{
    const platform::MemTable* table = FGridModel != nullptr ? FGridModel->Table() : nullptr;
    if (table == nullptr || section < 0 || section >= table->fieldCount())
        return {};
    return table->field(section).name();
}

// ------------------------------------------------------------------------------------------ sorting

void CDRGridViewWidget::HeaderClicked(const QString& fieldName, bool addToSort)
{
    SetSortKeys(SortAfterHeaderClick(FGridModel->SortKeys(), fieldName, addToSort));
}

void CDRGridViewWidget::SetSortKeys(const std::vector<CDRSortKey>& keys)
{
    FGridModel->SetSortKeys(keys);
    RefreshHeaderMarks();
}

// ----------------------------------------------------------------------------------------- grouping

void CDRGridViewWidget::SetGroupFields(const QStringList& fields)
{
    QStringList groupable;
    for (const QString& field : fields) {
        const CDRColumn* column = CDRColumnForField(field);
        if (column != nullptr && column->groupable && !groupable.contains(field))
            groupable << field;
    }
    FGridModel->SetGroupFields(groupable);
    ShowModel(groupable.isEmpty() ? static_cast<QAbstractItemModel*>(FGridModel) : FGroupModel);
    if (FGroupByBox != nullptr)
        FGroupByBox->SetGroupFields(groupable);
    RefreshHeaderMarks();
}

QStringList CDRGridViewWidget::GroupFields() const
{
    return FGridModel->GroupFields();
}

void CDRGridViewWidget::ShowModel(QAbstractItemModel* model)
{
    if (this->model() == model)
        return;
    // A new model resets the header; the user's layout stays.
    const bool keepLayout = FHeader->count() > 0;
    const QByteArray state = FHeader->saveState();
    QItemSelectionModel* oldSelection = selectionModel();
    setModel(model);
    delete oldSelection;
    // A refilter lays the rows out at once, in time for the paint it asks for; laid out at the next turn of
    // the event loop instead, as Qt's views do, they would cost the grid a second paint.
    disconnect(FLayoutFollowing);
    FLayoutFollowing =
        connect(model, &QAbstractItemModel::layoutChanged, this, [this] { executeDelayedItemsLayout(); });
    if (keepLayout)
        RestoreLayout(state);
    connect(selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &CDRGridViewWidget::SelectionChanged);
    emit SelectionChanged();
}

void CDRGridViewWidget::mousePressEvent(QMouseEvent* event)
{
    const QModelIndex index = indexAt(event->position().toPoint());
    if (model() == FGroupModel && FGroupModel->IsGroupRow(index.row()) && event->button() == Qt::LeftButton) {
        setCurrentIndex(index);
        FGroupModel->ToggleExpanded(index.row());
        return;
    }
    QTableView::mousePressEvent(event);
}

void CDRGridViewWidget::mouseReleaseEvent(QMouseEvent* event)
{
    QTableView::mouseReleaseEvent(event);
    if (event->button() != Qt::RightButton || !viewport()->rect().contains(event->position().toPoint()))
        return;
    const QScopedValueRollback opening(FMenuOnRelease, true);
    QContextMenuEvent menu(QContextMenuEvent::Mouse, event->position().toPoint(),
                           event->globalPosition().toPoint(), event->modifiers());
    QCoreApplication::sendEvent(viewport(), &menu);
}

bool CDRGridViewWidget::viewportEvent(QEvent* event)
{
    // The system asks for the menu at the right button's press, where a menu then open would take the
    // release from the rows.
    if (event->type() == QEvent::ContextMenu && !FMenuOnRelease &&
        static_cast<QContextMenuEvent*>(event)->reason() == QContextMenuEvent::Mouse) {
        event->accept();
        return true;
    }
    return QTableView::viewportEvent(event);
}

void CDRGridViewWidget::keyPressEvent(QKeyEvent* event)
{
    const int row = currentIndex().row();
    if (model() == FGroupModel && FGroupModel->IsGroupRow(row)) {
        switch (event->key()) {
        case Qt::Key_Right:
        case Qt::Key_Plus:
            FGroupModel->SetExpanded(row, true);
            return;
        case Qt::Key_Left:
        case Qt::Key_Minus:
            FGroupModel->SetExpanded(row, false);
            return;
        case Qt::Key_Return:
        case Qt::Key_Enter:
            FGroupModel->ToggleExpanded(row);
            return;
        default:
            break;
        }
    }
    QTableView::keyPressEvent(event);
}

// ---------------------------------------------------------------------------------- columns and filter

void CDRGridViewWidget::SetColumnShown(const QString& fieldName, bool shown)
{
    const CDRColumn* column = CDRColumnForField(fieldName);
    const int section = SectionOf(fieldName);
    if (column == nullptr || !column->customizable || section < 0)
        return;
    FHeader->setSectionHidden(section, !shown);
}

void CDRGridViewWidget::SectionMoved(int logicalIndex, int oldVisualIndex, int newVisualIndex)
{
    // Only the user's own drags are checked; the program lays the columns out itself.
    if (FRevertingMove || !FHeader->HandlingRelease())
        return;
    int fixedCount = 0;
    for (const CDRColumn& column : CDRColumns())
        fixedCount += !column.movable && SectionOf(column.fieldName) >= 0 ? 1 : 0;
    const CDRColumn* column = CDRColumnForField(FieldOf(logicalIndex));
    if (column != nullptr && IsCDRColumnMoveAllowed(*column, newVisualIndex, fixedCount))
        return;
    FRevertingMove = true;
    FHeader->moveSection(newVisualIndex, oldVisualIndex);
    FRevertingMove = false;
}

void CDRGridViewWidget::ShowColumnMenu(int logicalIndex, const QPoint& globalPosition)
{
    QMenu menu(this);
    const QString clickedField = FieldOf(logicalIndex);
    if (CDRGroupByBox::IsGroupable(clickedField) && !GroupFields().contains(clickedField)) {
        menu.addAction(QStringLiteral("Group by this column"), this,
                       [this, clickedField] { SetGroupFields(GroupFields() << clickedField); });
        menu.addSeparator();
    }
    // The column customisation: every column the user may hide, ticked while shown.
    for (const CDRColumn& column : CDRColumns()) {
        const int section = SectionOf(column.fieldName);
        if (!column.customizable || section < 0)
            continue;
        QAction* action = menu.addAction(column.caption);
        action->setCheckable(true);
        action->setChecked(!FHeader->isSectionHidden(section));
        const QString field = column.fieldName;
        connect(action, &QAction::toggled, this, [this, field](bool shown) { SetColumnShown(field, shown); });
    }
    menu.exec(globalPosition);
}

CDRFilterListPopup* CDRGridViewWidget::OpenFilterList(const QString& fieldName)
{
    const CDRColumn* column = CDRColumnForField(fieldName);
    const platform::MemTable* table = FGridModel->Table();
    const int section = SectionOf(fieldName);
    if (column == nullptr || !column->filterable || table == nullptr || section < 0)
        return nullptr;
    const GridFilter& filter = FGridModel->CurrentGridFilter();
    std::vector<FilterListValue> values = FilterListValues(*table, filter, fieldName);
    for (FilterListValue& value : values)
        value.displayText = ValueText(fieldName, value.displayText);
    auto* popup = new CDRFilterListPopup(values, TickedFilterValues(filter, fieldName), this);
    connect(popup, &CDRFilterListPopup::TickedChanged, this,
            [this, fieldName](const std::vector<FilterListValue>& ticked) {
                FGridModel->SetGridFilter(WithFilterList(FGridModel->CurrentGridFilter(), fieldName, ticked));
            });
    const QRect button = FHeader->FilterButtonRect(section);
    const QPoint below = FHeader->mapToGlobal(button.isValid() ? button.bottomLeft() : QPoint());
    popup->move(below);
    // Its layout settles its size as it shows.
    popup->show();
    popup->move(OnScreen(below, popup->frameGeometry().size()));
    return popup;
}

// Where a popup of the size opens at the point without leaving the screen under it.
QPoint CDRGridViewWidget::OnScreen(const QPoint& at, const QSize& size) const
{
    const QScreen* under = QGuiApplication::screenAt(at);
    const QRect area = (under != nullptr ? under : screen())->availableGeometry();
    return {qBound(area.left(), at.x(), area.right() + 1 - size.width()),
            qBound(area.top(), at.y(), area.bottom() + 1 - size.height())};
}

// The header's own sort indicator names the first sorted column, for those who read it.
void CDRGridViewWidget::SyncSortIndicator()
{
    const std::vector<CDRSortKey>& keys = FGridModel->SortKeys();
    if (keys.empty() || SectionOf(keys.front().fieldName) < 0)
        return;
    const QScopedValueRollback syncing(FSyncingIndicator, true);
    FHeader->setSortIndicator(SectionOf(keys.front().fieldName), keys.front().order);
}

void CDRGridViewWidget::RefreshHeaderMarks()
{
    if (FGridModel == nullptr)
        return;
    const std::vector<CDRSortKey>& keys = FGridModel->SortKeys();
    QHash<int, CDRGridHeader::SortMark> marks;
    for (size_t i = 0; i < keys.size(); ++i) {
        const int section = SectionOf(keys[i].fieldName);
        if (section >= 0)
            marks.insert(section, {keys[i].order, keys.size() > 1 ? static_cast<int>(i) + 1 : 0});
    }
    FHeader->SetSortMarks(marks);
    SyncSortIndicator();

    QSet<int> filterable;
    QSet<int> filtered;
    QHash<int, QString> groupDrags;
    for (const CDRColumn& column : CDRColumns()) {
        const int section = SectionOf(column.fieldName);
        if (section < 0)
            continue;
        if (column.filterable)
            filterable.insert(section);
        if (!TickedFilterValues(FGridModel->CurrentGridFilter(), column.fieldName).empty())
            filtered.insert(section);
        if (column.groupable)
            groupDrags.insert(section, column.fieldName);
    }
    FHeader->SetFilterButtons(filterable, filtered);
    FHeader->SetGroupDragFields(groupDrags);
    if (FFilterBar != nullptr)
        FFilterBar->ShowFilter(FGridModel->CurrentGridFilter(), FGridModel->FilterEnabled());
}

// ------------------------------------------------------------------------------------------- layout

QByteArray CDRGridViewWidget::HeaderState() const
{
    return FHeader->count() > 0 ? FHeader->saveState() : FKeptHeaderState;
}

void CDRGridViewWidget::KeepHeaderState()
{
    if (FHeader->count() > 0)
        FKeptHeaderState = FHeader->saveState();
}

void CDRGridViewWidget::RestoreHeaderState()
{
    if (!FKeptHeaderState.isEmpty())
        RestoreLayout(FKeptHeaderState);
    RefreshHeaderMarks();
}

// The restored layout carries the sort indicator it was saved with, which stands for the first sorted
// column only: the sort itself stays as the user set it, all its columns.
void CDRGridViewWidget::RestoreLayout(const QByteArray& state)
{
    {
        const QScopedValueRollback restoring(FSyncingIndicator, true);
        FHeader->restoreState(state);
    }
    SyncSortIndicator();
}

// ------------------------------------------------------------------------------------------ painting

void CDRGridViewWidget::paintEvent(QPaintEvent* event)
{
    {
        const CDRCellDelegate::PaintPass pass(qobject_cast<CDRCellDelegate*>(itemDelegate()));
        QTableView::paintEvent(event);
    }
    if (model() == FGroupModel)
        PaintGroupRows();
    if (model() != nullptr && model()->rowCount() > 0)
        return;
    QPainter painter(viewport());
    painter.setPen(palette().color(QPalette::PlaceholderText));
    // The texts separate their lines with CRs.
    QString text = FEmptyViewText;
    text.replace(u'\r', u'\n');
    painter.drawText(viewport()->rect().adjusted(0, 20, 0, 0), Qt::AlignHCenter | Qt::AlignTop, text);
}

// A group row spans the whole width: the expand arrow indented by its level, then the column, the value and
// the number of rows.
void CDRGridViewWidget::PaintGroupRows()
{
    QPainter painter(viewport());
    const int first = qMax(0, rowAt(0));
    int last = rowAt(viewport()->height() - 1);
    if (last < 0)
        last = model()->rowCount() - 1;
    QFont bold = font();
    bold.setBold(true);
    painter.setFont(bold);
    for (int row = first; row <= last; ++row) {
        if (!FGroupModel->IsGroupRow(row))
            continue;
        const QModelIndex index = FGroupModel->index(row, 0);
        const int level = index.data(CDRGroupModel::GroupLevelRole).toInt();
        const QRect band(0, rowViewportPosition(row), viewport()->width(), rowHeight(row));
        // Selected, the row takes the colours of a selected cell.
        const bool selected = selectionModel() != nullptr && selectionModel()->isRowSelected(row, {});
        const QColor text = selected ? palette().color(QPalette::Base) : CDRColours::Black;
        painter.fillRect(band, selected ? CDRColours::Navy : QColor(232, 232, 232));
        painter.setPen(QColor(200, 200, 200));
        painter.drawLine(band.bottomLeft(), band.bottomRight());
        QStyleOption arrow;
        arrow.rect = QRect(band.left() + level * GroupIndent + 3, band.top(), GroupIndent - 6, band.height());
        arrow.palette = palette();
        for (const QPalette::ColorRole role : {QPalette::ButtonText, QPalette::WindowText, QPalette::Text})
            arrow.palette.setColor(role, text);
        arrow.state = QStyle::State_Enabled;
        const bool expanded = FGroupModel->IsExpanded(row);
        style()->drawPrimitive(expanded ? QStyle::PE_IndicatorArrowDown : QStyle::PE_IndicatorArrowRight,
                               &arrow, &painter, this);
        painter.setPen(text);
        const QRect textRect = band.adjusted((level + 1) * GroupIndent, 0, -4, 0);
        painter.drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter,
                         painter.fontMetrics().elidedText(index.data(CDRGroupModel::GroupTextRole).toString(),
                                                          Qt::ElideRight, textRect.width()));
    }
}
