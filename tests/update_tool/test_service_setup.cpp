#include "fake_systemctl_env.h"
#include "own_process_scan.h"
#include "platform/standard_folders.h"
#include "recording_environment.h"
#include "update_tool/process_control.h"
#include "update_tool/service_control.h"
#include "update_tool/service_setup.h"
#include "update_tool/tool_log.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <csignal>
#include <functional>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString serviceName = QStringLiteral("orvantaupdaterservice");

// The type and mode of what lies at the path, without following a link; 0 when nothing is there.
mode_t modeOf(const QString& path)
{
    struct stat status
    {
    };
    return ::lstat(QFile::encodeName(path).constData(), &status) == 0 ? status.st_mode : 0;
}

class ServiceSetupTest : public testing::Test
{
protected:
    // The install prepares the shared Tracing folder below the common data folder: the test's own. Its
    // failures go to the tool's log there.
    void SetUp() override
    {
        qputenv("ORVANTA_COMMON_DATA_DIR", QFile::encodeName(m_commonDir.path()));
        toolLog().setFolder(tracingFolder() + '/');
    }

    QString tracingFolder() const { return m_commonDir.filePath(QStringLiteral("Orvanta/Tracing")); }

    QString toolFile(const QString& name) const { return m_toolDir.filePath(name); }

    void copySleep(const QString& name) const
    {
        ASSERT_TRUE(QFile::copy(QStringLiteral("/bin/sleep"), toolFile(name)));
    }

    void writeText(const QString& name, const QByteArray& text) const
    {
        QFile file(toolFile(name));
        file.open(QIODevice::WriteOnly);
        file.write(text);
    }

    QByteArray unitFile() const
    {
        QFile unit(m_systemctl.folder() + QStringLiteral("/units/") + serviceName +
                   QStringLiteral(".service"));
        return unit.open(QIODevice::ReadOnly) ? unit.readAll() : QByteArray();
    }

    UpdateServiceSetup setup() { return UpdateServiceSetup(m_environment, m_toolDir.path() + '/', m_host); }

    // Starts a copy of sleep from the tool folder under the given name.
    void startCopy(QProcess& process, const QString& name) const
    {
        copySleep(name);
        process.start(toolFile(name), {QStringLiteral("1000")});
        ASSERT_TRUE(process.waitForStarted());
    }

    FakeSystemctl m_systemctl;
    // The remove mode ends client programs by name: only the processes listed here can be found.
    OwnProcessScan m_processes;
    QTemporaryDir m_toolDir;
    QTemporaryDir m_commonDir;
    RecordingEnvironment m_environment;
    const QString m_host = platform::computerName();
    // The service's program under a name of this test's own, so no other process is ever ended.
    const QString m_serviceProgram = QStringLiteral("Patchwell-%1").arg(getpid());
};

TEST_F(ServiceSetupTest, InstallPutsTheShippedProgramInPlaceDescribesAndStartsTheService)
{
    writeText(QStringLiteral("Patchwell"), "old program");
    copySleep(QStringLiteral("Patchwell.new"));
    // As "Patchwell /install /silent" would register it.
    m_systemctl.addUnit(serviceName, {toolFile(QStringLiteral("Patchwell")), QStringLiteral("1000")});

    setup().InstallUpdateService();

    EXPECT_FALSE(QFile::exists(toolFile(QStringLiteral("Patchwell.new"))));
    EXPECT_EQ(QFileInfo(toolFile(QStringLiteral("Patchwell"))).size(),
              QFileInfo(QStringLiteral("/bin/sleep")).size());
    EXPECT_EQ(m_environment.started,
              (QList<QStringList>{{toolFile(QStringLiteral("Patchwell")), QStringLiteral("/install"),
                                   QStringLiteral("/silent")}}));
    EXPECT_TRUE(
        unitFile().contains("\nDescription=Update service for Orvanta Client and Orvanta Wallboard\n"));
    EXPECT_FALSE(unitFile().contains("Description=orvantaupdaterservice"));
    EXPECT_TRUE(processAlive(m_systemctl.mainPid(serviceName)));
    EXPECT_TRUE(m_environment.messages.isEmpty());
    EXPECT_EQ(m_environment.pauses, (QList<qint64>{500, 1000, 1000, 1000, 1000, 1000}));
    EXPECT_EQ(modeOf(tracingFolder()), S_IFDIR | S_ISVTX | 0777);
}

// The Tracing folder ends root's, 1777 like /tmp, below root's "Orvanta" that no one else may write,
// whoever made them before and however; a link in place of a folder is never followed.
TEST(TracingFolder, IsRootsAndStickyBelowRootsProductFolder)
{
    struct Case
    {
        const char* name;
        std::function<void(const QDir& common)> before;
        bool prepared;
    };
    const uid_t otherUser = 65534;
    const QList<Case> cases{
        {"none yet", [](const QDir&) {}, true},
        {"a user's, open to all",
         [&](const QDir& common) {
             ASSERT_TRUE(common.mkpath(QStringLiteral("Orvanta/Tracing")));
             for (const char* folder : {"Orvanta", "Orvanta/Tracing"}) {
                 const QByteArray path = QFile::encodeName(common.filePath(QString::fromLatin1(folder)));
                 ASSERT_EQ(::chown(path.constData(), otherUser, otherUser), 0);
                 ASSERT_EQ(::chmod(path.constData(), 0777), 0);
             }
         },
         true},
        {"a link to another folder",
         [](const QDir& common) {
             ASSERT_TRUE(common.mkpath(QStringLiteral("Orvanta/elsewhere")));
             ASSERT_EQ(
                 ::chmod(QFile::encodeName(common.filePath(QStringLiteral("Orvanta/elsewhere"))).constData(),
                         0700),
                 0);
             ASSERT_TRUE(QFile::link(common.filePath(QStringLiteral("Orvanta/elsewhere")),
                                     common.filePath(QStringLiteral("Orvanta/Tracing"))));
         },
         false},
    };
    for (const Case& c : cases) {
        QTemporaryDir common;
        c.before(QDir(common.path()));
        EXPECT_EQ(PrepareTracingFolder(common.path() + u'/'), c.prepared) << c.name;
        struct stat product
        {
        };
        ASSERT_EQ(
            ::lstat(QFile::encodeName(common.filePath(QStringLiteral("Orvanta"))).constData(), &product), 0);
        EXPECT_EQ(product.st_uid, 0U) << c.name;
        EXPECT_EQ(product.st_mode, S_IFDIR | 0755U) << c.name;
        if (c.prepared) {
            const QString tracing = common.filePath(QStringLiteral("Orvanta/Tracing"));
            EXPECT_EQ(modeOf(tracing), S_IFDIR | S_ISVTX | 0777) << c.name;
            EXPECT_EQ(QFileInfo(tracing).ownerId(), 0U) << c.name;
        } else {
            EXPECT_EQ(modeOf(common.filePath(QStringLiteral("Orvanta/elsewhere"))), S_IFDIR | 0700U)
                << c.name;
        }
    }
}

TEST_F(ServiceSetupTest, InstallWithoutShippedProgramKeepsTheWorkingOne)
{
    copySleep(m_serviceProgram);
    m_systemctl.addUnit(serviceName, {toolFile(m_serviceProgram), QStringLiteral("1000")});
    ASSERT_TRUE(StartServiceWait(m_host, serviceName));

    setup().InstallUpdateService();

    EXPECT_TRUE(QFile::exists(toolFile(m_serviceProgram)));
    EXPECT_TRUE(m_environment.started.isEmpty());
    EXPECT_EQ(m_environment.messages,
              QStringList{QStringLiteral("Cannot start service orvantaupdaterservice")});
}

// An install that leaves no service says which step failed, instead of ending as if it had worked.
TEST_F(ServiceSetupTest, InstallThatLeavesNoServiceSaysWhatIsMissing)
{
    // The built program beside the tool under its working name, not as shipped.
    copySleep(QStringLiteral("Patchwell"));
    setup().InstallUpdateService();
    copySleep(QStringLiteral("Patchwell.new"));
    setup().InstallUpdateService();

    const QString folder = m_toolDir.path() + '/';
    EXPECT_EQ(m_environment.messages,
              (QStringList{QStringLiteral("Error installing service : the shipped program ") + folder +
                               QStringLiteral("Patchwell.new was not found"),
                           QStringLiteral("Error installing service : ") + folder +
                               QStringLiteral("Patchwell /install /silent registered no service "
                                              "orvantaupdaterservice")}));
}

TEST_F(ServiceSetupTest, RemoveEndsClientsStopsUnregistersAndDeletes)
{
    QProcess client;
    QProcess otherClient;
    startCopy(client, QStringLiteral("OVTClient"));
    startCopy(otherClient, QStringLiteral("Lumetra"));
    m_processes.add(static_cast<pid_t>(client.processId()));
    m_processes.add(static_cast<pid_t>(otherClient.processId()));
    // Stands for a user's own client, which the scan does not list.
    QTemporaryDir userFolder;
    ASSERT_TRUE(QFile::copy(QStringLiteral("/bin/sleep"), userFolder.filePath(QStringLiteral("OVTClient"))));
    QProcess userClient;
    userClient.start(userFolder.filePath(QStringLiteral("OVTClient")), {QStringLiteral("1000")});
    ASSERT_TRUE(userClient.waitForStarted());
    copySleep(m_serviceProgram);
    writeText(QStringLiteral("Patchwell"), "program");
    m_systemctl.addUnit(serviceName, {toolFile(m_serviceProgram), QStringLiteral("1000")});
    ASSERT_TRUE(StartServiceWait(m_host, serviceName));
    const pid_t service = m_systemctl.mainPid(serviceName);

    setup().RemoveUpdateService();

    EXPECT_TRUE(client.waitForFinished(20000));
    EXPECT_TRUE(otherClient.waitForFinished(20000));
    EXPECT_FALSE(userClient.waitForFinished(500));
    EXPECT_TRUE(waitFor([service] { return !processAlive(service); }));
    EXPECT_EQ(m_environment.started,
              (QList<QStringList>{
                  {toolFile(m_serviceProgram), QStringLiteral("/uninstall"), QStringLiteral("/silent")}}));
    EXPECT_FALSE(QFile::exists(toolFile(QStringLiteral("Patchwell"))));
    EXPECT_TRUE(m_environment.messages.isEmpty());
    // No failed stop attempt: the uninstall pauses, then those around the deletion.
    EXPECT_EQ(m_environment.pauses, (QList<qint64>{1000, 1000, 1000, 2000, 500}));
    userClient.kill();
    userClient.waitForFinished();
}

TEST_F(ServiceSetupTest, ServiceThatRefusesToStopHasItsProgramEnded)
{
    copySleep(m_serviceProgram);
    m_systemctl.addUnit(serviceName, {toolFile(m_serviceProgram), QStringLiteral("1000")});
    ASSERT_TRUE(StartServiceWait(m_host, serviceName));
    const pid_t service = m_systemctl.mainPid(serviceName);
    m_processes.add(service);
    m_systemctl.denyUnit(serviceName);

    setup().DoRemoveService(serviceName);

    EXPECT_FALSE(processAlive(service));
    EXPECT_TRUE(m_environment.messages.isEmpty());
    EXPECT_EQ(m_environment.pauses, (QList<qint64>{1000, 1000, 1000, 1000}));
    EXPECT_EQ(m_environment.started.size(), 1);
}

TEST_F(ServiceSetupTest, StopAttemptsAreBounded)
{
    // The registered program only starts the real one, whose name differs, so ending the registered
    // program's processes cannot stop the service.
    ASSERT_TRUE(QFile::copy(QStringLiteral("/bin/sh"), toolFile(m_serviceProgram)));
    copySleep(QStringLiteral("hidden-%1").arg(getpid()));
    m_systemctl.addUnit(serviceName,
                        {toolFile(m_serviceProgram), QStringLiteral("-c"),
                         "exec " + toolFile(QStringLiteral("hidden-%1").arg(getpid())) + " 1000"});
    ASSERT_TRUE(StartServiceWait(m_host, serviceName));
    const pid_t service = m_systemctl.mainPid(serviceName);
    m_processes.add(service);
    m_systemctl.denyUnit(serviceName);

    setup().DoRemoveService(serviceName);
    ::kill(service, SIGKILL);

    EXPECT_EQ(
        m_environment.messages,
        QStringList{QStringLiteral("Error stopping service : the service did not stop after 10 attempts")});
    EXPECT_EQ(m_environment.pauses.count(1000), UpdateServiceSetup::stopAttempts + 3);
    EXPECT_EQ(m_environment.started.size(), 1);
}

TEST_F(ServiceSetupTest, RemoveWithoutServiceDeletesTheProgramOnly)
{
    writeText(QStringLiteral("Patchwell"), "program");

    setup().RemoveUpdateService();

    EXPECT_FALSE(QFile::exists(toolFile(QStringLiteral("Patchwell"))));
    EXPECT_TRUE(m_environment.started.isEmpty());
    EXPECT_EQ(m_environment.pauses, (QList<qint64>{2000, 500}));
    for (const QStringList& call : m_systemctl.calls())
        EXPECT_EQ(call.value(0), QStringLiteral("show"));
}

} // namespace
