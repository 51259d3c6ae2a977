#include "fake_systemctl_env.h"
#include "fake_updater_service.h"
#include "own_process_scan.h"
#include "platform/tcp_listener.h"
#include "recording_environment.h"
#include "update_tool/update_run.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

class UpdateRunTest : public testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        static int argc = 1;
        static char name[] = "test_update_run";
        static char* argv[] = {name, nullptr};
        static QCoreApplication application(argc, argv);
    }

    void SetUp() override
    {
        QDir(m_dir.path()).mkpath(QStringLiteral("common/Orvanta/Tracing"));
        QDir(m_dir.path()).mkpath(QStringLiteral("xdg/Veltrane"));
        qputenv("ORVANTA_COMMON_DATA_DIR", QFile::encodeName(m_dir.filePath(QStringLiteral("common"))));
        qputenv("XDG_CONFIG_DIRS", QFile::encodeName(m_dir.filePath(QStringLiteral("xdg"))));
        m_newFile = m_dir.filePath(QStringLiteral("new/Callwarden"));
        QDir(m_dir.path()).mkpath(QStringLiteral("new"));
        writeFile(m_newFile, "new program");
        writeFile(m_dir.filePath(QStringLiteral("new/update.INF")), "control file");
        writeFile(m_oldFile, "old program");
    }

    static void writeFile(const QString& path, const QByteArray& content)
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content);
    }

    static QByteArray readFile(const QString& path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // Runs the tool against the service with the old and new file, up to its request.
    void requestReplacement(FakeUpdaterService& service, UpdateRun& run)
    {
        writeSettings("UpdatePort=" + QByteArray::number(service.port()) + "\n");
        run.FormCreate(arguments({"OLD=" + m_oldFile, "NEW=" + m_newFile}));
        EXPECT_EQ(service.firstMessage(), "<REPLACE>" + m_oldFile + "|" + m_newFile);
    }

    // What the updater service does before it answers "<DONE>" to a request it serves.
    void replaceOldByNew() const
    {
        QFile::remove(m_oldFile);
        ASSERT_TRUE(QFile::rename(m_newFile, m_oldFile));
    }

    void writeSettings(const QByteArray& lines)
    {
        QFile settings(m_dir.filePath(QStringLiteral("xdg/Veltrane/Mirevault.conf")));
        settings.open(QIODevice::WriteOnly);
        settings.write("[General]\n" + lines);
    }

    QByteArray settingsFile() const
    {
        QFile settings(m_dir.filePath(QStringLiteral("xdg/Veltrane/Mirevault.conf")));
        return settings.open(QIODevice::ReadOnly) ? settings.readAll() : QByteArray();
    }

    // The texts of the log lines, without their stamps.
    QStringList logTexts() const
    {
        QStringList texts;
        const QDir tracing(m_dir.filePath(QStringLiteral("common/Orvanta/Tracing")));
        for (const QString& name : tracing.entryList({QStringLiteral("ovtUpdateTool_*.log")})) {
            QFile log(tracing.filePath(name));
            log.open(QIODevice::ReadOnly);
            for (const QString& line : QString::fromLocal8Bit(log.readAll()).split(QStringLiteral("\r\n")))
                if (!line.isEmpty())
                    texts << line.section(QLatin1Char('\t'), 2);
        }
        return texts;
    }

    void runUntilQuit()
    {
        EXPECT_TRUE(waitFor([this] {
            QCoreApplication::processEvents();
            return m_environment.quitCount > 0;
        }));
    }

    QStringList arguments(const QStringList& rest) const
    {
        return QStringList{QStringLiteral("/opt/ovtUpdate")} + rest;
    }

    FakeSystemctl m_systemctl;
    // The service modes end client programs by name: only this test's own processes can be found.
    OwnProcessScan m_processes;
    QTemporaryDir m_dir;
    QString m_newFile;
    const QString m_oldFile = m_dir.filePath(QStringLiteral("Callwarden"));
    RecordingEnvironment m_environment;
};

TEST_F(UpdateRunTest, ReplaceThenDoneStartsTheOldProgramOnce)
{
    FakeUpdaterService service;
    writeSettings("UpdatePort=" + QByteArray::number(service.port()) + "\n");
    UpdateRun run(m_environment, m_dir.path() + QLatin1Char('/'));
    run.FormCreate(arguments({"OLD=" + m_oldFile, "NEW=" + m_newFile}));

    const QString request = "<REPLACE>" + m_oldFile + "|" + m_newFile;
    EXPECT_EQ(service.firstMessage(), request);
    EXPECT_EQ(m_environment.quitCount, 0);
    replaceOldByNew();
    service.send("<OPEN>^^\r\n<OPEN>^^\r\n<DONE>^^\r\n<DONE>^^\r\n");
    runUntilQuit();
    // The second "<DONE>" is taken from the queue but not acted on.
    EXPECT_TRUE(waitFor([this] {
        QCoreApplication::processEvents();
        return logTexts().count(QStringLiteral("Prosessmessage (<DONE>)")) == 2;
    }));

    EXPECT_EQ(service.messagesUntilClosed(), QStringList{QStringLiteral("<BYE>")});
    EXPECT_EQ(m_environment.started, QList<QStringList>{{m_oldFile}});
    EXPECT_EQ(m_environment.quitCount, 1);
    EXPECT_EQ(m_environment.caption, QStringLiteral("Connected "));
    EXPECT_EQ(m_environment.pauses, (QList<qint64>{200, 500, 500, 500, 500}));
    const QStringList expected{"Settings loaded, Application started",
                               "Message Thread started",
                               "Start TCP Client",
                               "Conneted to Patchwell service",
                               "Check params....",
                               "Paramlist : [/opt/ovtUpdate  OLD=" + m_oldFile + "  NEW=" + m_newFile + "  ]",
                               "ParamStr0:/opt/ovtUpdate",
                               "ParamStr1:OLD=" + m_oldFile,
                               "->OLDEXE:" + m_oldFile,
                               "ParamStr2:NEW=" + m_newFile,
                               "->NEWEXE:" + m_newFile,
                               "Call : " + request,
                               "Prosessmessage (<OPEN>)",
                               "Procsess OPEN",
                               "Prosessmessage (<OPEN>)",
                               "Procsess OPEN",
                               "Prosessmessage (<DONE>)",
                               "Done. Run " + m_oldFile,
                               "Send BYE",
                               "Terminate application..."};
    EXPECT_EQ(logTexts().mid(0, expected.size()), expected);
    EXPECT_TRUE(m_environment.messages.isEmpty());
    // Once installed, the download goes: its control file and its folder with it.
    EXPECT_FALSE(QFileInfo::exists(m_dir.filePath(QStringLiteral("new"))));
}

// The service answers "<DONE>" also when it refuses the new file: the user hears of it, and it is logged,
// before the old program starts again; the download stays for a look at what was refused.
TEST_F(UpdateRunTest, RefusedReplacementIsToldLoggedAndTheOldProgramStarted)
{
    FakeUpdaterService service;
    UpdateRun run(m_environment, m_dir.path() + QLatin1Char('/'));
    requestReplacement(service, run);
    service.send("<DONE>^^\r\n");
    runUntilQuit();

    const QString tracing = m_dir.filePath(QStringLiteral("common/Orvanta/Tracing/"));
    ASSERT_EQ(m_environment.messages.size(), 1);
    EXPECT_TRUE(m_environment.messages[0].contains(QStringLiteral("could not be installed")));
    EXPECT_TRUE(m_environment.messages[0].contains(tracing)) << m_environment.messages[0].toStdString();
    const QStringList texts = logTexts();
    const qsizetype told = texts.indexOf("Not installed: " + m_oldFile + " does not hold the new file");
    ASSERT_GE(told, 0) << texts.join('\n').toStdString();
    EXPECT_EQ(texts.value(told + 1), "Run " + m_oldFile);
    EXPECT_FALSE(texts.contains("Done. Run " + m_oldFile));
    EXPECT_EQ(m_environment.started, QList<QStringList>{{m_oldFile}});
    EXPECT_EQ(readFile(m_oldFile), "old program");
    EXPECT_EQ(readFile(m_newFile), "new program");
    EXPECT_TRUE(QFileInfo::exists(m_dir.filePath(QStringLiteral("new/update.INF"))));
}

// Whatever answers on the port can send any text: a line break in it never starts a log line of its own.
TEST_F(UpdateRunTest, ReceivedMessagesCannotForgeLogLines)
{
    FakeUpdaterService service;
    UpdateRun run(m_environment, m_dir.path() + QLatin1Char('/'));
    requestReplacement(service, run);
    replaceOldByNew();
    service.send("<X>\r\n2026-01-01 00:00:00:000\tINFO \tDone. Run /forged^^\r\n<DONE>^^\r\n");
    runUntilQuit();

    const QStringList texts = logTexts();
    EXPECT_TRUE(texts.contains("Prosessmessage (<X>#13#102026-01-01 00:00:00:000#9INFO #9Done. Run /forged)"))
        << texts.join('\n').toStdString();
    EXPECT_FALSE(texts.contains(QStringLiteral("Done. Run /forged)")));
    EXPECT_TRUE(texts.contains("Done. Run " + m_oldFile));
}

// While the service is down its port is free for any user's program, which could take the request and
// answer "<DONE>". The service runs as root: another user's program hears nothing, not even a goodbye; the
// user is told, it is logged, and the old program starts again.
TEST_F(UpdateRunTest, ProgramOfAnotherUserOnThePortIsNotAsked)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "listens as a second user";
    const uid_t otherUser = 65534;
    FakeUpdaterService impostor(otherUser);
    writeSettings("UpdatePort=" + QByteArray::number(impostor.port()) + "\n");
    UpdateRun run(m_environment, m_dir.path() + QLatin1Char('/'));
    run.FormCreate(arguments({"OLD=" + m_oldFile, "NEW=" + m_newFile}));

    EXPECT_EQ(impostor.messagesUntilClosed(), QStringList());
    EXPECT_EQ(m_environment.quitCount, 1);
    EXPECT_EQ(m_environment.started, QList<QStringList>{{m_oldFile}});
    ASSERT_EQ(m_environment.messages.size(), 1);
    EXPECT_TRUE(m_environment.messages[0].contains(
        QStringLiteral("The program on port %1 is not the updater service.").arg(impostor.port())))
        << m_environment.messages[0].toStdString();
    EXPECT_TRUE(logTexts().contains(
        QStringLiteral(
            "Not sent: the program on port %1 is not the updater service (its socket belongs to user %2)")
            .arg(impostor.port())
            .arg(otherUser)))
        << logTexts().join('\n').toStdString();
    EXPECT_EQ(readFile(m_newFile), "new program");
}

TEST_F(UpdateRunTest, NoServiceListeningGivesUp)
{
    quint16 closedPort = 0;
    {
        TcpListener listener(AF_INET, 0);
        closedPort = listener.port();
    }
    writeSettings("UpdatePort=" + QByteArray::number(closedPort) + "\n");
    UpdateRun run(m_environment, m_dir.path() + QLatin1Char('/'));
    run.FormCreate(arguments({"OLD=" + m_oldFile, "NEW=" + m_newFile}));

    EXPECT_EQ(m_environment.quitCount, 1);
    EXPECT_TRUE(m_environment.started.isEmpty());
    EXPECT_EQ(logTexts().last(), QStringLiteral("Call BYE"));
    EXPECT_FALSE(logTexts().contains(QStringLiteral("Conneted to Patchwell service")));
}

// The arguments decide what the service receives: a request naming the last "NEW=", or only "<BYE>".
TEST_F(UpdateRunTest, CommandLineChoosesTheRequest)
{
    struct Case
    {
        QStringList rest;
        QString firstMessage;
    };
    const QString missing = m_dir.filePath(QStringLiteral("missing"));
    const QList<Case> cases{
        {{"OLD=a", "NEW=" + missing, "NEW=" + m_newFile}, "<REPLACE>a|" + m_newFile},
        {{"NEW=" + m_newFile}, "<REPLACE>|" + m_newFile},
        {{"OLD=a", "NEW=" + missing}, "<BYE>"},
        {{"old=a", "new=" + m_newFile}, "<BYE>"},
        {{"OLD=a", "New=" + m_newFile}, "<BYE>"},
    };
    for (const Case& c : cases) {
        FakeUpdaterService service;
        writeSettings("UpdatePort=" + QByteArray::number(service.port()) + "\n");
        RecordingEnvironment environment;
        UpdateRun run(environment, m_dir.path() + QLatin1Char('/'));
        run.FormCreate(arguments(c.rest));
        EXPECT_EQ(service.firstMessage(), c.firstMessage) << c.rest.join(' ').toStdString();
        EXPECT_EQ(environment.quitCount, c.firstMessage == QLatin1String("<BYE>") ? 1 : 0);
    }
}

TEST_F(UpdateRunTest, ServiceModeEndsTheLookAtTheArguments)
{
    writeSettings("UpdatePort=1\n");
    UpdateRun run(m_environment, m_dir.path() + QLatin1Char('/'));
    run.FormCreate(arguments({"install", "REMOVE", "OLD=a"}));

    EXPECT_EQ(m_environment.quitCount, 1);
    EXPECT_TRUE(logTexts().contains(QStringLiteral("ParamStr1:install")));
    EXPECT_FALSE(logTexts().contains(QStringLiteral("ParamStr2:REMOVE")));
    EXPECT_FALSE(logTexts().contains(QStringLiteral("Call BYE")));
}

// An install that fails says why in the log too, also on a computer where nothing was installed before and
// the install itself makes the log's folder.
TEST_F(UpdateRunTest, FailedInstallIsLoggedAlsoWhereTheLogFolderIsNew)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "the install makes root's Tracing folder";
    ASSERT_TRUE(QDir(m_dir.filePath(QStringLiteral("common/Orvanta"))).removeRecursively());
    UpdateRun run(m_environment, m_dir.path() + QLatin1Char('/'));
    run.FormCreate(arguments({"INSTALL"}));

    const QString failure = "Error installing service : the shipped program " + m_dir.path() +
                            QStringLiteral("/Patchwell.new was not found");
    EXPECT_EQ(m_environment.messages, QStringList{failure});
    const QStringList texts = logTexts();
    EXPECT_TRUE(texts.contains(QStringLiteral("ParamStr1:INSTALL"))) << texts.join('\n').toStdString();
    EXPECT_TRUE(texts.contains(failure)) << texts.join('\n').toStdString();
}

TEST_F(UpdateRunTest, WaitForDoneIsBounded)
{
    FakeUpdaterService service;
    writeSettings("UpdatePort=" + QByteArray::number(service.port()) + "\nUpdateDoneWaitSeconds=1\n");
    UpdateRun run(m_environment, m_dir.path() + QLatin1Char('/'));
    run.FormCreate(arguments({"OLD=" + m_oldFile, "NEW=" + m_newFile}));
    EXPECT_TRUE(service.firstMessage().startsWith(QLatin1String("<REPLACE>")));
    runUntilQuit();

    EXPECT_EQ(service.messagesUntilClosed(), QStringList{QStringLiteral("<BYE>")});
    EXPECT_EQ(m_environment.started, QList<QStringList>{{m_oldFile}});
    EXPECT_TRUE(logTexts().contains("No <DONE> within 1 s. Run " + m_oldFile));
}

TEST_F(UpdateRunTest, PortSetting)
{
    {
        UpdateRun run(m_environment, m_dir.path() + QLatin1Char('/'));
        writeSettings("UpdatePort=abc\n");
        run.FormCreate(arguments({"NEW=" + m_newFile}));
        EXPECT_EQ(run.updatePort(), 60132);
        EXPECT_EQ(m_environment.messages,
                  QStringList{QStringLiteral("Error reading registry : 'abc' is not a valid integer value")});
    }
    QFile::remove(m_dir.filePath(QStringLiteral("xdg/Veltrane/Mirevault.conf")));
    RecordingEnvironment environment;
    UpdateRun run(environment, m_dir.path() + QLatin1Char('/'));
    run.FormCreate(arguments({}));
    EXPECT_TRUE(settingsFile().contains("UpdatePort=60132"));
    EXPECT_TRUE(environment.messages.isEmpty());
}

} // namespace
