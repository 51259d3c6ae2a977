#include "admin/grid/cdr_filter_bar.h"

#include "admin/app/small_images.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QSignalBlocker>
#include <QTextDocument>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>

namespace {

// Lists longer than this open with a search box.
constexpr size_t SearchFromValues = 20;

// The width of the widest text, near enough: measuring every text of a long list would cost more than the
// list itself, so the first values and the longest text stand for them.
int WidestText(const QFontMetrics& metrics, const std::vector<FilterListValue>& values)
{
    constexpr size_t Measured = 100;
    int widest = metrics.horizontalAdvance(QStringLiteral("(All)"));
    const FilterListValue* longest = nullptr;
    for (size_t value = 0; value < values.size(); ++value) {
        if (value < Measured)
            widest = qMax(widest, metrics.horizontalAdvance(values[value].displayText));
        if (longest == nullptr || values[value].displayText.size() > longest->displayText.size())
            longest = &values[value];
    }
    return longest != nullptr ? qMax(widest, metrics.horizontalAdvance(longest->displayText)) : widest;
}

} // namespace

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
    // The criteria hold values from the server: text, never markup.
    FText->setTextFormat(Qt::PlainText);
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
    FText->setToolTip(Qt::convertFromPlainText(FFullText, Qt::WhiteSpaceNormal));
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
    : QFrame(parent, Qt::Popup), FValues(values), FTicked(values.size(), false)
{
    setObjectName(QStringLiteral("CDRFilterList"));
    setAttribute(Qt::WA_DeleteOnClose);
    setFrameShape(QFrame::StyledPanel);
    for (size_t value = 0; value < FValues.size(); ++value)
        FTicked[value] = std::find(ticked.begin(), ticked.end(), FValues[value]) != ticked.end();
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(1, 1, 1, 1);
    FSearch = new QLineEdit(this);
    FSearch->setObjectName(QStringLiteral("CDRFilterListSearch"));
    FSearch->setPlaceholderText(QStringLiteral("Search"));
    FSearch->setClearButtonEnabled(true);
    FSearch->setVisible(FValues.size() > SearchFromValues);
    FList = new QListWidget(this);
    FList->setUniformItemSizes(true);
    layout->addWidget(FSearch);
    layout->addWidget(FList);
    ShowValues();
    connect(FSearch, &QLineEdit::textChanged, this, &CDRFilterListPopup::ShowValues);
    connect(FList, &QListWidget::itemChanged, this, &CDRFilterListPopup::ItemChanged);
    resize(
        qMax(180, WidestText(FList->fontMetrics(), FValues) + 40),
        qMin(360, (FList->count() + 1) * 20 + 8 + (FSearch->isHidden() ? 0 : FSearch->sizeHint().height())));
}

// Fills the list with "(All)" and the values that contain the search text.
void CDRFilterListPopup::ShowValues()
{
    const QSignalBlocker quiet(FList);
    const QString search = FSearch->text();
    QStringList texts{QStringLiteral("(All)")};
    FShown.clear();
    for (size_t value = 0; value < FValues.size(); ++value) {
        if (search.isEmpty() || FValues[value].displayText.contains(search, Qt::CaseInsensitive)) {
            FShown.push_back(static_cast<int>(value));
            texts << FValues[value].displayText;
        }
    }
    FList->clear();
    FList->addItems(texts);
    ShowTicks();
}

// Ticks "(All)" when no value is ticked, and the values as chosen.
void CDRFilterListPopup::ShowTicks()
{
    // The view reads the ticks when it paints; a change signal per row would cost more than the rows.
    const QSignalBlocker quiet(FList->model());
    ShowAllTick();
    for (int row = 1; row < FList->count(); ++row) {
        const bool ticked = FTicked[static_cast<size_t>(FShown[static_cast<size_t>(row - 1)])];
        FList->item(row)->setCheckState(ticked ? Qt::Checked : Qt::Unchecked);
    }
    FList->viewport()->update();
}

void CDRFilterListPopup::ShowAllTick()
{
    const QSignalBlocker quiet(FList);
    const bool noneTicked = std::find(FTicked.begin(), FTicked.end(), true) == FTicked.end();
    FList->item(0)->setCheckState(noneTicked ? Qt::Checked : Qt::Unchecked);
}

void CDRFilterListPopup::ItemChanged(QListWidgetItem* item)
{
    const int row = FList->row(item);
    if (row > 0) {
        FTicked[static_cast<size_t>(FShown[static_cast<size_t>(row - 1)])] =
            item->checkState() == Qt::Checked;
        ShowAllTick();
    } else {
        if (item->checkState() == Qt::Checked)
            std::fill(FTicked.begin(), FTicked.end(), false);
        ShowTicks();
    }
    std::vector<FilterListValue> ticked;
    for (size_t value = 0; value < FValues.size(); ++value) {
        if (FTicked[value])
            ticked.push_back(FValues[value]);
    }
    emit TickedChanged(ticked);
}
