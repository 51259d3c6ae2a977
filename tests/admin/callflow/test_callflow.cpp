#include "admin/app/admin_log.h"
#include "admin/app/small_images.h"
#include "admin/callflow/callflow_form.h"
#include "admin/callflow/callflow_rules.h"
#include "admin/callflow/callflow_windows.h"
#include "admin/session/cdr_table.h"
#include "admin_test_support.h"
#include "platform/mem_table.h"
#include "transport/rich_tcp_client.h"
#include "transport/table_text.h"

#include <QApplication>
#include <QHeaderView>
#include <QLabel>
#include <QMouseEvent>
#include <QTableView>
#include <QTemporaryDir>
#include <QWidget>
#include <gtest/gtest.h>
#include <mutex>

using platform::MemFieldType;
using platform::MemTable;
using namespace admin_test;

namespace {

// --- drawing and marking rules -------------------------------------------------------------------

struct GroupActiveCase
{
    const char* activeGroups;
    const char* queueId;
    const char* expected;
};

class GroupActiveTest : public ::testing::TestWithParam<GroupActiveCase>
{
};

TEST_P(GroupActiveTest, OnlyAWholeListItemMatches)
{
    const GroupActiveCase& c = GetParam();
    EXPECT_EQ(GroupActiveText(QString::fromLatin1(c.activeGroups), QString::fromLatin1(c.queueId)),
              QString::fromLatin1(c.expected));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, GroupActiveTest,
    ::testing::Values(GroupActiveCase{"112,5", "12", "False"}, GroupActiveCase{"5,12", "12", "True"},
                      GroupActiveCase{"12", "12", "True"}, GroupActiveCase{"121,3", "12", "False"},
                      GroupActiveCase{"3,12,7", "12", "True"}, GroupActiveCase{"", "12", "False"}));

struct StateImageCase
{
    const char* state;
    const char* groupActive;
    std::optional<int> image;
};

class MemberStateImageTest : public ::testing::TestWithParam<StateImageCase>
{
};

TEST_P(MemberStateImageTest, FirstRuleThatHoldsChoosesThePicture)
{
    const StateImageCase& c = GetParam();
    EXPECT_EQ(MemberStateImage(QString::fromLatin1(c.state), QString::fromLatin1(c.groupActive)), c.image)
        << c.state << " " << c.groupActive;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MemberStateImageTest,
    ::testing::Values(StateImageCase{"0", "False", 49}, StateImageCase{"3", "False", 49},
                      StateImageCase{"-5", "False", 49}, StateImageCase{"0", "True", 50},
                      StateImageCase{"-1", "True", 56}, StateImageCase{"1", "True", 52},
                      StateImageCase{"-2", "True", 52}, StateImageCase{"-4", "True", 52},
                      StateImageCase{"-6", "True", 51}, StateImageCase{"-10", "True", 51},
                      StateImageCase{"-5", "True", -1}, StateImageCase{"-11", "True", -1},
                      StateImageCase{"", "True", std::nullopt}, StateImageCase{"2.5", "False", std::nullopt},
                      StateImageCase{"busy", "True", std::nullopt}));

TEST(CallflowRulesTest, LoggedOffSuffixOnlyForIdleMembersOutsideTheGroup)
{
    EXPECT_EQ(MemberStatusText({"201", "0", "False", "Idle"}), "Idle - but Logged off from group");
    EXPECT_EQ(MemberStatusText({"201", "0", "True", "Idle"}), "Idle");
    EXPECT_EQ(MemberStatusText({"201", "-5", "False", "Reserved"}), "Reserved");
}

TEST(CallflowRulesTest, DeliveredMemberIsAPlainSubstringOfConnectTo)
{
    EXPECT_TRUE(IsDeliveredMember("12", "123"));
    EXPECT_TRUE(IsDeliveredMember("201", "203,201"));
    EXPECT_FALSE(IsDeliveredMember("204", "201"));
    EXPECT_FALSE(IsDeliveredMember("", "123"));
}

TEST(CallflowRulesTest, IdsCompareAsNumbers)
{
    EXPECT_EQ(NormalisedId("04711"), "4711");
    EXPECT_EQ(NormalisedId(" 4711\r\n"), "4711");
    EXPECT_EQ(NormalisedId("abc"), "abc");
    EXPECT_TRUE(SameId("04711", "4711"));
    EXPECT_FALSE(SameId("4711", "47110"));
    EXPECT_FALSE(SameId("", "0"));
}

const auto AgentNames = [](const QString& extension) {
    return extension == u"201" ? QStringLiteral("Anna Becker") : QStringLiteral("Unknown");
};

TEST(CallflowRulesTest, TraceCells)
{
    const QColor window(255, 255, 255);
    EXPECT_EQ(TraceCellStyle("RingConfirm", "1", false, window, AgentNames).imageIndex, RangImage);
    for (const char* rang : {"0", "", "2"}) {
        const CallflowCellStyle style = TraceCellStyle("RingConfirm", rang, false, window, AgentNames);
        EXPECT_EQ(style.imageIndex, -1) << rang;
        EXPECT_TRUE(style.text.isEmpty()) << rang;
    }
    const CallflowCellStyle known = TraceCellStyle("Accepted", "201", false, window, AgentNames);
    EXPECT_EQ(known.text, "201 - Anna Becker");
    EXPECT_TRUE(known.fullText);
    EXPECT_EQ(TraceCellStyle("Accepted", "999", false, window, AgentNames).text, "999 - Unknown");
    const CallflowCellStyle empty = TraceCellStyle("Accepted", "", false, window, AgentNames);
    EXPECT_TRUE(empty.text.isEmpty());
    EXPECT_TRUE(empty.ownDrawn);
    const CallflowCellStyle reason = TraceCellStyle("Reason", "Busy", true, window, AgentNames);
    EXPECT_EQ(reason.text, "Busy");
    EXPECT_FALSE(reason.fullText);
    EXPECT_EQ(reason.background, CallflowColours::SelectedBackground);
    EXPECT_EQ(reason.textColour, window);
    const CallflowCellStyle normal = TraceCellStyle("Reason", "Busy", false, window, AgentNames);
    EXPECT_EQ(normal.background, QColor(247, 247, 247));
    EXPECT_EQ(normal.textColour, QColor(0, 0, 0));
}

TEST(CallflowRulesTest, MemberCells)
{
    const QColor window(255, 255, 255);
    const MemberRowValues idleOutside{"12", "0", "False", "Idle"};
    EXPECT_EQ(MemberCellStyle("State", "0", idleOutside, "123", false, window).imageIndex, LeftGroupImage);
    EXPECT_TRUE(MemberCellStyle("State", "0", idleOutside, "123", false, window).text.isEmpty());
    EXPECT_FALSE(MemberCellStyle("State", "", {"12", "", "True", ""}, "", false, window).ownDrawn);

    const CallflowCellStyle mark = MemberCellStyle("SelectColum", "", idleOutside, "123", false, window);
    EXPECT_EQ(mark.imageIndex, DeliveredMemberImage);
    EXPECT_TRUE(mark.imageInBounds);
    EXPECT_EQ(MemberCellStyle("SelectColum", "", idleOutside, "200", false, window).imageIndex, -1);

    const CallflowCellStyle status = MemberCellStyle("Status", "Idle", idleOutside, "", false, window);
    EXPECT_EQ(status.text, "Idle - but Logged off from group");
    EXPECT_TRUE(status.fullText);
    EXPECT_EQ(MemberCellStyle("AgentName", "Mei Lin", idleOutside, "", false, window).text, "Mei Lin");
}

TEST(CallflowRulesTest, TextAndMarkRectangles)
{
    const QRect cell(10, 20, 100, 18);
    EXPECT_EQ(CallflowTextRect(cell, TraceGridInset), QRect(QPoint(12, 20), QPoint(106, 37)));
    EXPECT_EQ(CallflowTextRect(cell, MemberGridInset), QRect(QPoint(11, 20), QPoint(106, 37)));
    EXPECT_EQ(DeliveredMarkRect(cell), QRect(QPoint(13, 20), QPoint(109, 37)));
}

// --- the trace windows ---------------------------------------------------------------------------

class RecordingPrompts : public CallflowPrompts
{
public:
    void ShowInformation(const QString& text) override { Information << text; }
    void ShowError(const QString& text) override { Errors << text; }
    QStringList Information;
    QStringList Errors;
};

const QString TraceHeader = QStringLiteral("ID;CallId;ChangeDate;LoggedOn;Available;ConnectTo;RingConfirm;"
                                           "Accepted;Reason");
const QString MemberHeader =
    QStringLiteral("ID;CallId;Extension;ChangedDate;Status;AgentName;State;ActiveGroups");

// Three steps of call 4711, whose ID the server writes with a leading zero.
const QString Trace4711 =
    TraceHeader + QStringLiteral("<@>501;04711;12-17-2026 10:00:00.000;201,202;Yes;202;0;;No answer"
                                 "<@>502;04711;12-17-2026 10:00:15.000;201,202;Yes;123;1;;Busy"
                                 "<@>503;04711;12-17-2026 10:00:30.000;201,202;Yes;201;1;201;Answered");

QString Members(const QString& stepId, const QString& callId)
{
    return MemberHeader + QStringLiteral("<@>%1;%2;201;12-17-2026 09:59:00.000;Idle;Anna Becker;0;112,5"
                                         "<@>%1;%2;12;12-17-2026 09:58:00.000;Busy;Tom Hallam;-2;5,12")
                              .arg(stepId, callId);
}

// The application, before any widget of the fixture.
struct ApplicationReady
{
    ApplicationReady() { EnsureApplication(); }
};

class CallflowWindowsTest : public ::testing::Test
{
protected:
    CallflowWindowsTest()
    {
        Mirror.addField(QStringLiteral("CallID"), MemFieldType::Integer);
        Mirror.addField(QStringLiteral("MasterCallID"), MemFieldType::String, 20);
        Mirror.addField(QStringLiteral("QueueID"), MemFieldType::Integer);
        Mirror.addField(QStringLiteral("OriginationNumber"), MemFieldType::String, 50);
        Mirror.addField(QStringLiteral("StartTime"), MemFieldType::DateTime);
        Mirror.open();
        AddMirrorRow(4710, "4710", "7", "+441134960111");
        AddMirrorRow(4711, "4711", "12", "+441134960222");
        AddMirrorRow(4712, "4711", "7", "+441134960333");

        Groups.addField(QStringLiteral("Queue"), MemFieldType::String, 20);
        Groups.addField(QStringLiteral("Name"), MemFieldType::String, 50);
        Groups.open();
        AddRow(Groups, {"12", "Sales"});
        Users.addField(QStringLiteral("Extension"), MemFieldType::String, 20);
        Users.addField(QStringLiteral("Name"), MemFieldType::String, 50);
        Users.open();
        AddRow(Users, {"201", "Anna Becker"});
    }

    static void AddRow(MemTable& table, std::initializer_list<const char*> values)
    {
        const int row = table.append();
        int field = 0;
        for (const char* value : values)
            table.setText(row, field++, QString::fromUtf8(value));
        table.post();
    }

    void AddMirrorRow(int callId, const char* master, const char* queue, const char* origination)
    {
        const int row = Mirror.append();
        Mirror.setValue(row, 0, callId);
        Mirror.setText(row, 1, QString::fromLatin1(master));
        Mirror.setText(row, 2, QString::fromLatin1(queue));
        Mirror.setText(row, 3, QString::fromLatin1(origination));
        Mirror.setValue(row, 4, QDateTime(QDate(2026, 12, 17), QTime(10, 0)));
        Mirror.post();
    }

    QList<TZZ_Callflow_Form*> OpenWindows() const
    {
        QList<TZZ_Callflow_Form*> open;
        for (TZZ_Callflow_Form* form : Owner.findChildren<TZZ_Callflow_Form*>(Qt::FindDirectChildrenOnly)) {
            if (form->isVisible())
                open << form;
        }
        return open;
    }

    TZZ_Callflow_Form* Open4711()
    {
        Windows.ShowCallFlow(Trace4711);
        return Windows.FindCallflowWindow(QStringLiteral("4711"));
    }

    ApplicationReady Application;
    QWidget Owner;
    MemTable Mirror{QStringLiteral("MirrorDatabase")};
    MemTable Groups{QStringLiteral("GroupsData")};
    MemTable Users{QStringLiteral("UsersData")};
    AdminLog Log;
    RecordingPrompts Prompts;
    QStringList Sent;
    CallflowWindows Windows{CallflowHost{&Owner, Mirror, Groups, Users, Log, Prompts,
                                         [this](const QString& message) { Sent << message; }}};
};

TEST_F(CallflowWindowsTest, AnalyzeSendsTheSelectedCallOnly)
{
    Windows.Analyze1Click(std::nullopt);
    EXPECT_TRUE(Sent.isEmpty());
    Windows.Analyze1Click(QStringLiteral("4711"));
    EXPECT_EQ(Sent, QStringList{"<ANALYZE>4711"});
}

TEST_F(CallflowWindowsTest, AnswersThatOpenNoWindow)
{
    struct Case
    {
        QString payload;
        QStringList information;
        QStringList errors;
    };
    const QString noTrace = QStringLiteral("No trace information available for this CallId");
    const std::vector<Case> cases{
        {QString(), {noTrace}, {}},
        {TraceHeader, {noTrace}, {}},
        {TraceHeader + QStringLiteral("<@>501;;12-17-2026 10:00:00.000;;;;;;"), {noTrace}, {}},
        {TraceHeader + QStringLiteral("<@>501;4799;12-17-2026 10:00:00.000;;;;;;"),
         {},
         {"CallId not found in mirrorDB"}},
        {TraceHeader + QStringLiteral("<@>501;4711;12-17-2026 10:00:00.000;;;;;;;;surplus"),
         {},
         {"Error loading data from Callflow. "}},
    };
    for (const Case& c : cases) {
        Prompts.Information.clear();
        Prompts.Errors.clear();
        Windows.ShowCallFlow(c.payload);
        EXPECT_EQ(Prompts.Information, c.information) << c.payload.toStdString();
        ASSERT_EQ(Prompts.Errors.size(), c.errors.size()) << c.payload.toStdString();
        for (qsizetype i = 0; i < c.errors.size(); ++i)
            EXPECT_TRUE(Prompts.Errors[i].startsWith(c.errors[i])) << Prompts.Errors[i].toStdString();
        EXPECT_TRUE(OpenWindows().isEmpty()) << c.payload.toStdString();
        EXPECT_TRUE(Sent.isEmpty());
    }
}

TEST_F(CallflowWindowsTest, TraceOpensAWindowNamedAfterTheCallAndAsksForTheFirstStep)
{
    TZZ_Callflow_Form* form = Open4711();
    ASSERT_NE(form, nullptr);
    EXPECT_TRUE(Prompts.Errors.isEmpty());
    EXPECT_EQ(OpenWindows(), QList<TZZ_Callflow_Form*>{form});
    EXPECT_EQ(form->objectName(), "CALLFLOW_4711");
    EXPECT_EQ(form->windowTitle(), "Call trace (CallId 4711)");
    EXPECT_EQ(form->GroupnameLabel->text(), "Sales");
    EXPECT_EQ(form->CaptionLabel->text(), "Call from +441134960222 at " + Mirror.text(1, 4));
    EXPECT_EQ(form->QueueID, "12");
    EXPECT_EQ(form->dxMemData.rowCount(), 3);
    EXPECT_EQ(form->cxGrid1DBTableView1->model()->rowCount(), 3);
    EXPECT_EQ(Sent, QStringList{"<MEMBERSTATE>501"});
}

// The date-time columns of both grids are wide enough for their whole texts; no date-time is cut.
TEST_F(CallflowWindowsTest, DateTimesAreShownWhole)
{
    TZZ_Callflow_Form* form = Open4711();
    ASSERT_NE(form, nullptr);
    Windows.ShowMemberDetails(Members("501", "04711"));
    const struct
    {
        QTableView* view;
        int column;
        int inset;
    } columns[] = {{form->cxGrid1DBTableView1, 0, TraceGridInset},
                   {form->cxGrid2DBTableView1, 2, MemberGridInset}};
    for (const auto& [view, column, inset] : columns) {
        QAbstractItemModel* model = view->model();
        ASSERT_GT(model->rowCount(), 0);
        for (int row = 0; row < model->rowCount(); ++row) {
            const QString text = model->index(row, column).data().toString();
            EXPECT_GE(view->columnWidth(column), view->fontMetrics().horizontalAdvance(text) + inset + 3)
                << text.toStdString();
        }
    }
    EXPECT_GE(form->cxGrid1DBTableView1->columnWidth(0), 128) << "never narrower than its design";
}

TEST_F(CallflowWindowsTest, SameCallAgainRaisesTheOpenWindowWithoutReloading)
{
    TZZ_Callflow_Form* form = Open4711();
    ASSERT_NE(form, nullptr);
    Windows.ShowCallFlow(TraceHeader + QStringLiteral("<@>601;4711;12-17-2026 11:00:00.000;;;;;;"));
    EXPECT_EQ(OpenWindows(), QList<TZZ_Callflow_Form*>{form});
    EXPECT_EQ(form->dxMemData.rowCount(), 3);
    EXPECT_EQ(Sent, QStringList{"<MEMBERSTATE>501"});
}

TEST_F(CallflowWindowsTest, ClosedWindowGivesWayToAFreshOne)
{
    TZZ_Callflow_Form* form = Open4711();
    ASSERT_NE(form, nullptr);
    form->close();
    EXPECT_EQ(Windows.FindCallflowWindow(QStringLiteral("4711")), nullptr);
    ASSERT_NE(Open4711(), nullptr);
    EXPECT_EQ(OpenWindows().size(), 1);
    EXPECT_EQ(Sent, (QStringList{"<MEMBERSTATE>501", "<MEMBERSTATE>501"}));
}

TEST_F(CallflowWindowsTest, OneMemberStateRequestPerNewlyFocusedStep)
{
    TZZ_Callflow_Form* form = Open4711();
    ASSERT_NE(form, nullptr);
    form->FocusStep(1);
    form->DataSource1DataChange(); // a change that leaves the focus where it was
    form->FocusStep(1);
    form->FocusStep(0);
    EXPECT_EQ(Sent, (QStringList{"<MEMBERSTATE>501", "<MEMBERSTATE>502", "<MEMBERSTATE>501"}));
    EXPECT_EQ(form->ActiveID(), "501");
    EXPECT_EQ(form->FocusedConnectTo(), "202");
}

TEST_F(CallflowWindowsTest, MemberStatesAreMarkedForTheWindowsGroup)
{
    TZZ_Callflow_Form* form = Open4711();
    ASSERT_NE(form, nullptr);
    Windows.ShowMemberDetails(Members("501", "04711"));
    const MemTable& members = form->MemberDetailsStatus;
    ASSERT_EQ(members.rowCount(), 2);
    const int active = members.fieldNumber(u"ActiveGroups");
    EXPECT_EQ(members.text(0, active), "False");
    EXPECT_EQ(members.text(1, active), "True");
    // Newest first in the grid.
    QAbstractItemModel* grid = form->cxGrid2DBTableView1->model();
    ASSERT_EQ(grid->rowCount(), 2);
    EXPECT_EQ(grid->index(0, 0).data().toString(), "201");
    EXPECT_EQ(grid->index(1, 0).data().toString(), "12");
}

// Names and numbers from the server are text: markup in them is shown as it stands, never obeyed.
TEST_F(CallflowWindowsTest, ServerValuesInTheHeadingAreShownAsText)
{
    AddRow(Groups, {"7", "<font size=6 color=red>Night</font>"});
    AddMirrorRow(4720, "4720", "7", "<b>+441134960444</b>");
    Windows.ShowCallFlow(TraceHeader + QStringLiteral("<@>701;4720;12-17-2026 11:00:00.000;;;;;;"));
    TZZ_Callflow_Form* form = Windows.FindCallflowWindow(QStringLiteral("4720"));
    ASSERT_NE(form, nullptr);
    EXPECT_EQ(form->GroupnameLabel->text(), "<font size=6 color=red>Night</font>");
    EXPECT_TRUE(form->CaptionLabel->text().startsWith("Call from <b>+441134960444</b> at "));
    for (QLabel* label : {form->GroupnameLabel, form->CaptionLabel}) {
        // Obeyed, the tags would take no room of their own.
        const int literalWidth = QFontMetrics(label->font()).horizontalAdvance(label->text());
        EXPECT_GE(label->sizeHint().width(), literalWidth) << label->text().toStdString();
    }
}

// The window shows the last answer for its call, whatever step its rows name: a server may number its
// member rows otherwise than the steps it was asked for.
TEST_F(CallflowWindowsTest, TheLastAnswerIsShownWhateverStepItsRowsName)
{
    TZZ_Callflow_Form* form = Open4711();
    ASSERT_NE(form, nullptr);
    form->FocusStep(1);
    ASSERT_EQ(form->ActiveID(), "502");
    const int id = form->MemberDetailsStatus.fieldNumber(u"ID");
    for (const char* step : {"501", "9001", "502"}) {
        Windows.ShowMemberDetails(Members(QString::fromLatin1(step), "4711"));
        ASSERT_EQ(form->MemberDetailsStatus.rowCount(), 2) << step;
        EXPECT_EQ(form->MemberDetailsStatus.text(0, id), step);
        EXPECT_EQ(form->MemberDetailsStatus.text(0, form->MemberDetailsStatus.fieldNumber(u"ActiveGroups")),
                  "False")
            << step;
        EXPECT_EQ(form->cxGrid2DBTableView1->model()->rowCount(), 2) << step;
    }
}

TEST_F(CallflowWindowsTest, AnswersForOtherCallsAndBrokenAnswersChangeNoWindow)
{
    TZZ_Callflow_Form* form = Open4711();
    ASSERT_NE(form, nullptr);
    form->FocusStep(1);
    Windows.ShowMemberDetails(Members("502", "4711"));
    ASSERT_EQ(form->MemberDetailsStatus.rowCount(), 2);

    // Another call's answer, an empty and a broken answer.
    for (const QString& answer : {Members("502", "4799"), MemberHeader,
                                  MemberHeader + QStringLiteral("<@>502;4711;13;;;;;;;surplus")}) {
        Windows.ShowMemberDetails(answer);
        EXPECT_EQ(form->MemberDetailsStatus.rowCount(), 2) << answer.toStdString();
        EXPECT_EQ(form->MemberDetailsStatus.text(0, 0), "502") << answer.toStdString();
        EXPECT_EQ(form->MemberDetailsStatus.text(0, form->MemberDetailsStatus.fieldNumber(u"ActiveGroups")),
                  "False");
    }
}

TEST_F(CallflowWindowsTest, EachAnswerGoesToTheWindowOfItsCall)
{
    AddMirrorRow(4720, "4720", "7", "+441134960444");
    TZZ_Callflow_Form* first = Open4711();
    Windows.ShowCallFlow(TraceHeader + QStringLiteral("<@>701;4720;12-17-2026 11:00:00.000;;;;;;"));
    TZZ_Callflow_Form* second = Windows.FindCallflowWindow(QStringLiteral("4720"));
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(OpenWindows().size(), 2);
    Windows.ShowMemberDetails(Members("701", "4720"));
    EXPECT_EQ(second->MemberDetailsStatus.rowCount(), 2);
    EXPECT_EQ(first->MemberDetailsStatus.rowCount(), 0);
    // Queue 7 is in neither member's list.
    EXPECT_EQ(second->MemberDetailsStatus.text(1, second->MemberDetailsStatus.fieldNumber(u"ActiveGroups")),
              "False");
}

// The grids painted by a real view: the pictures of the focused step's members land in their cells.
TEST_F(CallflowWindowsTest, MemberGridPaintsStateAndDeliveryPictures)
{
    TZZ_Callflow_Form* form = Open4711();
    ASSERT_NE(form, nullptr);
    form->FocusStep(1); // delivered to "123": extension 12 is marked
    Windows.ShowMemberDetails(Members("502", "4711"));
    QTableView* view = form->cxGrid2DBTableView1;
    const QImage shot = view->viewport()->grab().toImage();
    auto cellImageMatches = [&](int row, int column, int image, int leftInset) {
        const QRect cell = view->visualRect(view->model()->index(row, column));
        const QPoint origin(cell.left() + leftInset, cell.top() + (cell.height() - SmallImageSize) / 2);
        int opaque = 0;
        for (int y = 0; y < SmallImageSize; ++y) {
            for (int x = 0; x < SmallImageSize; ++x) {
                const QColor expected = SmallImage(image).pixelColor(x, y);
                if (expected.alpha() != 255)
                    continue;
                ++opaque;
                if (shot.pixelColor(origin + QPoint(x, y)).rgb() != expected.rgb())
                    return false;
            }
        }
        return opaque > 0;
    };
    constexpr int stateColumn = 3;
    constexpr int markColumn = 6;
    EXPECT_TRUE(cellImageMatches(0, stateColumn, LeftGroupImage, MemberGridInset));  // 201: idle, outside
    EXPECT_TRUE(cellImageMatches(1, stateColumn, BusyMemberImage, MemberGridInset)); // 12: -2
    EXPECT_TRUE(cellImageMatches(1, markColumn, DeliveredMemberImage, 3));
    EXPECT_FALSE(cellImageMatches(0, markColumn, DeliveredMemberImage, 3));
}

// A click on a column header, as the user makes it.
void ClickHeader(QTableView* view, int column)
{
    QHeaderView* header = view->horizontalHeader();
    const QPoint at(header->sectionViewportPosition(column) + header->sectionSize(column) / 2,
                    header->height() / 2);
    for (const QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
        QMouseEvent event(type, at, header->viewport()->mapToGlobal(at), Qt::LeftButton,
                          type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(header->viewport(), &event);
    }
}

QStringList ColumnTexts(const QTableView* view, int column)
{
    QStringList texts;
    for (int row = 0; row < view->model()->rowCount(); ++row)
        texts << view->model()->index(row, column).data().toString();
    return texts;
}

TEST_F(CallflowWindowsTest, MembersStartNewestFirstAndSortByTheUsersClickWhileStepsKeepTheirOrder)
{
    TZZ_Callflow_Form* form = Open4711();
    ASSERT_NE(form, nullptr);
    form->show();
    // Oldest first as they arrive.
    Windows.ShowMemberDetails(MemberHeader +
                              QStringLiteral("<@>501;4711;300;12-17-2026 09:57:00.000;Idle;Cara;0;12"
                                             "<@>501;4711;12;12-17-2026 09:58:00.000;Busy;Tom;-2;12"
                                             "<@>501;4711;201;12-17-2026 09:59:00.000;Idle;Anna;0;12"));
    QTableView* members = form->cxGrid2DBTableView1;
    EXPECT_EQ(ColumnTexts(members, 0), (QStringList{"201", "12", "300"}));

    ClickHeader(members, 1); // AgentName
    EXPECT_EQ(ColumnTexts(members, 1), (QStringList{"Anna", "Cara", "Tom"}));
    ClickHeader(members, 1);
    EXPECT_EQ(ColumnTexts(members, 1), (QStringList{"Tom", "Cara", "Anna"}));
    // A new answer keeps the user's order.
    Windows.ShowMemberDetails(MemberHeader +
                              QStringLiteral("<@>501;4711;201;12-17-2026 09:59:00.000;Idle;Anna;0;12"
                                             "<@>501;4711;12;12-17-2026 09:58:00.000;Busy;Tom;-2;12"));
    EXPECT_EQ(ColumnTexts(members, 1), (QStringList{"Tom", "Anna"}));

    QTableView* steps = form->cxGrid1DBTableView1;
    ClickHeader(steps, 6); // Reason
    EXPECT_EQ(ColumnTexts(steps, 6), (QStringList{"No answer", "Busy", "Answered"}));
}

// The text of a selected row is drawn in the system's window colour, white here, not the grids' grey.
TEST_F(CallflowWindowsTest, SelectedRowTextIsInTheSystemWindowColour)
{
    TZZ_Callflow_Form* form = Open4711();
    ASSERT_NE(form, nullptr);
    form->show();
    QTableView* view = form->cxGrid1DBTableView1;
    view->selectRow(2);
    const QImage shot = view->viewport()->grab().toImage();
    const QRect reason = view->visualRect(view->model()->index(2, 6)) & view->viewport()->rect();
    ASSERT_GT(reason.width(), 40);
    QColor brightest(Qt::black);
    for (int y = reason.top(); y <= reason.bottom(); ++y) {
        for (int x = reason.left(); x <= reason.right(); ++x) {
            const QColor pixel = shot.pixelColor(x, y);
            if (pixel.lightness() > brightest.lightness())
                brightest = pixel;
        }
    }
    EXPECT_EQ(brightest.rgb(), QApplication::palette().color(QPalette::Base).rgb());
    EXPECT_EQ(shot.pixelColor(reason.left() + 1, reason.top() + 1).rgb(),
              CallflowColours::SelectedBackground.rgb());
}

// --- against the sample queue server -------------------------------------------------------------

// The messages a client receives, taken on the test's thread.
class ArrivedMessages
{
public:
    void Add(const QString& message)
    {
        std::lock_guard guard(FLock);
        FMessages << message;
    }

    // Every message up to and including the first that starts with the prefix; empty after the wait.
    QStringList TakeThrough(const QString& prefix)
    {
        QStringList taken;
        WaitFor([&] {
            std::lock_guard guard(FLock);
            for (qsizetype i = 0; i < FMessages.size(); ++i) {
                if (FMessages[i].startsWith(prefix)) {
                    taken = FMessages.mid(0, i + 1);
                    FMessages.remove(0, i + 1);
                    return true;
                }
            }
            return false;
        });
        return taken;
    }

    QString Take(const QString& prefix)
    {
        const QStringList taken = TakeThrough(prefix);
        return taken.isEmpty() ? QString() : taken.last().mid(prefix.size());
    }

private:
    std::mutex FLock;
    QStringList FMessages;
};

TEST(CallflowSampleServerTest, TraceAndMemberStatesOfAQueuedCall)
{
    EnsureApplication();
    SampleServer server({"--now", "2026-12-17T10:30:00", "--calls", "300", "--no-initial-download"});
    QTemporaryDir receiveFolder;
    ArrivedMessages arrived;
    TRichTCPClient client(receiveFolder.path());
    client.OnArrive = [&](const QString& message) { arrived.Add(message); };
    ASSERT_TRUE(client.Connect("127.0.0.1", "127.0.0.1", static_cast<quint16>(server.Port())));
    client.SendString(R"(<ID>0,"admin","027196254094026")"); // "admin" scrambled with the sign-in key

    MemTable users{QStringLiteral("UsersData")};
    MemTable groups{QStringLiteral("GroupsData")};
    FillMemDataFromText(users, arrived.Take("<USERS>"), true);
    FillMemDataFromText(groups, arrived.Take("<GROUPS>"), true);
    MemTable mirror{QStringLiteral("MirrorDatabase")};
    DefineCDRFields(mirror);
    mirror.open();
    client.SendString("<SETSTARTDATECDR>12-30-1899");
    client.SendString("<SETENDDATECDR>12-18-2026");
    client.SendString("<GETCDR>");
    for (const QString& message : arrived.TakeThrough("<DONE>")) {
        if (message.startsWith("<DATA>"))
            FillMemDataFromText(mirror, QStringView(message).mid(6), false);
    }
    ASSERT_EQ(mirror.rowCount(), 300);

    // An answered queued call that is its own master call.
    const int callField = mirror.fieldNumber(u"CallID");
    int row = 0;
    while (row < mirror.rowCount() &&
           (mirror.isNull(row, mirror.fieldNumber(u"QueueID")) ||
            mirror.text(row, mirror.fieldNumber(u"DeliveredTo")).isEmpty() ||
            mirror.text(row, mirror.fieldNumber(u"MasterCallID")) != mirror.text(row, callField)))
        ++row;
    ASSERT_LT(row, mirror.rowCount());
    const QString callId = mirror.text(row, callField);
    const QString deliveredTo = mirror.text(row, mirror.fieldNumber(u"DeliveredTo"));

    QWidget owner;
    AdminLog log;
    RecordingPrompts prompts;
    CallflowWindows windows(CallflowHost{&owner, mirror, groups, users, log, prompts,
                                         [&](const QString& message) { client.SendString(message); }});
    windows.Analyze1Click(callId);
    windows.ShowCallFlow(arrived.Take("<CALLFLOW>"));
    EXPECT_TRUE(prompts.Errors.isEmpty()) << prompts.Errors.join(' ').toStdString();
    TZZ_Callflow_Form* form = windows.FindCallflowWindow(callId);
    ASSERT_NE(form, nullptr);
    EXPECT_FALSE(form->GroupnameLabel->text().isEmpty());

    auto expectMembersOfFocusedStep = [&] {
        windows.ShowMemberDetails(arrived.Take("<MEMBERDETAILS>"));
        const MemTable& members = form->MemberDetailsStatus;
        ASSERT_GT(members.rowCount(), 0);
        for (int member = 0; member < members.rowCount(); ++member) {
            EXPECT_EQ(members.text(member, members.fieldNumber(u"ID")), form->ActiveID());
            EXPECT_TRUE(QStringList({"True", "False"})
                            .contains(members.text(member, members.fieldNumber(u"ActiveGroups"))));
        }
    };
    expectMembersOfFocusedStep();
    // The last step is the one the call was accepted in.
    form->FocusStep(form->dxMemData.rowCount() - 1);
    expectMembersOfFocusedStep();
    EXPECT_TRUE(IsDeliveredMember(deliveredTo, form->FocusedConnectTo()));
    const int accepted = form->dxMemData.fieldNumber(u"Accepted");
    EXPECT_EQ(form->dxMemData.text(form->dxMemData.currentRow(), accepted), deliveredTo);
    EXPECT_TRUE(server.WaitForMessage("<MEMBERSTATE>", form->dxMemData.rowCount() > 1 ? 2 : 1));
    client.Disconnect();
}

} // namespace
