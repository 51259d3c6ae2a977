#include "admin/cdr_grid_view.h"

#include <QHeaderView>
#include <QPainter>

CDRGridViewWidget::CDRGridViewWidget(QWidget* parent) : QTableView(parent)
{
    setObjectName(QStringLiteral("CDRGridView"));
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setTextElideMode(Qt::ElideRight);
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 6);
    verticalHeader()->hide();
}

void CDRGridViewWidget::SetEmptyViewText(const QString& text)
{
    FEmptyViewText = text;
    viewport()->update();
}

void CDRGridViewWidget::paintEvent(QPaintEvent* event)
{
    QTableView::paintEvent(event);
    if (model() != nullptr && model()->rowCount() > 0)
        return;
    QPainter painter(viewport());
    painter.setPen(palette().color(QPalette::PlaceholderText));
    // The texts separate their lines with CRs.
    QString text = FEmptyViewText;
    text.replace(u'\r', u'\n');
    painter.drawText(viewport()->rect().adjusted(0, 20, 0, 0), Qt::AlignHCenter | Qt::AlignTop, text);
}
