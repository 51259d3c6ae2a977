#include "admin/grid/cdr_group_by_box.h"

#include "admin/grid/cdr_columns.h"
#include "admin/grid/cdr_grid_header.h"

#include <QDragEnterEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMimeData>
#include <QToolButton>

CDRGroupByBox::CDRGroupByBox(QWidget* parent) : QFrame(parent)
{
    setObjectName(QStringLiteral("CDRGroupByBox"));
    setAcceptDrops(true);
    setFrameShape(QFrame::StyledPanel);
    setBackgroundRole(QPalette::Mid);
    setAutoFillBackground(true);
    FLayout = new QHBoxLayout(this);
    FLayout->setContentsMargins(6, 4, 6, 4);
    FHint = new QLabel(QStringLiteral("Drag a column header here to group by that column"), this);
    FHint->setForegroundRole(QPalette::Light);
    FLayout->addWidget(FHint);
    FLayout->addStretch(1);
    setMinimumHeight(FHint->sizeHint().height() + 16);
}

bool CDRGroupByBox::IsGroupable(const QString& fieldName)
{
    const CDRColumn* column = CDRColumnForField(fieldName);
    return column != nullptr && column->groupable;
}

void CDRGroupByBox::SetGroupFields(const QStringList& fields)
{
    FFields = fields;
    ShowLevels();
}

void CDRGroupByBox::ShowLevels()
{
    for (QToolButton* button : findChildren<QToolButton*>(Qt::FindDirectChildrenOnly))
        delete button;
    FHint->setVisible(FFields.isEmpty());
    int position = 0;
    for (const QString& field : FFields) {
        auto* button = new QToolButton(this);
        button->setObjectName(QStringLiteral("GroupLevel") + field);
        button->setText(CDRColumnForField(field)->caption + QStringLiteral("  \u2715"));
        button->setToolTip(QStringLiteral("Click to stop grouping by this column"));
        button->setAutoRaise(false);
        connect(button, &QToolButton::clicked, this, [this, field] {
            FFields.removeAll(field);
            ShowLevels();
            emit GroupFieldsChanged(FFields);
        });
        FLayout->insertWidget(position++, button);
    }
}

QString CDRGroupByBox::DroppedField(const QMimeData* mimeData) const
{
    if (mimeData == nullptr || !mimeData->hasFormat(CDRGridHeader::ColumnMimeType()))
        return {};
    const QString field = QString::fromUtf8(mimeData->data(CDRGridHeader::ColumnMimeType()));
    return IsGroupable(field) && !FFields.contains(field) ? field : QString();
}

void CDRGroupByBox::dragEnterEvent(QDragEnterEvent* event)
{
    if (!DroppedField(event->mimeData()).isEmpty())
        event->acceptProposedAction();
}

void CDRGroupByBox::dragMoveEvent(QDragMoveEvent* event)
{
    if (!DroppedField(event->mimeData()).isEmpty())
        event->acceptProposedAction();
}

void CDRGroupByBox::dropEvent(QDropEvent* event)
{
    const QString field = DroppedField(event->mimeData());
    if (field.isEmpty())
        return;
    event->acceptProposedAction();
    FFields << field;
    ShowLevels();
    emit GroupFieldsChanged(FFields);
}
