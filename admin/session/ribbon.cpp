#include "admin/session/ribbon.h"

#include <QAction>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>

namespace {

// Drops the sizes that the layout and the layouts nested in it keep from their last pass.
void ForgetSizeHints(QLayout* layout)
{
    layout->invalidate();
    for (int i = 0; i < layout->count(); ++i) {
        if (QLayout* nested = layout->itemAt(i)->layout())
            ForgetSizeHints(nested);
    }
}

} // namespace

// Consecutive buttons of a group that were added at one size: in a row as large buttons, in columns of
// three as small ones.
class RibbonButtonRun : public QWidget
{
public:
    RibbonButtonRun(bool large, QWidget* parent)
        : QWidget(parent), FLarge(large), FButtons(new QGridLayout(this))
    {
        FButtons->setContentsMargins(0, 0, 0, 0);
        FButtons->setSpacing(0);
        // The buttons of a column share its width; the run itself takes no more than it needs.
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
        // The rows of a column start at the top, as the large buttons do.
        FButtons->setRowStretch(SmallRows, 1);
    }

    bool IsLarge() const { return FLarge; }

    void Add(QAction* action)
    {
        auto* button = new QToolButton(this);
        button->setObjectName(action->objectName() + QStringLiteral("Tool"));
        button->setDefaultAction(action);
        button->setAutoRaise(true);
        FTools.append(button);
    }

    void Arrange(RibbonGroup::ButtonSize size)
    {
        const bool large = FLarge && size == RibbonGroup::ButtonSize::AsAdded;
        const Qt::ToolButtonStyle style = large ? Qt::ToolButtonTextUnderIcon
                                          : size == RibbonGroup::ButtonSize::IconOnly
                                              ? Qt::ToolButtonIconOnly
                                              : Qt::ToolButtonTextBesideIcon;
        for (QToolButton* button : std::as_const(FTools))
            FButtons->removeWidget(button);
        for (qsizetype i = 0; i < FTools.size(); ++i) {
            QToolButton* button = FTools[i];
            button->setToolButtonStyle(style);
            button->setIconSize(large ? QSize(32, 32) : QSize(16, 16));
            button->setSizePolicy(large ? QSizePolicy::Preferred : QSizePolicy::Expanding,
                                  QSizePolicy::Fixed);
            const int index = static_cast<int>(i);
            if (large)
                FButtons->addWidget(button, 0, index, Qt::AlignTop);
            else
                FButtons->addWidget(button, index % SmallRows, index / SmallRows);
        }
        updateGeometry();
    }

private:
    static constexpr int SmallRows = 3;

    const bool FLarge;
    QGridLayout* FButtons;
    QList<QToolButton*> FTools;
};

RibbonGroup::RibbonGroup(const QString& caption, QWidget* parent) : QGroupBox(parent), FTools(new QHBoxLayout)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 4, 4, 2);
    layout->addLayout(FTools);
    auto* label = new QLabel(caption, this);
    label->setAlignment(Qt::AlignHCenter);
    // A quieter text than the commands', which the disabled colour would make look unusable.
    label->setForegroundRole(QPalette::PlaceholderText);
    layout->addWidget(label);
}

RibbonButtonRun* RibbonGroup::RunFor(bool large)
{
    // Buttons added one after the other at one size share a run.
    const int last = FTools->count() - 1;
    auto* run = last >= 0 ? dynamic_cast<RibbonButtonRun*>(FTools->itemAt(last)->widget()) : nullptr;
    if (run == nullptr || run->IsLarge() != large) {
        run = new RibbonButtonRun(large, this);
        FTools->addWidget(run);
        FRuns.append(run);
    }
    return run;
}

void RibbonGroup::AddLargeButton(QAction* action)
{
    RibbonButtonRun* run = RunFor(true);
    run->Add(action);
    run->Arrange(FButtonSize);
}

void RibbonGroup::AddSmallButtons(const QList<QAction*>& actions)
{
    RibbonButtonRun* run = RunFor(false);
    for (QAction* action : actions)
        run->Add(action);
    run->Arrange(FButtonSize);
}

void RibbonGroup::AddWidget(QWidget* widget)
{
    FTools->addWidget(widget);
}

void RibbonGroup::AddCaptionedWidget(const QString& caption, QWidget* widget)
{
    auto* column = new QVBoxLayout;
    if (!caption.isEmpty())
        column->addWidget(new QLabel(caption, this));
    column->addWidget(widget);
    column->addStretch();
    FTools->addLayout(column);
}

void RibbonGroup::AddItemColumn(const QList<std::pair<QString, QWidget*>>& items)
{
    auto* column = new QGridLayout;
    int row = 0;
    for (const auto& [caption, widget] : items) {
        if (!caption.isEmpty())
            column->addWidget(new QLabel(caption, this), row, 0);
        column->addWidget(widget, row, 1);
        ++row;
    }
    column->setRowStretch(row, 1);
    FTools->addLayout(column);
}

bool RibbonGroup::CanShrinkTo(ButtonSize size) const
{
    if (size <= FButtonSize)
        return false;
    if (size == ButtonSize::IconOnly)
        return !FRuns.isEmpty();
    return std::any_of(FRuns.begin(), FRuns.end(), [](const RibbonButtonRun* run) { return run->IsLarge(); });
}

void RibbonGroup::SetButtonSize(ButtonSize size)
{
    if (size == FButtonSize)
        return;
    FButtonSize = size;
    for (RibbonButtonRun* run : std::as_const(FRuns))
        run->Arrange(size);
    // The new size is asked for at once, before the layouts' next pass.
    ForgetSizeHints(layout());
    updateGeometry();
}

namespace {

// The row of a tab's groups. When the groups do not fit the window's width they shrink, as desktop ribbons
// do: from the last group to the first, large buttons become small ones; then buttons lose their captions.
// Only a window too narrow even for that cuts the groups off at the right, where a scroll bar reaches them.
class RibbonTabArea : public QScrollArea
{
public:
    explicit RibbonTabArea(QWidget* parent) : QScrollArea(parent), FGroups(new QWidget)
    {
        setFrameShape(QFrame::NoFrame);
        setWidgetResizable(true);
        setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
        auto* layout = new QHBoxLayout(FGroups);
        layout->setContentsMargins(2, 2, 2, 2);
        layout->addStretch();
        setWidget(FGroups);
    }

    QHBoxLayout* Groups() const { return static_cast<QHBoxLayout*>(FGroups->layout()); }

    // As high as the groups with the scroll bar below them, which shows only when the window is narrow.
    QSize sizeHint() const override
    {
        return {FGroups->sizeHint().width(), FGroups->sizeHint().height() + ScrollBarHeight()};
    }
    QSize minimumSizeHint() const override { return {0, sizeHint().height()}; }

    void FitGroups()
    {
        const QList<RibbonGroup*> groups = GroupList();
        for (RibbonGroup* group : groups)
            group->SetButtonSize(RibbonGroup::ButtonSize::AsAdded);
        for (const auto size : {RibbonGroup::ButtonSize::Small, RibbonGroup::ButtonSize::IconOnly}) {
            for (auto group = groups.rbegin(); group != groups.rend() && !Fits(); ++group) {
                if ((*group)->CanShrinkTo(size))
                    Shrink(*group, size);
            }
        }
    }

protected:
    void resizeEvent(QResizeEvent* event) override
    {
        FitGroups();
        QScrollArea::resizeEvent(event);
    }

private:
    int ScrollBarHeight() const { return horizontalScrollBar()->sizeHint().height(); }

    bool Fits() const { return FGroups->sizeHint().width() <= width(); }

    // A group whose caption, not its buttons, sets its width keeps the roomier buttons.
    static void Shrink(RibbonGroup* group, RibbonGroup::ButtonSize size)
    {
        const RibbonGroup::ButtonSize before = group->CurrentButtonSize();
        const int width = group->sizeHint().width();
        group->SetButtonSize(size);
        if (group->sizeHint().width() >= width)
            group->SetButtonSize(before);
    }

    QList<RibbonGroup*> GroupList() const
    {
        QList<RibbonGroup*> groups;
        for (int i = 0; i < Groups()->count(); ++i) {
            if (auto* group = qobject_cast<RibbonGroup*>(Groups()->itemAt(i)->widget()))
                groups.append(group);
        }
        return groups;
    }

    QWidget* FGroups;
};

} // namespace

Ribbon::Ribbon(QWidget* parent) : QTabWidget(parent)
{
    setObjectName(QStringLiteral("dxRibbon"));
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
}

QWidget* Ribbon::AddTab(const QString& objectName, const QString& caption)
{
    auto* tab = new QWidget(this);
    tab->setObjectName(objectName);
    auto* layout = new QVBoxLayout(tab);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new RibbonTabArea(tab));
    addTab(tab, caption);
    return tab;
}

RibbonGroup* Ribbon::AddGroup(QWidget* tab, const QString& caption)
{
    // Every tab holds its one area, made by AddTab.
    auto* area =
        static_cast<RibbonTabArea*>(tab->findChild<QScrollArea*>(QString(), Qt::FindDirectChildrenOnly));
    auto* group = new RibbonGroup(caption, area->widget());
    QHBoxLayout* groups = area->Groups();
    groups->insertWidget(groups->count() - 1, group);
    area->updateGeometry();
    return group;
}

RibbonCalendar::RibbonCalendar(QWidget* parent) : QCalendarWidget(parent), FButtons(new QWidget(this))
{
    setGridVisible(false);
    setVerticalHeaderFormat(QCalendarWidget::NoVerticalHeader);
    auto* today = new QPushButton(QStringLiteral("Today"), FButtons);
    today->setObjectName(QStringLiteral("TodayButton"));
    auto* clear = new QPushButton(QStringLiteral("Clear"), FButtons);
    clear->setObjectName(QStringLiteral("ClearButton"));
    auto* buttons = new QHBoxLayout(FButtons);
    buttons->setContentsMargins(4, 2, 4, 4);
    buttons->addStretch();
    buttons->addWidget(today);
    buttons->addWidget(clear);
    buttons->addStretch();
    // The calendar lays out its month and navigation in a vertical layout; the buttons go below them.
    if (auto* layout = qobject_cast<QVBoxLayout*>(this->layout()))
        layout->addWidget(FButtons);
    // A click on a day is what the date box's drop-down takes over and closes on.
    connect(today, &QPushButton::clicked, this, [this] {
        const QDate now = QDate::currentDate();
        setSelectedDate(now);
        emit clicked(now);
    });
    connect(clear, &QPushButton::clicked, this, &RibbonCalendar::clearRequested);
}

QSize RibbonCalendar::sizeHint() const
{
    return WithButtons(QCalendarWidget::sizeHint());
}

QSize RibbonCalendar::minimumSizeHint() const
{
    return WithButtons(QCalendarWidget::minimumSizeHint());
}

QSize RibbonCalendar::WithButtons(QSize month) const
{
    const QSize buttons = FButtons->sizeHint();
    return {std::max(month.width(), buttons.width()), month.height() + buttons.height()};
}

RibbonDateEdit::RibbonDateEdit(const QString& objectName, const QString& hint, QWidget* parent)
    : QDateEdit(QDate::currentDate(), parent)
{
    setObjectName(objectName);
    setToolTip(hint);
    setMinimumDate(EmptyDate);
    // The earliest date stands for an empty box.
    setSpecialValueText(QStringLiteral(" "));
    setCalendarPopup(true);
    auto* calendar = new RibbonCalendar(this);
    setCalendarWidget(calendar);
    connect(calendar, &RibbonCalendar::clearRequested, this, [this, calendar] {
        Clear();
        // The drop-down is the calendar's window; closing it leaves the box as it is now.
        calendar->window()->close();
    });
    setFixedWidth(110);
}

void RibbonDateEdit::Clear()
{
    setDate(EmptyDate);
}
