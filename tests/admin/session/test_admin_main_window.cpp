// The main window's controls and handlers on a signed-in program: the loading state, the messages that
// change what the window shows, the period and number-search commands, the sign-in dialog's rules and
// the single-instance test.
#include "admin/app/single_instance.h"
#include "admin/callflow/callflow_form.h"
#include "admin/export/cdr_report.h"
#include "admin/export/report_preview.h"
#include "admin/grid/cdr_grid_view.h"
#include "admin/session/info_commands.h"
#include "admin/session/login_form.h"
#include "admin_test_support.h"

#include <QApplication>
#include <QComboBox>
#include <QDateEdit>
#include <QFileDialog>
#include <QFileInfo>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QProgressBar>
#include <QPushButton>
#include <QTextDocument>
#include <QTimeEdit>

using namespace admin_test;

namespace {

class MainWindow : public AdminSessionTest
{
protected:
    void SetUp() override { SignIn({QStringLiteral("--no-initial-download")}); }

    // The program starts loading; the first answer of a download ends that.
    void SignIn(const QStringList& arguments)
    {
        StartServer(arguments);
        LoginDriver login(QStringLiteral("admin"), QStringLiteral("admin"));
        StartProgram();
        ASSERT_TRUE(WaitFor([&] { return Form->isVisible(); }));
        Form->ProcessMessage(QStringLiteral("<DONE>"));
    }

    QString LogText() const
    {
        QFile log(User.TracingFolder() + QStringLiteral("/Tapeward.log"));
        return log.open(QIODevice::ReadOnly) ? QString::fromUtf8(log.readAll()) : QString();
    }

    // Sends one period request with the date boxes and time boxes set; the three messages it sent.
    QStringList Download(QDate start, QDate end, QTime startTime, QTime endTime)
    {
        Form->findChild<QDateEdit*>(QStringLiteral("StartDate"))->setDate(start);
        Form->findChild<QDateEdit*>(QStringLiteral("EndDate"))->setDate(end);
        Form->findChild<QTimeEdit*>(QStringLiteral("StartTimeEdit"))->setTime(startTime);
        Form->findChild<QTimeEdit*>(QStringLiteral("EndTimeEdit"))->setTime(endTime);
        const qsizetype before = Server->ReceivedMessages().size();
        Command("DownLoadButton")->trigger();
        Server->WaitForMessage(QStringLiteral("<GETCDR>"),
                               static_cast<int>(MessagesStartingWith(QStringLiteral("<GETCDR>")).size()) + 1,
                               std::chrono::seconds(5));
        return Server->ReceivedMessages().mid(before);
    }
};

TEST_F(MainWindow, TheLoadingStateSwitchesItsCommandsOnly)
{
    const char* switched[] = {"PlayRecordedMessageButton",
                              "NeverRemoveButton",
                              "ExportWAVButton",
                              "ExportCSVButton",
                              "ExportPDF",
                              "ExportMenu",
                              "NeverRemove1"};
    for (const bool loading : {true, false, true}) {
        SCOPED_TRACE(loading);
        Form->SetLoading(loading);
        EXPECT_EQ(Form->Loading(), loading);
        EXPECT_EQ(Command("DownLoadButton")->isEnabled(), !loading);
        EXPECT_EQ(Command("CancelDownloadButton")->isEnabled(), loading);
        for (const char* name : switched)
            EXPECT_EQ(Command(name)->isEnabled(), !loading) << name;
        EXPECT_TRUE(Command("AdvancedSearchButton")->isEnabled());
        EXPECT_TRUE(Command("Refresh")->isEnabled());
    }
}

TEST_F(MainWindow, DatabaseFillSetsTheBarAndHintAsFarAsThePayloadGoes)
{
    auto* bar = Form->findChild<QProgressBar*>(QStringLiteral("cxProgressBar"));
    struct Case
    {
        const char* payload;
        int value;
        const char* hint;
        int capacity;
    };
    // Each case starts from what the one before left.
    const Case cases[] = {
        {"100,25", 25, "Capacity : 100MB - Fill : 25 MB", 100},
        {"1000,333", 33, "Capacity : 1000MB - Fill : 333 MB", 1000},
        {"0,0", 33, "Capacity : 0MB - Fill : 0 MB", 0},
        {"abc", 33, "Capacity : 0MB - Fill : 0 MB", 0},
        {"100", 33, "Capacity : 0MB - Fill : 0 MB", 100},
        {"100,140", 100, "Capacity : 100MB - Fill : 140 MB", 100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.payload);
        Form->ProcessMessage(QStringLiteral("<DBCAP>") + QString::fromLatin1(c.payload));
        EXPECT_EQ(bar->value(), c.value);
        EXPECT_EQ(bar->toolTip(), QString::fromLatin1(c.hint));
        EXPECT_EQ(Form->DBCap(), c.capacity);
    }
}

TEST_F(MainWindow, ListsAndSettingsMessagesUpdateTheWindow)
{
    auto* users = Form->findChild<QComboBox*>(QStringLiteral("dxBarUserFilter"));
    const int usersBefore = users->count();
    users->setCurrentIndex(1);
    const QString chosen = users->currentText();
    // A second list is appended to the first: its names appear twice.
    for (int i = 0; i < 2; ++i)
        Form->ProcessMessage(QStringLiteral("<USERS>Extension;Name<@>900; Zed Zulu "));
    EXPECT_EQ(users->count(), usersBefore + 2);
    EXPECT_EQ(users->currentText(), chosen);
    int zedZulu = 0;
    for (int i = 0; i < users->count(); ++i)
        zedZulu += users->itemText(i) == QStringLiteral("Zed Zulu") ? 1 : 0;
    EXPECT_EQ(zedZulu, 2);
    EXPECT_EQ(users->itemText(0), QStringLiteral(" <none> "));

    Form->ProcessMessage(QStringLiteral("<CALLTYPES>CallTypeID;CallType<@>1;One<@>2;Two"));
    Form->ProcessMessage(QStringLiteral("<CALLTYPES>CallTypeID;CallType<@>3;Three"));
    EXPECT_EQ(Form->CallTypes.rowCount(), 1);

    Form->ProcessMessage(QStringLiteral("<PROXY>proxy:8080,joe,secret"));
    Form->ProcessMessage(QStringLiteral("<PROXY>other:3128,ann"));
    EXPECT_EQ(Form->Proxy().Server, QStringLiteral("other:3128"));
    EXPECT_EQ(Form->Proxy().UserID, QStringLiteral("ann"));
    EXPECT_EQ(Form->Proxy().Password, QStringLiteral("secret"));
    EXPECT_FALSE(LogText().contains(QStringLiteral("secret")));

    Form->hide();
    Form->ProcessMessage(QStringLiteral("<INCLQUEUES>0"));
    EXPECT_TRUE(Form->isVisible());
}

TEST_F(MainWindow, RefusalsShowTheirBoxesAndUnknownTagsAreIgnoredSilently)
{
    Form->ProcessMessage(QStringLiteral("<FILENOTFOUND>"));
    EXPECT_TRUE(Prompts.Errors.isEmpty());
    QApplication::setOverrideCursor(Qt::WaitCursor);
    Form->ProcessMessage(QStringLiteral("<FILENOTFOUND>"));
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    Form->ProcessMessage(QStringLiteral("<NOACCESS>"));
    EXPECT_EQ(Prompts.Errors,
              (QStringList{QStringLiteral("Recording not found"),
                           QStringLiteral("You have insufficient privileges for this recording")}));
    EXPECT_EQ(Prompts.Beeps, 2);

    const QString logBefore = LogText();
    for (const char* ignored : {"<done>", "<NOSUCHTAG>x", "<MESSAGE>hello", "<CDRACCESS>0|a|b", "<INCLREC>1"})
        Form->ProcessMessage(QString::fromLatin1(ignored));
    EXPECT_EQ(LogText(), logBefore);

    // A handler's failure is logged with its message alone and the next message is handled.
    Form->ProcessMessage(QStringLiteral("<GROUPS>Queue;Name<@>1;A;surplus"));
    EXPECT_EQ(LogText().count(QStringLiteral("\tERROR\t")), 1);
    Form->ProcessMessage(QStringLiteral("<DBCAP>100,50"));
    EXPECT_EQ(Form->DBFill(), 50);
}

TEST_F(MainWindow, ThePeriodRulesShapeTheRequests)
{
    const QDate dec15(2024, 12, 15);
    EXPECT_EQ(Download(dec15, dec15, QTime(0, 0), QTime(0, 0)),
              (QStringList{QStringLiteral("<SETSTARTDATECDR>12-15-2024"),
                           QStringLiteral("<SETENDDATECDR>12-16-2024"), QStringLiteral("<GETCDR>")}));
    ASSERT_TRUE(WaitFor([&] { return !Form->Loading(); }));
    EXPECT_EQ(
        Download(dec15, dec15, QTime(8, 0), QTime(0, 0)),
        (QStringList{QStringLiteral("<SETSTARTDATECDR>12-15-2024 08:00:00.000"),
                     QStringLiteral("<SETENDDATECDR>12-15-2024 23:59:59.000"), QStringLiteral("<GETCDR>")}));
    ASSERT_TRUE(WaitFor([&] { return !Form->Loading(); }));
    const int rows = Form->CDRData.rowCount();

    EXPECT_TRUE(Download(dec15.addDays(1), dec15, QTime(0, 0), QTime(0, 0)).isEmpty());
    EXPECT_EQ(Prompts.Errors, QStringList{QStringLiteral("Selection is not valid.")});
    EXPECT_FALSE(Form->Loading());
    EXPECT_EQ(Form->CDRData.rowCount(), rows);
}

TEST_F(MainWindow, NumberSearchInsistsOnFiveCharactersAndSendsTheTextAsTyped)
{
    Prompts.InputAnswers = {QStringList{QStringLiteral("1234")}, QStringList{QStringLiteral("12^^34")},
                            QStringList{QStringLiteral("+4910*")}};
    const qsizetype before = Server->ReceivedMessages().size();
    Command("AdvancedSearchButton")->trigger();
    ASSERT_TRUE(Server->WaitForMessage(QStringLiteral("<GETCDR>")));

    EXPECT_EQ(Prompts.Errors,
              (QStringList{QStringLiteral("Search on minimal 5 digits is mandatory!"),
                           QStringLiteral("Search text can not contain ^^ or a line break")}));
    EXPECT_EQ(Prompts.InputCaptions.size(), 3);
    const QStringList sent = Server->ReceivedMessages().mid(before);
    ASSERT_EQ(sent.size(), 3);
    EXPECT_EQ(sent.at(0), QStringLiteral("<SETSTARTDATECDR>12-30-1899"));
    EXPECT_TRUE(sent.at(1).startsWith(QStringLiteral("<SETENDDATECDR>") +
                                      QDate::currentDate().toString(QStringLiteral("MM-dd-yyyy "))));
    EXPECT_EQ(sent.at(2), QStringLiteral("<GETCDR>+4910*"));
    EXPECT_TRUE(Form->Loading());

    // Cancelling the question sends nothing.
    Form->ProcessMessage(QStringLiteral("<QUIT>"));
    Command("AdvancedSearchButton")->trigger();
    EXPECT_EQ(Server->ReceivedMessages().size(), before + 3);
}

TEST_F(MainWindow, TheAnswersReportProgressAndQuitEndsWithAnEmptyTable)
{
    const auto* grid = Form->findChild<CDRGridViewWidget*>(QStringLiteral("CDRGridView"));
    const auto* progress = Form->findChild<QLabel*>(QStringLiteral("ProgressPanel"));
    Form->ProcessMessage(QStringLiteral("<RECORDS>3"));
    EXPECT_EQ(grid->EmptyViewText(), QStringLiteral("Please wait\r\rFetching 3 records from SQL Server...."));
    Form->ProcessMessage(QStringLiteral("<DATA>CallID;Size<@>5;10<@>6;20"));
    EXPECT_EQ(progress->text(), QStringLiteral("Recieved 66%"));
    EXPECT_EQ(grid->EmptyViewText(), QStringLiteral("Recieved 66%"));
    EXPECT_TRUE(Form->Loading());
    EXPECT_EQ(Form->CDRData.rowCount(), 2);
    Form->ProcessMessage(QStringLiteral("<DONE>"));
    Form->ProcessMessage(QStringLiteral("<DATA>CallID;Size<@>7;10"));
    Form->ProcessMessage(QStringLiteral("<QUIT>"));
    EXPECT_FALSE(Form->Loading());
    EXPECT_EQ(Form->CDRData.rowCount(), 0);
    EXPECT_TRUE(Form->CDRData.isOpen());
    EXPECT_TRUE(Form->CDRData.indexes().isEmpty());
    EXPECT_TRUE(Command("DownLoadButton")->isEnabled());
    EXPECT_EQ(grid->EmptyViewText(), QStringLiteral("Aborted"));
    EXPECT_EQ(grid->model()->rowCount(), 0);
}

class LoginForm : public ::testing::Test
{
protected:
    LoginForm() : Form((EnsureApplication(), Prompts), nullptr) {}

    QLineEdit* Edit(const char* name) { return Form.findChild<QLineEdit*>(QString::fromLatin1(name)); }
    QPushButton* Button(const char* name) { return Form.findChild<QPushButton*>(QString::fromLatin1(name)); }

    ScriptedPrompts Prompts;
    TLoginForm Form;
};

TEST_F(LoginForm, OkNeedsFivePasswordCharactersAndAUserName)
{
    Form.show();
    Edit("Password")->setText(QStringLiteral("1234"));
    EXPECT_FALSE(Button("OKBtn")->isEnabled());
    Edit("Password")->setText(QStringLiteral("12345"));
    EXPECT_TRUE(Button("OKBtn")->isEnabled());

    Button("OKBtn")->click();
    EXPECT_TRUE(Form.isVisible());
    EXPECT_EQ(Prompts.Errors, QStringList{QStringLiteral("User name can not be empty")});

    Edit("UserName")->setText(QStringLiteral("ad^^min"));
    Button("OKBtn")->click();
    EXPECT_TRUE(Form.isVisible());
    EXPECT_EQ(Prompts.Errors.size(), 2);

    Edit("UserName")->setText(QStringLiteral("   "));
    Button("OKBtn")->click();
    EXPECT_FALSE(Form.isVisible());
    EXPECT_EQ(Form.result(), QDialog::Accepted);
}

TEST_F(LoginForm, ThePasswordShowsAStarForEveryCharacter)
{
    Form.show();
    Edit("Password")->setText(QStringLiteral("s3cr\u00e9t"));
    EXPECT_EQ(Edit("Password")->displayText(), QStringLiteral("******"));
    EXPECT_EQ(Edit("Password")->text(), QStringLiteral("s3cr\u00e9t"));
}

TEST_F(LoginForm, CancelAlwaysClosesAndOtherClosingCountsAsCancel)
{
    Form.show();
    Button("CancelBtn")->click();
    EXPECT_FALSE(Form.isVisible());
    EXPECT_EQ(Form.result(), QDialog::Rejected);
    EXPECT_TRUE(Prompts.Errors.isEmpty());

    TLoginForm other(Prompts, nullptr);
    other.show();
    other.findChild<QLineEdit*>(QStringLiteral("UserName"))->setText(QStringLiteral("admin"));
    other.close();
    EXPECT_FALSE(other.isVisible());
    EXPECT_EQ(other.result(), QDialog::Rejected);
}

TEST_F(LoginForm, IsBorderlessWithRoundedCorners)
{
    Form.show();
    EXPECT_TRUE(Form.windowFlags().testFlag(Qt::FramelessWindowHint));
    EXPECT_EQ(Form.size(), QSize(386, 242));
    const QRegion mask = Form.mask();
    EXPECT_FALSE(mask.contains(QPoint(0, 0)));
    EXPECT_FALSE(mask.contains(QPoint(385, 241)));
    EXPECT_TRUE(mask.contains(QPoint(193, 121)));
    EXPECT_TRUE(mask.contains(QPoint(25, 0)) || mask.contains(QPoint(30, 1)));
}

TEST(SingleInstanceTest, ASecondStartReachesTheRunningInstance)
{
    EnsureApplication();
    TemporaryUser user;
    SingleInstance first;
    EXPECT_FALSE(SingleInstance().RaiseRunningInstance());
    ASSERT_TRUE(first.Listen());
    int raised = 0;
    QObject::connect(&first, &SingleInstance::RaiseRequested, [&] { ++raised; });

    EXPECT_TRUE(SingleInstance().RaiseRunningInstance());
    EXPECT_TRUE(WaitFor([&] { return raised == 1; }));
}

} // namespace

namespace {

// The grid over a downloaded day of calls: its filters, selection status and the commands of the selection.
class MainWindowGrid : public AdminSessionTest
{
protected:
    void SetUp() override { SignIn({QStringLiteral("--now"), QStringLiteral("2026-01-15T18:00:00")}); }

    QAbstractItemModel* Shown() const { return Grid()->model(); }
    CDRGridViewWidget* Grid() const
    {
        return Form->findChild<CDRGridViewWidget*>(QStringLiteral("CDRGridView"));
    }
    int Field(const char* name) const { return Form->CDRData.fieldNumber(QString::fromLatin1(name)); }
    QString ShownText(int row, const char* field) const
    {
        return Shown()->index(row, Field(field)).data().toString();
    }
    QString Status() const { return Form->findChild<QLabel*>(QStringLiteral("ProgressPanel"))->text(); }

    void Type(QLineEdit* edit, const QString& text)
    {
        for (const QChar c : text) {
            QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
            QCoreApplication::sendEvent(edit, &press);
        }
    }
};

TEST_F(MainWindowGrid, NumberSearchAndPhoneUserNarrowTheRowsAndTheStatusCounts)
{
    const int all = Form->CDRData.rowCount();
    ASSERT_GT(all, 10);
    EXPECT_EQ(Shown()->rowCount(), all);
    EXPECT_EQ(Status(), QStringLiteral("Selection %1 of %1 records").arg(all));
    EXPECT_TRUE(Grid()->horizontalHeader()->isSectionHidden(Field("Pin")));

    auto* search = Form->findChild<QLineEdit*>(QStringLiteral("SearchPhoneEdit"));
    auto* clear = Form->findChild<QAction*>(QStringLiteral("SearchPhoneEditClear"));
    const QString number = ShownText(0, "OriginationNumber").right(3).remove(u'+');
    Type(search, QStringLiteral("a ") + number);
    EXPECT_EQ(search->text(), number) << "only digits, % and . are taken";
    EXPECT_TRUE(clear->isEnabled());
    const int shown = Shown()->rowCount();
    ASSERT_GT(shown, 0);
    EXPECT_LT(shown, all);
    for (int row = 0; row < shown; ++row) {
        EXPECT_TRUE(ShownText(row, "OriginationNumber").contains(number) ||
                    ShownText(row, "CalledNumber").contains(number));
    }
    EXPECT_EQ(Status(), QStringLiteral("Selection %1 of %2 records").arg(shown).arg(all));

    const int beeps = Prompts.Beeps;
    Type(search, QStringLiteral("9999999"));
    EXPECT_EQ(Shown()->rowCount(), 0);
    EXPECT_GT(Prompts.Beeps, beeps) << "a filter that leaves no row beeps";
    clear->trigger();
    EXPECT_TRUE(search->text().isEmpty());
    EXPECT_FALSE(clear->isEnabled());
    EXPECT_EQ(Shown()->rowCount(), all);

    // The phone user keeps the calls of that name or delivered to that extension.
    auto* users = Form->findChild<QComboBox*>(QStringLiteral("dxBarUserFilter"));
    ASSERT_GT(users->count(), 1);
    users->setCurrentIndex(1);
    const QString name = users->currentText();
    QString extension;
    for (int row = 0; row < Form->UsersData.rowCount(); ++row) {
        if (Form->UsersData.text(row, Form->UsersData.fieldNumber(u"Name")).trimmed() == name)
            extension = Form->UsersData.text(row, Form->UsersData.fieldNumber(u"Extension"));
    }
    for (int row = 0; row < Shown()->rowCount(); ++row) {
        const QModelIndex source = Shown()->index(row, Field("OriginationName"));
        EXPECT_TRUE(source.data().toString() == name || ShownText(row, "DeliveredTo") == extension) << row;
    }
    users->setCurrentIndex(0);
    EXPECT_EQ(Shown()->rowCount(), all);
}

TEST_F(MainWindowGrid, ThePhoneUserListShowsFifteenLines)
{
    QString users = QStringLiteral("<USERS>Extension;Name");
    for (int user = 0; user < 40; ++user)
        users += QStringLiteral("<@>9%1;User %1").arg(user, 2, 10, QLatin1Char('0'));
    Form->ProcessMessage(users);
    auto* combo = Form->findChild<QComboBox*>(QStringLiteral("dxBarUserFilter"));
    ASSERT_GT(combo->count(), 40);
    combo->showPopup();
    QAbstractItemView* list = combo->view();
    ASSERT_TRUE(WaitFor([&] { return list->isVisible(); }));
    // Lines counted by their height alone: a name may be wider than the list.
    const int height = list->viewport()->height();
    int whole = 0;
    int partly = 0;
    for (int row = 0; row < combo->count(); ++row) {
        const QRect line = list->visualRect(list->model()->index(row, 0));
        whole += line.top() >= 0 && line.bottom() < height ? 1 : 0;
        partly += line.bottom() >= 0 && line.top() < height ? 1 : 0;
    }
    combo->hidePopup();
    EXPECT_EQ(whole, 15);
    EXPECT_LE(partly, 16);
}

// Names from the server are text wherever the main window shows them: markup in them is never obeyed.
TEST_F(MainWindowGrid, ServerNamesInTheFilterAndStatusBarsAreText)
{
    const QString markup = QStringLiteral("<font size=6 color=red>Night</font>");
    Form->ProcessMessage(QStringLiteral("<USERS>Extension;Name<@>901;") + markup);
    auto* users = Form->findChild<QComboBox*>(QStringLiteral("dxBarUserFilter"));
    const int chosen = users->findText(markup);
    ASSERT_GT(chosen, 0);
    users->setCurrentIndex(chosen);

    const auto* filter = Form->findChild<QLabel*>(QStringLiteral("CDRFilterBarText"));
    ASSERT_NE(filter, nullptr);
    EXPECT_EQ(filter->textFormat(), Qt::PlainText);
    EXPECT_TRUE(filter->text().contains(markup)) << filter->text().toStdString();
    QTextDocument tip;
    tip.setHtml(filter->toolTip());
    EXPECT_EQ(tip.toPlainText(), filter->text());
    EXPECT_EQ(Form->findChild<QLabel*>(QStringLiteral("ProgressPanel"))->textFormat(), Qt::PlainText);
}

TEST_F(MainWindowGrid, TheSelectedRowSwitchesTheRecordingCommands)
{
    int withRecording = -1;
    int without = -1;
    for (int row = 0; row < Shown()->rowCount(); ++row) {
        (ShownText(row, "Size").toLongLong() > 0 ? withRecording : without) = row;
    }
    ASSERT_GE(withRecording, 0);
    ASSERT_GE(without, 0);
    Form->CDRData.setValue(withRecording, Field("NeverDelete"), 1);

    Grid()->selectRow(without);
    for (const char* name : {"PlayRecordedMessageButton", "NeverRemoveButton", "ExportWAVButton"})
        EXPECT_FALSE(Command(name)->isEnabled()) << name;
    Grid()->selectRow(withRecording);
    for (const char* name : {"PlayRecordedMessageButton", "NeverRemoveButton", "ExportWAVButton"})
        EXPECT_TRUE(Command(name)->isEnabled()) << name;
    EXPECT_TRUE(Command("NeverRemoveButton")->isChecked());
}

} // namespace

namespace {

TEST_F(MainWindowGrid, AnalyzeAndAClickOnTheGroupCellTraceTheSelectedCallInOneWindow)
{
    int queued = -1;
    for (int row = 0; row < Shown()->rowCount() && queued < 0; ++row) {
        if (!ShownText(row, "QueueID").trimmed().isEmpty())
            queued = row;
    }
    ASSERT_GE(queued, 0);
    const QString callId = ShownText(queued, "CallID");
    Grid()->selectRow(queued);

    Form->findChild<QAction*>(QStringLiteral("Analyze"))->trigger();
    ASSERT_TRUE(Server->WaitForMessage(QStringLiteral("<ANALYZE>") + callId));
    ASSERT_TRUE(WaitFor([&] { return Form->findChildren<TZZ_Callflow_Form*>().size() == 1; }));
    EXPECT_TRUE(Server->WaitForMessage(QStringLiteral("<MEMBERSTATE>"))) << "the first step's member states";

    QWidget* viewport = Grid()->viewport();
    const QModelIndex group = Shown()->index(queued, Field("QueueID"));
    Grid()->scrollTo(group);
    const QPoint at = Grid()->visualRect(group).center();
    for (const QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
        QMouseEvent event(type, at, viewport->mapToGlobal(at), Qt::LeftButton,
                          type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton, Qt::NoModifier);
        QCoreApplication::sendEvent(viewport, &event);
    }
    ASSERT_TRUE(Server->WaitForMessage(QStringLiteral("<ANALYZE>") + callId, 2));
    WaitFor([] { return false; }, std::chrono::milliseconds(500));
    EXPECT_EQ(Form->findChildren<TZZ_Callflow_Form*>().size(), 1) << "the same call raises its window";
}

TEST_F(MainWindowGrid, AboutShowsTheProgramsVersion)
{
    Command("dxBarButton2")->trigger();
    EXPECT_EQ(Prompts.Informations, QStringList{AboutText(QStringLiteral("8.1.3.3"))});
}

TEST_F(MainWindowGrid, TheHelpPagesOpenInTheBrowserOrSayThatNoneIsSetUp)
{
    const InfoAddresses pages = DefaultInfoAddresses();
    const std::pair<const char*, QString> buttons[] = {{"Helpbutton", pages.OnlineHelp},
                                                       {"FeatureRequestButton", pages.FeatureRequest},
                                                       {"dxBarButton3", pages.Website}};
    for (const bool browser : {true, false}) {
        Prompts.DesktopOpens = browser;
        for (const auto& [name, page] : buttons) {
            Prompts.OpenedPages.clear();
            Prompts.Informations.clear();
            Command(name)->trigger();
            EXPECT_EQ(Prompts.OpenedPages, QList<QUrl>{QUrl(page)}) << name;
            EXPECT_EQ(Prompts.Informations,
                      browser ? QStringList() : QStringList{"No web browser is set up to open\r" + page})
                << name << " " << browser;
        }
    }
}

} // namespace

namespace {

TEST_F(MainWindowGrid, HeaderSortIsNumericAndTheExportsTakeTheShownRows)
{
    QHeaderView* header = Grid()->horizontalHeader();
    EXPECT_EQ(header->sortIndicatorSection(), Field("CallID"));
    header->setSortIndicator(Field("Size"), Qt::DescendingOrder);
    for (int row = 1; row < Shown()->rowCount(); ++row)
        EXPECT_GE(ShownText(row - 1, "Size").toLongLong(), ShownText(row, "Size").toLongLong()) << row;

    Type(Form->findChild<QLineEdit*>(QStringLiteral("SearchPhoneEdit")), QStringLiteral("0"));
    const int shown = Shown()->rowCount();
    Command("ExportCSVButton")->trigger();
    ASSERT_EQ(Prompts.OpenedDocuments.size(), 1);
    QFile csv(Prompts.OpenedDocuments.front());
    ASSERT_TRUE(csv.open(QIODevice::ReadOnly));
    EXPECT_EQ(csv.readAll().count("\r\n"), shown + 1) << "a header line and one line per shown row";
    csv.remove();

    // The report's preview is modal; while it shows, the commands are back.
    QString caption;
    bool downloadEnabled = false;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        QWidget* preview = QApplication::activeModalWidget();
        if (preview == nullptr)
            return;
        caption = preview->windowTitle();
        downloadEnabled = Command("DownLoadButton")->isEnabled();
        preview->close();
    });
    poll.start(20);
    Command("ExportPDF")->trigger();
    EXPECT_EQ(caption, CDRReportTitle());
    EXPECT_TRUE(downloadEnabled);
    EXPECT_TRUE(Command("ExportCSVButton")->isEnabled());
}

// The sample data's names hold ";" ("Fenwick & Hale; Solicitors") and its numbers start with "+": a CSV
// reader gets every shown value back in its own field, each row in one record.
TEST_F(MainWindowGrid, TheCsvReadsBackAsTheGridShowsTheRows)
{
    Command("ExportCSVButton")->trigger();
    ASSERT_EQ(Prompts.OpenedDocuments.size(), 1);
    const QString path = Prompts.OpenedDocuments.front();
    const std::vector<QStringList> records = ReadCsvRecords(ReadFile(path));
    QFile::remove(path);

    const int shown = Shown()->rowCount();
    ASSERT_EQ(static_cast<int>(records.size()), shown + 1) << "a header and one record per shown row";
    const QStringList& header = records.front();
    for (const QStringList& record : records)
        ASSERT_EQ(record.size(), header.size());
    // Every field but the two the export writes as names (the group's and the phone user's).
    int semicolonNames = 0;
    for (qsizetype position = 0; position < header.size(); ++position) {
        const QString& field = header[position];
        if (field.isEmpty() || field == u"QueueID" || field == u"DeliveredTo")
            continue;
        SCOPED_TRACE(field.toStdString());
        for (int row = 0; row < shown; ++row) {
            const QString value = records[static_cast<size_t>(row) + 1][position];
            EXPECT_EQ(value, ShownText(row, field.toLatin1().constData())) << row;
            semicolonNames += value == QStringLiteral("Fenwick & Hale; Solicitors") ? 1 : 0;
        }
    }
    EXPECT_GT(semicolonNames, 0) << "the sample's names with a \";\" were among the rows";
}

TEST_F(MainWindowGrid, ThePdfFileDialogStartsInTheDocumentsFolder)
{
    QString folder;
    QStringList proposed;
    bool asked = false;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        QWidget* modal = QApplication::activeModalWidget();
        if (auto* dialog = qobject_cast<QFileDialog*>(modal)) {
            folder = dialog->directory().absolutePath();
            proposed = dialog->selectedFiles();
            dialog->reject();
        } else if (auto* preview = qobject_cast<ReportPreview*>(modal); preview != nullptr && !asked) {
            asked = true;
            // From the event loop: a timer is not run again while its own slot still runs.
            QMetaObject::invokeMethod(
                preview,
                [preview] {
                    preview->ExportPdf();
                    preview->close();
                },
                Qt::QueuedConnection);
        }
    });
    poll.start(20);
    Command("ExportPDF")->trigger();

    const QString documents = QFileInfo(User.DocsFolder()).absolutePath();
    EXPECT_EQ(folder, documents);
    EXPECT_EQ(proposed, QStringList{documents + QStringLiteral("/CDR records.pdf")});
}

} // namespace
