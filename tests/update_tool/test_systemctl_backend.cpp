#include "fake_systemctl_env.h"
#include "platform/standard_folders.h"
#include "platform/systemctl.h"
#include "update_tool/process_control.h"
#include "update_tool/service_control.h"
#include "update_tool/systemd_service_manager.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <unistd.h>

namespace {

using platform::Systemctl;

// A service whose program is a copy of sleep in a folder with a blank in its name.
class SystemdServices : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(QDir(m_programs.path()).mkpath(QStringLiteral("Veltrane Orvanta")));
        m_program = m_programs.filePath(QStringLiteral("Veltrane Orvanta/queue-%1").arg(getpid()));
        ASSERT_TRUE(QFile::copy(QStringLiteral("/bin/sleep"), m_program));
        m_systemctl.addUnit(m_service, {m_program, QStringLiteral("1000")});
    }

    QStringList verbs() const
    {
        QStringList verbs;
        for (const QStringList& call : m_systemctl.calls())
            verbs << call.join(QLatin1Char(' '));
        return verbs;
    }

    FakeSystemctl m_systemctl;
    QTemporaryDir m_programs;
    QString m_program;
    const QString m_service = QStringLiteral("OvtTestSvc");
    const QString m_host = platform::computerName();
};

TEST_F(SystemdServices, StartAndStopTheRealProgram)
{
    EXPECT_TRUE(ServiceExists(m_host, m_service));
    EXPECT_EQ(GetServiceBinaryPath(m_host, m_service), m_program);

    m_systemctl.clearCalls();
    ASSERT_TRUE(StartServiceWait(m_host, m_service));
    const pid_t pid = m_systemctl.mainPid(m_service);
    EXPECT_TRUE(processAlive(pid));
    EXPECT_TRUE(IsProcessRunning(m_program));
    EXPECT_EQ(verbs(), (QStringList{"show -p LoadState -- OvtTestSvc.service",
                                    "show -p LoadState,ActiveState -- OvtTestSvc.service",
                                    "start -- OvtTestSvc.service",
                                    "show -p LoadState,ActiveState -- OvtTestSvc.service"}));

    m_systemctl.clearCalls();
    ASSERT_TRUE(StopServiceWait(m_host, m_service));
    EXPECT_TRUE(waitFor([pid] { return !processAlive(pid); }));
    EXPECT_TRUE(verbs().contains(QStringLiteral("stop -- OvtTestSvc.service")));
}

TEST_F(SystemdServices, StartOfRunningServiceIsRefusedAndStopOfStoppedServiceSucceeds)
{
    ASSERT_TRUE(StartServiceWait(m_host, m_service));
    const pid_t pid = m_systemctl.mainPid(m_service);

    m_systemctl.clearCalls();
    EXPECT_FALSE(StartServiceWait(m_host, m_service));
    EXPECT_EQ(m_systemctl.mainPid(m_service), pid);

    ASSERT_TRUE(StopServiceWait(m_host, m_service));
    EXPECT_TRUE(StopServiceWait(m_host, m_service));
    for (const QString& call : verbs())
        EXPECT_FALSE(call.startsWith(QLatin1String("start")));
    EXPECT_EQ(verbs().filter(QStringLiteral("stop --")).size(), 1);
}

TEST_F(SystemdServices, MissingServiceIsNeverStartedOrStopped)
{
    const QString missing = QStringLiteral("NoSuchService");
    EXPECT_FALSE(ServiceExists(m_host, missing));
    EXPECT_TRUE(GetServiceBinaryPath(m_host, missing).isEmpty());
    EXPECT_FALSE(StartServiceWait(m_host, missing));
    EXPECT_FALSE(StopServiceWait(m_host, missing));
    for (const QStringList& call : m_systemctl.calls())
        EXPECT_EQ(call.value(0), QStringLiteral("show"));
}

TEST_F(SystemdServices, OtherComputerCannotBeReached)
{
    const QString other = QStringLiteral("elsewhere-") + m_host;
    EXPECT_FALSE(ServiceExists(other, m_service));
    EXPECT_TRUE(GetServiceBinaryPath(other, m_service).isEmpty());
    EXPECT_FALSE(StartServiceWait(other, m_service));
    EXPECT_FALSE(StopServiceWait(other, m_service));
    EXPECT_TRUE(m_systemctl.calls().isEmpty());
    EXPECT_TRUE(ServiceExists(QString(), m_service));
}

TEST_F(SystemdServices, RequestsRefusedForLackOfRightsFail)
{
    ASSERT_TRUE(StartServiceWait(m_host, m_service));
    const pid_t pid = m_systemctl.mainPid(m_service);
    m_systemctl.denyUnit(m_service);

    EXPECT_FALSE(StopServiceWait(m_host, m_service));
    EXPECT_TRUE(processAlive(pid));
}

TEST_F(SystemdServices, ProgramThatCannotRunFailsTheStart)
{
    m_systemctl.addUnit(QStringLiteral("Broken"), {m_programs.filePath(QStringLiteral("missing-program"))});
    EXPECT_TRUE(ServiceExists(m_host, QStringLiteral("Broken")));
    EXPECT_FALSE(StartServiceWait(m_host, QStringLiteral("Broken")));
}

TEST(SystemctlOutput, ShowLinesAndExecStartPath)
{
    const platform::UnitProperties values =
        Systemctl::parseShowOutput("LoadState=loaded\nExecStart={ path=/opt/Veltrane Orvanta/Mistral ; "
                                   "argv[]=/opt/Veltrane Orvanta/Mistral "
                                   "-x=1 ; ignore_errors=no }\nDescription=\n");
    EXPECT_EQ(values.value(QStringLiteral("LoadState")), QStringLiteral("loaded"));
    EXPECT_TRUE(values.contains(QStringLiteral("Description")));
    EXPECT_EQ(Systemctl::execStartPath(values.value(QStringLiteral("ExecStart"))),
              QStringLiteral("/opt/Veltrane Orvanta/Mistral"));
    EXPECT_TRUE(Systemctl::execStartPath(QString()).isEmpty());
    EXPECT_EQ(Systemctl::unitName(QStringLiteral("Mistralsvc")), QStringLiteral("Mistralsvc.service"));
    EXPECT_EQ(Systemctl::unitName(QStringLiteral("x.service")), QStringLiteral("x.service"));
}

TEST(SystemdStatus, ActiveStatesMapToServiceStates)
{
    const std::pair<const char*, quint32> cases[] = {
        {"active", ServiceRunning},          {"reloading", ServiceRunning},
        {"inactive", ServiceStopped},        {"failed", ServiceStopped},
        {"activating", ServiceStartPending}, {"deactivating", ServiceStopPending},
        {"maintenance", ServiceUnknown},
    };
    for (const auto& [activeState, state] : cases) {
        const ServiceStatus status = SystemdServiceManager::statusOf(QString::fromLatin1(activeState));
        EXPECT_EQ(status.currentState, state) << activeState;
        // A pending unit is read again after a pause, never in a busy loop.
        EXPECT_EQ(status.waitHint > 0, state != ServiceRunning && state != ServiceStopped) << activeState;
    }
}

} // namespace
