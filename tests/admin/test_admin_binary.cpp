// The real Callwarden program on a virtual X display against the sample queue server: the sign-in
// dialog and "Download data" are driven with xdotool, and the server's log tells what arrived.
#include "admin/session/sign_in_rules.h"
#include "admin_test_support.h"
#include "transport/char_codes.h"
#include "transport/password_scrambler.h"

#include <QDate>
#include <QDeadlineTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include <csignal>
#include <gtest/gtest.h>
#include <sys/prctl.h>

using namespace admin_test;

namespace {

void DieWithTheTest(QProcess& process)
{
    process.setChildProcessModifier([] { prctl(PR_SET_PDEATHSIG, SIGTERM); });
}

// A session bus of its own that offers no service at all, so no Secret Service answers on it.
class BareSessionBus
{
public:
    BareSessionBus()
    {
        QFile config(FFolder.filePath(QStringLiteral("bus.conf")));
        if (config.open(QIODevice::WriteOnly)) {
            config.write("<busconfig><type>session</type><listen>unix:dir=" + FFolder.path().toUtf8() +
                         "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
                         "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
                         "<allow own=\"*\"/></policy></busconfig>");
            config.close();
        }
        DieWithTheTest(FDaemon);
        FDaemon.start(QStringLiteral("dbus-daemon"),
                      {QStringLiteral("--nofork"), QStringLiteral("--print-address=1"),
                       QStringLiteral("--config-file=") + config.fileName()});
        QDeadlineTimer deadline(std::chrono::seconds(30));
        while (!FDaemon.canReadLine() && !deadline.hasExpired())
            FDaemon.waitForReadyRead(100);
        FAddress = QString::fromUtf8(FDaemon.readLine().trimmed());
    }

    ~BareSessionBus()
    {
        FDaemon.terminate();
        FDaemon.waitForFinished(5000);
    }

    QString Address() const { return FAddress; }

private:
    QTemporaryDir FFolder;
    QProcess FDaemon;
    QString FAddress;
};

// An X server of its own on the first free display. It keeps running as it is between clients: by default
// Xvfb starts afresh when its last client leaves, and a program or xdotool connecting in that moment fails.
class VirtualDisplay
{
public:
    VirtualDisplay()
    {
        DieWithTheTest(FServer);
        FServer.start(QStringLiteral("Xvfb"),
                      {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                       QStringLiteral("0"), QStringLiteral("1280x1024x24"), QStringLiteral("-nolisten"),
                       QStringLiteral("tcp"), QStringLiteral("-noreset")});
        QDeadlineTimer deadline(std::chrono::seconds(30));
        while (!FServer.canReadLine() && !deadline.hasExpired())
            FServer.waitForReadyRead(100);
        FDisplay = QStringLiteral(":") + QString::fromLatin1(FServer.readLine().trimmed());
    }

    ~VirtualDisplay()
    {
        FServer.terminate();
        FServer.waitForFinished(5000);
    }

    QString Name() const { return FDisplay; }

private:
    QProcess FServer;
    QString FDisplay;
};

class AdminBinary : public ::testing::Test
{
protected:
    AdminBinary()
    {
        EnsureApplication();
        // No desktop session bus here: the keyring answers "not available" at once.
        qputenv("DBUS_SESSION_BUS_ADDRESS", QByteArray("unix:path=") + User.Root().toUtf8() + "/no-bus");
        Server = std::make_unique<SampleServer>();
        User.SetServer(QStringLiteral("127.0.0.1"), Server->Port());
    }

    ~AdminBinary() override
    {
        for (QProcess* program : {&Program, &SecondStart}) {
            program->kill();
            program->waitForFinished(5000);
        }
    }

    QProcessEnvironment DisplayEnvironment() const
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("DISPLAY"), Display.Name());
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        return environment;
    }

    // Sends the signal to the running program and checks that it ended as its window's close ends it:
    // the recording cache emptied of `recording`, the grid's layout written.
    void ExpectClosedAsItsWindowClosesOn(int signalNumber, const QString& recording)
    {
        ASSERT_EQ(kill(pid_t(Program.processId()), signalNumber), 0);
        ASSERT_TRUE(Program.waitForFinished(30000));
        EXPECT_EQ(Program.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(Program.exitCode(), 0);
        EXPECT_FALSE(QFile::exists(recording));
        EXPECT_TRUE(QFile::exists(User.DocsFolder() + QStringLiteral("/ColumnsConfig.cfg")));
    }

    void Start(QProcess& program)
    {
        DieWithTheTest(program);
        program.setProcessEnvironment(DisplayEnvironment());
        program.setProcessChannelMode(QProcess::ForwardedChannels);
        program.start(QStringLiteral(OVT_BINARY_DIR "/admin/Callwarden"), {});
        ASSERT_TRUE(program.waitForStarted(10000));
    }

    // Runs xdotool on the display; its output.
    QString XDoTool(const QStringList& arguments) const
    {
        QProcess tool;
        tool.setProcessEnvironment(DisplayEnvironment());
        tool.start(QStringLiteral("xdotool"), arguments);
        tool.waitForFinished(30000);
        return QString::fromUtf8(tool.readAllStandardOutput()).trimmed();
    }

    // The id of the first visible window whose title matches and whose width is at least minimumWidth;
    // empty when none comes.
    QString WaitForWindow(const QString& title, int minimumWidth) const
    {
        QString found;
        WaitFor([&] {
            const QStringList ids = XDoTool({QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                             QStringLiteral("--name"), title})
                                        .split(u'\n', Qt::SkipEmptyParts);
            for (const QString& id : ids) {
                const QString geometry =
                    XDoTool({QStringLiteral("getwindowgeometry"), QStringLiteral("--shell"), id});
                const QRegularExpressionMatch width =
                    QRegularExpression(QStringLiteral("WIDTH=(\\d+)")).match(geometry);
                if (width.hasMatch() && width.captured(1).toInt() >= minimumWidth) {
                    found = id;
                    return true;
                }
            }
            return false;
        });
        return found;
    }

    // Types into the window that has the focus.
    void Type(const QString& text) const
    {
        XDoTool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("20"), text});
    }

    void Key(const QString& key) const { XDoTool({QStringLiteral("key"), key}); }

    // The id of the first visible window whose title matches; empty until it is there.
    QString WaitForWindow(const QString& title) const
    {
        QString id;
        WaitFor([&] {
            id = XDoTool({QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"),
                          title})
                     .section(u'\n', 0, 0);
            return !id.isEmpty();
        });
        return id;
    }

    // Signs in as the sample server's user through the dialog; the main window's id. Each box's text is
    // replaced, as a later start offers the last user's name.
    QString SignIn()
    {
        Start(Program);
        const QString login = WaitForWindow(QStringLiteral("^Login Orvanta wallboard$"));
        if (login.isEmpty())
            return {};
        XDoTool({QStringLiteral("windowfocus"), login});
        for (const QString& field : {QStringLiteral("Tab"), QStringLiteral("Return")}) {
            XDoTool({QStringLiteral("key"), QStringLiteral("ctrl+a")});
            XDoTool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("20"),
                     QStringLiteral("admin")});
            XDoTool({QStringLiteral("key"), field});
        }
        return WaitForWindow(QStringLiteral("^Orvanta Tallybook - 8\\.1\\.3\\.3$"));
    }

    TemporaryUser User;
    VirtualDisplay Display;
    std::unique_ptr<SampleServer> Server;
    QProcess Program;
    QProcess SecondStart;
};

} // namespace

TEST_F(AdminBinary, SignsInThroughTheDialogAndDownloadsWithTheDownloadButton)
{
    const QString mainWindow = SignIn();
    ASSERT_FALSE(mainWindow.isEmpty());
    ASSERT_TRUE(Server->WaitForMessage(QStringLiteral("<ID>")));
    EXPECT_EQ(Server->ReceivedMessages().first(),
              SignInMessage(QStringLiteral("admin"), StrToCharCodes(ScrambleStr(QStringLiteral("admin")))));

    // A second start finds the running one and ends without a connection of its own.
    Start(SecondStart);
    ASSERT_TRUE(SecondStart.waitForFinished(30000));
    EXPECT_EQ(SecondStart.exitCode(), 0);

    // "Download data" (F5) stays disabled until the first download has ended, so press until it goes.
    const bool requested = WaitFor([&] {
        XDoTool({QStringLiteral("windowfocus"), mainWindow});
        XDoTool({QStringLiteral("key"), QStringLiteral("F5")});
        return Server->WaitForMessage(QStringLiteral("<GETCDR>"), 1, std::chrono::seconds(1));
    });
    ASSERT_TRUE(requested);
    const QStringList sent = Server->ReceivedMessages();
    ASSERT_EQ(sent.size(), 4);
    const QDate today = QDate::currentDate();
    EXPECT_EQ(sent.at(1), QStringLiteral("<SETSTARTDATECDR>") + today.toString(QStringLiteral("MM-dd-yyyy")));
    EXPECT_EQ(sent.at(2),
              QStringLiteral("<SETENDDATECDR>") + today.addDays(1).toString(QStringLiteral("MM-dd-yyyy")));
    EXPECT_EQ(sent.at(3), QStringLiteral("<GETCDR>"));
    for (const QJsonObject& line : Server->Received())
        EXPECT_EQ(line.value(QStringLiteral("connection")).toInt(), 1);
}

// "Save password" on a desktop without a keyring: the program says so once and goes on to its main window,
// at this start and at the next, which finds the box still ticked.
TEST_F(AdminBinary, SavingThePasswordWithoutAKeyringStillOpensTheMainWindow)
{
    BareSessionBus bus;
    ASSERT_FALSE(bus.Address().isEmpty());
    qputenv("DBUS_SESSION_BUS_ADDRESS", bus.Address().toUtf8());
    const QString title = QStringLiteral("^Orvanta Tallybook - 8\\.1\\.3\\.3$");
    for (int start = 0; start < 2; ++start) {
        SCOPED_TRACE(start == 0 ? "first start" : "second start");
        Start(Program);
        const QString login = WaitForWindow(QStringLiteral("^Login Orvanta wallboard$"));
        ASSERT_FALSE(login.isEmpty());
        XDoTool({QStringLiteral("windowfocus"), login});
        if (start == 0) {
            Type(QStringLiteral("admin"));
            Key(QStringLiteral("Tab"));
            Type(QStringLiteral("admin"));
            Key(QStringLiteral("Tab"));
            Key(QStringLiteral("space")); // ticks "Save password"
        } else {
            // The name and the ticked box are kept; the password is not, for want of a keyring.
            Key(QStringLiteral("Tab"));
            Type(QStringLiteral("admin"));
        }
        Key(QStringLiteral("Return"));
        ASSERT_TRUE(Server->WaitForMessage(QStringLiteral("<ID>"), start + 1));

        // The notice is a small box with the program's title; OK closes it.
        const QString notice = WaitForWindow(title);
        ASSERT_FALSE(notice.isEmpty());
        XDoTool({QStringLiteral("windowfocus"), notice});
        Key(QStringLiteral("Return"));
        EXPECT_FALSE(WaitForWindow(title, 900).isEmpty());
        EXPECT_EQ(Program.state(), QProcess::Running);
        QFile settings(User.SettingsFile());
        ASSERT_TRUE(settings.open(QIODevice::ReadOnly));
        EXPECT_TRUE(settings.readAll().contains("SaveLogin=1"));
        Program.terminate();
        Program.waitForFinished(30000);
    }
}

// The windows carry exactly their own captions on the display; the program's title is not added to them.
TEST_F(AdminBinary, EachWindowShowsItsOwnCaptionOnly)
{
    // The internal address answers nowhere, so the address prompt comes first.
    User.SetServer(QStringLiteral("127.0.0.1:1"), Server->Port());
    Start(Program);
    const QString prompt = WaitForWindow(QStringLiteral("Brevio"));
    ASSERT_FALSE(prompt.isEmpty());
    EXPECT_EQ(XDoTool({QStringLiteral("getwindowname"), prompt}).toStdString(),
              "Brevio - Orvanta Server for Telvora");
    XDoTool({QStringLiteral("windowfocus"), prompt});
    XDoTool({QStringLiteral("key"), QStringLiteral("Tab")});
    XDoTool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("20"),
             QStringLiteral("127.0.0.1")});
    XDoTool({QStringLiteral("key"), QStringLiteral("Return")});

    const QString login = WaitForWindow(QStringLiteral("Login"));
    ASSERT_FALSE(login.isEmpty());
    EXPECT_EQ(XDoTool({QStringLiteral("getwindowname"), login}).toStdString(), "Login Orvanta wallboard");
}

// Stopped from its terminal or by the session, the program closes as its user would close it: it empties
// its recording cache and keeps the grid's layout.
TEST_F(AdminBinary, ClosesAsItsWindowDoesOnTerminationSignals)
{
    for (const int signalNumber : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(signalNumber);
        QFile::remove(User.DocsFolder() + QStringLiteral("/ColumnsConfig.cfg"));
        ASSERT_FALSE(SignIn().isEmpty());
        const QString recording = User.CacheFolder() + QStringLiteral("/1234.wav");
        QFile cached(recording);
        ASSERT_TRUE(cached.open(QIODevice::WriteOnly));
        cached.close();

        ExpectClosedAsItsWindowClosesOn(signalNumber, recording);
    }
}

// A termination signal while a dialog is open (here the notice that no keyring keeps the password, shown
// inside the sign-in) is not put off until the dialog closes: the dialog goes, then the window closes as
// its user would close it.
TEST_F(AdminBinary, TerminationSignalsCloseAnOpenDialogFirst)
{
    BareSessionBus bus;
    ASSERT_FALSE(bus.Address().isEmpty());
    qputenv("DBUS_SESSION_BUS_ADDRESS", bus.Address().toUtf8());
    const QString title = QStringLiteral("^Orvanta Tallybook - 8\\.1\\.3\\.3$");
    for (const int signalNumber : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(signalNumber);
        QFile::remove(User.DocsFolder() + QStringLiteral("/ColumnsConfig.cfg"));
        Start(Program);
        const QString login = WaitForWindow(QStringLiteral("^Login Orvanta wallboard$"));
        ASSERT_FALSE(login.isEmpty());
        XDoTool({QStringLiteral("windowfocus"), login});
        Key(QStringLiteral("ctrl+a"));
        Type(QStringLiteral("admin"));
        Key(QStringLiteral("Tab"));
        Type(QStringLiteral("admin"));
        Key(QStringLiteral("Tab"));
        if (signalNumber == SIGINT)
            Key(QStringLiteral("space")); // ticks "Save password"; the next start finds it ticked
        Key(QStringLiteral("Return"));
        ASSERT_FALSE(WaitForWindow(title).isEmpty()) << "the notice is open";
        const QString recording = User.CacheFolder() + QStringLiteral("/1234.wav");
        WriteFile(recording, "RIFF");

        ExpectClosedAsItsWindowClosesOn(signalNumber, recording);
    }
}
