#pragma once

#include "admin/grid/grid_filter.h"

#include <QFrame>

class QCheckBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QListWidgetItem;
class QToolButton;

// The bar under the CDR grid that shows the grid filter's criteria while it has any, with a check box that
// switches the filter off and on and a button that clears it.
class CDRFilterBar : public QFrame
{
    Q_OBJECT

public:
    explicit CDRFilterBar(QWidget* parent);

    // Shows the filter; hidden while the filter has no criteria.
    void ShowFilter(const GridFilter& filter, bool enabled);
    QString Text() const;

signals:
    void EnabledToggled(bool enabled);
    void ClearClicked();

private:
    QCheckBox* FEnabled = nullptr;
    QLabel* FText = nullptr;
    QToolButton* FClear = nullptr;
    QString FFullText;
};

// A column's filter list: "(All)" and the column's values to tick. Each tick changes the filter at once.
// A long list has a search box above it that narrows the values shown to those containing its text.
class CDRFilterListPopup : public QFrame
{
    Q_OBJECT

public:
    CDRFilterListPopup(const std::vector<FilterListValue>& values, const std::vector<FilterListValue>& ticked,
                       QWidget* parent);

    QListWidget* List() const { return FList; }
    QLineEdit* SearchBox() const { return FSearch; }

signals:
    // The ticked values; empty for "(All)".
    void TickedChanged(const std::vector<FilterListValue>& ticked);

private:
    void ShowValues();
    void ShowTicks();
    void ShowAllTick();
    void ItemChanged(QListWidgetItem* item);

    std::vector<FilterListValue> FValues;
    std::vector<bool> FTicked; // by value
    std::vector<int> FShown;   // the value in each row of the list after "(All)"
    QLineEdit* FSearch = nullptr;
    QListWidget* FList = nullptr;
};
