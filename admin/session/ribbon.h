#pragma once

#include <QCalendarWidget>
#include <QDateEdit>
#include <QGroupBox>
#include <QTabWidget>
#include <utility>

class QAction;
class QHBoxLayout;

class RibbonButtonRun;

// One group of tools on a ribbon tab, with its caption below the tools.
class RibbonGroup : public QGroupBox
{
    Q_OBJECT

public:
    // How the group shows its buttons, from the roomiest to the narrowest: as added; with large buttons
    // made small (icon beside text, stacked three to a column); with every button showing its icon only.
    enum class ButtonSize
    {
        AsAdded,
        Small,
        IconOnly
    };

    RibbonGroup(const QString& caption, QWidget* parent);

    // A large button showing the action's icon above its text.
    void AddLargeButton(QAction* action);
    // Small buttons, each showing the action's icon beside its text, stacked in one column.
    void AddSmallButtons(const QList<QAction*>& actions);
    void AddWidget(QWidget* widget);
    // A caption above a widget, as the ribbon shows its edit boxes.
    void AddCaptionedWidget(const QString& caption, QWidget* widget);
    // Small items stacked in one column, each a widget after its caption (none when empty).
    void AddItemColumn(const QList<std::pair<QString, QWidget*>>& items);

    ButtonSize CurrentButtonSize() const { return FButtonSize; }
    // Whether the group has buttons that look different at the smaller size.
    bool CanShrinkTo(ButtonSize size) const;
    void SetButtonSize(ButtonSize size);

private:
    RibbonButtonRun* RunFor(bool large);

    QHBoxLayout* FTools;
    QList<RibbonButtonRun*> FRuns;
    ButtonSize FButtonSize = ButtonSize::AsAdded;
};

// A small ribbon: tabs of tool groups.
class Ribbon : public QTabWidget
{
    Q_OBJECT

public:
    explicit Ribbon(QWidget* parent);

    QWidget* AddTab(const QString& objectName, const QString& caption);
    RibbonGroup* AddGroup(QWidget* tab, const QString& caption);
};

// The drop-down calendar of a ribbon date box, with a "Today" and a "Clear" button below the month.
class RibbonCalendar : public QCalendarWidget
{
    Q_OBJECT

public:
    explicit RibbonCalendar(QWidget* parent = nullptr);

    // The month's own size, with room for the buttons below it.
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

signals:
    void clearRequested();

private:
    QSize WithButtons(QSize month) const;

    QWidget* FButtons;
};

// A ribbon date box: a date with a drop-down calendar whose buttons choose today or clear the box. A
// cleared box shows nothing and holds its earliest date, day zero (30 December 1899).
class RibbonDateEdit : public QDateEdit
{
    Q_OBJECT

public:
    static inline const QDate EmptyDate{1899, 12, 30};

    RibbonDateEdit(const QString& objectName, const QString& hint, QWidget* parent);

    bool IsEmpty() const { return date() == EmptyDate; }
    void Clear();
};
