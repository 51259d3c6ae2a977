// The main window's CDR grid: the filter model and cell drawing over the CDR table, the column layout,
// the phone-user and number filters, the selection status and the recording commands of the selection.
#include "admin/app/name_lookups.h"
#include "admin/app/small_images.h"
#include "admin/app/user_prompts.h"
#include "admin/grid/cdr_cell_delegate.h"
#include "admin/grid/cdr_columns.h"
#include "admin/grid/cdr_filter_bar.h"
#include "admin/grid/cdr_filter_proxy_model.h"
#include "admin/grid/cdr_grid_view.h"
#include "admin/grid/cdr_group_by_box.h"
#include "admin/grid/grid_filter.h"
#include "admin/grid/mem_table_model.h"
#include "admin/grid/selection_status.h"
#include "admin/session/main_form.h"
#include "admin/session/ribbon.h"

#include <QAction>
#include <QBoxLayout>
#include <QComboBox>
#include <QDateEdit>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QTimer>

void TZZ_Main_Form::BuildGrid()
{
    CDRDataSource = new MemTableModel(this);
    FGridModel = new CDRFilterProxyModel(this);
    FGridModel->SetSourceTableModel(CDRDataSource);
    FGridModel->SetSortKeys(InitialCDRSort());
    CDRGridView->SetGridModel(FGridModel);
    // The group-by box above the grid and the filter bar below it.
    if (auto* layout = qobject_cast<QBoxLayout*>(CDRGridView->parentWidget()->layout())) {
        const int at = layout->indexOf(CDRGridView);
        auto* groupByBox = new CDRGroupByBox(CDRGridView->parentWidget());
        layout->insertWidget(at, groupByBox);
        CDRGridView->SetGroupByBox(groupByBox);
        auto* filterBar = new CDRFilterBar(CDRGridView->parentWidget());
        layout->insertWidget(at + 2, filterBar);
        CDRGridView->SetFilterBar(filterBar);
    }
    const CDRCellLookups lookups{
        [this](const QString& extension) { return ExtensionToName(UsersData, extension, FLog); },
        [this](const QString& queue) { return QueueToGroupName(GroupsData, queue); }};
    FCellDelegate = new CDRCellDelegate(lookups, this);
    CDRGridView->setItemDelegate(FCellDelegate);
    CDRGridView->SetCellLookups(lookups);
    connect(CDRGridView, &CDRGridViewWidget::SelectionChanged, this,
            &TZZ_Main_Form::CDRGridViewSelectionChanged);
    connect(CDRGridView, &CDRGridViewWidget::FilterCleared, this, &TZZ_Main_Form::GridFilterCleared);
    connect(FGridModel, &QAbstractItemModel::modelReset, this, &TZZ_Main_Form::UpdateSelectionStatus);
    connect(FGridModel, &QAbstractItemModel::layoutChanged, this, &TZZ_Main_Form::UpdateSelectionStatus);
    connect(FGridModel, &QAbstractItemModel::rowsInserted, this, &TZZ_Main_Form::UpdateSelectionStatus);
    connect(FGridModel, &QAbstractItemModel::rowsRemoved, this, &TZZ_Main_Form::UpdateSelectionStatus);
    FilterOutComeTimer = new QTimer(this);
    FilterOutComeTimer->setInterval(3000);
    connect(FilterOutComeTimer, &QTimer::timeout, this, &TZZ_Main_Form::UpdateSelectionStatus);
    FilterOutComeTimer->start();
}

void TZZ_Main_Form::BuildSearchBox(RibbonGroup* group)
{
    SearchPhoneEdit = new QLineEdit(group);
    SearchPhoneEdit->setObjectName(QStringLiteral("SearchPhoneEdit"));
    SearchPhoneEdit->setToolTip(QStringLiteral("Search number"));
    SearchPhoneEdit->setAlignment(Qt::AlignRight);
    SearchPhoneEdit->setFixedWidth(150);
    FSearchClearButton = SearchPhoneEdit->addAction(SmallIcon(10), QLineEdit::TrailingPosition);
    FSearchClearButton->setObjectName(QStringLiteral("SearchPhoneEditClear"));
    FSearchClearButton->setEnabled(false);
    group->AddCaptionedWidget(QStringLiteral("Search number"), SearchPhoneEdit);
    SearchPhoneEdit->installEventFilter(this);
    connect(SearchPhoneEdit, &QLineEdit::textChanged, this, &TZZ_Main_Form::SearchPhoneEditChange);
    connect(FSearchClearButton, &QAction::triggered, SearchPhoneEdit, &QLineEdit::clear);
}

// ------------------------------------------------------------------------------------- the table

void TZZ_Main_Form::AttachCDRTable()
{
    CDRDataSource->SetTable(&CDRData);
    if (!FColumnsLaidOut) {
        ApplyCDRColumns(*CDRGridView->horizontalHeader(), CDRData);
        FColumnsLaidOut = true;
    }
    CDRGridView->RestoreHeaderState();
}

void TZZ_Main_Form::DetachCDRTable()
{
    // Detaching clears the header, and with it the columns the user arranged.
    if (FColumnsLaidOut && CDRDataSource->Table() != nullptr)
        CDRGridView->KeepHeaderState();
    CDRDataSource->SetTable(nullptr);
}

void TZZ_Main_Form::RefreshCDRRows()
{
    if (CDRDataSource->Table() == nullptr)
        return;
    DetachCDRTable();
    AttachCDRTable();
}

int TZZ_Main_Form::TableRowOf(const QModelIndex& index) const
{
    return CDRGridView->TableRow(index);
}

// ------------------------------------------------------------------------------------- the filter

void TZZ_Main_Form::dxBarUserFilterChange()
{
    const PhoneUserChoice choice = ChoosePhoneUser(dxBarUserFilter->currentText(), UsersData, FLog);
    aFilterName = choice.name;
    aFilterExtension = choice.extension;
    ApplyGridFilter();
}

bool TZZ_Main_Form::SearchPhoneEditKeyPress(const QKeyEvent& event)
{
    // Only typed characters are checked; Tab, Enter and the other keys do their usual work.
    const QString typed = event.text();
    return typed.size() == 1 && typed.front().isPrint() && !IsSearchNumberKey(typed.front());
}

void TZZ_Main_Form::SearchPhoneEditChange(const QString& text)
{
    sSearchNumber = text;
    ApplyGridFilter();
    FSearchClearButton->setEnabled(!text.isEmpty());
}

void TZZ_Main_Form::ApplyGridFilter()
{
    const GridFilter filter =
        BuildGridFilter({aFilterName, aFilterExtension, dxBarUserFilter->currentText(), StartDate->date(),
                         sStartTime, EndDate->date(), aEndTime, sSearchNumber});
    aFilterActive = filter.active;
    FGridModel->SetGridFilter(filter);
    FCellDelegate->SetSearchText(sSearchNumber);
    CDRGridView->viewport()->update();
    UpdateSelectionStatus();
    if (aFilterActive && FGridModel->rowCount() == 0)
        FPrompts.Beep();
}

// The filter bar's clear removed every criterion, the number's too: the search box lets its text go, as its
// own button does, but without the rebuild, which would bring the phone user's and the times' back.
void TZZ_Main_Form::GridFilterCleared()
{
    sSearchNumber.clear();
    {
        const QSignalBlocker quiet(SearchPhoneEdit);
        SearchPhoneEdit->clear();
    }
    FSearchClearButton->setEnabled(false);
    FCellDelegate->SetSearchText(sSearchNumber);
    CDRGridView->viewport()->update();
}

// ------------------------------------------------------------------------------------- the status

void TZZ_Main_Form::UpdateSelectionStatus()
{
    try {
        ProgressPanel->setText(SelectionStatusText(FGridModel->rowCount(), CDRData.rowCount()));
    } catch (const std::exception&) {
        // The status keeps its text until the next refresh.
    }
}

void TZZ_Main_Form::CDRGridViewSelectionChanged()
{
    const QModelIndexList rows = CDRGridView->selectionModel()->selectedRows();
    std::optional<SelectedRowValues> selected;
    if (!rows.isEmpty()) {
        // A group row stands for no call, so for no recording.
        const int row = TableRowOf(rows.constFirst());
        selected = row >= 0 ? SelectedRowValuesAt(CDRData, row) : SelectedRowValues();
    }
    const std::optional<RecordingCommandState> state = RecordingCommandsFor(selected);
    if (!state)
        return;
    for (QAction* command : {PlayRecordedMessageButton, NeverRemoveButton, ExportWAVButton})
        command->setEnabled(state->enabled);
    const QSignalBlocker quiet(NeverRemoveButton);
    NeverRemoveButton->setChecked(state->neverRemovePressed);
}
