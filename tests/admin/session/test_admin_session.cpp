// The recording administrator in this process against the sample queue server on loopback: start-up,
// sign-in, downloads through the real transport and message queue, refusals and the close.
#include "admin/export/report_preview.h"
#include "admin/grid/cdr_grid_view.h"
#include "admin/session/main_form.h"
#include "admin/session/sign_in_rules.h"
#include "admin/session/state_indicator.h"
#include "admin_test_support.h"
#include "platform/settings_store.h"
#include "platform/termination_signals.h"
#include "transport/char_codes.h"
#include "transport/password_scrambler.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDateEdit>
#include <QDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QProgressBar>
#include <QTcpServer>
#include <QThread>
#include <QTimer>
#include <csignal>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

using namespace admin_test;

namespace {

std::vector<qint64> CallIds(const platform::MemTable& table)
{
    std::vector<qint64> ids;
    ids.reserve(table.rowCount());
    const int field = table.fieldNumber(u"CallID");
    for (int row = 0; row < table.rowCount(); ++row)
        ids.push_back(table.integer(row, field));
    return ids;
}

} // namespace

TEST_F(AdminSessionTest, SignInShowsTheWindowAtIncludedQueuesAndLoadsTheFirstDownload)
{
    SignIn();

    EXPECT_EQ(Form->windowTitle(), QStringLiteral("Orvanta Tallybook - 8.1.3.3"));
    const QString expectedId =
        SignInMessage(QStringLiteral("admin"), StrToCharCodes(ScrambleStr(QStringLiteral("admin"))));
    EXPECT_EQ(MessagesStartingWith(QStringLiteral("<ID>")), QStringList{expectedId});

    // The lookup tables and the unasked first download.
    EXPECT_GT(Form->UsersData.rowCount(), 0);
    EXPECT_GT(Form->CallTypes.rowCount(), 0);
    EXPECT_EQ(Form->CDRData.rowCount(), Form->RecordsToGet());
    EXPECT_EQ(Form->CDRData.indexes(), QStringList{QStringLiteral("CallID")});
    const std::vector<qint64> firstIds = CallIds(Form->CDRData);
    EXPECT_TRUE(std::is_sorted(firstIds.begin(), firstIds.end()));
    EXPECT_EQ(Form->MirrorDatabase.rowCount(), Form->CDRData.rowCount());
    EXPECT_EQ(Form->findChild<QProgressBar*>(QStringLiteral("cxProgressBar"))->value(), 7390 * 100 / 20480);

    // Folders, log and the settings of a confirmed sign-in, without the password.
    EXPECT_TRUE(QFile::exists(User.TracingFolder() + QStringLiteral("/Tapeward.log")));
    EXPECT_TRUE(QDir(User.CacheFolder()).exists());
    EXPECT_TRUE(QDir(User.DocsFolder()).exists());
    EXPECT_TRUE(SettingsText().contains(QStringLiteral("LastLoginName=admin")));
    EXPECT_FALSE(SettingsText().contains(QStringLiteral("LastUserPass")));
    EXPECT_FALSE(Keyring.Saved.has_value());
}

TEST_F(AdminSessionTest, DownloadOfAPeriodFillsTheTableIndexAndMirror)
{
    SignIn({QStringLiteral("--calls"), QStringLiteral("4000"), QStringLiteral("--rows-per-data"),
            QStringLiteral("150")});
    const QDate today = QDate::currentDate();
    Form->findChild<QDateEdit*>(QStringLiteral("StartDate"))->setDate(today.addDays(-40));
    Form->findChild<QDateEdit*>(QStringLiteral("EndDate"))->setDate(today.addDays(1));

    for (int download = 0; download < 2; ++download) {
        Command("DownLoadButton")->trigger();
        ASSERT_TRUE(Form->Loading());
        ASSERT_TRUE(WaitFor([&] { return !Form->Loading(); }));
    }

    EXPECT_EQ(MessagesStartingWith(QStringLiteral("<SETSTARTDATECDR>")).last(),
              QStringLiteral("<SETSTARTDATECDR>") +
                  today.addDays(-40).toString(QStringLiteral("MM-dd-yyyy")));
    EXPECT_EQ(MessagesStartingWith(QStringLiteral("<SETENDDATECDR>")).last(),
              QStringLiteral("<SETENDDATECDR>") + today.addDays(1).toString(QStringLiteral("MM-dd-yyyy")));
    EXPECT_EQ(MessagesStartingWith(QStringLiteral("<GETCDR>")).size(), 2);
    EXPECT_EQ(Form->RecordsToGet(), 4000);
    EXPECT_EQ(Form->CDRData.rowCount(), 4000);
    EXPECT_EQ(Form->CDRData.indexes(), QStringList{QStringLiteral("CallID")});
    const std::vector<qint64> ids = CallIds(Form->CDRData);
    EXPECT_TRUE(std::is_sorted(ids.begin(), ids.end()));
    EXPECT_EQ(CallIds(Form->MirrorDatabase), ids);
    EXPECT_EQ(Form->findChild<QLabel*>(QStringLiteral("ProgressPanel"))->text(),
              QStringLiteral("Selection 4000 of 4000 records"));
}

TEST_F(AdminSessionTest, CancelDuringADownloadDropsTheQueueAndEndsAtQuit)
{
    // A download the server would take half a minute to end, so that the cancel always finds it running
    // however late a loaded machine lets the window handle the first rows.
    SignIn({QStringLiteral("--data-delay"), QStringLiteral("0.2"), QStringLiteral("--rows-per-data"),
            QStringLiteral("20"), QStringLiteral("--calls"), QStringLiteral("3000")});
    Form->findChild<QDateEdit*>(QStringLiteral("StartDate"))->setDate(QDate::currentDate().addDays(-40));
    Command("DownLoadButton")->trigger();
    ASSERT_TRUE(WaitFor([&] { return Form->CDRData.rowCount() > 0; }));

    Command("CancelDownloadButton")->trigger();
    EXPECT_TRUE(Command("DownLoadButton")->isEnabled());
    EXPECT_FALSE(Command("CancelDownloadButton")->isEnabled());
    EXPECT_TRUE(Form->Loading());
    EXPECT_FALSE(Command("ExportCSVButton")->isEnabled());
    ASSERT_TRUE(Server->WaitForMessage(QStringLiteral("<CANCEL>")));

    // The server's "<QUIT>" ends the loading state with an empty table.
    ASSERT_TRUE(WaitFor([&] { return !Form->Loading(); }));
    EXPECT_EQ(Form->CDRData.rowCount(), 0);
    EXPECT_TRUE(Form->CDRData.indexes().isEmpty());
    EXPECT_TRUE(Command("ExportCSVButton")->isEnabled());
}

TEST_F(AdminSessionTest, ASecondDownloadBeforeTheFirstRowsIsNotSent)
{
    SignIn({QStringLiteral("--data-delay"), QStringLiteral("0.2"), QStringLiteral("--rows-per-data"),
            QStringLiteral("50")});
    Command("DownLoadButton")->trigger();
    Form->DownLoadButtonClick();
    ASSERT_TRUE(WaitFor([&] { return !Form->Loading(); }));
    EXPECT_EQ(MessagesStartingWith(QStringLiteral("<GETCDR>")).size(), 1);
}

TEST_F(AdminSessionTest, RefusedSignInAnsweredNoShowsTheDialogAgainOnTheSameConnection)
{
    StartServer({QStringLiteral("--refuse-login")});
    Prompts.YesNoAnswers = {false};
    LoginDriver login(QStringLiteral("admin"), QStringLiteral("admin"), 2);
    StartProgram();
    ASSERT_TRUE(WaitFor([&] { return Form->TerminateRequested(); }));

    EXPECT_EQ(login.TimesAnswered(), 3);
    ASSERT_EQ(Prompts.Questions.size(), 2);
    EXPECT_EQ(
        Prompts.Questions.first(),
        QStringLiteral("Logon failed for Server 127.0.0.1\rYour username and password did not match, or you "
                       "do not have sufficient rights.\rDo you want to change the server address?"));
    EXPECT_TRUE(Prompts.InputCaptions.isEmpty());
    for (const QJsonObject& line : Server->Received())
        EXPECT_EQ(line.value(QStringLiteral("connection")).toInt(), 1);
    EXPECT_FALSE(Form->isVisible());
}

TEST_F(AdminSessionTest, RefusedSignInAnsweredYesAsksForTheAddressAndConnectsAgain)
{
    StartServer({QStringLiteral("--refuse-login")});
    Prompts.YesNoAnswers = {true};
    Prompts.InputAnswers = {QStringList{QStringLiteral("127.0.0.1"), QString()}};
    LoginDriver login(QStringLiteral("admin"), QStringLiteral("admin"), 2);
    StartProgram();
    ASSERT_TRUE(WaitFor([&] { return Form->TerminateRequested(); }));

    ASSERT_EQ(Prompts.InputValuesShown.size(), 1u);
    EXPECT_EQ(Prompts.InputValuesShown.front(), (QStringList{QStringLiteral("127.0.0.1"), QString()}));
    QList<int> signInConnections;
    for (const QJsonObject& line : Server->Received()) {
        if (line.value(QStringLiteral("message")).toString().startsWith(QStringLiteral("<ID>")))
            signInConnections << line.value(QStringLiteral("connection")).toInt();
    }
    EXPECT_EQ(signInConnections, (QList<int>{1, 2}));
}

TEST_F(AdminSessionTest, AVersionMismatchEndsWithoutSignIn)
{
    StartServer({QStringLiteral("--server-version"), QStringLiteral("8.2.0.0")});
    LoginDriver login(QStringLiteral("admin"), QStringLiteral("admin"));
    // The mandatory update's wizard, closed by the user: the update site cannot be reached here.
    QStringList wizards;
    QTimer closeWizard;
    QObject::connect(&closeWizard, &QTimer::timeout, [&] {
        if (auto* wizard = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
            wizards << wizard->windowTitle();
            wizard->reject();
        }
    });
    closeWizard.start(20);
    StartProgram();
    ASSERT_TRUE(WaitFor([&] { return Form->TerminateRequested(); }));

    EXPECT_EQ(login.TimesAnswered(), 0);
    EXPECT_TRUE(MessagesStartingWith(QStringLiteral("<ID>")).isEmpty());
    EXPECT_EQ(wizards, QStringList{QStringLiteral("Mandatoryupdate available")});
}

TEST_F(AdminSessionTest, TheAddressPromptCancelledAtStartEndsWithoutWritingSettings)
{
    QTcpServer closedPort;
    ASSERT_TRUE(closedPort.listen(QHostAddress::LocalHost));
    const int port = closedPort.serverPort();
    closedPort.close();
    User.SetServer(QStringLiteral("127.0.0.1"), port);

    StartProgram();

    EXPECT_TRUE(Form->TerminateRequested());
    EXPECT_EQ(Prompts.InputCaptions, QStringList{QStringLiteral("Brevio - Orvanta Server for Telvora")});
    EXPECT_GE(Prompts.Beeps, 1);
    EXPECT_FALSE(Form->isVisible());
    EXPECT_FALSE(SettingsText().contains(QStringLiteral("WindowLeft")));
    EXPECT_FALSE(SettingsText().contains(QStringLiteral("SaveLogin")));
}

TEST_F(AdminSessionTest, TheAddressPromptConnectsAndSavesTheAddresses)
{
    StartServer();
    QTcpServer closedPort;
    ASSERT_TRUE(closedPort.listen(QHostAddress::LocalHost));
    closedPort.close();
    User.SetServer(QStringLiteral("127.0.0.1"), closedPort.serverPort());
    Prompts.InputAnswers = {
        QStringList{QStringLiteral("127.0.0.1:%1").arg(closedPort.serverPort()), QString()},
        QStringList{QStringLiteral("127.0.0.1:%1").arg(Server->Port()), QString()}};
    LoginDriver login(QStringLiteral("admin"), QStringLiteral("admin"));

    StartProgram();

    EXPECT_FALSE(Form->TerminateRequested());
    EXPECT_EQ(Prompts.InputCaptions.size(), 2);
    EXPECT_TRUE(SettingsText().contains(QStringLiteral("OVTServer=127.0.0.1:%1").arg(Server->Port())));
    EXPECT_EQ(Form->findChild<StateIndicator*>(QStringLiteral("StatusIndicator"))->CurrentState(),
              StateIndicator::State::Green);
    EXPECT_TRUE(WaitFor([&] { return Form->isVisible(); }));
}

TEST_F(AdminSessionTest, CloseSendsCancelTwiceSavesAndDeletesOnlyTheCachedRecordings)
{
    SignIn();
    QDir cache(User.CacheFolder());
    for (const char* name : {"17.wav", "18.WAV", "notes.txt"}) {
        QFile file(cache.filePath(QString::fromLatin1(name)));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    const qsizetype before = Server->ReceivedMessages().size();
    int closedSignals = 0; // the program entry ends the program on it
    QObject::connect(Form.get(), &TZZ_Main_Form::Closed, [&] { ++closedSignals; });

    ASSERT_TRUE(Form->close());
    EXPECT_EQ(closedSignals, 1);

    ASSERT_TRUE(Server->WaitForMessage(QStringLiteral("<CANCEL>"), 2));
    EXPECT_EQ(Server->ReceivedMessages().mid(before),
              (QStringList{QStringLiteral("<CANCEL>"), QStringLiteral("<CANCEL>")}));
    EXPECT_EQ(cache.entryList(QDir::Files), QStringList{QStringLiteral("notes.txt")});
    EXPECT_TRUE(QFile::exists(User.DocsFolder() + QStringLiteral("/ColumnsConfig.cfg")));
    EXPECT_TRUE(SettingsText().contains(QStringLiteral("WindowLeft")));
}

// The recordings' folder is private however the other folders fared: here a file stands where the
// documents folder belongs.
TEST_F(AdminSessionTest, TheCacheFolderIsPrivateAlsoWhenTheDocumentsFolderCannotBeMade)
{
    WriteFile(QFileInfo(User.DocsFolder()).absolutePath(), "not a folder");
    SignIn();
    EXPECT_FALSE(QFileInfo(User.DocsFolder()).isDir());
    struct stat cache
    {
    };
    ASSERT_EQ(::stat(QFile::encodeName(User.CacheFolder()).constData(), &cache), 0);
    EXPECT_TRUE(S_ISDIR(cache.st_mode));
    EXPECT_EQ(cache.st_mode & 07777, 0700u);
}

TEST_F(AdminSessionTest, ACloseRequestInsideAHandlerWaitsUntilTheHandlerHasReturned)
{
    SignIn();
    const QDate today = QDate::currentDate();
    Form->findChild<QDateEdit*>(QStringLiteral("StartDate"))->setDate(today);
    Form->findChild<QDateEdit*>(QStringLiteral("EndDate"))->setDate(today);
    // The download lets pending events run between its requests; the close comes in there.
    QTimer::singleShot(0, Form.get(), [this] { Form->close(); });
    const qsizetype before = Server->ReceivedMessages().size();

    Command("DownLoadButton")->trigger();

    ASSERT_TRUE(Server->WaitForMessage(QStringLiteral("<CANCEL>"), 2));
    const QStringList sent = Server->ReceivedMessages().mid(before);
    ASSERT_EQ(sent.size(), 5);
    EXPECT_EQ(sent.at(2), QStringLiteral("<GETCDR>"));
    EXPECT_EQ(sent.mid(3), (QStringList{QStringLiteral("<CANCEL>"), QStringLiteral("<CANCEL>")}));
}

// ---- a lost connection ----

namespace {

const QString LostText = QStringLiteral("Connection to the server lost");
const QString ReconnectQuestion =
    QStringLiteral("Connection to the server lost.\rDo you want to connect again?");

void WriteSetting(const QString& name, qint64 value)
{
    platform::SettingsStore store(platform::SettingsScope::User);
    store.writeInteger(name, value);
    store.sync();
}

} // namespace

class LostConnection : public AdminSessionTest
{
protected:
    StateIndicator::State Indicator() const
    {
        return Form->findChild<StateIndicator*>(QStringLiteral("StatusIndicator"))->CurrentState();
    }

    bool SaysLost() const
    {
        const auto* label = Form->findChild<QLabel*>(QStringLiteral("ConnectionLabel"));
        return Indicator() == StateIndicator::State::Red && label->isVisible() && label->text() == LostText;
    }

    QString LogText() const
    {
        return QString::fromUtf8(ReadFile(User.TracingFolder() + QStringLiteral("/Tapeward.log")));
    }

    QList<int> Connections(const QString& prefix) const
    {
        QList<int> connections;
        for (const QJsonObject& line : Server->Received()) {
            if (line.value(QStringLiteral("message")).toString().startsWith(prefix))
                connections << line.value(QStringLiteral("connection")).toInt();
        }
        return connections;
    }
};

TEST_F(LostConnection, ADownloadCutShortEndsTheLoadingStateAndSaysSo)
{
    StartServer({QStringLiteral("--now"), QStringLiteral("2026-01-15T18:00:00"),
                 QStringLiteral("--rows-per-data"), QStringLiteral("5"), QStringLiteral("--cut-after-data"),
                 QStringLiteral("2")});
    LoginDriver login(QStringLiteral("admin"), QStringLiteral("admin"));
    StartProgram();
    ASSERT_TRUE(WaitFor([&] { return Form->isVisible() && !Form->Loading(); }));

    EXPECT_TRUE(SaysLost());
    EXPECT_TRUE(LogText().contains(LostText));
    EXPECT_TRUE(Command("DownLoadButton")->isEnabled());
    EXPECT_FALSE(Command("CancelDownloadButton")->isEnabled());
    EXPECT_EQ(Form->CDRData.rowCount(), 0) << "a cut download is not shown as if it were whole";
    EXPECT_EQ(Form->findChild<CDRGridViewWidget*>(QStringLiteral("CDRGridView"))->EmptyViewText(), LostText);

    // "Download data" asks first; answered No, nothing is sent and the window stays as it is.
    Prompts.YesNoAnswers = {false};
    Command("DownLoadButton")->trigger();
    EXPECT_EQ(Prompts.Questions, QStringList{ReconnectQuestion});
    EXPECT_TRUE(MessagesStartingWith(QStringLiteral("<SETSTARTDATECDR>")).isEmpty());
    EXPECT_TRUE(SaysLost());
    EXPECT_EQ(Connections(QString()), QList<int>{1});
}

TEST_F(LostConnection, AfterStopTheNextCommandAsksAndSignsInAgainAsAtStart)
{
    StartServer({QStringLiteral("--stop-on"), QStringLiteral("<GETCDR>")});
    LoginDriver login(QStringLiteral("admin"), QStringLiteral("admin"));
    StartProgram();
    ASSERT_TRUE(WaitFor([&] { return Form->isVisible() && !Form->Loading(); }));
    const int phoneUsers = Form->findChild<QComboBox*>(QStringLiteral("dxBarUserFilter"))->count();

    Command("DownLoadButton")->trigger();
    ASSERT_TRUE(WaitFor([&] { return Form->ConnectionLost(); }));
    EXPECT_TRUE(SaysLost());
    EXPECT_FALSE(Form->Loading());
    EXPECT_TRUE(Prompts.Questions.isEmpty()) << "no question before a command needs the server";

    Prompts.YesNoAnswers = {true};
    Command("Analyze")->trigger();
    EXPECT_EQ(Prompts.Questions, QStringList{ReconnectQuestion});
    ASSERT_TRUE(WaitFor([&] { return Connections(QStringLiteral("<ID>")).size() == 2; }));
    ASSERT_TRUE(WaitFor([&] { return Form->isVisible() && !Form->Loading(); }));

    EXPECT_EQ(Connections(QStringLiteral("<ID>")), (QList<int>{1, 2}));
    EXPECT_TRUE(MessagesStartingWith(QStringLiteral("<ANALYZE>")).isEmpty()) << "the command is not sent";
    EXPECT_EQ(Indicator(), StateIndicator::State::Green);
    EXPECT_FALSE(Form->findChild<QLabel*>(QStringLiteral("ConnectionLabel"))->isVisible());
    EXPECT_FALSE(Form->ConnectionLost());
    EXPECT_EQ(Form->findChild<QComboBox*>(QStringLiteral("dxBarUserFilter"))->count(), phoneUsers);
    EXPECT_EQ(Form->CDRData.rowCount(), Form->RecordsToGet());
}

TEST_F(LostConnection, AServerThatNeverGreetsIsLeftForTheAddressPrompt)
{
    StartServer({QStringLiteral("--no-hello")});
    SampleServer greeting;
    WriteSetting(QStringLiteral("GreetingTimeoutSeconds"), 1);
    Prompts.InputAnswers = {QStringList{QStringLiteral("127.0.0.1:%1").arg(greeting.Port()), QString()}};
    LoginDriver login(QStringLiteral("admin"), QStringLiteral("admin"));
    StartProgram();

    ASSERT_TRUE(WaitFor([&] { return Form->isVisible(); }));
    EXPECT_EQ(Prompts.Errors, QStringList{QStringLiteral("The server did not greet within 1 seconds.")});
    EXPECT_EQ(Prompts.InputCaptions, QStringList{QStringLiteral("Brevio - Orvanta Server for Telvora")});
    EXPECT_TRUE(greeting.WaitForMessage(QStringLiteral("<ID>")));
    EXPECT_FALSE(Form->ConnectionLost());
}

TEST_F(LostConnection, ALossWhileTheSignInDialogIsOpenAsksAndNoEndsTheProgram)
{
    StartServer({QStringLiteral("--cut-after-hello"), QStringLiteral("0")});
    Prompts.YesNoAnswers = {false};
    // The server closes the connection right after its greeting; the dialog is answered a while later.
    std::optional<LoginDriver> login;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (OpenLoginForm() != nullptr) {
            watch.stop();
            QTimer::singleShot(300, [&] { login.emplace(QStringLiteral("admin"), QStringLiteral("admin")); });
        }
    });
    watch.start(20);
    StartProgram();

    ASSERT_TRUE(WaitFor([&] { return Form->TerminateRequested(); }));
    ASSERT_TRUE(login.has_value());
    EXPECT_EQ(login->TimesAnswered(), 1);
    EXPECT_EQ(Prompts.Questions, QStringList{ReconnectQuestion});
    EXPECT_TRUE(LogText().contains(LostText));
    EXPECT_TRUE(Server->ReceivedMessages().isEmpty());
}

// ---- the limit on one message ----

TEST_F(LostConnection, AMessageWithoutEndIsCutAtTheLimitAndTheTableStays)
{
    WriteSetting(QStringLiteral("MaxMessageBytes"), 1 << 20);
    StartServer({QStringLiteral("--now"), QStringLiteral("2026-01-15T18:00:00"),
                 QStringLiteral("--endless-on"), QStringLiteral("<NEVERREMOVE>")});
    LoginDriver login(QStringLiteral("admin"), QStringLiteral("admin"));
    StartProgram();
    ASSERT_TRUE(WaitFor([&] { return Form->isVisible() && !Form->Loading(); }));
    const int rows = Form->CDRData.rowCount();
    ASSERT_GT(rows, 0);

    Form->findChild<CDRGridViewWidget*>(QStringLiteral("CDRGridView"))->selectRow(0);
    Form->NeverRemoveButtonClick();
    ASSERT_TRUE(Server->WaitForMessage(QStringLiteral("<NEVERREMOVE>")));

    ASSERT_TRUE(WaitFor([&] { return Form->ConnectionLost(); })) << LogText().toStdString();
    EXPECT_TRUE(SaysLost());
    EXPECT_TRUE(LogText().contains(LostText));
    EXPECT_EQ(Form->CDRData.rowCount(), rows);
    EXPECT_TRUE(Command("DownLoadButton")->isEnabled());
    EXPECT_TRUE(Prompts.Errors.isEmpty());
}

// ---- the end of the session ----

// A termination signal while the report preview is open closes the preview, then the window as its user
// would: the recording cache is emptied, the grid's layout stored and the server told.
TEST_F(AdminSessionTest, ATerminationSignalClosesTheReportPreviewAndThenTheWindow)
{
    SignIn({QStringLiteral("--now"), QStringLiteral("2026-01-15T18:00:00")});
    ASSERT_GT(Form->CDRData.rowCount(), 0);
    const QString recording = User.CacheFolder() + QStringLiteral("/17.wav");
    WriteFile(recording, "RIFF");
    int closedSignals = 0;
    QObject::connect(Form.get(), &TZZ_Main_Form::Closed, [&] { ++closedSignals; });
    TerminationSignals termination;
    QObject::connect(&termination, &TerminationSignals::Received, Form.get(), &TZZ_Main_Form::EndSession);
    const qsizetype before = Server->ReceivedMessages().size();

    bool signalled = false;
    bool stayedOpen = false;
    QElapsedTimer sinceSignal;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* preview = qobject_cast<ReportPreview*>(QApplication::activeModalWidget());
        if (preview == nullptr)
            return;
        if (!signalled) {
            signalled = true;
            sinceSignal.start();
            ::kill(::getpid(), SIGTERM);
        } else if (sinceSignal.elapsed() > 30000) {
            // The signal was put off: closed here so that the test ends.
            stayedOpen = true;
            preview->reject();
        }
    });
    poll.start(20);
    Command("ExportPDF")->trigger();

    EXPECT_TRUE(signalled);
    EXPECT_FALSE(stayedOpen);
    ASSERT_TRUE(WaitFor([&] { return closedSignals == 1; }));
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    EXPECT_FALSE(QFile::exists(recording));
    EXPECT_TRUE(QFile::exists(User.DocsFolder() + QStringLiteral("/ColumnsConfig.cfg")));
    ASSERT_TRUE(Server->WaitForMessage(QStringLiteral("<CANCEL>"), 2));
    EXPECT_EQ(Server->ReceivedMessages().mid(before),
              (QStringList{QStringLiteral("<CANCEL>"), QStringLiteral("<CANCEL>")}));
}

// A window that takes no messages for a while (a dialog inside a handler, a slow handler) lets the
// server's messages wait; they are bounded as one message is.
TEST_F(LostConnection, MessagesWaitingForABusyWindowAreBoundedAsOneMessageIs)
{
    WriteSetting(QStringLiteral("MaxMessageBytes"), 1 << 20);
    StartServer({QStringLiteral("--now"), QStringLiteral("2026-01-15T18:00:00"), QStringLiteral("--calls"),
                 QStringLiteral("20000"), QStringLiteral("--rows-per-data"), QStringLiteral("200")});
    LoginDriver login(QStringLiteral("admin"), QStringLiteral("admin"));
    StartProgram();
    ASSERT_TRUE(WaitFor([&] { return Form->isVisible() && !Form->Loading(); }));
    Form->findChild<QDateEdit*>(QStringLiteral("StartDate"))->setDate(QDate(2025, 12, 1));

    // About 5 MB of rows answer the request while the window handles nothing.
    Command("DownLoadButton")->trigger();
    QThread::sleep(5);

    ASSERT_TRUE(WaitFor([&] { return Form->ConnectionLost() || !Form->Loading(); }));
    EXPECT_TRUE(SaysLost());
    EXPECT_FALSE(Form->Loading());
}
