/*
 * Paints each CDR grid cell from the style that CDRCellStyleFor gives for it. StyleFor maps the
 * shown index back to the filter model, reads the field name, cell text and the row's deciding
 * values from the table behind it, and paint then picks the default drawing, its own drawing or
 * the standard drawing with the style's colours. A PaintPass, while it lives, holds today's date
 * and the last row's values in FPass, so the cells of one row read the table only once.
 */
#include "admin/grid/cdr_cell_delegate.h"

#include "admin/app/small_images.h"
#include "admin/grid/cdr_filter_proxy_model.h"
#include "admin/grid/cdr_group_model.h"
#include "platform/mem_table.h"

#include <QApplication>
#include <QPainter>

namespace {

// Text keeps 1 pixel from the left edge and 3 from the right.
QRect TextRect(const QRect& bounds)
{
    // A 100-pixel-wide cell at x 0 leaves text from x 1 with width 96.
    return bounds.adjusted(1, 0, -3, 0);
}

} // namespace

CDRCellDelegate::CDRCellDelegate(CDRCellLookups lookups, QObject* parent)
    : QStyledItemDelegate(parent), FLookups(std::move(lookups)), FToday([] { return QDate::currentDate(); })
{}

CDRCellDelegate::PaintPass::PaintPass(CDRCellDelegate* delegate) : FDelegate(delegate)
{
    // A null delegate makes the pass do nothing; otherwise the date is read once here and the row
    // cache starts empty (no table, row -1).
    if (FDelegate != nullptr)
        FDelegate->FPass = PassState{FDelegate->FToday(), nullptr, -1, {}};
}

CDRCellDelegate::PaintPass::~PaintPass()
{
    // After the pass each cell reads the clock and its row values again.
    if (FDelegate != nullptr)
        FDelegate->FPass.reset();
}

std::optional<CDRCellStyle> CDRCellDelegate::StyleFor(const QStyleOptionViewItem& option,
                                                      const QModelIndex& shownIndex) const
{
    // A grouped grid shows the filter model's rows through its group model.
    QModelIndex index = shownIndex;
    // qobject_cast gives null for any other model, so an ungrouped grid's index is used as it
    // stands.
    if (const auto* grouped = qobject_cast<const CDRGroupModel*>(shownIndex.model()))
        index = grouped->mapToSource(shownIndex);
    const auto* model = qobject_cast<const CDRFilterProxyModel*>(index.model());
    // A null table gives nullopt, which paint turns into the default drawing.
    if (model == nullptr || model->Table() == nullptr)
        return std::nullopt;
    const platform::MemTable& table = *model->Table();
    // Any exception from reading the table or from the rules gives nullopt, so a bad cell falls
    // back to the default drawing instead of breaking the paint.
    try {
        const int row = model->TableRow(index);
        const int field = model->mapToSource(index).column();
        CDRCellInput cell{table.field(field).name(), table.text(row, field), RowValues(table, row)};
        CDRCellState state;
        state.selected = option.state.testFlag(QStyle::State_Selected);
        state.searchText = FSearchText;
        // Outside a pass the clock is read for every cell.
        state.today = FPass ? FPass->today : FToday();
        state.windowColour = option.palette.color(QPalette::Base);
        return CDRCellStyleFor(cell, state, FLookups);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

CDRRowValues CDRCellDelegate::RowValues(const platform::MemTable& table, int row) const
{
    // Outside a paint pass the table may have changed since the last cell.
    if (!FPass)
        return CDRRowValuesAt(table, row);
    // The cache is keyed by table address and row: drawing five cells of row 7 in turn reads the
    // values on the first and reuses them for the next four, and a cell of another row replaces
    // them.
    if (FPass->table != &table || FPass->row != row) {
        FPass->values = CDRRowValuesAt(table, row);
        FPass->table = &table;
        FPass->row = row;
    }
    return FPass->values;
}

void CDRCellDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                            const QModelIndex& index) const
{
    const std::optional<CDRCellStyle> style = StyleFor(option, index);
    if (!style)
        QStyledItemDelegate::paint(painter, option, index);
    else if (style->ownDrawn)
        PaintOwn(painter, option, *style);
    else
        PaintStandard(painter, option, index, *style);
}

void CDRCellDelegate::PaintOwn(QPainter* painter, const QStyleOptionViewItem& option,
                               const CDRCellStyle& style) const
{
    painter->save();
    painter->fillRect(option.rect, style.background);
    if (style.imageIndex >= 0) {
        const QImage& image = SmallImage(style.imageIndex);
        // The image is centred: a 16-pixel image in a 20-pixel-wide cell starts 2 pixels from its
        // left.
        const QPoint topLeft(option.rect.left() + (option.rect.width() - image.width()) / 2,
                             option.rect.top() + (option.rect.height() - image.height()) / 2);
        painter->drawImage(topLeft, image);
    } else {
        QFont font = option.font;
        font.setUnderline(style.underline);
        painter->setFont(font);
        painter->setPen(style.textColour);
        const QRect textRect = TextRect(option.rect);
        // Too long a text is cut with an ellipsis to the text rectangle's width.
        const QString text = QFontMetrics(font).elidedText(style.text, Qt::ElideRight, textRect.width());
        const Qt::Alignment alignment =
            (style.alignRight ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter;
        painter->drawText(textRect, static_cast<int>(alignment), text);
    }
    painter->restore();
}

void CDRCellDelegate::PaintStandard(QPainter* painter, const QStyleOptionViewItem& option,
                                    const QModelIndex& index, const CDRCellStyle& style) const
{
    QStyleOptionViewItem standard = option;
    initStyleOption(&standard, index);
    // Text and highlighted text both get the style's colour and the highlight the style's
    // background, so a selected cell keeps the rule's colours instead of the palette's.
    standard.backgroundBrush = style.background;
    for (QPalette::ColorRole role : {QPalette::Text, QPalette::HighlightedText})
        standard.palette.setColor(role, style.textColour);
    standard.palette.setColor(QPalette::Highlight, style.background);
    const QWidget* widget = option.widget;
    // Without a widget the application's style draws the cell.
    QStyle* widgetStyle = widget != nullptr ? widget->style() : QApplication::style();
    widgetStyle->drawControl(QStyle::CE_ItemViewItem, &standard, painter, widget);
}
