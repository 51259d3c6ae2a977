#include "fake_systemctl_env.h"
#include "fake_updater_service.h"
#include "own_process_scan.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <chrono>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <thread>

namespace {

// The real ovtUpdate program, run headless with its settings and log in a temporary folder.
class OvtUpdateProgram : public testing::Test
{
protected:
    void SetUp() override
    {
        QDir root(m_dir.path());
        root.mkpath(QStringLiteral("common/Orvanta/Tracing"));
        root.mkpath(QStringLiteral("xdg/Veltrane"));
        // The old and the new program: scripts that leave a mark when they are started.
        m_newFile = m_dir.filePath(QStringLiteral("Callwarden.download"));
        writeScript(m_newFile, "# new version\n");
        m_oldProgram = m_dir.filePath(QStringLiteral("Callwarden"));
        writeScript(m_oldProgram, "");
    }

    void writeScript(const QString& path, const QByteArray& comment) const
    {
        QFile script(path);
        script.open(QIODevice::WriteOnly);
        script.write("#!/bin/sh\n" + comment + "touch '" + QFile::encodeName(marker()) + "'\n");
        script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }

    void TearDown() override
    {
        m_tool.kill();
        m_tool.waitForFinished();
    }

    void start(quint16 port, const QStringList& extraArguments = {})
    {
        startProgram(QStringLiteral(OVTUPDATE_PATH), port,
                     QStringList{"OLD=" + m_oldProgram, "NEW=" + m_newFile} + extraArguments);
    }

    // The tool with this process's environment (so with any stand-ins the test has put in place).
    void startProgram(const QString& program, quint16 port, const QStringList& arguments)
    {
        QFile settings(m_dir.filePath(QStringLiteral("xdg/Veltrane/Mirevault.conf")));
        settings.open(QIODevice::WriteOnly);
        settings.write("[General]\nUpdatePort=" + QByteArray::number(port) + "\n");
        settings.close();

        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        environment.insert(QStringLiteral("ORVANTA_COMMON_DATA_DIR"),
                           m_dir.filePath(QStringLiteral("common")));
        environment.insert(QStringLiteral("XDG_CONFIG_DIRS"), m_dir.filePath(QStringLiteral("xdg")));
        m_tool.setProcessEnvironment(environment);
        m_tool.start(program, arguments);
        ASSERT_TRUE(m_tool.waitForStarted());
    }

    QString marker() const { return m_dir.filePath(QStringLiteral("started-again")); }

    QString logText() const
    {
        const QDir tracing(m_dir.filePath(QStringLiteral("common/Orvanta/Tracing")));
        QFile log(tracing.filePath(tracing.entryList({QStringLiteral("ovtUpdateTool_*.log")}).value(0)));
        return log.open(QIODevice::ReadOnly) ? QString::fromLocal8Bit(log.readAll()) : QString();
    }

    QString lastLogLine() const
    {
        const QDir tracing(m_dir.filePath(QStringLiteral("common/Orvanta/Tracing")));
        const QStringList logs = tracing.entryList({QStringLiteral("ovtUpdateTool_*.log")});
        QFile log(tracing.filePath(logs.value(0)));
        if (!log.open(QIODevice::ReadOnly))
            return {};
        const QStringList lines =
            QString::fromLocal8Bit(log.readAll()).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
        return lines.isEmpty() ? QString() : lines.last().section(QLatin1Char('\t'), 2);
    }

    bool markerAppears() const
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!QFile::exists(marker())) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return true;
    }

    QTemporaryDir m_dir;
    QString m_newFile;
    QString m_oldProgram;
    QProcess m_tool;
};

TEST_F(OvtUpdateProgram, ReplacesThroughTheServiceAndStartsTheOldProgramAgain)
{
    FakeUpdaterService service;
    start(service.port());

    EXPECT_EQ(service.firstMessage(), "<REPLACE>" + m_oldProgram + "|" + m_newFile);
    // What the updater service does before it answers "<DONE>": the new program takes the old one's place.
    ASSERT_TRUE(QFile::remove(m_oldProgram));
    ASSERT_TRUE(QFile::rename(m_newFile, m_oldProgram));
    service.send("<OPEN>^^\r\n<DONE>^^\r\n");
    EXPECT_EQ(service.messagesUntilClosed(), QStringList{QStringLiteral("<BYE>")});
    ASSERT_TRUE(m_tool.waitForFinished(20000));
    EXPECT_EQ(m_tool.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(m_tool.exitCode(), 0);
    EXPECT_TRUE(markerAppears());
    EXPECT_EQ(lastLogLine(), QStringLiteral("Terminate application..."));
}

TEST_F(OvtUpdateProgram, WithoutServiceEndsWithoutStartingAnything)
{
    quint16 closedPort = 0;
    {
        TcpListener listener(AF_INET, 0);
        closedPort = listener.port();
    }
    start(closedPort);

    ASSERT_TRUE(m_tool.waitForFinished(20000));
    EXPECT_EQ(m_tool.exitCode(), 0);
    EXPECT_EQ(lastLogLine(), QStringLiteral("Call BYE"));
    EXPECT_FALSE(QFile::exists(marker()));
}

// Qt's own switches are logged as given, and a folder in place of the new file is as good as none.
TEST_F(OvtUpdateProgram, LogsEveryArgumentAndGivesUpOnAFolderAsNewFile)
{
    FakeUpdaterService service;
    m_newFile = m_dir.filePath(QStringLiteral("common"));
    start(service.port(), {QStringLiteral("-platform"), QStringLiteral("offscreen")});

    EXPECT_EQ(service.messagesUntilClosed(), QStringList{QStringLiteral("<BYE>")});
    ASSERT_TRUE(m_tool.waitForFinished(20000));
    EXPECT_TRUE(logText().contains("Paramlist : [" + QStringLiteral(OVTUPDATE_PATH) + "  OLD=" +
                                   m_oldProgram + "  NEW=" + m_newFile + "  -platform  offscreen  ]"))
        << logText().toStdString();
    EXPECT_TRUE(logText().contains(QStringLiteral("ParamStr4:offscreen")));
    EXPECT_EQ(lastLogLine(), QStringLiteral("Call BYE"));
    EXPECT_FALSE(m_tool.readAllStandardError().contains("QDir::mkpath"));
}

// Each mode word runs its own mode: INSTALL puts the shipped service program in place and starts the
// service, and leaves the client programs alone; REMOVE ends them, stops the service and deletes its
// program. The tool runs from a folder of its own, which the modes work in.
TEST_F(OvtUpdateProgram, InstallAndRemoveEachRunTheirOwnMode)
{
    QTemporaryDir toolFolder;
    const QString tool = toolFolder.filePath(QStringLiteral("ovtUpdate"));
    ASSERT_TRUE(QFile::copy(QStringLiteral(OVTUPDATE_PATH), tool));
    const QString serviceProgram = toolFolder.filePath(QStringLiteral("Patchwell"));
    ASSERT_TRUE(
        QFile::copy(QStringLiteral("/bin/sleep"), toolFolder.filePath(QStringLiteral("Patchwell.new"))));
    ASSERT_TRUE(QFile::copy(QStringLiteral("/bin/sleep"), toolFolder.filePath(QStringLiteral("OVTClient"))));
    FakeSystemctl systemctl;
    // As "Patchwell /install /silent" would register it.
    const QString serviceName = QStringLiteral("orvantaupdaterservice");
    systemctl.addUnit(serviceName, {serviceProgram, QStringLiteral("1000")});
    QProcess client;
    client.start(toolFolder.filePath(QStringLiteral("OVTClient")), {QStringLiteral("1000")});
    ASSERT_TRUE(client.waitForStarted());
    OwnProcessScan processes;
    processes.add(static_cast<pid_t>(client.processId()));
    quint16 closedPort = 0;
    {
        TcpListener listener(AF_INET, 0);
        closedPort = listener.port();
    }

    startProgram(tool, closedPort, {QStringLiteral("INSTALL")});
    ASSERT_TRUE(m_tool.waitForFinished(60000));
    EXPECT_EQ(m_tool.exitCode(), 0);
    EXPECT_FALSE(QFile::exists(toolFolder.filePath(QStringLiteral("Patchwell.new"))));
    EXPECT_TRUE(QFile::exists(serviceProgram));
    const pid_t service = systemctl.mainPid(serviceName);
    EXPECT_TRUE(processAlive(service));
    EXPECT_FALSE(client.waitForFinished(100));

    startProgram(tool, closedPort, {QStringLiteral("REMOVE")});
    ASSERT_TRUE(m_tool.waitForFinished(60000));
    EXPECT_EQ(m_tool.exitCode(), 0);
    EXPECT_TRUE(client.waitForFinished(20000));
    EXPECT_TRUE(waitFor([service] { return !processAlive(service); }));
    EXPECT_EQ(systemctl.mainPid(serviceName), 0);
    EXPECT_FALSE(QFile::exists(serviceProgram));
    EXPECT_TRUE(QFile::exists(tool));
}

} // namespace
