#include "admin/cdr_filter_bar.h"

#include "admin/small_images.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QSignalBlocker>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>

CDRFilterBar::CDRFilterBar(QWidget* parent) : QFrame(parent)
{
    setObjectName(QStringLiteral("CDRFilterBar"));
    setFrameShape(QFrame::StyledPanel);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(4, 2, 4, 2);
    FClear = new QToolButton(this);
    FClear->setObjectName(QStringLiteral("CDRFilterBarClear"));
    FClear->setIcon(SmallIcon(10));
    FClear->setToolTip(QStringLiteral("Clear the filter"));
    FClear->setAutoRaise(true);
    FEnabled = new QCheckBox(this);
    FEnabled->setObjectName(QStringLiteral("CDRFilterBarEnabled"));
    FEnabled->setToolTip(QStringLiteral("Switch the filter on or off"));
    FText = new QLabel(this);
    FText->setObjectName(QStringLiteral("CDRFilterBarText"));
    FText->setMinimumWidth(50);
    FText->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    layout->addWidget(FClear);
    layout->addWidget(FEnabled);
    layout->addWidget(FText, 1);
    connect(FEnabled, &QCheckBox::toggled, this, &CDRFilterBar::EnabledToggled);
    connect(FClear, &QToolButton::clicked, this, &CDRFilterBar::ClearClicked);
    hide();
}

void CDRFilterBar::ShowFilter(const GridFilter& filter, bool enabled)
{
    FFullText = GridFilterText(filter.root);
    FText->setText(FFullText);
    FText->setToolTip(FFullText);
    FText->setEnabled(enabled);
    const QSignalBlocker quiet(FEnabled);
    FEnabled->setChecked(enabled);
    setVisible(!FFullText.isEmpty());
}

QString CDRFilterBar::Text() const
{
    return FFullText;
}

// ------------------------------------------------------------------------------------ the filter list

CDRFilterListPopup::CDRFilterListPopup(const std::vector<FilterListValue>& values,
                                       const std::vector<FilterListValue>& ticked, QWidget* parent)
    : QFrame(parent, Qt::Popup), FValues(values)
{
    setObjectName(QStringLiteral("CDRFilterList"));
    setAttribute(Qt::WA_DeleteOnClose);
    setFrameShape(QFrame::StyledPanel);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(1, 1, 1, 1);
    FList = new QListWidget(this);
    FList->setUniformItemSizes(true);
    layout->addWidget(FList);
    auto* all = new QListWidgetItem(QStringLiteral("(All)"), FList);
    all->setCheckState(ticked.empty() ? Qt::Checked : Qt::Unchecked);
    for (const FilterListValue& value : values) {
        auto* item = new QListWidgetItem(value.displayText, FList);
        const bool isTicked = std::find(ticked.begin(), ticked.end(), value) != ticked.end();
        item->setCheckState(isTicked ? Qt::Checked : Qt::Unchecked);
    }
    connect(FList, &QListWidget::itemChanged, this, &CDRFilterListPopup::ItemChanged);
    resize(qMax(180, FList->sizeHintForColumn(0) + 40), qMin(360, (FList->count() + 1) * 20 + 8));
}

void CDRFilterListPopup::ItemChanged(QListWidgetItem* item)
{
    const QSignalBlocker quiet(FList);
    QListWidgetItem* all = FList->item(0);
    if (item == all && all->checkState() == Qt::Checked) {
        for (int row = 1; row < FList->count(); ++row)
            FList->item(row)->setCheckState(Qt::Unchecked);
    }
    std::vector<FilterListValue> ticked;
    for (int row = 1; row < FList->count(); ++row) {
        if (FList->item(row)->checkState() == Qt::Checked)
            ticked.push_back(FValues[static_cast<size_t>(row - 1)]);
    }
    all->setCheckState(ticked.empty() ? Qt::Checked : Qt::Unchecked);
    emit TickedChanged(ticked);
}
