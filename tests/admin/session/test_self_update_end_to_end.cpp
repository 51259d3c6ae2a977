#include "admin/session/main_form.h"
#include "admin/session/self_update.h"
#include "admin_test_support.h"
#include "fake_systemctl_env.h"
#include "platform/proc_scan.h"
#include "platform/settings_store.h"
#include "platform/tcp_listener.h"
#include "platform/tcp_socket.h"
#include "platform/update_control_file.h"
#include "platform/web_update_wizard.h"
#include "web_update_test_site.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QTimer>
#include <gtest/gtest.h>
#include <sys/socket.h>

using admin_test::WaitFor;
using web_update_test::fileSection;
using web_update_test::SigningKey;
using web_update_test::UpdateSite;
using namespace std::chrono_literals;

namespace {

const QByteArray OldProgram = "#!/bin/sh\n# the installed version\nexit 0\n";

QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void writeFile(const QString& path, const QByteArray& content, QFile::Permissions permissions = {})
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
    file.write(content);
    file.close();
    if (permissions)
        file.setPermissions(permissions);
}

// The one log or trace file of the pattern in the folder; empty when there is not exactly one.
QByteArray readOnlyFile(const QString& folder, const QString& pattern)
{
    const QStringList names = QDir(folder).entryList({pattern}, QDir::Files);
    return names.size() == 1 ? readFile(folder + u'/' + names.first()) : QByteArray();
}

// The processes that run the given program file.
QList<pid_t> processesOf(const QString& program)
{
    const QString canonical = QFileInfo(program).canonicalFilePath();
    QList<pid_t> pids;
    for (const platform::ProcessEntry& entry : platform::processSnapshot()) {
        if (entry.programPath == canonical)
            pids.append(entry.pid);
    }
    return pids;
}

// Presses "Get update" as soon as the update wizard offers it, and closes a wizard that offers nothing
// within the time limit, so that a failing check cannot hold the test.
class UpdateWizardUser
{
public:
    UpdateWizardUser()
    {
        QObject::connect(&m_timer, &QTimer::timeout, [this] { act(); });
        m_timer.start(20);
    }

    QString caption;
    QString lastStatus;

private:
    void act()
    {
        auto* wizard = qobject_cast<platform::WebUpdateWizard*>(QApplication::activeModalWidget());
        if (!wizard)
            return;
        caption = wizard->windowTitle();
        lastStatus = wizard->findChild<QLabel*>(QStringLiteral("statusLabel"))->text();
        auto* getUpdate = wizard->findChild<QPushButton*>(QStringLiteral("downloadButton"));
        if (getUpdate->isEnabled())
            getUpdate->click();
        else if (m_giveUp.hasExpired())
            wizard->reject();
    }

    QTimer m_timer;
    QDeadlineTimer m_giveUp{60s};
};

// The administrator's self-update in this process, against a signed update site on a loopback port, hands
// the new program file to the real update tool in the product's shared folder, which asks the real updater
// service, running in the foreground with the test's settings, to put it in place of the program in the
// product folder and then starts it.
class SelfUpdateEndToEnd : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        qputenv("QT_QPA_PLATFORM", "offscreen"); // also for the two programs, which inherit it
        static int argc = 1;
        static char name[] = "test_self_update_end_to_end";
        static char* argv[] = {name, nullptr};
        application = new QApplication(argc, argv);
    }

    // Ended before the program's static objects go, so that the font caches of the wizard go with it.
    static void TearDownTestSuite()
    {
        delete application;
        application = nullptr;
    }

    void SetUp() override
    {
        qputenv("TMPDIR", QFile::encodeName(downloadsRoot()));
        QDir().mkpath(downloadsRoot());
        QDir().mkpath(user.TracingFolder());
        writeFile(user.Root() + QStringLiteral("/system/Orvanta.ini"),
                  "[Folders]\nClient=" + QFile::encodeName(productFolder()) +
                      "/\nShared=" + QFile::encodeName(sharedFolder()) + "\n");
        QDir().mkpath(sharedFolder());
        ASSERT_TRUE(QFile::copy(QStringLiteral(OVTUPDATE_PATH), toolCopy()));
        writeFile(programFile(), OldProgram, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

        platform::SettingsStore machine(platform::SettingsScope::Machine);
        machine.writeInteger(QStringLiteral("UpdatePort"), port);
        machine.writeString(QStringLiteral("UpdatePublicKey"), QString::fromLatin1(key.publicKey.toHex()));
        machine.sync();
        userSettings.writeString(SelfUpdate::BaseAddressSetting, site.baseAddress());
        userSettings.writeString(SelfUpdate::PublicKeySetting, QString::fromLatin1(key.publicKey.toHex()));
        userSettings.sync();
    }

    void TearDown() override
    {
        for (const pid_t pid : processesOf(toolCopy()))
            platform::terminateProcess(pid);
        if (patchwell.state() != QProcess::NotRunning) {
            patchwell.kill();
            patchwell.waitForFinished();
        }
    }

    void startPatchwell()
    {
        patchwell.setProcessChannelMode(QProcess::ForwardedChannels);
        patchwell.start(QStringLiteral(PATCHWELL_PATH), {});
        ASSERT_TRUE(patchwell.waitForStarted());
        ASSERT_TRUE(WaitFor(
            [this] {
                platform::TcpSocket probe;
                QString error;
                return probe.connectTo(QStringLiteral("127.0.0.1"), port, 1s, error);
            },
            60s));
    }

    void publishNewProgram(const QString& version)
    {
        const QByteArray control =
            "[Update]\nSilentRestart=1\n" +
            fileSection(1, QStringLiteral("Callwarden"), QStringLiteral("/files/Callwarden"),
                        QStringLiteral("{OVTCLIENT}Callwarden"), version, newProgram(), true);
        site.serve("/downloads/autoupdate/81/ovtcallwarden8100.INF",
                   platform::signControlText(control, key.secretKey));
        site.serve("/files/Callwarden", newProgram());
    }

    SelfUpdate makeSelfUpdate()
    {
        return SelfUpdate({userSettings, proxy, QStringLiteral("8.1.3.3"), programFile(), prompts,
                           [this](const QString& line) { log.append(line); },
                           [this](const QString& line) { log.append(line); }, [this] { ++programEnds; },
                           nullptr});
    }

    QString downloadsRoot() const { return user.Root() + QStringLiteral("/home/tmp"); }
    QString productFolder() const { return user.Root() + QStringLiteral("/product"); }
    QString sharedFolder() const { return user.Root() + QStringLiteral("/shared"); }
    QString programFile() const { return productFolder() + QStringLiteral("/Callwarden"); }
    QString toolCopy() const { return sharedFolder() + QStringLiteral("/ovtUpdate"); }
    QString markFile() const { return user.Root() + QStringLiteral("/new-version-started"); }

    // The new program leaves its own path in the mark file when it runs.
    QByteArray newProgram() const
    {
        return "#!/bin/sh\necho \"$0\" > '" + QFile::encodeName(markFile()) + "'\n";
    }

    static inline QApplication* application = nullptr;
    FakeSystemctl systemctl; // the updater service asks the service manager about its units
    admin_test::TemporaryUser user;
    quint16 port = TcpListener(AF_INET, 0).port();
    platform::SettingsStore userSettings{platform::SettingsScope::User};
    SigningKey key;
    UpdateSite site;
    TOVTProxy proxy;
    admin_test::ScriptedPrompts prompts;
    QStringList log;
    int programEnds = 0;
    QProcess patchwell;
};

TEST_F(SelfUpdateEndToEnd, NewProgramIsPutInPlaceByTheServiceAndStarted)
{
    startPatchwell();
    publishNewProgram(QStringLiteral("8.1.3.4"));
    UpdateWizardUser wizardUser;

    makeSelfUpdate().CheckForUpdate(QStringLiteral("8.1.3.4"), false);

    EXPECT_EQ(wizardUser.caption, QStringLiteral("Update available..."))
        << wizardUser.lastStatus.toStdString();
    ASSERT_EQ(programEnds, 1) << wizardUser.lastStatus.toStdString() << "\n" << log.join(u'\n').toStdString();
    ASSERT_TRUE(WaitFor([&] { return readFile(markFile()) == QFile::encodeName(programFile()) + "\n"; }, 90s))
        << readOnlyFile(user.TracingFolder(), QStringLiteral("ovtUpdateTool_*.log")).toStdString();
    EXPECT_EQ(readFile(programFile()), newProgram());
    EXPECT_EQ(readFile(programFile() + QStringLiteral(".bak")), OldProgram);
    EXPECT_TRUE(prompts.Questions.isEmpty()); // the control file asks for a silent restart

    // The tool ends by itself once it has started the new program; the downloaded file is gone.
    ASSERT_TRUE(WaitFor([&] { return processesOf(toolCopy()).isEmpty(); }, 60s));
    const QByteArray toolLog = readOnlyFile(user.TracingFolder(), QStringLiteral("ovtUpdateTool_*.log"));
    EXPECT_TRUE(toolLog.contains("Done. Run " + QFile::encodeName(programFile()))) << toolLog.toStdString();
    const QByteArray newFileTag = "->NEWEXE:";
    const qsizetype pathAt = toolLog.indexOf(newFileTag) + newFileTag.size();
    ASSERT_GE(pathAt, newFileTag.size()) << toolLog.toStdString();
    const QString downloaded = QFile::decodeName(toolLog.mid(pathAt, toolLog.indexOf('\r', pathAt) - pathAt));
    EXPECT_TRUE(downloaded.startsWith(downloadsRoot() + u'/')) << downloaded.toStdString();
    EXPECT_FALSE(QFile::exists(downloaded)) << downloaded.toStdString();
    // So is its download folder, with the control file that lay beside it.
    EXPECT_FALSE(QFileInfo::exists(QFileInfo(downloaded).path())) << downloaded.toStdString();

    patchwell.terminate();
    ASSERT_TRUE(patchwell.waitForFinished(30000));
    EXPECT_EQ(patchwell.exitCode(), 0);
    const QByteArray traces = readOnlyFile(user.TracingFolder(), QStringLiteral("Vigilo__*.log"));
    for (const QByteArray& line : {"Downloaded params=[" + QFile::encodeName(programFile()),
                                   QByteArray("File copied succesfull"), QByteArray("Send <DONE>")})
        EXPECT_TRUE(traces.contains(line)) << line.toStdString() << "\n" << traces.toStdString();
}

} // namespace
