#pragma once

#include <QCalendarWidget>
#include <QDateEdit>
#include <QGroupBox>
#include <QTabWidget>

class QAction;
class QHBoxLayout;

// One group of tools on a ribbon tab, with its caption below the tools.
class RibbonGroup : public QGroupBox
{
    Q_OBJECT

public:
    RibbonGroup(const QString& caption, QWidget* parent);

    // A large button showing the action's icon above its text.
    void AddLargeButton(QAction* action);
    // Small buttons, each showing the action's icon beside its text, stacked in one column.
    void AddSmallButtons(const QList<QAction*>& actions);
    void AddWidget(QWidget* widget);
    // A caption above a widget, as the ribbon shows its edit boxes.
    void AddCaptionedWidget(const QString& caption, QWidget* widget);

private:
    QHBoxLayout* FTools;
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
