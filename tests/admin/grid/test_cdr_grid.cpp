// The CDR grid widget as the user works it, offscreen: hiding, moving and sorting columns, the filter
// lists with the filter bar, grouping through the group-by box, and what the exports read of it.
#include "admin/app/admin_log.h"
#include "admin/export/cdr_report.h"
#include "admin/export/csv_export.h"
#include "admin/export/report_engine.h"
#include "admin/grid/cdr_cell_delegate.h"
#include "admin/grid/cdr_columns.h"
#include "admin/grid/cdr_filter_bar.h"
#include "admin/grid/cdr_filter_proxy_model.h"
#include "admin/grid/cdr_grid_header.h"
#include "admin/grid/cdr_grid_snapshot.h"
#include "admin/grid/cdr_grid_view.h"
#include "admin/grid/cdr_group_by_box.h"
#include "admin/grid/cdr_group_model.h"
#include "admin/grid/cdr_scroll_bar.h"
#include "admin/grid/grid_filter.h"
#include "admin/grid/mem_table_model.h"
#include "admin/session/cdr_table.h"
#include "admin_test_support.h"
#include "platform/mem_table.h"
#include "platform/settings_store.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QDir>
#include <QDrag>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QLocale>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QScopeGuard>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <functional>
#include <gtest/gtest.h>

using admin_test::EnsureApplication;
using admin_test::WaitFor;
using platform::MemTable;
using platform::Timestamp;

namespace {

void SendClick(QWidget* widget, const QPoint& at, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    for (const QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
        QMouseEvent event(type, at, widget->mapToGlobal(at), Qt::LeftButton,
                          type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton, modifiers);
        QCoreApplication::sendEvent(widget, &event);
    }
}

void SendMouse(QWidget* widget, QEvent::Type type, const QPoint& at, Qt::MouseButtons buttons)
{
    QMouseEvent event(type, at, widget->mapToGlobal(at),
                      type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton, buttons, Qt::NoModifier);
    QCoreApplication::sendEvent(widget, &event);
}

void ClickSection(CDRGridHeader& header, int section, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    SendClick(header.viewport(), QPoint(header.sectionViewportPosition(section) + 8, header.height() / 2),
              modifiers);
}

// The texts of the group rows a grouped grid shows, top to bottom.
QStringList GroupTexts(const QAbstractItemModel& model)
{
    QStringList texts;
    for (int row = 0; row < model.rowCount(); ++row) {
        const QVariant text = model.index(row, 0).data(CDRGroupModel::GroupTextRole);
        if (text.isValid())
            texts << text.toString();
    }
    return texts;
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
    double ContentRight() const override { return 287; }
    double TextWidth(QStringView text, bool) override { return static_cast<double>(text.size()); }
    void AddColumn(double, double, Qt::Alignment, bool, QColor) override {}
    void SetColumnHeaders(const QStringList&, bool, bool, double) override {}
    void BeginGroup() override { FHeadingNext = true; }
    void DrawTextAcrossColumns(const QStringList& texts) override
    {
        if (FHeadingNext)
            headings << texts.value(0);
        else if (texts.value(0) != QLatin1String("Avarage"))
            ++rows;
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

class CDRGridTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedKingdom));
        ASSERT_TRUE(FTemp.isValid());
        FLog.prepare(FTemp.filePath(QStringLiteral("Tapeward.log")));
        DefineCDRFields(FCDRs);
        FCDRs.open();
        for (const Call& call : Calls)
            AppendCall(call);
        FModel.SetTable(&FCDRs);
        FProxy.SetSourceTableModel(&FModel);
        FProxy.SetSortKeys(InitialCDRSort());
        FGrid.SetGridModel(&FProxy);
        FGrid.SetGroupByBox(&FBox);
        FGrid.SetFilterBar(&FBar);
        ApplyCDRColumns(*FGrid.horizontalHeader(), FCDRs);
        FGrid.resize(1400, 300);
        FGrid.show();
    }
    void TearDown() override { QLocale::setDefault(QLocale::system()); }

    void Set(int row, const char* field, const QVariant& value) { FCDRs.setValue(row, Field(field), value); }
    int Field(const char* name) const { return FCDRs.fieldNumber(QString::fromLatin1(name)); }
    CDRGridHeader& Header() { return *FGrid.Header(); }

    void ClickHeader(const char* field, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        ClickSection(Header(), Field(field), modifiers);
    }
    // Presses on a column's header and drags it up out of the header, as on the way to the group-by box.
    void DragHeaderUp(const char* field)
    {
        QWidget* viewport = Header().viewport();
        const QPoint from(Header().sectionViewportPosition(Field(field)) + 10, Header().height() / 2);
        SendMouse(viewport, QEvent::MouseButtonPress, from, Qt::LeftButton);
        SendMouse(viewport, QEvent::MouseMove, QPoint(from.x(), -20), Qt::LeftButton);
    }
    void AppendCall(const Call& call)
    {
        const int row = FCDRs.append();
        Set(row, "CallID", call.callId);
        Set(row, "Size", call.size);
        Set(row, "CalledName", call.calledName);
        Set(row, "OriginationName", call.originationName);
        Set(row, "StartTime", QVariant::fromValue(Timestamp::fromDateAndTime({2026, 12, 17}, call.start)));
        Set(row, "Speaktime", call.callId - 100);
        FCDRs.post();
    }
    // Drags a column's header with the mouse onto another's place.
    void DragHeader(const char* field, const char* ontoField)
    {
        QWidget* viewport = Header().viewport();
        const int y = Header().height() / 2;
        const QPoint from(Header().sectionViewportPosition(Field(field)) + 10, y);
        const QPoint onto(Header().sectionViewportPosition(Field(ontoField)) + 3, y);
        SendMouse(viewport, QEvent::MouseButtonPress, from, Qt::LeftButton);
        SendMouse(viewport, QEvent::MouseMove, from + QPoint(from.x() < onto.x() ? 20 : -20, 0),
                  Qt::LeftButton);
        SendMouse(viewport, QEvent::MouseMove, onto, Qt::LeftButton);
        SendMouse(viewport, QEvent::MouseButtonRelease, onto, Qt::NoButton);
    }
    // The values of a field down the grid's data rows, in the grid's order.
    QStringList Column(const char* field) const
    {
        QStringList values;
        for (int row = 0; row < FProxy.rowCount(); ++row)
            values << FProxy.index(row, Field(field)).data().toString();
        return values;
    }
    CDRGridSnapshot Snapshot() { return TakeCDRGridSnapshot(FGrid, FUsers, FGroups); }
    QList<QByteArray> CsvLines()
    {
        CDRGridSnapshot grid = Snapshot();
        QList<QByteArray> lines = CDRCsvBytes(grid, FLog).split('\n');
        lines.removeLast(); // after the last line end
        return lines;
    }
    void DropOnGroupByBox(const QString& field)
    {
        QMimeData data;
        data.setData(CDRGridHeader::ColumnMimeType(), field.toUtf8());
        const QPoint at = FBox.rect().center();
        QDragEnterEvent enter(at, Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(&FBox, &enter);
        QDropEvent drop(QPointF(at), Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(&FBox, &drop);
    }

    const bool FApplication = (EnsureApplication(), true); // before the widgets
    QTemporaryDir FTemp;
    AdminLog FLog;
    MemTable FUsers{QStringLiteral("UsersData")};
    MemTable FGroups{QStringLiteral("GroupsData")};
    MemTable FCDRs{QStringLiteral("CDRData")};
    MemTableModel FModel{nullptr};
    CDRFilterProxyModel FProxy{nullptr};
    CDRGridViewWidget FGrid{nullptr};
    CDRGroupByBox FBox{nullptr};
    CDRFilterBar FBar{nullptr};
};

TEST_F(CDRGridTest, TheGridKeepsTheCallIdOrderWhenTheTableLosesOrRegainsIt)
{
    const QStringList inOrder{"101", "102", "103", "104", "105"};
    EXPECT_EQ(Column("CallID"), inOrder);
    FCDRs.sortBy(Field("CallID"));
    Set(0, "CallID", 200); // the table's order is broken by a changed value
    FModel.RowChanged(0);
    EXPECT_EQ(Column("CallID"), QStringList({"102", "103", "104", "105", "200"}));

    AppendCall({99, 0, "Sales", "Eve", QTime(11, 0)}); // and by a row posted after the sort
    FModel.SetTable(&FCDRs);
    EXPECT_EQ(Column("CallID"), QStringList({"99", "102", "103", "104", "105", "200"}));
    FCDRs.sortBy(Field("CallID"));
    FModel.SetTable(&FCDRs);
    EXPECT_EQ(Column("CallID"), QStringList({"99", "102", "103", "104", "105", "200"}));
}

TEST_F(CDRGridTest, HiddenMovedAndResortedColumnsReachTheCsvAsTheUserSeesThem)
{
    // The column customisation of the header's menu: every column but MasterCallID and Memo.
    QStringList offered;
    QTimer::singleShot(0, [&] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        ASSERT_NE(menu, nullptr);
        for (QAction* action : menu->actions()) {
            if (action->isCheckable())
                offered << action->text();
            if (action->text() == QLatin1String("CalledName"))
                action->trigger(); // unticked: hidden
        }
        menu->close();
    });
    emit Header().ColumnMenuRequested(Field("Size"), Header().mapToGlobal(QPoint(10, 5)));
    EXPECT_FALSE(offered.contains(QStringLiteral("MasterCallID")));
    EXPECT_FALSE(offered.contains(QStringLiteral("Memo")));
    EXPECT_TRUE(offered.contains(QStringLiteral("Orvanta group")));
    EXPECT_TRUE(Header().isSectionHidden(Field("CalledName")));

    // CallID and the picture columns stay in front; other columns move where they are dropped.
    const int callIdPlace = Header().visualIndex(Field("CallID"));
    DragHeader("CallID", "State");
    EXPECT_EQ(Header().visualIndex(Field("CallID")), callIdPlace);
    const int startTimePlace = Header().visualIndex(Field("StartTime"));
    DragHeader("StartTime", "NeverDelete");
    EXPECT_EQ(Header().visualIndex(Field("StartTime")), startTimePlace);
    DragHeader("OriginationName", "Size");
    EXPECT_EQ(Header().visualIndex(Field("OriginationName")), callIdPlace + 1);

    // A click sorts by the column alone; Pin and Memo never sort.
    ClickHeader("OriginationName");
    ClickHeader("Memo");
    Header().setSectionHidden(Field("Pin"), false);
    ClickHeader("Pin");
    Header().setSectionHidden(Field("Pin"), true);
    EXPECT_EQ(FProxy.SortKeys(),
              (std::vector<CDRSortKey>{{QStringLiteral("OriginationName"), Qt::AscendingOrder}}));
    ClickHeader("OriginationName");
    EXPECT_EQ(Column("CallID"), (QStringList{"105", "103", "102", "101", "104"}))
        << "names descending, any case, equal names in the table's order";

    const QList<QByteArray> lines = CsvLines();
    ASSERT_EQ(lines.size(), 6);
    const QList<QByteArray> header = lines[0].chopped(1).split(';');
    ASSERT_EQ(header.size(), 20) << "one field per column but the first two";
    EXPECT_EQ(header[0], "") << "Pin";
    EXPECT_EQ(header[1], "CallID");
    EXPECT_EQ(header[2], "OriginationName");
    EXPECT_EQ(header.indexOf("CalledName"), -1);
    EXPECT_LT(header.indexOf("StartTime"), header.indexOf("CalltypeID"));
    const QList<QByteArray> first = lines[1].chopped(1).split(';');
    ASSERT_EQ(first.size(), 20);
    EXPECT_EQ(first[1], "105");
    EXPECT_EQ(first[2], "Dora");
    EXPECT_TRUE(first.contains("17/12/2026 10:00:00"));
    EXPECT_FALSE(first.contains("Support")) << "the hidden CalledName stays empty";
}

TEST_F(CDRGridTest, CtrlClickAddsASortAndTheFirstSortedColumnInTheSeenOrderGroupsTheReport)
{
    ClickHeader("CalledName");
    ClickHeader("OriginationName", Qt::ControlModifier);
    EXPECT_EQ(FProxy.SortKeys(),
              (std::vector<CDRSortKey>{{QStringLiteral("CalledName"), Qt::AscendingOrder},
                                       {QStringLiteral("OriginationName"), Qt::AscendingOrder}}));
    EXPECT_EQ(Column("CallID"), (QStringList{"104", "101", "103", "102", "105"}));
    ClickHeader("OriginationName", Qt::ControlModifier);
    EXPECT_EQ(Column("CallID"), (QStringList{"104", "103", "101", "105", "102"})) << "second sort flipped";

    // OriginationName stands before CalledName in the column list, whatever its priority.
    EXPECT_EQ(CDRReportGroupField(Snapshot()), QStringLiteral("OriginationName"));
    Header().moveSection(Header().visualIndex(Field("CalledName")),
                         Header().visualIndex(Field("OriginationName")));
    EXPECT_EQ(CDRReportGroupField(Snapshot()), QStringLiteral("CalledName"));

    ClickHeader("CallID");
    EXPECT_EQ(FProxy.SortKeys(), InitialCDRSort()) << "a plain click sorts by that column alone";
    EXPECT_TRUE(CDRReportGroupField(Snapshot()).isEmpty());
}

TEST_F(CDRGridTest, GroupingByCalledNameThroughSortingAndTheGroupByBoxGroupsTheReport)
{
    const QStringList byName{"Billing", "Sales", "Support"};
    ClickHeader("CalledName");
    CDRGridSnapshot sorted = Snapshot();
    HeadingEngine sortedReport;
    BuildCDRReport(sorted, sortedReport, FLog, {});
    EXPECT_EQ(sortedReport.headings, byName);
    ClickHeader("CallID");

    // A column not meant for grouping is refused by the box.
    DropOnGroupByBox(QStringLiteral("Memo"));
    EXPECT_TRUE(FBox.GroupFields().isEmpty());
    DropOnGroupByBox(QStringLiteral("CalledName"));
    EXPECT_EQ(FBox.GroupFields(), QStringList{QStringLiteral("CalledName")});
    ASSERT_EQ(FGrid.model(), FGrid.GroupModel());
    // Collapsed group rows with the value and the row count.
    ASSERT_EQ(FGrid.model()->rowCount(), 3);
    EXPECT_EQ(FGrid.model()->index(1, 0).data(CDRGroupModel::GroupTextRole).toString(),
              QStringLiteral("CalledName: Sales (2)"));

    // A click on a group row opens it; its rows keep the grid's sort by CallID.
    FGrid.scrollToTop();
    SendClick(FGrid.viewport(), FGrid.visualRect(FGrid.model()->index(1, 3)).center());
    ASSERT_EQ(FGrid.model()->rowCount(), 5);
    EXPECT_EQ(FGrid.model()->index(2, Field("CallID")).data().toString(), QStringLiteral("101"));
    EXPECT_EQ(FGrid.model()->index(3, Field("CallID")).data().toString(), QStringLiteral("103"));
    EXPECT_EQ(FGrid.TableRow(FGrid.model()->index(3, 0)), 2);
    EXPECT_EQ(FGrid.TableRow(FGrid.model()->index(1, 0)), -1) << "a group row has no call";

    // The exports: data rows only, those of collapsed groups too, in the grouped order.
    const QList<QByteArray> lines = CsvLines();
    ASSERT_EQ(lines.size(), 6);
    QStringList callIds;
    for (qsizetype i = 1; i < lines.size(); ++i)
        callIds << QString::fromLatin1(lines[i].split(';').value(1));
    EXPECT_EQ(callIds, (QStringList{"104", "101", "103", "102", "105"}));
    CDRGridSnapshot grouped = Snapshot();
    EXPECT_EQ(CDRReportGroupField(grouped), QStringLiteral("CalledName")) << "though CallID is sorted";
    HeadingEngine groupedReport;
    BuildCDRReport(grouped, groupedReport, FLog, {});
    EXPECT_EQ(groupedReport.headings, byName);
    EXPECT_EQ(groupedReport.rows, 5);

    // A second level by the hour of StartTime; the level's button ends the grouping by CalledName.
    DropOnGroupByBox(QStringLiteral("StartTime"));
    FGrid.GroupModel()->SetExpanded(0, true);
    EXPECT_EQ(FGrid.model()->index(1, 0).data(CDRGroupModel::GroupTextRole).toString(),
              QStringLiteral("StartTime: 17/12/2026 09:00 (1)"));
    FBox.findChild<QToolButton*>(QStringLiteral("GroupLevelCalledName"))->click();
    EXPECT_EQ(FProxy.GroupFields(), QStringList{QStringLiteral("StartTime")});
    EXPECT_EQ(FGrid.model()->rowCount(), 3) << "08:00, 09:00 and 10:00";
    FBox.findChild<QToolButton*>(QStringLiteral("GroupLevelStartTime"))->click();
    EXPECT_EQ(FGrid.model(), &FProxy);
    EXPECT_EQ(FGrid.model()->rowCount(), 5);
}

TEST_F(CDRGridTest, AFilterListTickNarrowsTheRowsAndTheFilterBarShowsAndSwitchesIt)
{
    EXPECT_TRUE(FGrid.OpenFilterList(QStringLiteral("Memo")) == nullptr) << "Memo has no filter list";
    EXPECT_TRUE(Header().FilterButtonRect(Field("CallID")).isNull());
    EXPECT_FALSE(Header().FilterButtonRect(Field("CalledName")).isNull());

    // The button on the header opens the list: "(All)" and the names, each once.
    const QRect button = Header().FilterButtonRect(Field("CalledName"));
    SendClick(Header().viewport(), button.center());
    auto* popup = FGrid.findChild<CDRFilterListPopup*>();
    ASSERT_NE(popup, nullptr);
    QListWidget* list = popup->List();
    ASSERT_EQ(list->count(), 4);
    EXPECT_EQ(list->item(0)->text(), QStringLiteral("(All)"));
    EXPECT_EQ(list->item(0)->checkState(), Qt::Checked);
    EXPECT_EQ(list->item(2)->text(), QStringLiteral("Sales"));

    list->item(2)->setCheckState(Qt::Checked);
    EXPECT_EQ(Column("CallID"), (QStringList{"101", "103"}));
    EXPECT_EQ(list->item(0)->checkState(), Qt::Unchecked);
    list->item(3)->setCheckState(Qt::Checked);
    EXPECT_EQ(Column("CallID"), (QStringList{"101", "102", "103", "105"}));
    EXPECT_TRUE(FBar.isVisibleTo(&FGrid) || !FBar.isHidden());
    EXPECT_EQ(FBar.Text(), QStringLiteral("(CalledName = Sales or CalledName = Support)"));
    popup->close();

    // The bar's check box switches the filter off and on; the criteria stay.
    auto* enabled = FBar.findChild<QCheckBox*>(QStringLiteral("CDRFilterBarEnabled"));
    enabled->click();
    EXPECT_EQ(FProxy.rowCount(), 5);
    enabled->click();
    EXPECT_EQ(FProxy.rowCount(), 4);

    // The rebuild from the ribbon's sources replaces the whole filter, the list's ticks with it.
    GridFilterSources sources;
    sources.searchNumber = QStringLiteral("1");
    FProxy.SetGridFilter(BuildGridFilter(sources));
    EXPECT_TRUE(TickedFilterValues(FProxy.CurrentGridFilter(), QStringLiteral("CalledName")).empty());
    EXPECT_EQ(FBar.Text(), QStringLiteral("(OriginationNumber like 1 or CalledNumber like 1)"));

    FBar.findChild<QToolButton*>(QStringLiteral("CDRFilterBarClear"))->click();
    EXPECT_EQ(FProxy.rowCount(), 5);
    EXPECT_TRUE(FBar.isHidden());
}

TEST_F(CDRGridTest, ASortOnTwoColumnsSurvivesGroupingAndUngroupingAndTheDragToTheBoxDoesNotSort)
{
    ClickHeader("CalledName");
    ClickHeader("StartTime", Qt::ControlModifier);
    const std::vector<CDRSortKey> userSort{{QStringLiteral("CalledName"), Qt::AscendingOrder},
                                           {QStringLiteral("StartTime"), Qt::AscendingOrder}};
    ASSERT_EQ(FProxy.SortKeys(), userSort);

    // The header dragged up out of the header lands in the box, which groups by it.
    DragHeaderUp("OriginationName");
    EXPECT_EQ(Header().sortIndicatorSection(), Field("CalledName")) << "the drag moved no sort indicator";
    DropOnGroupByBox(QStringLiteral("OriginationName"));
    ASSERT_EQ(FProxy.GroupFields(), QStringList{QStringLiteral("OriginationName")});
    EXPECT_EQ(FProxy.SortKeys(), userSort) << "grouped";
    FBox.findChild<QToolButton*>(QStringLiteral("GroupLevelOriginationName"))->click();
    ASSERT_EQ(FGrid.model(), &FProxy);
    EXPECT_EQ(FProxy.SortKeys(), userSort) << "ungrouped";
    EXPECT_EQ(Column("CallID"), (QStringList{"104", "101", "103", "102", "105"}));

    // The header menu's grouping, for comparison, and a plain click afterwards still sorts by one column.
    FGrid.SetGroupFields({QStringLiteral("CalledName")});
    FGrid.SetGroupFields({});
    EXPECT_EQ(FProxy.SortKeys(), userSort);
    ClickHeader("Size");
    EXPECT_EQ(FProxy.SortKeys(), (std::vector<CDRSortKey>{{QStringLiteral("Size"), Qt::AscendingOrder}}));
}

TEST_F(CDRGridTest, LevelsUnderAnHourLevelGroupByTheirValueAndGroupsFollowADescendingSort)
{
    // Within 08:00 the names alternate by the minute: Sales, Support, Sales.
    AppendCall({106, 300, "Sales", "Erik", QTime(8, 50)});
    FModel.SetTable(&FCDRs);
    DropOnGroupByBox(QStringLiteral("StartTime"));
    DropOnGroupByBox(QStringLiteral("CalledName"));
    ASSERT_EQ(FProxy.GroupFields(), (QStringList{QStringLiteral("StartTime"), QStringLiteral("CalledName")}));
    FGrid.GroupModel()->SetExpanded(0, true);
    EXPECT_EQ(
        GroupTexts(*FGrid.model()),
        (QStringList{"StartTime: 17/12/2026 08:00 (3)", "CalledName: Sales (2)", "CalledName: Support (1)",
                     "StartTime: 17/12/2026 09:00 (2)", "StartTime: 17/12/2026 10:00 (1)"}));
    FGrid.GroupModel()->SetExpanded(1, true);
    EXPECT_EQ(FGrid.model()->index(2, Field("CallID")).data().toString(), QStringLiteral("101"));
    EXPECT_EQ(FGrid.model()->index(3, Field("CallID")).data().toString(), QStringLiteral("106"));

    // The hours follow the arrow of a descending StartTime; the names inside keep ascending.
    ClickHeader("StartTime");
    ClickHeader("StartTime");
    ASSERT_EQ(FProxy.SortKeys(),
              (std::vector<CDRSortKey>{{QStringLiteral("StartTime"), Qt::DescendingOrder}}));
    const QStringList texts = GroupTexts(*FGrid.model());
    ASSERT_GE(texts.size(), 5);
    EXPECT_EQ(texts.mid(0, 3),
              (QStringList{"StartTime: 17/12/2026 10:00 (1)", "StartTime: 17/12/2026 09:00 (2)",
                           "StartTime: 17/12/2026 08:00 (3)"}));
    EXPECT_EQ(texts.mid(3, 2), (QStringList{"CalledName: Sales (2)", "CalledName: Support (1)"}));
}

TEST_F(CDRGridTest, TheGroupColumnsListAndGroupRowsShowTheGroupNamesAndTheListStaysOnTheScreen)
{
    const QStringList queues{"7", "8", "7", "8", "8"};
    for (int row = 0; row < FCDRs.rowCount(); ++row)
        Set(row, "QueueID", queues[row]);
    FModel.SetTable(&FCDRs);
    FGrid.SetCellLookups({[](const QString& extension) { return extension; },
                          [](const QString& queue) {
                              return queue == u"7" ? QStringLiteral("Sales") : QStringLiteral("Support");
                          }});

    CDRFilterListPopup* popup = FGrid.OpenFilterList(QStringLiteral("QueueID"));
    ASSERT_NE(popup, nullptr);
    QStringList items;
    for (int row = 0; row < popup->List()->count(); ++row)
        items << popup->List()->item(row)->text();
    EXPECT_EQ(items, (QStringList{"(All)", "Sales", "Support"}));
    popup->List()->item(1)->setCheckState(Qt::Checked);
    EXPECT_EQ(Column("CallID"), (QStringList{"101", "103"}));
    EXPECT_EQ(FBar.Text(), QStringLiteral("Orvanta group = Sales"));
    popup->close();

    DropOnGroupByBox(QStringLiteral("QueueID"));
    EXPECT_EQ(GroupTexts(*FGrid.model()), QStringList{QStringLiteral("Orvanta group: Sales (2)")});

    // The rightmost column's list, whose button lies beyond the screen's right edge, opens on the screen.
    const QRect screen = FGrid.screen()->availableGeometry();
    ASSERT_GT(Header().mapToGlobal(Header().FilterButtonRect(Field("CalltypeID")).bottomLeft()).x() + 180,
              screen.right());
    popup = FGrid.OpenFilterList(QStringLiteral("CalltypeID"));
    ASSERT_NE(popup, nullptr);
    EXPECT_TRUE(screen.contains(popup->frameGeometry()))
        << popup->frameGeometry().x() << " " << popup->frameGeometry().width() << " " << screen.right();
    popup->close();
}

TEST_F(CDRGridTest, AFilterListOfManyValuesOpensWithASearchBoxThatNarrowsIt)
{
    CDRFilterListPopup* shortList = FGrid.OpenFilterList(QStringLiteral("CalledName"));
    ASSERT_NE(shortList, nullptr);
    EXPECT_TRUE(shortList->SearchBox()->isHidden()) << "three names need no search";
    shortList->close();

    for (int call = 0; call < 3000; ++call)
        AppendCall({1000 + call, 0, "Sales", "Anna", QTime(0, 0).addSecs(call * 7)});
    FModel.SetTable(&FCDRs);
    CDRFilterListPopup* popup = FGrid.OpenFilterList(QStringLiteral("StartTime"));
    ASSERT_NE(popup, nullptr);
    EXPECT_FALSE(popup->SearchBox()->isHidden());
    EXPECT_EQ(popup->List()->count(), 3006) << "(All) and every time";
    popup->SearchBox()->setText(QStringLiteral("17/12/2026 05:4"));
    QStringList shown;
    for (int row = 0; row < popup->List()->count(); ++row) {
        if (!popup->List()->isRowHidden(row))
            shown << popup->List()->item(row)->text();
    }
    ASSERT_FALSE(shown.isEmpty());
    EXPECT_EQ(shown.front(), QStringLiteral("(All)"));
    for (const QString& text : shown.mid(1))
        EXPECT_TRUE(text.startsWith(QStringLiteral("17/12/2026 05:4"))) << text.toStdString();
    EXPECT_EQ(shown.size(), 1 + 85)
        << "(All) and the calls 2915 to 2999, from 05:40:05 on, seven seconds apart";

    // A tick in the narrowed list filters by that time.
    popup->List()
        ->item(popup->List()->row(popup->List()->findItems(shown[1], Qt::MatchExactly).front()))
        ->setCheckState(Qt::Checked);
    EXPECT_EQ(FProxy.rowCount(), 1);
    popup->close();
}

TEST_F(CDRGridTest, ASelectedGroupRowIsDrawnInTheColoursOfASelectedCell)
{
    DropOnGroupByBox(QStringLiteral("CalledName"));
    FGrid.selectRow(1);
    ASSERT_TRUE(FGrid.selectionModel()->isRowSelected(1, {}));
    const QImage image = FGrid.viewport()->grab().toImage();
    const QRect band(0, FGrid.rowViewportPosition(1), FGrid.viewport()->width(), FGrid.rowHeight(1));
    // As a selected cell: the window's colour on navy.
    const QColor highlightedText = FGrid.palette().color(QPalette::Base);
    EXPECT_EQ(image.pixelColor(band.right() - 5, band.center().y()), CDRColours::Navy);
    int textPixels = 0;
    int blackPixels = 0;
    for (int x = 0; x < band.width() / 2; ++x) {
        for (int y = band.top() + 1; y < band.bottom(); ++y) {
            textPixels += image.pixelColor(x, y) == highlightedText ? 1 : 0;
            blackPixels += image.pixelColor(x, y) == QColor(Qt::black) ? 1 : 0;
        }
    }
    EXPECT_GT(textPixels, 10) << "the group's text in the selection's text colour";
    EXPECT_EQ(blackPixels, 0);
}

// Counts the paint events of the widget it watches.
class PaintCounter : public QObject
{
public:
    explicit PaintCounter(QWidget* watched) { watched->installEventFilter(this); }
    int paints = 0;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        paints += event->type() == QEvent::Paint ? 1 : 0;
        return QObject::eventFilter(watched, event);
    }
};

// Shows the window and lets it paint and settle, so that the paints counted after it come from what the test
// changes. False when the watched widget never painted.
bool ShowAndSettle(QWidget& window, const PaintCounter& counter)
{
    window.show();
    for (int turn = 0; turn < 100 && counter.paints == 0; ++turn)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    for (int turn = 0; turn < 10; ++turn)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return counter.paints > 0;
}

// A refilter as a search does it, keystroke by keystroke: the grid shows the rows it keeps in one paint, and
// its hidden row header, which places the rows, follows their number down, to none and up again.
TEST_F(CDRGridTest, ARefilterShowsItsRowsInOnePaintAndTheRowHeaderFollowsTheirNumber)
{
    auto calledNames = [&](const QStringList& names) {
        const GridFilter none;
        std::vector<FilterListValue> values = FilterListValues(FCDRs, none, QStringLiteral("CalledName"));
        std::erase_if(values,
                      [&](const FilterListValue& value) { return !names.contains(value.displayText); });
        return WithFilterList(none, QStringLiteral("CalledName"), values);
    };
    GridFilterSources noNumber;
    noNumber.searchNumber = QStringLiteral("9"); // the calls have no numbers
    const struct
    {
        GridFilter filter;
        int rows;
    } steps[] = {{calledNames({"Sales"}), 2},
                 {calledNames({"Billing"}), 1},
                 {BuildGridFilter(noNumber), 0},
                 {calledNames({"Support"}), 2},
                 {calledNames({"Sales", "Support", "Billing"}), 5}};

    // As in the main window: the filter bar under the grid, which it shortens while it shows. Fewer rows fit
    // than there are, and the scroll bar stays as it does over many rows: one that comes or goes resizes the
    // rows' space, which paints them again.
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    layout->addWidget(&FGrid);
    layout->addWidget(&FBar);
    window.resize(1400, 120);
    FGrid.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    const auto release = qScopeGuard([&] {
        FGrid.setParent(nullptr);
        FBar.setParent(nullptr);
    });
    PaintCounter counter(FGrid.viewport());
    ASSERT_TRUE(ShowAndSettle(window, counter));
    auto settle = [] {
        for (int turn = 0; turn < 5; ++turn)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    };
    for (const auto& step : steps) {
        counter.paints = 0;
        FProxy.SetGridFilter(step.filter);
        settle();
        ASSERT_EQ(FProxy.rowCount(), step.rows) << GridFilterText(step.filter.root).toStdString();
        EXPECT_EQ(FGrid.verticalHeader()->count(), step.rows);
        EXPECT_EQ(counter.paints, 1) << step.rows << " rows";
        const int rowHeight = FGrid.verticalHeader()->defaultSectionSize();
        const int rowsShown = std::max(1, FGrid.viewport()->height() / rowHeight);
        EXPECT_EQ(FGrid.verticalScrollBar()->maximum(), std::max(0, step.rows - rowsShown))
            << step.rows << " rows";
    }
}

TEST(CDRScrollBarTest, PaintsAgainOnlyWhenWhatItShowsChanges)
{
    EnsureApplication();
    CDRScrollBar bar(Qt::Vertical, nullptr);
    bar.resize(16, 400);
    bar.setPageStep(30);
    bar.setRange(0, 1000000);
    PaintCounter counter(&bar);
    ASSERT_TRUE(ShowAndSettle(bar, counter));
    auto paintsAfter = [&](const std::function<void()>& change) {
        counter.paints = 0;
        change();
        QCoreApplication::processEvents();
        return counter.paints;
    };

    EXPECT_EQ(paintsAfter([&] { bar.setRange(0, 900000); }), 0)
        << "the smallest slider at the top, as before";
    EXPECT_EQ(paintsAfter([&] { bar.setPageStep(31); }), 0);
    EXPECT_GT(paintsAfter([&] { bar.setRange(0, 60); }), 0) << "a larger slider";
    EXPECT_GT(paintsAfter([&] { bar.setValue(60); }), 0) << "the slider at the end";
    bar.setRange(0, 500000);
    EXPECT_GT(paintsAfter([&] { bar.setValue(500000); }), 0);
    EXPECT_GT(paintsAfter([&] { bar.setRange(0, 500001); }), 0)
        << "the slider in place, but no longer at the end";
    EXPECT_GT(paintsAfter([&] { bar.setRange(0, 0); }), 0) << "nothing to scroll";
}

TEST(CDRGridViewTest, TheEmptyViewPaintsAgainOnlyWhenItsTextChanges)
{
    EnsureApplication();
    CDRGridViewWidget grid(nullptr);
    grid.resize(300, 200);
    grid.SetEmptyViewText(QStringLiteral("Recieved 10%"));
    PaintCounter counter(grid.viewport());
    ASSERT_TRUE(ShowAndSettle(grid, counter));

    counter.paints = 0;
    grid.SetEmptyViewText(QStringLiteral("Recieved 10%"));
    QCoreApplication::processEvents();
    EXPECT_EQ(counter.paints, 0) << "the same progress again";
    grid.SetEmptyViewText(QStringLiteral("Recieved 11%"));
    QCoreApplication::processEvents();
    EXPECT_GT(counter.paints, 0);
    EXPECT_EQ(grid.EmptyViewText(), QStringLiteral("Recieved 11%"));
}

TEST(GridFilterTexts, ThePhoneUserTimeAndNumberCriteriaShowTheirDisplayTexts)
{
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedKingdom));
    GridFilterSources sources;
    sources.filterName = QStringLiteral("Anna Berg");
    sources.filterExtension = QStringLiteral("201");
    sources.userText = QStringLiteral("Anna Berg");
    sources.startDate = QDate(2026, 1, 15);
    sources.startTime = QTime(8, 0);
    sources.endDate = QDate(2026, 1, 15);
    sources.searchNumber = QStringLiteral("1%3");
    EXPECT_EQ(GridFilterText(BuildGridFilter(sources).root),
              QStringLiteral("(OriginationName = Anna Berg or DeliveredTo = Anna Berg) and "
                             "StartTime >= 15/01/2026 08:00:00 and "
                             "(OriginationNumber like 1%3 or CalledNumber like 1%3)"));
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
    void SetUp() override
    {
        // A mouse-up on a recording's CallID plays it once it arrives. The desktop's player goes through
        // the prompts the test answers; the device question would be a modal box no one closes.
        platform::SettingsStore settings(platform::SettingsScope::User);
        settings.writeInteger(QStringLiteral("PlayBackDevice"), 1);
        settings.sync();
        SignIn({QStringLiteral("--now"), QStringLiteral("2026-01-15T18:00:00")});
    }

    CDRGridViewWidget* Grid() const
    {
        return Form->findChild<CDRGridViewWidget*>(QStringLiteral("CDRGridView"));
    }
    int Field(const char* name) const { return Form->CDRData.fieldNumber(QString::fromLatin1(name)); }
    // A shown row with or without a recording.
    int ShownRow(bool withRecording) const
    {
        for (int row = 0; row < Grid()->model()->rowCount(); ++row) {
            if ((Grid()->model()->index(row, Field("Size")).data().toLongLong() > 0) == withRecording)
                return row;
        }
        return -1;
    }
    // Digits of the first row's calling number, which some rows lack.
    QString SearchedNumber() const
    {
        return Grid()->model()->index(0, Field("OriginationNumber")).data().toString().right(3).remove(u'+');
    }
    // The placeholders a drag leaves in the cache folder while its data lives.
    qsizetype Placeholders() const
    {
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
        const bool started = Placeholders() > before || !Grid()->findChildren<QDrag*>().isEmpty();
        SendMouse(viewport, QEvent::MouseButtonRelease, from + QPoint(distance, 0), Qt::NoButton);
        // Qt lets the drag go later, and its placeholder with it.
        WaitFor([&] { return Grid()->findChildren<QDrag*>().isEmpty() && Placeholders() == before; },
                std::chrono::seconds(5));
        return started;
    }
};

TEST_F(MainWindowGridFeatures, ASortOnTwoColumnsSurvivesADownloadAGroupingAndAnUngrouping)
{
    CDRGridHeader& header = *Grid()->Header();
    ClickSection(header, Field("CallType"));
    ClickSection(header, Field("StartTime"), Qt::ControlModifier);
    const std::vector<CDRSortKey> userSort{{QStringLiteral("CallType"), Qt::AscendingOrder},
                                           {QStringLiteral("StartTime"), Qt::AscendingOrder}};
    ASSERT_EQ(Grid()->GridModel()->SortKeys(), userSort);

    // The same day again.
    const QDate day = Form->CDRData.timestamp(0, Field("StartTime")).date();
    Form->findChild<QDateEdit*>(QStringLiteral("StartDate"))->setDate(day);
    Form->findChild<QDateEdit*>(QStringLiteral("EndDate"))->setDate(day);
    Command("DownLoadButton")->trigger();
    ASSERT_TRUE(Form->Loading());
    ASSERT_TRUE(WaitFor([&] { return !Form->Loading(); }));
    ASSERT_GT(Grid()->model()->rowCount(), 10);
    EXPECT_EQ(Grid()->GridModel()->SortKeys(), userSort) << "after a download";
    const QAbstractItemModel& rows = *Grid()->model();
    for (int row = 1; row < rows.rowCount(); ++row) {
        const QString type = rows.index(row, Field("CallType")).data().toString();
        const QString typeBefore = rows.index(row - 1, Field("CallType")).data().toString();
        ASSERT_LE(typeBefore.compare(type, Qt::CaseInsensitive), 0) << row;
        if (typeBefore.compare(type, Qt::CaseInsensitive) == 0) {
            EXPECT_LE(rows.index(row - 1, Field("StartTime")).data(Qt::EditRole).toDateTime(),
                      rows.index(row, Field("StartTime")).data(Qt::EditRole).toDateTime())
                << row;
        }
    }

    auto* box = Form->findChild<CDRGroupByBox*>();
    ASSERT_NE(box, nullptr);
    Grid()->SetGroupFields({QStringLiteral("CalledName")});
    EXPECT_EQ(Grid()->GridModel()->SortKeys(), userSort) << "grouped";
    box->findChild<QToolButton*>(QStringLiteral("GroupLevelCalledName"))->click();
    EXPECT_EQ(Grid()->GridModel()->SortKeys(), userSort) << "ungrouped";
}

TEST_F(MainWindowGridFeatures, ARebuildAfterTheFilterBarWasSwitchedOffSwitchesTheFilterOn)
{
    const int all = Grid()->GridModel()->rowCount();
    auto* search = Form->findChild<QLineEdit*>(QStringLiteral("SearchPhoneEdit"));
    auto* bar = Form->findChild<CDRFilterBar*>();
    auto* enabled = bar->findChild<QCheckBox*>(QStringLiteral("CDRFilterBarEnabled"));
    search->setText(SearchedNumber());
    const int found = Grid()->GridModel()->rowCount();
    ASSERT_LT(found, all);
    ASSERT_GT(found, 0);
    enabled->click();
    ASSERT_FALSE(enabled->isChecked());
    ASSERT_EQ(Grid()->GridModel()->rowCount(), all);

    // One more character rebuilds the filter with criteria: on again, and the box ticked.
    search->setText(search->text().chopped(1));
    EXPECT_TRUE(Grid()->GridModel()->FilterEnabled());
    EXPECT_TRUE(enabled->isChecked());
    EXPECT_LT(Grid()->GridModel()->rowCount(), all);
}

TEST_F(MainWindowGridFeatures, TheFilterBarsClearButtonEmptiesTheRibbonsSearchBoxToo)
{
    const int all = Grid()->GridModel()->rowCount();
    auto* search = Form->findChild<QLineEdit*>(QStringLiteral("SearchPhoneEdit"));
    auto* ribbonClear = Form->findChild<QAction*>(QStringLiteral("SearchPhoneEditClear"));
    const QString number = SearchedNumber();
    search->setText(number);
    ASSERT_LT(Grid()->GridModel()->rowCount(), all);
    const QModelIndex hit = Grid()->model()->index(0, Field("OriginationNumber"));
    auto* delegate = qobject_cast<CDRCellDelegate*>(Grid()->itemDelegate());
    ASSERT_NE(delegate, nullptr);
    QStyleOptionViewItem option;
    ASSERT_EQ(delegate->StyleFor(option, hit)->background, CDRColours::SearchHit);

    Form->findChild<CDRFilterBar*>()->findChild<QToolButton*>(QStringLiteral("CDRFilterBarClear"))->click();
    EXPECT_EQ(Grid()->GridModel()->rowCount(), all);
    EXPECT_TRUE(search->text().isEmpty());
    EXPECT_FALSE(ribbonClear->isEnabled());
    EXPECT_NE(delegate->StyleFor(option, Grid()->model()->index(0, Field("OriginationNumber")))->background,
              CDRColours::SearchHit)
        << "no search highlight is left";

    // Typing starts from the empty box.
    search->setText(number.left(1));
    EXPECT_EQ(GridFilterText(Grid()->GridModel()->CurrentGridFilter().root),
              QStringLiteral("(OriginationNumber like %1 or CalledNumber like %1)").arg(number.left(1)));
}

TEST_F(MainWindowGridFeatures, ASelectedGroupRowSwitchesTheRecordingCommandsAsARowWithoutARecording)
{
    const int with = ShownRow(true);
    ASSERT_GE(with, 0);
    const QString calledName = Grid()->model()->index(with, Field("CalledName")).data().toString();
    Form->CDRData.setValue(Grid()->TableRow(Grid()->model()->index(with, 0)), Field("NeverDelete"), 1);
    Grid()->SetGroupFields({QStringLiteral("CalledName")});
    CDRGroupModel& groups = *Grid()->GroupModel();
    int groupRow = -1;
    for (int row = 0; row < groups.rowCount() && groupRow < 0; ++row) {
        if (groups.index(row, 0)
                .data(CDRGroupModel::GroupTextRole)
                .toString()
                .contains(QStringLiteral(": %1 (").arg(calledName)))
            groupRow = row;
    }
    ASSERT_GE(groupRow, 0);
    groups.SetExpanded(groupRow, true);
    int dataRow = -1;
    for (int row = groupRow + 1; row < groups.rowCount() && !groups.IsGroupRow(row) && dataRow < 0; ++row) {
        if (groups.index(row, Field("Size")).data().toLongLong() > 0 &&
            Form->CDRData.integer(Grid()->TableRow(groups.index(row, 0)), Field("NeverDelete")) == 1)
            dataRow = row;
    }
    ASSERT_GE(dataRow, 0);
    Grid()->selectRow(dataRow);
    ASSERT_TRUE(Command("NeverRemoveButton")->isEnabled());
    ASSERT_TRUE(Command("NeverRemoveButton")->isChecked());

    Grid()->selectRow(groupRow);
    for (const char* name : {"PlayRecordedMessageButton", "NeverRemoveButton", "ExportWAVButton"})
        EXPECT_FALSE(Command(name)->isEnabled()) << name;
    EXPECT_FALSE(Command("NeverRemoveButton")->isChecked());
    Command("NeverRemoveButton")->trigger();
    EXPECT_TRUE(Prompts.Errors.isEmpty());
    EXPECT_TRUE(MessagesStartingWith(QStringLiteral("<NEVERREMOVE>")).isEmpty());
}

// "Never remove" edits the selected call's record: pressed twice, grouped or not, it flags the call and then
// clears the flag again, and the call stays selected, the groups open and the grid where it was scrolled.
TEST_F(MainWindowGridFeatures, NeverRemoveTwiceKeepsTheSelectionTheOpenGroupsAndTheScrollGroupedOrNot)
{
    for (const bool grouped : {true, false}) {
        SCOPED_TRACE(grouped ? "grouped" : "plain");
        Grid()->SetGroupFields(grouped ? QStringList{QStringLiteral("CalledName")} : QStringList());
        QAbstractItemModel& rows = *Grid()->model();
        CDRGroupModel& groups = *Grid()->GroupModel();
        for (int row = rows.rowCount() - 1; grouped && row >= 0; --row)
            groups.SetExpanded(row, true);
        // The last call with a recording, scrolled to the bottom.
        int selected = -1;
        for (int row = rows.rowCount() - 1; row >= 0 && selected < 0; --row) {
            if (Grid()->TableRow(rows.index(row, 0)) >= 0 &&
                rows.index(row, Field("Size")).data().toLongLong() > 0)
                selected = row;
        }
        ASSERT_GE(selected, 0);
        Grid()->selectRow(selected);
        Grid()->scrollTo(rows.index(selected, 0), QAbstractItemView::PositionAtBottom);
        const int tableRow = Grid()->TableRow(rows.index(selected, 0));
        const QString callId = Form->CDRData.text(tableRow, Field("CallID"));
        const int scrolled = Grid()->verticalScrollBar()->value();
        ASSERT_GT(scrolled, 0) << "more rows than the grid shows";
        const int shownRows = rows.rowCount();
        const bool flagged = Command("NeverRemoveButton")->isChecked();

        for (const bool flag : {!flagged, flagged}) {
            const QString message = QStringLiteral("<NEVERREMOVE>") + QChar(flag ? u'1' : u'0') + callId;
            const auto sentBefore = static_cast<int>(MessagesStartingWith(message).size());
            Command("NeverRemoveButton")->trigger();
            ASSERT_TRUE(Server->WaitForMessage(message, sentBefore + 1))
                << message.toStdString() << " after "
                << Server->ReceivedMessages().join(u' ').right(300).toStdString()
                << "; errors: " << Prompts.Errors.join(u' ').toStdString();
            const QModelIndexList selection = Grid()->selectionModel()->selectedRows();
            ASSERT_EQ(selection.size(), 1);
            EXPECT_EQ(Grid()->TableRow(selection.front()), tableRow);
            EXPECT_EQ(Grid()->TableRow(Grid()->currentIndex()), tableRow);
            EXPECT_EQ(rows.rowCount(), shownRows) << "every group still open";
            EXPECT_EQ(Grid()->verticalScrollBar()->value(), scrolled);
            EXPECT_EQ(Command("NeverRemoveButton")->isChecked(), flag);
        }
        EXPECT_TRUE(Prompts.Errors.isEmpty()) << Prompts.Errors.join(u'\n').toStdString();
    }
}

TEST_F(MainWindowGridFeatures, ADragStartsPastTheThresholdFromARecordingAndNotDuringADownload)
{
    const int with = ShownRow(true);
    const int without = ShownRow(false);
    ASSERT_GE(with, 0);
    ASSERT_GE(without, 0);
    EXPECT_FALSE(DragsAfter(with, 4)) << "4 pixels are within the threshold";
    EXPECT_FALSE(DragsAfter(without, 12)) << "a row without a recording";
    Form->SetLoading(true);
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
    popup->List()->item(1)->setCheckState(Qt::Checked);
    const int ticked = Grid()->GridModel()->rowCount();
    EXPECT_LT(ticked, all);
    popup->close();

    auto* search = Form->findChild<QLineEdit*>(QStringLiteral("SearchPhoneEdit"));
    search->setFocus();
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
    EXPECT_EQ(search->text(), QStringLiteral("0"));
    QKeyEvent tab(QEvent::KeyPress, Qt::Key_Tab, Qt::NoModifier, QStringLiteral("\t"));
    QCoreApplication::sendEvent(search, &tab);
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
    const int width = header->sectionSize(Field("State")) + 33;
    header->resizeSection(Field("State"), width);
    Command("DownLoadButton")->trigger();
    ASSERT_TRUE(Form->Loading());
    ASSERT_EQ(header->count(), 0) << "the grid is detached while downloading";
    Form->close();
    ASSERT_TRUE(WaitFor([&] { return !Form->isVisible(); }));

    QFile layoutFile(User.DocsFolder() + QStringLiteral("/ColumnsConfig.cfg"));
    ASSERT_TRUE(layoutFile.open(QIODevice::ReadOnly));
    QHeaderView restored(Qt::Horizontal);
    MemTableModel model(nullptr);
    model.SetTable(&Form->CDRData);
    restored.setModel(&model);
    ASSERT_TRUE(restored.restoreState(layoutFile.readAll()));
    EXPECT_TRUE(restored.isSectionHidden(Field("CalledName")));
    EXPECT_EQ(restored.sectionSize(Field("State")), width);
}

} // namespace
