#include "admin/ribbon.h"

#include <QAction>
#include <QHBoxLayout>
#include <QLabel>
#include <QToolButton>
#include <QVBoxLayout>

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

Ribbon::Ribbon(QWidget* parent) : QTabWidget(parent)
{
    setObjectName(QStringLiteral("dxRibbon"));
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
}

QWidget* Ribbon::AddTab(const QString& objectName, const QString& caption)
{
    auto* tab = new QWidget(this);
    tab->setObjectName(objectName);
    auto* layout = new QHBoxLayout(tab);
    layout->setContentsMargins(2, 2, 2, 2);
    layout->addStretch();
    addTab(tab, caption);
    return tab;
}

RibbonGroup* Ribbon::AddGroup(QWidget* tab, const QString& caption)
{
    auto* group = new RibbonGroup(caption, tab);
    auto* layout = static_cast<QHBoxLayout*>(tab->layout());
    layout->insertWidget(layout->count() - 1, group);
    return group;
}
