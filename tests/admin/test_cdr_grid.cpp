// The CDR grid widget as the user works it, offscreen: hiding, moving and sorting columns, the filter
// lists with the filter bar, grouping through the group-by box, and what the exports read of it.
#include "admin/admin_log.h"
#include "admin/cdr_columns.h"
#include "admin/cdr_filter_bar.h"
#include "admin/cdr_filter_proxy_model.h"
#include "admin/cdr_grid_header.h"
#include "admin/cdr_grid_snapshot.h"
#include "admin/cdr_grid_view.h"
#include "admin/cdr_group_by_box.h"
#include "admin/cdr_group_model.h"
#include "admin/cdr_report.h"
#include "admin/cdr_table.h"
#include "admin/csv_export.h"
#include "admin/grid_filter.h"
#include "admin/mem_table_model.h"
#include "admin/report_engine.h"
#include "admin_test_support.h"
#include "platform/mem_table.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QDrag>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QLocale>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolButton>
#include <gtest/gtest.h>

using admin_test::EnsureApplication;
using admin_test::WaitFor;
using platform::MemTable;
using platform::Timestamp;

namespace {

// SendClick sends a press and then a release synchronously, with no real cursor. The press holds
// LeftButton, the release holds none, as in a real click, and the modifiers allow Ctrl-clicks.
void SendClick(QWidget* widget, const QPoint& at, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    for (const QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
        QMouseEvent event(type, at, widget->mapToGlobal(at), Qt::LeftButton,
                          type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton, modifiers);
        QCoreApplication::sendEvent(widget, &event);
    }
}

// SendMouse sends a single mouse event: a move has no causing button, only the held buttons, while
// a press or release is caused by the left button.
void SendMouse(QWidget* widget, QEvent::Type type, const QPoint& at, Qt::MouseButtons buttons)
{
    QMouseEvent event(type, at, widget->mapToGlobal(at),
                      type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton, buttons, Qt::NoModifier);
    QCoreApplication::sendEvent(widget, &event);
}

// Records the group headings a report prints: the first cell of the row after each group's start.
class HeadingEngine : public ReportEngine
{
public:
    void SetTitle(const QString&) override {}
    void SetOrientation(QPageLayout::Orientation) override {}
    void BeginDoc() override {}
    void SetFont(const QString&, int, bool) override {}
    double LeftMargin() const override { return 10; }
    void AddColumn(double, double, Qt::Alignment, bool, QColor) override {}
    void SetColumnHeaders(const QStringList&, bool, bool, double) override {}
    // The next text row after BeginGroup is taken as the group's heading.
    void BeginGroup() override { FHeadingNext = true; }
    // The first row after BeginGroup is recorded as a heading. Every other row counts as a data
    // row unless its first cell is "Avarage", which marks a summary row.
    void DrawTextAcrossColumns(const QStringList& texts) override
    {
        if (FHeadingNext)
            headings << texts.value(0);
        else if (texts.value(0) != QLatin1String("Avarage"))
            ++rows;
        // The flag is cleared after every row, so only one heading is recorded per group.
        FHeadingNext = false;
    }
    void EndGroup() override {}
    void NewLine() override {}
    void EndDoc() override {}

    QStringList headings;
    int rows = 0;

private:
    bool FHeadingNext = false;
};

// Each Call fills one CDR row, and every start time falls on one fixed date.
struct Call
{
    int callId;
    int size;
    const char* calledName;
    const char* originationName;
    QTime start;
};

// Five calls of one day, shown by the grid as the main window builds it.
const std::vector<Call> Calls{
    {101, 2048, "Sales", "Anna", QTime(8, 10)},  {102, 0, "Support", "Bert", QTime(8, 40)},
    {103, 512, "Sales", "Carl", QTime(9, 5)},    {104, 0, "Billing", "anna", QTime(9, 30)},
    {105, 100, "Support", "Dora", QTime(10, 0)},
};

// The fixture chains the table, a MemTableModel, a CDRFilterProxyModel and the grid, and attaches
// the group-by box and the filter bar to the grid.
class CDRGridTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A UK English locale makes dates format as dd/MM/yyyy, for example "17/12/2026 10:00:00".
        // TearDown restores the system locale.
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedKingdom));
        ASSERT_TRUE(FTemp.isValid());
        FLog.prepare(FTemp.filePath(QStringLiteral("Tapeward.log")));
        // The fields are defined before the table is opened, and each row is posted after its
        // values are set.
        DefineCDRFields(FCDRs);
        FCDRs.open();
        for (const Call& call : Calls) {
            const int row = FCDRs.append();
            Set(row, "CallID", call.callId);
            Set(row, "Size", call.size);
            Set(row, "CalledName", call.calledName);
            Set(row, "OriginationName", call.originationName);
            Set(row, "StartTime",
                QVariant::fromValue(Timestamp::fromDateAndTime({2026, 12, 17}, call.start)));
            // Speaktime runs from 1 to 5, following CallID 101 to 105.
            Set(row, "Speaktime", call.callId - 100);
            FCDRs.post();
        }
        FModel.SetTable(&FCDRs);
        FProxy.SetSourceTableModel(&FModel);
        // InitialCDRSort() is the starting sort order, which later tests compare against after a
        // plain click on CallID.
        FProxy.SetSortKeys(InitialCDRSort());
        FGrid.SetGridModel(&FProxy);
        FGrid.SetGroupByBox(&FBox);
        FGrid.SetFilterBar(&FBar);
        // The CDR columns are applied once the header has its model.
        ApplyCDRColumns(*FGrid.horizontalHeader(), FCDRs);
        // The grid is shown at a wide size, so the header sections and rows that the clicks aim at
        // have a laid-out position.
        FGrid.resize(1400, 300);
        FGrid.show();
    }
    void TearDown() override { QLocale::setDefault(QLocale::system()); }

    void Set(int row, const char* field, const QVariant& value) { FCDRs.setValue(row, Field(field), value); }
    int Field(const char* name) const { return FCDRs.fieldNumber(QString::fromLatin1(name)); }
    CDRGridHeader& Header() { return *FGrid.Header(); }

    void ClickHeader(const char* field, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        // The click lands 8 pixels inside the section and halfway down the header, clear of the
        // section boundary.
        const int section = Field(field);
        SendClick(Header().viewport(),
                  QPoint(Header().sectionViewportPosition(section) + 8, Header().height() / 2), modifiers);
    }
    // Drags a column's header with the mouse onto another's place.
    void DragHeader(const char* field, const char* ontoField)
    {
        QWidget* viewport = Header().viewport();
        const int y = Header().height() / 2;
        const QPoint from(Header().sectionViewportPosition(Field(field)) + 10, y);
        const QPoint onto(Header().sectionViewportPosition(Field(ontoField)) + 3, y);
        SendMouse(viewport, QEvent::MouseButtonPress, from, Qt::LeftButton);
        // The first move goes 20 pixels toward the target to pass the drag distance, then the
        // pointer moves 3 pixels into the target section and is released.
        SendMouse(viewport, QEvent::MouseMove, from + QPoint(from.x() < onto.x() ? 20 : -20, 0),
                  Qt::LeftButton);
        SendMouse(viewport, QEvent::MouseMove, onto, Qt::LeftButton);
        SendMouse(viewport, QEvent::MouseButtonRelease, onto, Qt::NoButton);
    }
    // The values of a field down the grid's data rows, in the grid's order.
    QStringList Column(const char* field) const
    {
        QStringList values;
        // The values are read from FProxy, so filtering and sorting show in the result but group
        // rows do not.
        for (int row = 0; row < FProxy.rowCount(); ++row)
            values << FProxy.index(row, Field(field)).data().toString();
        return values;
    }
    // The user and group tables are empty; they are passed only because the snapshot needs them.
    CDRGridSnapshot Snapshot() { return TakeCDRGridSnapshot(FGrid, FUsers, FGroups); }
    QList<QByteArray> CsvLines()
    {
        CDRGridSnapshot grid = Snapshot();
        QList<QByteArray> lines = CDRCsvBytes(grid, FLog).split('\n');
        // Splitting on '\n' leaves an empty element after the final line break, and this line
        // removes it.
        lines.removeLast(); // after the last line end
        return lines;
    }
    void DropOnGroupByBox(const QString& field)
    {
        // The drop is simulated without a real QDrag: the data carries the field name under the
        // header's column MIME type, and the enter event comes before the drop.
        QMimeData data;
        data.setData(CDRGridHeader::ColumnMimeType(), field.toUtf8());
        const QPoint at = FBox.rect().center();
        QDragEnterEvent enter(at, Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(&FBox, &enter);
        QDropEvent drop(QPointF(at), Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(&FBox, &drop);
    }

    // Members are initialised in declaration order, so the application exists before the widgets
    // declared below it.
    const bool FApplication = (EnsureApplication(), true); // before the widgets
    QTemporaryDir FTemp;
    AdminLog FLog;
    MemTable FUsers{QStringLiteral("UsersData")};
    MemTable FGroups{QStringLiteral("GroupsData")};
    MemTable FCDRs{QStringLiteral("CDRData")};
    MemTableModel FModel{nullptr};
    CDRFilterProxyModel FProxy{nullptr};
    // Members are destroyed in reverse order, so the grid, box and bar go before the proxy, model
    // and table they point at.
    CDRGridViewWidget FGrid{nullptr};
    CDRGroupByBox FBox{nullptr};
    CDRFilterBar FBar{nullptr};
};

TEST_F(CDRGridTest, HiddenMovedAndResortedColumnsReachTheCsvAsTheUserSeesThem)
{
    // The column customisation of the header's menu: every column but MasterCallID and Memo.
    QStringList offered;
    // The request opens the menu in a nested event loop, so this zero-delay timer runs while the
    // menu is up. Closing the menu lets the emit return. An ASSERT here leaves only the lambda.
    QTimer::singleShot(0, [&] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        ASSERT_NE(menu, nullptr);
        for (QAction* action : menu->actions()) {
            if (action->isCheckable())
                offered << action->text();
            // Triggering a ticked action unticks it.
            if (action->text() == QLatin1String("CalledName"))
                action->trigger(); // unticked: hidden
        }
        menu->close();
    });
    // Emitting the signal stands in for the right-click that would request the column menu.
    emit Header().ColumnMenuRequested(Field("Size"), Header().mapToGlobal(QPoint(10, 5)));
    EXPECT_FALSE(offered.contains(QStringLiteral("MasterCallID")));
    EXPECT_FALSE(offered.contains(QStringLiteral("Memo")));
    EXPECT_TRUE(offered.contains(QStringLiteral("Orvanta group")));
    EXPECT_TRUE(Header().isSectionHidden(Field("CalledName")));

    // CallID and the picture columns stay in front; other columns move where they are dropped.
    const int callIdPlace = Header().visualIndex(Field("CallID"));
    // CallID dropped elsewhere keeps its place, and StartTime does too.
    DragHeader("CallID", "State");
    EXPECT_EQ(Header().visualIndex(Field("CallID")), callIdPlace);
    const int startTimePlace = Header().visualIndex(Field("StartTime"));
    DragHeader("StartTime", "NeverDelete");
    EXPECT_EQ(Header().visualIndex(Field("StartTime")), startTimePlace);
    DragHeader("OriginationName", "Size");
    // OriginationName, dropped onto Size, is expected straight after CallID.
    EXPECT_EQ(Header().visualIndex(Field("OriginationName")), callIdPlace + 1);

    // A click sorts by the column alone; Pin and Memo never sort.
    ClickHeader("OriginationName");
    ClickHeader("Memo");
    // The click on Memo left the sort unchanged.
    EXPECT_EQ(FProxy.SortKeys(),
              (std::vector<CDRSortKey>{{QStringLiteral("OriginationName"), Qt::AscendingOrder}}));
    ClickHeader("OriginationName");
    // A second click on the same column flips it to descending. The two names that differ only in
    // case compare equal, so they keep table order: 101 before 104.
    EXPECT_EQ(Column("CallID"), (QStringList{"105", "103", "102", "101", "104"}))
        << "names descending, any case, equal names in the table's order";

    const QList<QByteArray> lines = CsvLines();
    // The CSV has one header line and five data lines.
    ASSERT_EQ(lines.size(), 6);
    const QList<QByteArray> header = lines[0].chopped(1).split(';');
    ASSERT_EQ(header.size(), 20) << "one field per column but the first two";
    // The Pin column has an empty header.
    EXPECT_EQ(header[0], "") << "Pin";
    EXPECT_EQ(header[1], "CallID");
    EXPECT_EQ(header[2], "OriginationName");
    // A hidden column does not appear in the CSV header.
    EXPECT_EQ(header.indexOf("CalledName"), -1);
    EXPECT_LT(header.indexOf("StartTime"), header.indexOf("CalltypeID"));
    const QList<QByteArray> first = lines[1].chopped(1).split(';');
    ASSERT_EQ(first.size(), 20);
    EXPECT_EQ(first[1], "105");
    EXPECT_EQ(first[2], "Dora");
    // The date and time are in UK format.
    EXPECT_TRUE(first.contains("17/12/2026 10:00:00"));
    EXPECT_FALSE(first.contains("Support")) << "the hidden CalledName stays empty";
}

TEST_F(CDRGridTest, CtrlClickAddsASortAndTheFirstSortedColumnInTheSeenOrderGroupsTheReport)
{
    ClickHeader("CalledName");
    // Ctrl-click adds a second sort key after the first one, instead of replacing it.
    ClickHeader("OriginationName", Qt::ControlModifier);
    EXPECT_EQ(FProxy.SortKeys(),
              (std::vector<CDRSortKey>{{QStringLiteral("CalledName"), Qt::AscendingOrder},
                                       {QStringLiteral("OriginationName"), Qt::AscendingOrder}}));
    // Traced: Billing gives 104, Sales gives 101 then 103 by origination name, and Support gives
    // 102 then 105.
    EXPECT_EQ(Column("CallID"), (QStringList{"104", "101", "103", "102", "105"}));
    ClickHeader("OriginationName", Qt::ControlModifier);
    // The second Ctrl-click flips only the second key: Sales becomes 103, 101 and Support becomes
    // 105, 102.
    EXPECT_EQ(Column("CallID"), (QStringList{"104", "103", "101", "105", "102"})) << "second sort flipped";

    // OriginationName stands before CalledName in the column list, whatever its priority.
    EXPECT_EQ(CDRReportGroupField(Snapshot()), QStringLiteral("OriginationName"));
    // Moving CalledName ahead of OriginationName in the visual order changes the report's group
    // field to CalledName.
    Header().moveSection(Header().visualIndex(Field("CalledName")),
                         Header().visualIndex(Field("OriginationName")));
    EXPECT_EQ(CDRReportGroupField(Snapshot()), QStringLiteral("CalledName"));

    ClickHeader("CallID");
    EXPECT_EQ(FProxy.SortKeys(), InitialCDRSort()) << "a plain click sorts by that column alone";
    // Sorting by CallID alone gives the report no group field.
    EXPECT_TRUE(CDRReportGroupField(Snapshot()).isEmpty());
}

TEST_F(CDRGridTest, GroupingByCalledNameThroughSortingAndTheGroupByBoxGroupsTheReport)
{
    const QStringList byName{"Billing", "Sales", "Support"};
    ClickHeader("CalledName");
    CDRGridSnapshot sorted = Snapshot();
    HeadingEngine sortedReport;
    // Sorting by CalledName alone is enough for the report to group by it.
    BuildCDRReport(sorted, sortedReport, FLog, {});
    EXPECT_EQ(sortedReport.headings, byName);
    // The sort goes back to CallID, so any later grouping comes only from the box.
    ClickHeader("CallID");

    // A column not meant for grouping is refused by the box.
    DropOnGroupByBox(QStringLiteral("Memo"));
    EXPECT_TRUE(FBox.GroupFields().isEmpty());
    DropOnGroupByBox(QStringLiteral("CalledName"));
    EXPECT_EQ(FBox.GroupFields(), QStringList{QStringLiteral("CalledName")});
    // Grouping swaps the grid's model for its group model.
    ASSERT_EQ(FGrid.model(), FGrid.GroupModel());
    // Collapsed group rows with the value and the row count.
    ASSERT_EQ(FGrid.model()->rowCount(), 3);
    // Row 1 is the Sales group, which holds two calls.
    EXPECT_EQ(FGrid.model()->index(1, 0).data(CDRGroupModel::GroupTextRole).toString(),
              QStringLiteral("CalledName: Sales (2)"));

    // A click on a group row opens it; its rows keep the grid's sort by CallID.
    FGrid.scrollToTop();
    SendClick(FGrid.viewport(), FGrid.visualRect(FGrid.model()->index(1, 3)).center());
    // Traced: three group rows plus the two opened Sales rows make five.
    ASSERT_EQ(FGrid.model()->rowCount(), 5);
    EXPECT_EQ(FGrid.model()->index(2, Field("CallID")).data().toString(), QStringLiteral("101"));
    EXPECT_EQ(FGrid.model()->index(3, Field("CallID")).data().toString(), QStringLiteral("103"));
    // TableRow maps a view row to its table row: 103 was appended third, so it is table row 2.
    EXPECT_EQ(FGrid.TableRow(FGrid.model()->index(3, 0)), 2);
    EXPECT_EQ(FGrid.TableRow(FGrid.model()->index(1, 0)), -1) << "a group row has no call";

    // The exports: data rows only, those of collapsed groups too, in the grouped order.
    const QList<QByteArray> lines = CsvLines();
    // Collapsed groups still export their data rows; group rows are never exported.
    ASSERT_EQ(lines.size(), 6);
    QStringList callIds;
    for (qsizetype i = 1; i < lines.size(); ++i)
        callIds << QString::fromLatin1(lines[i].split(';').value(1));
    // The rows follow the grouped order: Billing (104), Sales (101, 103), then Support (102, 105).
    EXPECT_EQ(callIds, (QStringList{"104", "101", "103", "102", "105"}));
    CDRGridSnapshot grouped = Snapshot();
    EXPECT_EQ(CDRReportGroupField(grouped), QStringLiteral("CalledName")) << "though CallID is sorted";
    HeadingEngine groupedReport;
    BuildCDRReport(grouped, groupedReport, FLog, {});
    EXPECT_EQ(groupedReport.headings, byName);
    // All five data rows are counted; the summary rows are left out.
    EXPECT_EQ(groupedReport.rows, 5);

    // A second level by the hour of StartTime; the level's button ends the grouping by CalledName.
    DropOnGroupByBox(QStringLiteral("StartTime"));
    // Billing is expanded, so row 1 is its first hour group: 104 at 09:30 falls in the 09:00 group
    // with one call.
    FGrid.GroupModel()->SetExpanded(0, true);
    EXPECT_EQ(FGrid.model()->index(1, 0).data(CDRGroupModel::GroupTextRole).toString(),
              QStringLiteral("StartTime: 17/12/2026 09:00 (1)"));
    // The level's button is named GroupLevel followed by the field, and a click removes that
    // level.
    FBox.findChild<QToolButton*>(QStringLiteral("GroupLevelCalledName"))->click();
    EXPECT_EQ(FProxy.GroupFields(), QStringList{QStringLiteral("StartTime")});
    // Traced: 08:10 and 08:40 fall in 08:00, 09:05 and 09:30 in 09:00, and 10:00 in 10:00.
    EXPECT_EQ(FGrid.model()->rowCount(), 3) << "08:00, 09:00 and 10:00";
    FBox.findChild<QToolButton*>(QStringLiteral("GroupLevelStartTime"))->click();
    // Removing the last level hands the grid back to the proxy directly.
    EXPECT_EQ(FGrid.model(), &FProxy);
    EXPECT_EQ(FGrid.model()->rowCount(), 5);
}

TEST_F(CDRGridTest, AFilterListTickNarrowsTheRowsAndTheFilterBarShowsAndSwitchesIt)
{
    // A field without a filter list gets no popup.
    EXPECT_TRUE(FGrid.OpenFilterList(QStringLiteral("Memo")) == nullptr) << "Memo has no filter list";
    EXPECT_TRUE(Header().FilterButtonRect(Field("CallID")).isNull());
    EXPECT_FALSE(Header().FilterButtonRect(Field("CalledName")).isNull());

    // The button on the header opens the list: "(All)" and the names, each once.
    const QRect button = Header().FilterButtonRect(Field("CalledName"));
    // A click on the header's filter button opens the popup as a child of the grid.
    SendClick(Header().viewport(), button.center());
    auto* popup = FGrid.findChild<CDRFilterListPopup*>();
    ASSERT_NE(popup, nullptr);
    QListWidget* list = popup->List();
    // The list holds "(All)" plus the three distinct called names: Billing, Sales and Support.
    ASSERT_EQ(list->count(), 4);
    EXPECT_EQ(list->item(0)->text(), QStringLiteral("(All)"));
    EXPECT_EQ(list->item(0)->checkState(), Qt::Checked);
    EXPECT_EQ(list->item(2)->text(), QStringLiteral("Sales"));

    // A tick filters the rows at once and unticks "(All)".
    list->item(2)->setCheckState(Qt::Checked);
    EXPECT_EQ(Column("CallID"), (QStringList{"101", "103"}));
    EXPECT_EQ(list->item(0)->checkState(), Qt::Unchecked);
    list->item(3)->setCheckState(Qt::Checked);
    // Ticked values are combined with "or", and the rows keep their CallID order.
    EXPECT_EQ(Column("CallID"), (QStringList{"101", "102", "103", "105"}));
    EXPECT_TRUE(FBar.isVisibleTo(&FGrid) || !FBar.isHidden());
    EXPECT_EQ(FBar.Text(), QStringLiteral("(CalledName = Sales or CalledName = Support)"));
    popup->close();

    // The bar's check box switches the filter off and on; the criteria stay.
    auto* enabled = FBar.findChild<QCheckBox*>(QStringLiteral("CDRFilterBarEnabled"));
    enabled->click();
    // Unchecking the box shows all five rows. Checking it again brings back the four filtered
    // rows, so the criteria were kept.
    EXPECT_EQ(FProxy.rowCount(), 5);
    enabled->click();
    EXPECT_EQ(FProxy.rowCount(), 4);

    // The rebuild from the ribbon's sources replaces the whole filter, the list's ticks with it.
    GridFilterSources sources;
    sources.searchNumber = QStringLiteral("1");
    // The filter rebuilt from sources replaces the whole filter, so the CalledName ticks are gone.
    FProxy.SetGridFilter(BuildGridFilter(sources));
    EXPECT_TRUE(TickedFilterValues(FProxy.CurrentGridFilter(), QStringLiteral("CalledName")).empty());
    EXPECT_EQ(FBar.Text(), QStringLiteral("(OriginationNumber like 1 or CalledNumber like 1)"));

    FBar.findChild<QToolButton*>(QStringLiteral("CDRFilterBarClear"))->click();
    // Clearing the filter shows every row and hides the bar.
    EXPECT_EQ(FProxy.rowCount(), 5);
    EXPECT_TRUE(FBar.isHidden());
}

TEST(GridFilterTexts, ThePhoneUserTimeAndNumberCriteriaShowTheirDisplayTexts)
{
    // A UK locale gives the dd/MM/yyyy date in the expected text.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedKingdom));
    GridFilterSources sources;
    sources.filterName = QStringLiteral("Anna Berg");
    sources.filterExtension = QStringLiteral("201");
    sources.userText = QStringLiteral("Anna Berg");
    sources.startDate = QDate(2026, 1, 15);
    sources.startTime = QTime(8, 0);
    sources.endDate = QDate(2026, 1, 15);
    sources.searchNumber = QStringLiteral("1%3");
    // The name criterion matches two fields. The criteria are joined by "and", and no end
    // criterion appears for this end date.
    EXPECT_EQ(GridFilterText(BuildGridFilter(sources).root),
              QStringLiteral("(OriginationName = Anna Berg or DeliveredTo = Anna Berg) and "
                             "StartTime >= 15/01/2026 08:00:00 and "
                             "(OriginationNumber like 1%3 or CalledNumber like 1%3)"));
    // EXPECT failures are not fatal, so the locale is always restored.
    QLocale::setDefault(QLocale::system());
}

TEST(PhoneUserItems, NoneFirstThenNamesAsPeopleSortThem)
{
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    EXPECT_EQ(PhoneUserItems({"bert", "Anna", "Zoe", "anton", "\u00C4rne", "agent 10", "agent 9"}),
              (QStringList{" <none> ", "agent 9", "agent 10", "Anna", "anton", "\u00C4rne", "bert", "Zoe"}));
    QLocale::setDefault(QLocale::system());
}

// ------------------------------------------------------------------------------- in the main window

class MainWindowGridFeatures : public admin_test::AdminSessionTest
{
protected:
    // A fixed --now time is passed to the server start.
    void SetUp() override { SignIn({QStringLiteral("--now"), QStringLiteral("2026-01-15T18:00:00")}); }

    CDRGridViewWidget* Grid() const
    {
        return Form->findChild<CDRGridViewWidget*>(QStringLiteral("CDRGridView"));
    }
    int Field(const char* name) const { return Form->CDRData.fieldNumber(QString::fromLatin1(name)); }
    // A shown row with or without a recording.
    int ShownRow(bool withRecording) const
    {
        // The search finds the first row of the grid's current model whose Size matches the
        // request: above zero or not. It returns -1 if there is none.
        for (int row = 0; row < Grid()->model()->rowCount(); ++row) {
            if ((Grid()->model()->index(row, Field("Size")).data().toLongLong() > 0) == withRecording)
                return row;
        }
        return -1;
    }
    // The placeholders a drag leaves in the cache folder while its data lives.
    qsizetype Placeholders() const
    {
        // The count is taken over the *.wav files directly in the cache folder.
        return QDir(User.CacheFolder()).entryList({QStringLiteral("*.wav")}, QDir::Files).size();
    }
    // Presses on the row's CallID cell and moves the held mouse by `distance` pixels; true when a
    // drag started (its placeholder appeared).
    bool DragsAfter(int row, int distance)
    {
        QWidget* viewport = Grid()->viewport();
        const QModelIndex cell = Grid()->model()->index(row, Field("CallID"));
        Grid()->scrollTo(cell);
        const QPoint from = Grid()->visualRect(cell).center();
        const qsizetype before = Placeholders();
        SendMouse(viewport, QEvent::MouseButtonPress, from, Qt::LeftButton);
        SendMouse(viewport, QEvent::MouseMove, from + QPoint(distance, 0), Qt::LeftButton);
        // The check is made before the release: either a placeholder file appeared or a QDrag
        // child exists.
        const bool started = Placeholders() > before || !Grid()->findChildren<QDrag*>().isEmpty();
        SendMouse(viewport, QEvent::MouseButtonRelease, from + QPoint(distance, 0), Qt::NoButton);
        // Qt lets the drag go later, and its placeholder with it.
        WaitFor([&] { return Grid()->findChildren<QDrag*>().isEmpty() && Placeholders() == before; },
                std::chrono::seconds(5));
        return started;
    }
};

TEST_F(MainWindowGridFeatures, ADragStartsPastTheThresholdFromARecordingAndNotDuringADownload)
{
    const int with = ShownRow(true);
    const int without = ShownRow(false);
    ASSERT_GE(with, 0);
    ASSERT_GE(without, 0);
    // 4 pixels do not start a drag but 5 pixels do, so the threshold lies between them.
    EXPECT_FALSE(DragsAfter(with, 4)) << "4 pixels are within the threshold";
    EXPECT_FALSE(DragsAfter(without, 12)) << "a row without a recording";
    Form->SetLoading(true);
    // No drag starts while the window is loading.
    EXPECT_FALSE(DragsAfter(with, 12)) << "during a download";
    Form->SetLoading(false);
    EXPECT_TRUE(DragsAfter(with, 5));
}

TEST_F(MainWindowGridFeatures, TheRibbonsFilterRebuildRemovesTheFilterListsAndTabLeavesTheSearchBox)
{
    const int all = Grid()->GridModel()->rowCount();
    CDRFilterListPopup* popup = Grid()->OpenFilterList(QStringLiteral("State"));
    ASSERT_NE(popup, nullptr);
    ASSERT_GT(popup->List()->count(), 2);
    // Item 1 is the first value after "(All)", and ticking it narrows the rows.
    popup->List()->item(1)->setCheckState(Qt::Checked);
    const int ticked = Grid()->GridModel()->rowCount();
    EXPECT_LT(ticked, all);
    popup->close();

    auto* search = Form->findChild<QLineEdit*>(QStringLiteral("SearchPhoneEdit"));
    search->setFocus();
    // A digit typed into the search box rebuilds the filter from the ribbon, which drops the State
    // ticks.
    QKeyEvent typed(QEvent::KeyPress, Qt::Key_0, Qt::NoModifier, QStringLiteral("0"));
    QCoreApplication::sendEvent(search, &typed);
    EXPECT_TRUE(
        TickedFilterValues(Grid()->GridModel()->CurrentGridFilter(), QStringLiteral("State")).empty());
    EXPECT_GE(Grid()->GridModel()->rowCount(), 1);

    // Tab is no typed character: it moves the focus on; a letter is dropped.
    QApplication::setActiveWindow(Form.get());
    search->setFocus();
    ASSERT_TRUE(WaitFor([&] { return search->hasFocus(); }));
    QKeyEvent letter(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, QStringLiteral("a"));
    QCoreApplication::sendEvent(search, &letter);
    // The letter was dropped, and the earlier "0" remains.
    EXPECT_EQ(search->text(), QStringLiteral("0"));
    QKeyEvent tab(QEvent::KeyPress, Qt::Key_Tab, Qt::NoModifier, QStringLiteral("\t"));
    QCoreApplication::sendEvent(search, &tab);
    // Tab leaves the box instead of being typed into it.
    EXPECT_FALSE(search->hasFocus());
    EXPECT_EQ(search->text(), QStringLiteral("0"));
}

TEST_F(MainWindowGridFeatures, ThePhoneUserComboCarriesItsImageAndSortsNoneFirst)
{
    auto* users = Form->findChild<QComboBox*>(QStringLiteral("dxBarUserFilter"));
    ASSERT_GT(users->count(), 2);
    EXPECT_EQ(users->itemText(0), QStringLiteral(" <none> "));
    QStringList names;
    for (int i = 1; i < users->count(); ++i)
        names << users->itemText(i);
    EXPECT_EQ(PhoneUserItems(names).mid(1), names);
    const auto* image = Form->findChild<QLabel*>(QStringLiteral("dxBarUserFilterImage"));
    ASSERT_NE(image, nullptr);
    EXPECT_FALSE(image->pixmap().isNull());
}

TEST_F(MainWindowGridFeatures, TheLayoutFileHoldsTheColumnsAlsoWhenClosedDuringADownload)
{
    QHeaderView* header = Grid()->horizontalHeader();
    header->setSectionHidden(Field("CalledName"), true);
    // The width grows by 33 pixels, so the restored value can be told apart from the default.
    const int width = header->sectionSize(Field("State")) + 33;
    header->resizeSection(Field("State"), width);
    Command("DownLoadButton")->trigger();
    ASSERT_TRUE(Form->Loading());
    // The download detaches the grid, which leaves the live header with no sections.
    ASSERT_EQ(header->count(), 0) << "the grid is detached while downloading";
    // The window is closed while still loading; the saved layout must still hold the user's
    // columns.
    Form->close();
    ASSERT_TRUE(WaitFor([&] { return !Form->isVisible(); }));

    QFile layoutFile(User.DocsFolder() + QStringLiteral("/ColumnsConfig.cfg"));
    ASSERT_TRUE(layoutFile.open(QIODevice::ReadOnly));
    QHeaderView restored(Qt::Horizontal);
    MemTableModel model(nullptr);
    model.SetTable(&Form->CDRData);
    // A model over the same table gives the fresh header one section for each field, for the saved
    // state to apply to.
    restored.setModel(&model);
    ASSERT_TRUE(restored.restoreState(layoutFile.readAll()));
    EXPECT_TRUE(restored.isSectionHidden(Field("CalledName")));
    EXPECT_EQ(restored.sectionSize(Field("State")), width);
}

} // namespace
