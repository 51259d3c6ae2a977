#pragma once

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
