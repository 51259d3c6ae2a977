// The main window's controls and handlers on a signed-in program: the loading state, the messages that
// change what the window shows, the period and number-search commands, the sign-in dialog's rules and
// the single-instance test.
#include "admin/cdr_grid_view.h"
#include "admin/login_form.h"
#include "admin/single_instance.h"
#include "admin_test_support.h"

#include <QApplication>
#include <QComboBox>
#include <QDateEdit>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTimeEdit>

using namespace admin_test;

namespace {

// Fixture for the signed-in main window: each test starts a server and the program, signs in, and
// then drives Form mainly by handing it server messages through ProcessMessage.
class MainWindow : public AdminSessionTest
{
protected:
    // The flag goes to StartServer, so the tests decide which messages reach the window.
    void SetUp() override { SignIn({QStringLiteral("--no-initial-download")}); }

    // The program starts loading; the first answer of a download ends that.
    void SignIn(const QStringList& arguments)
    {
        StartServer(arguments);
        // The driver is created before StartProgram, so it already exists while the program shows
        // its sign-in dialog, and it answers with these credentials.
        LoginDriver login(QStringLiteral("admin"), QStringLiteral("admin"));
        StartProgram();
        // If the window never becomes visible, this fatal failure ends SetUp, and gtest then skips
        // the test body.
        ASSERT_TRUE(WaitFor([&] { return Form->isVisible(); }));
        // Without this message the window would stay in the loading state, and DownLoadButton
        // would stay disabled, as the loading test below shows.
        Form->ProcessMessage(QStringLiteral("<DONE>"));
    }

    QString LogText() const
    {
        // If the log file cannot be opened, for instance before anything has been written, the
        // result is an empty string, so before/after comparisons still work.
        QFile log(User.TracingFolder() + QStringLiteral("/Tapeward.log"));
        return log.open(QIODevice::ReadOnly) ? QString::fromUtf8(log.readAll()) : QString();
    }

    // Sends one period request with the date boxes and time boxes set; the three messages it sent.
    QStringList Download(QDate start, QDate end, QTime startTime, QTime endTime)
    {
        // All four edits are set before the trigger, because the period request is built from
        // their current values.
        Form->findChild<QDateEdit*>(QStringLiteral("StartDate"))->setDate(start);
        Form->findChild<QDateEdit*>(QStringLiteral("EndDate"))->setDate(end);
        Form->findChild<QTimeEdit*>(QStringLiteral("StartTimeEdit"))->setTime(startTime);
        Form->findChild<QTimeEdit*>(QStringLiteral("EndTimeEdit"))->setTime(endTime);
        // The count is taken before the trigger, so the slice returned at the end holds only this
        // request's messages.
        const qsizetype before = Server->ReceivedMessages().size();
        Command("DownLoadButton")->trigger();
        // The wait asks for one more <GETCDR> than has already arrived, so a request sent earlier
        // cannot satisfy it. The result is ignored, so a refused request costs the full five
        // seconds and then returns an empty list.
        Server->WaitForMessage(QStringLiteral("<GETCDR>"),
                               MessagesStartingWith(QStringLiteral("<GETCDR>")).size() + 1,
                               std::chrono::seconds(5));
        return Server->ReceivedMessages().mid(before);
    }
};

TEST_F(MainWindow, TheLoadingStateSwitchesItsCommandsOnly)
{
    // These are the commands that follow the loading state: each one is enabled exactly when the
    // window is not loading.
    const char* switched[] = {"PlayRecordedMessageButton",
                              "NeverRemoveButton",
                              "ExportWAVButton",
                              "ExportCSVButton",
                              "ExportPDF",
                              "ExportMenu",
                              "NeverRemove1"};
    // The order true, false, true checks both transitions and a return to loading.
    for (const bool loading : {true, false, true}) {
        SCOPED_TRACE(loading);
        Form->SetLoading(loading);
        EXPECT_EQ(Form->Loading(), loading);
        EXPECT_EQ(Command("DownLoadButton")->isEnabled(), !loading);
        EXPECT_EQ(Command("CancelDownloadButton")->isEnabled(), loading);
        for (const char* name : switched)
            EXPECT_EQ(Command(name)->isEnabled(), !loading) << name;
        // The search and refresh commands stay enabled whatever the loading state is.
        EXPECT_TRUE(Command("AdvancedSearchButton")->isEnabled());
        EXPECT_TRUE(Command("Refresh")->isEnabled());
    }
}

TEST_F(MainWindow, DatabaseFillSetsTheBarAndHintAsFarAsThePayloadGoes)
{
    auto* bar = Form->findChild<QProgressBar*>(QStringLiteral("cxProgressBar"));
    // payload is the text after <DBCAP> (capacity, then fill, in MB), value is the expected
    // progress bar value, hint is the expected tooltip, and capacity is the expected DBCap().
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
    // Traced: "1000,333" gives 333 of 1000, which is 33%. "0,0" and "abc" leave the bar at 33.
    // "100" updates DBCap to 100 but keeps the bar and the hint. "100,140" caps the bar at 100
    // while the hint still shows 140.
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
    // A name is chosen first, so the test can check that the selection survives the appended list.
    users->setCurrentIndex(1);
    const QString chosen = users->currentText();
    // A second list is appended to the first: its names appear twice.
    for (int i = 0; i < 2; ++i)
        Form->ProcessMessage(QStringLiteral("<USERS>Extension;Name<@>900; Zed Zulu "));
    // Each message has a header row ("Extension;Name") and one data row after the <@> separator,
    // so two messages add two items. The padded " Zed Zulu " is stored trimmed.
    EXPECT_EQ(users->count(), usersBefore + 2);
    EXPECT_EQ(users->currentText(), chosen);
    int zedZulu = 0;
    for (int i = 0; i < users->count(); ++i)
        zedZulu += users->itemText(i) == QStringLiteral("Zed Zulu") ? 1 : 0;
    EXPECT_EQ(zedZulu, 2);
    EXPECT_EQ(users->itemText(0), QStringLiteral(" <none> "));

    Form->ProcessMessage(QStringLiteral("<CALLTYPES>CallTypeID;CallType<@>1;One<@>2;Two"));
    Form->ProcessMessage(QStringLiteral("<CALLTYPES>CallTypeID;CallType<@>3;Three"));
    // Unlike the user list, call types are replaced: two rows followed by one row leaves only the
    // last message's single row.
    EXPECT_EQ(Form->CallTypes.rowCount(), 1);

    // The proxy payload is server,user,password.
    Form->ProcessMessage(QStringLiteral("<PROXY>proxy:8080,joe,secret"));
    Form->ProcessMessage(QStringLiteral("<PROXY>other:3128,ann"));
    // The two-field message replaces the server and user but keeps the earlier password "secret".
    EXPECT_EQ(Form->Proxy().Server, QStringLiteral("other:3128"));
    EXPECT_EQ(Form->Proxy().UserID, QStringLiteral("ann"));
    EXPECT_EQ(Form->Proxy().Password, QStringLiteral("secret"));
    // The password must never be written to the log.
    EXPECT_FALSE(LogText().contains(QStringLiteral("secret")));

    Form->hide();
    // This message brings a hidden window back.
    Form->ProcessMessage(QStringLiteral("<INCLQUEUES>0"));
    EXPECT_TRUE(Form->isVisible());
}

TEST_F(MainWindow, RefusalsShowTheirBoxesAndUnknownTagsAreIgnoredSilently)
{
    // Without a wait cursor, this refusal shows no error box.
    Form->ProcessMessage(QStringLiteral("<FILENOTFOUND>"));
    EXPECT_TRUE(Prompts.Errors.isEmpty());
    // With a wait cursor set, the same refusal shows its box and removes the override cursor.
    QApplication::setOverrideCursor(Qt::WaitCursor);
    Form->ProcessMessage(QStringLiteral("<FILENOTFOUND>"));
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    Form->ProcessMessage(QStringLiteral("<NOACCESS>"));
    EXPECT_EQ(Prompts.Errors,
              (QStringList{QStringLiteral("Recording not found"),
                           QStringLiteral("You have insufficient privileges for this recording")}));
    // There is one beep for each error box shown.
    EXPECT_EQ(Prompts.Beeps, 2);

    const QString logBefore = LogText();
    // These tags cause no log line: "<done>" differs from "<DONE>" only in case, and the others
    // are unknown or ignored tags.
    for (const char* ignored : {"<done>", "<NOSUCHTAG>x", "<MESSAGE>hello", "<CDRACCESS>0|a|b", "<INCLREC>1"})
        Form->ProcessMessage(QString::fromLatin1(ignored));
    EXPECT_EQ(LogText(), logBefore);

    // A handler's failure is logged with its message alone and the next message is handled.
    Form->ProcessMessage(QStringLiteral("<GROUPS>Queue;Name<@>1;A;surplus"));
    // The row "1;A;surplus" has one more field than its two-field header, so the handler fails.
    // That failure must be logged exactly once, as one tab-separated ERROR line.
    EXPECT_EQ(LogText().count(QStringLiteral("\tERROR\t")), 1);
    Form->ProcessMessage(QStringLiteral("<DBCAP>100,50"));
    EXPECT_EQ(Form->DBFill(), 50);
}

TEST_F(MainWindow, ThePeriodRulesShapeTheRequests)
{
    // Dates are sent as MM-dd-yyyy. With both times at midnight, only dates are sent, and the end
    // date is moved to the following day: the 15th to the 15th is requested as 12-15 to 12-16.
    const QDate dec15(2024, 12, 15);
    EXPECT_EQ(Download(dec15, dec15, QTime(0, 0), QTime(0, 0)),
              (QStringList{QStringLiteral("<SETSTARTDATECDR>12-15-2024"),
                           QStringLiteral("<SETENDDATECDR>12-16-2024"), QStringLiteral("<GETCDR>")}));
    // The test waits for the answers to end loading, so the next request starts from a finished
    // download.
    ASSERT_TRUE(WaitFor([&] { return !Form->Loading(); }));
    // With a start time of 08:00, a midnight end time becomes 23:59:59.000 on the end date itself,
    // instead of the next day.
    EXPECT_EQ(
        Download(dec15, dec15, QTime(8, 0), QTime(0, 0)),
        (QStringList{QStringLiteral("<SETSTARTDATECDR>12-15-2024 08:00:00.000"),
                     QStringLiteral("<SETENDDATECDR>12-15-2024 23:59:59.000"), QStringLiteral("<GETCDR>")}));
    ASSERT_TRUE(WaitFor([&] { return !Form->Loading(); }));
    const int rows = Form->CDRData.rowCount();

    // A start date after the end date sends nothing: Download waits out its timeout and returns an
    // empty list. Loading is not entered and the loaded rows are kept.
    EXPECT_TRUE(Download(dec15.addDays(1), dec15, QTime(0, 0), QTime(0, 0)).isEmpty());
    EXPECT_EQ(Prompts.Errors, QStringList{QStringLiteral("Selection is not valid.")});
    EXPECT_FALSE(Form->Loading());
    EXPECT_EQ(Form->CDRData.rowCount(), rows);
}

TEST_F(MainWindow, NumberSearchInsistsOnFiveCharactersAndSendsTheTextAsTyped)
{
    // The three answers are used in turn: "1234" is too short, "12^^34" holds the separator, and
    // "+4910*" has five characters counting + and *, so it is accepted.
    Prompts.InputAnswers = {QStringList{QStringLiteral("1234")}, QStringList{QStringLiteral("12^^34")},
                            QStringList{QStringLiteral("+4910*")}};
    const qsizetype before = Server->ReceivedMessages().size();
    Command("AdvancedSearchButton")->trigger();
    ASSERT_TRUE(Server->WaitForMessage(QStringLiteral("<GETCDR>")));

    EXPECT_EQ(Prompts.Errors,
              (QStringList{QStringLiteral("Search on minimal 5 digits is mandatory!"),
                           QStringLiteral("Search text can not contain ^^ or a line break")}));
    // The question is asked three times, once for each answer, because each refusal asks again.
    EXPECT_EQ(Prompts.InputCaptions.size(), 3);
    const QStringList sent = Server->ReceivedMessages().mid(before);
    ASSERT_EQ(sent.size(), 3);
    // The number search always spans from the fixed start date 12-30-1899 to today. The end date
    // also carries a time, so only its date prefix is compared.
    EXPECT_EQ(sent.at(0), QStringLiteral("<SETSTARTDATECDR>12-30-1899"));
    EXPECT_TRUE(sent.at(1).startsWith(QStringLiteral("<SETENDDATECDR>") +
                                      QDate::currentDate().toString(QStringLiteral("MM-dd-yyyy "))));
    // The search text is appended to <GETCDR> exactly as typed, symbols included.
    EXPECT_EQ(sent.at(2), QStringLiteral("<GETCDR>+4910*"));
    EXPECT_TRUE(Form->Loading());

    // Cancelling the question sends nothing.
    Form->ProcessMessage(QStringLiteral("<QUIT>"));
    Command("AdvancedSearchButton")->trigger();
    // The count is still before + 3: the second search sent no message.
    EXPECT_EQ(Server->ReceivedMessages().size(), before + 3);
}

TEST_F(MainWindow, TheAnswersReportProgressAndQuitEndsWithAnEmptyTable)
{
    const auto* grid = Form->findChild<CDRGridViewWidget*>(QStringLiteral("CDRGridView"));
    const auto* progress = Form->findChild<QLabel*>(QStringLiteral("ProgressPanel"));
    // <RECORDS> sets the number of records expected, which the empty grid announces while waiting.
    Form->ProcessMessage(QStringLiteral("<RECORDS>3"));
    EXPECT_EQ(grid->EmptyViewText(), QStringLiteral("Please wait\r\rFetching 3 records from SQL Server...."));
    Form->ProcessMessage(QStringLiteral("<DATA>CallID;Size<@>5;10<@>6;20"));
    // Two of the three announced records have arrived, which is 66% after truncating 66.67.
    EXPECT_EQ(progress->text(), QStringLiteral("Recieved 66%"));
    EXPECT_EQ(grid->EmptyViewText(), QStringLiteral("Recieved 66%"));
    EXPECT_TRUE(Form->Loading());
    EXPECT_EQ(Form->CDRData.rowCount(), 2);
    Form->ProcessMessage(QStringLiteral("<DONE>"));
    Form->ProcessMessage(QStringLiteral("<DATA>CallID;Size<@>7;10"));
    // <QUIT> resets the whole download: loading ends, the table is emptied but left open and
    // without indexes, and the download command is enabled again.
    Form->ProcessMessage(QStringLiteral("<QUIT>"));
    EXPECT_FALSE(Form->Loading());
    EXPECT_EQ(Form->CDRData.rowCount(), 0);
    EXPECT_TRUE(Form->CDRData.isOpen());
    EXPECT_TRUE(Form->CDRData.indexes().isEmpty());
    EXPECT_TRUE(Command("DownLoadButton")->isEnabled());
    EXPECT_EQ(grid->EmptyViewText(), QStringLiteral("Aborted"));
    // The grid's own model is empty as well, not only the table behind it.
    EXPECT_EQ(grid->model()->rowCount(), 0);
}

// Fixture for the sign-in dialog on its own, with no server, using scripted prompts in place of
// message boxes.
class LoginForm : public ::testing::Test
{
protected:
    // The comma operator creates the application before the dialog is constructed. Prompts is
    // declared before Form, so it already exists here.
    LoginForm() : Form((EnsureApplication(), Prompts), nullptr) {}

    // The lookup is by object name, and findChild returns nullptr if the name is not found.
    QLineEdit* Edit(const char* name) { return Form.findChild<QLineEdit*>(QString::fromLatin1(name)); }
    QPushButton* Button(const char* name) { return Form.findChild<QPushButton*>(QString::fromLatin1(name)); }

    ScriptedPrompts Prompts;
    TLoginForm Form;
};

TEST_F(LoginForm, OkNeedsFivePasswordCharactersAndAUserName)
{
    Form.show();
    Edit("Password")->setText(QStringLiteral("1234"));
    // OK stays disabled until the password has at least five characters: 4 characters disable it
    // and 5 enable it.
    EXPECT_FALSE(Button("OKBtn")->isEnabled());
    Edit("Password")->setText(QStringLiteral("12345"));
    EXPECT_TRUE(Button("OKBtn")->isEnabled());

    Button("OKBtn")->click();
    EXPECT_TRUE(Form.isVisible());
    // An empty user name is refused with an error box, and the dialog stays open.
    EXPECT_EQ(Prompts.Errors, QStringList{QStringLiteral("User name can not be empty")});

    Edit("UserName")->setText(QStringLiteral("ad^^min"));
    Button("OKBtn")->click();
    EXPECT_TRUE(Form.isVisible());
    // A user name containing "^^" is refused with a second error.
    EXPECT_EQ(Prompts.Errors.size(), 2);

    Edit("UserName")->setText(QStringLiteral("   "));
    Button("OKBtn")->click();
    // Three spaces pass both checks, and the dialog is accepted.
    EXPECT_FALSE(Form.isVisible());
    EXPECT_EQ(Form.result(), QDialog::Accepted);
}

TEST_F(LoginForm, CancelAlwaysClosesAndOtherClosingCountsAsCancel)
{
    Form.show();
    Button("CancelBtn")->click();
    EXPECT_FALSE(Form.isVisible());
    // Cancel rejects the dialog without checking any fields.
    EXPECT_EQ(Form.result(), QDialog::Rejected);
    EXPECT_TRUE(Prompts.Errors.isEmpty());

    TLoginForm other(Prompts, nullptr);
    other.show();
    other.findChild<QLineEdit*>(QStringLiteral("UserName"))->setText(QStringLiteral("admin"));
    // Closing the window directly, even with a user name entered, gives the Rejected result.
    other.close();
    EXPECT_FALSE(other.isVisible());
    EXPECT_EQ(other.result(), QDialog::Rejected);
}

TEST_F(LoginForm, IsBorderlessWithRoundedCorners)
{
    Form.show();
    EXPECT_TRUE(Form.windowFlags().testFlag(Qt::FramelessWindowHint));
    // At the fixed 386x242 size, the mask leaves out both corners and keeps the centre.
    EXPECT_EQ(Form.size(), QSize(386, 242));
    const QRegion mask = Form.mask();
    EXPECT_FALSE(mask.contains(QPoint(0, 0)));
    EXPECT_FALSE(mask.contains(QPoint(385, 241)));
    EXPECT_TRUE(mask.contains(QPoint(193, 121)));
    // One of two points near the top-left corner must be inside the mask, which allows for the
    // rounding of the corner.
    EXPECT_TRUE(mask.contains(QPoint(25, 0)) || mask.contains(QPoint(30, 1)));
}

TEST(SingleInstanceTest, ASecondStartReachesTheRunningInstance)
{
    EnsureApplication();
    TemporaryUser user;
    SingleInstance first;
    // Before first.Listen(), no instance is listening, so a raise attempt fails.
    EXPECT_FALSE(SingleInstance().RaiseRunningInstance());
    ASSERT_TRUE(first.Listen());
    int raised = 0;
    QObject::connect(&first, &SingleInstance::RaiseRequested, [&] { ++raised; });

    // Once listening, a second instance reaches the first one. The signal arrives through the
    // event loop, so the test waits for it.
    EXPECT_TRUE(SingleInstance().RaiseRunningInstance());
    EXPECT_TRUE(WaitFor([&] { return raised == 1; }));
}

} // namespace
