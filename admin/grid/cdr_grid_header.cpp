#include "admin/grid/cdr_grid_header.h"

#include <QContextMenuEvent>
#include <QDrag>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QStyleOptionHeader>

namespace {

constexpr int ButtonWidth = 14;
constexpr int ArrowWidth = 12;
constexpr int PriorityWidth = 7;
constexpr int Margin = 4;
// How far above the header the mouse must be dragged before the column leaves for the group-by box.
constexpr int GroupDragDistance = 6;

} // namespace

QString CDRGridHeader::ColumnMimeType()
{
    return QStringLiteral("application/x-callwarden-grid-column");
}

CDRGridHeader::CDRGridHeader(QWidget* parent) : QHeaderView(Qt::Horizontal, parent)
{
    setSectionsMovable(true);
    setSectionsClickable(true);
    setHighlightSections(false);
    setSortIndicatorShown(false);
    setTextElideMode(Qt::ElideRight);
    connect(this, &QHeaderView::sectionClicked, this, [this](int logicalIndex) {
        if (FClickCounts)
            emit SortClicked(logicalIndex, FReleaseModifiers.testFlag(Qt::ControlModifier));
    });
}

void CDRGridHeader::SetSortMarks(const QHash<int, SortMark>& marks)
{
    FSortMarks = marks;
    viewport()->update();
}

void CDRGridHeader::SetFilterButtons(const QSet<int>& filterable, const QSet<int>& filtered)
{
    FFilterable = filterable;
    FFiltered = filtered;
    viewport()->update();
}

QRect CDRGridHeader::ButtonRect(const QRect& sectionRect) const
{
    return QRect(sectionRect.right() - ButtonWidth - 1,
                 sectionRect.top() + (sectionRect.height() - ButtonWidth) / 2, ButtonWidth, ButtonWidth);
}

QRect CDRGridHeader::FilterButtonRect(int logicalIndex) const
{
    if (!FFilterable.contains(logicalIndex) || isSectionHidden(logicalIndex))
        return {};
    const QRect section(sectionViewportPosition(logicalIndex), 0, sectionSize(logicalIndex), height());
    return ButtonRect(section);
}

void CDRGridHeader::paintSection(QPainter* painter, const QRect& rect, int logicalIndex) const
{
    if (!rect.isValid())
        return;
    QStyleOptionHeaderV2 option;
    initStyleOption(&option);
    initStyleOptionForIndex(&option, logicalIndex);
    option.rect = rect;
    option.sortIndicator = QStyleOptionHeader::None;
    const QString caption = option.text;
    option.text.clear();
    // The style leaves the painter clipped to nothing when it had no clip before.
    painter->save();
    style()->drawControl(QStyle::CE_Header, &option, painter, this);
    painter->restore();

    QRect textRect = rect.adjusted(Margin, 0, -Margin, 0);
    const bool filterable = FFilterable.contains(logicalIndex);
    if (filterable)
        textRect.setRight(ButtonRect(rect).left() - 2);
    const auto mark = FSortMarks.constFind(logicalIndex);
    if (mark != FSortMarks.constEnd()) {
        // The priority, when several columns sort, stands left of the arrow.
        const int markWidth = ArrowWidth + (mark->priority > 0 ? PriorityWidth : 0);
        const QRect markRect(textRect.right() - markWidth + 1, rect.top(), markWidth, rect.height());
        const QRect arrowRect(markRect.right() - ArrowWidth + 1, rect.top(), ArrowWidth, rect.height());
        textRect.setRight(markRect.left() - 1);
        QStyleOptionHeader arrow = option;
        arrow.rect = arrowRect.adjusted(0, rect.height() / 2 - 5, 0, -(rect.height() / 2 - 5));
        arrow.sortIndicator =
            mark->order == Qt::AscendingOrder ? QStyleOptionHeader::SortDown : QStyleOptionHeader::SortUp;
        style()->drawPrimitive(QStyle::PE_IndicatorHeaderArrow, &arrow, painter, this);
        if (mark->priority > 0) {
            QFont small = painter->font();
            small.setPointSizeF(small.pointSizeF() * 0.75);
            painter->setFont(small);
            painter->setPen(option.palette.color(QPalette::ButtonText));
            painter->drawText(QRect(markRect.left(), rect.top(), PriorityWidth, rect.height()),
                              Qt::AlignRight | Qt::AlignVCenter, QString::number(mark->priority));
            painter->setFont(font());
        }
    }

    // Cut at the end with an ellipsis; a cut caption starts at the left so its beginning stays readable.
    const QString shown = fontMetrics().elidedText(caption, Qt::ElideRight, qMax(0, textRect.width()));
    Qt::Alignment alignment = option.textAlignment;
    if (shown != caption)
        alignment = Qt::AlignLeft | Qt::AlignVCenter;
    painter->setPen(option.palette.color(QPalette::ButtonText));
    painter->drawText(textRect, static_cast<int>(alignment), shown);

    if (filterable) {
        const QRect button = ButtonRect(rect);
        const bool filtered = FFiltered.contains(logicalIndex);
        painter->setRenderHint(QPainter::Antialiasing);
        painter->setPen(filtered ? QColor(0, 0, 128) : option.palette.color(QPalette::Mid));
        painter->setBrush(filtered ? QColor(128, 188, 255) : option.palette.color(QPalette::Button));
        painter->drawRoundedRect(button.adjusted(0, 0, -1, -1), 2, 2);
        // A funnel.
        QPainterPath funnel;
        const QPointF c = QRectF(button).center();
        funnel.moveTo(c.x() - 4.5, c.y() - 3.5);
        funnel.lineTo(c.x() + 4.5, c.y() - 3.5);
        funnel.lineTo(c.x() + 1, c.y() + 0.5);
        funnel.lineTo(c.x() + 1, c.y() + 4);
        funnel.lineTo(c.x() - 1, c.y() + 3);
        funnel.lineTo(c.x() - 1, c.y() + 0.5);
        funnel.closeSubpath();
        painter->setPen(Qt::NoPen);
        painter->setBrush(filtered ? QColor(0, 0, 128) : option.palette.color(QPalette::ButtonText));
        painter->drawPath(funnel);
    }
}

void CDRGridHeader::mousePressEvent(QMouseEvent* event)
{
    const QPoint position = event->position().toPoint();
    const int section = logicalIndexAt(position);
    if (event->button() == Qt::LeftButton && section >= 0 && FilterButtonRect(section).contains(position)) {
        emit FilterButtonClicked(section, mapToGlobal(FilterButtonRect(section).bottomLeft()));
        return;
    }
    FPressedSection = event->button() == Qt::LeftButton ? section : -1;
    FPressPosition = position;
    QHeaderView::mousePressEvent(event);
}

void CDRGridHeader::mouseMoveEvent(QMouseEvent* event)
{
    const QPoint position = event->position().toPoint();
    if (FPressedSection >= 0 && event->buttons().testFlag(Qt::LeftButton) &&
        position.y() < -GroupDragDistance && FGroupDragFields.contains(FPressedSection) &&
        cursor().shape() != Qt::SplitHCursor) {
        StartGroupDrag(FPressedSection);
        return;
    }
    QHeaderView::mouseMoveEvent(event);
}

void CDRGridHeader::StartGroupDrag(int logicalIndex)
{
    // End the header's own move of the section where it began, without a click.
    FPressedSection = -1;
    FClickCounts = false;
    FHandlingRelease = true;
    QMouseEvent back(QEvent::MouseMove, FPressPosition, mapToGlobal(FPressPosition), Qt::NoButton,
                     Qt::LeftButton, Qt::NoModifier);
    QHeaderView::mouseMoveEvent(&back);
    QMouseEvent release(QEvent::MouseButtonRelease, FPressPosition, mapToGlobal(FPressPosition),
                        Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QHeaderView::mouseReleaseEvent(&release);
    FHandlingRelease = false;
    FClickCounts = true;

    auto* mimeData = new QMimeData;
    mimeData->setData(ColumnMimeType(), FGroupDragFields.value(logicalIndex).toUtf8());
    auto* drag = new QDrag(this);
    drag->setMimeData(mimeData);
    const QRect section(sectionViewportPosition(logicalIndex), 0, sectionSize(logicalIndex), height());
    drag->setPixmap(viewport()->grab(section));
    drag->exec(Qt::MoveAction);
}

void CDRGridHeader::mouseReleaseEvent(QMouseEvent* event)
{
    FPressedSection = -1;
    FReleaseModifiers = event->modifiers();
    FHandlingRelease = true;
    QHeaderView::mouseReleaseEvent(event);
    FHandlingRelease = false;
}

void CDRGridHeader::contextMenuEvent(QContextMenuEvent* event)
{
    emit ColumnMenuRequested(logicalIndexAt(event->pos()), event->globalPos());
}
