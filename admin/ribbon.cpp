#include "admin/ribbon.h"

#include <QAction>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>

RibbonGroup::RibbonGroup(const QString& caption, QWidget* parent) : QGroupBox(parent), FTools(new QHBoxLayout)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 4, 4, 2);
    layout->addLayout(FTools);
    auto* label = new QLabel(caption, this);
    label->setAlignment(Qt::AlignHCenter);
    label->setEnabled(false);
    layout->addWidget(label);
}

void RibbonGroup::AddLargeButton(QAction* action)
{
    auto* button = new QToolButton(this);
    button->setObjectName(action->objectName() + QStringLiteral("Tool"));
    button->setDefaultAction(action);
    button->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    button->setIconSize(QSize(32, 32));
    button->setAutoRaise(true);
    FTools->addWidget(button);
}

void RibbonGroup::AddSmallButtons(const QList<QAction*>& actions)
{
    auto* column = new QVBoxLayout;
    column->setSpacing(0);
    for (QAction* action : actions) {
        auto* button = new QToolButton(this);
        button->setObjectName(action->objectName() + QStringLiteral("Tool"));
        button->setDefaultAction(action);
        button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        button->setIconSize(QSize(16, 16));
        button->setAutoRaise(true);
        button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        column->addWidget(button);
    }
    column->addStretch();
    FTools->addLayout(column);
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

namespace {

// The row of a tab's groups. A window narrower than the groups cuts them off at the right, where a scroll
// bar reaches them, rather than squeezing them over one another.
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

private:
    int ScrollBarHeight() const { return horizontalScrollBar()->sizeHint().height(); }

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
