#include "admin/session/main_form.h"
#include "admin/session/self_update.h"
#include "admin_test_support.h"
#include "platform/settings_store.h"
#include "platform/update_control_file.h"
#include "platform/web_update_wizard.h"
#include "web_update_test_site.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <gtest/gtest.h>

using admin_test::WaitFor;
using web_update_test::fileSection;
using web_update_test::SigningKey;
using web_update_test::UpdateProxy;
using web_update_test::UpdateSite;

namespace {

const QString ProxyUser = QStringLiteral("proxy-user-h9");
const QString ProxyPassword = QStringLiteral("proxy-Secret-31");
const QByteArray NewProgram = "the downloaded program\n";

QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void writeFile(const QString& path, const QByteArray& content, QFile::Permissions permissions = {})
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(content);
    file.close();
    if (permissions)
        file.setPermissions(permissions);
}

struct VersionKeyCase
{
    const char* serverVersion;
    const char* key;
    const char* path;
};

TEST(SelfUpdateVersionKey, KeyAndControlFilePath)
{
    const VersionKeyCase cases[] = {
        {"8.0.12.3", "80", "/downloads/autoupdate/ovtcallwarden8000.INF"},
        {"8.0.3.1", "80", "/downloads/autoupdate/ovtcallwarden8000.INF"},
        {"9.1.0.2", "91", "/downloads/autoupdate/91/ovtcallwarden9100.INF"},
        {"10.2.0.0", "10", "/downloads/autoupdate/10/ovtcallwarden1000.INF"},
        {"8.1", "81", "/downloads/autoupdate/81/ovtcallwarden8100.INF"},
    };
    for (const VersionKeyCase& c : cases) {
        EXPECT_EQ(UpdateVersionKey(c.serverVersion), c.key) << c.serverVersion;
        EXPECT_EQ(ControlFilePath(c.key), c.path) << c.serverVersion;
    }
}

TEST(SelfUpdateVersionKey, OnlyTwoDigitsMakeAKey)
{
    for (const QString& version : {QString(), QStringLiteral("8"), QStringLiteral("a.1.0"),
                                   QStringLiteral("8.x"), QStringLiteral("8/../x"), QStringLiteral(" 8.1"),
                                   QStringLiteral("\u0668.\u0661")}) // Arabic-Indic eight and one
        EXPECT_TRUE(UpdateVersionKey(version).isEmpty()) << version.toStdString();
}

TEST(SelfUpdateOffer, NewerOnlyByPlainTextComparison)
{
    struct OfferCase
    {
        const char* listed;
        const char* own;
        bool offered;
    };
    const OfferCase cases[] = {
        {"8.9.0.1", "8.9.0.0", true},    {"8.10.0.0", "8.9.0.0", false}, // text order, not number order
        {"8.9.0.0", "8.9.0.0", false},   {"8.9.0.0", "8.9.0.1", false},
        {"8.9.0.10", "8.90.0.0", false}, // "." sorts before "0": punctuation counts
        {"8.9.0.0b", "8.9.0.0B", true},  // case counts
        {"0.0.0.0", "8.1.3.3", false},
    };
    for (const OfferCase& c : cases)
        EXPECT_EQ(IsNewerVersion(c.listed, c.own), c.offered) << c.listed << " against " << c.own;
}

// The self-update of a program in a temporary user's folders, with its update site and proxy on loopback
// ports and the update tool replaced by a stand-in that records its arguments.
class SelfUpdateTest : public ::testing::Test
{
protected:
    // An application that is destroyed at the end, so that the font caches of the wizard go with it.
    static void SetUpTestSuite()
    {
        static int argc = 1;
        static char name[] = "test_self_update";
        static char* argv[] = {name, nullptr};
        static QApplication application(argc, argv);
    }

    void SetUp() override
    {
        qputenv("TMPDIR", QFile::encodeName(user.Root() + QStringLiteral("/home")));
        proxy = {updateProxy.address(), ProxyUser, ProxyPassword};
        store.writeString(SelfUpdate::BaseAddressSetting, site.baseAddress());
        store.writeString(SelfUpdate::PublicKeySetting, QString::fromLatin1(key.publicKey.toHex()));
    }

    SelfUpdate makeSelfUpdate(const QString& appVersion = QStringLiteral("8.1.3.3"))
    {
        return SelfUpdate({store, proxy, appVersion, programFile(), prompts,
                           [this](const QString& line) { log.append(line); },
                           [this](const QString& line) { componentLog.append(line); },
                           [this] { ++programEnds; }, nullptr});
    }

    QString programFile() const { return user.Root() + QStringLiteral("/client/Callwarden"); }
    QString programsFolder() const { return user.Root() + QStringLiteral("/programs/"); }
    QString toolRecord() const { return user.Root() + QStringLiteral("/tool-arguments.txt"); }

    void writeIni(const QByteArray& folders)
    {
        writeFile(user.Root() + QStringLiteral("/system/Orvanta.ini"), "[Folders]\n" + folders);
    }

    // The stand-in update tool: writes its program name and arguments, one a line, to the record.
    void installTool(const QString& folder)
    {
        writeFile(folder + QStringLiteral("/ovtUpdate"),
                  "#!/bin/sh\nprintf '%s\\n' \"$0\" \"$@\" > '" + toolRecord().toUtf8() + ".part'\nmv '" +
                      toolRecord().toUtf8() + ".part' '" + toolRecord().toUtf8() + "'\n",
                  QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }

    QStringList recordedToolArguments() const
    {
        return QString::fromUtf8(readFile(toolRecord())).split(u'\n', Qt::SkipEmptyParts);
    }

    void publish(const std::string& path, const QByteArray& controlText, const QByteArray& secretKey)
    {
        site.serve(path, platform::signControlText(controlText, secretKey));
        site.serve("/files/Callwarden", NewProgram);
    }

    static QByteArray programControlText(const QString& version)
    {
        return "[Update]\nSilentRestart=0\n" +
               fileSection(1, QStringLiteral("Callwarden"), QStringLiteral("/files/Callwarden"),
                           QStringLiteral("{OVTCLIENT}Callwarden"), version, NewProgram, true);
    }

    // The program's lines and the update component's.
    QString allLog() const { return (log + componentLog).join(u'\n'); }

    admin_test::TemporaryUser user;
    platform::SettingsStore store{platform::SettingsScope::User};
    SigningKey key;
    UpdateSite site;
    UpdateProxy updateProxy{ProxyUser, ProxyPassword};
    TOVTProxy proxy;
    admin_test::ScriptedPrompts prompts;
    QStringList log;
    QStringList componentLog;
    int programEnds = 0;
};

// Plays the user in front of every update wizard that opens: notes its caption and, once its check has
// finished, either presses "Get update" when offered or closes it.
class WizardUser
{
public:
    explicit WizardUser(bool getUpdate) : m_getUpdate(getUpdate)
    {
        QObject::connect(&m_timer, &QTimer::timeout, [this] { act(); });
        m_timer.start(20);
    }

    QStringList captions;
    QStringList statuses;

private:
    void act()
    {
        auto* wizard = qobject_cast<platform::WebUpdateWizard*>(QApplication::activeModalWidget());
        if (!wizard || wizard == m_handled)
            return;
        auto* status = wizard->findChild<QLabel*>(QStringLiteral("statusLabel"));
        auto* download = wizard->findChild<QPushButton*>(QStringLiteral("downloadButton"));
        if (status->text().startsWith(QStringLiteral("Checking")))
            return;
        m_handled = wizard;
        captions.append(wizard->windowTitle());
        statuses.append(status->text());
        if (m_getUpdate && download->isEnabled())
            download->click();
        else
            wizard->reject();
    }

    bool m_getUpdate;
    QTimer m_timer;
    platform::WebUpdateWizard* m_handled = nullptr;
};

struct MacroCase
{
    const char* iniFolders;
    const char* path;
    const char* expected; // "<programs>" and "<root>" stand for the temporary folders
};

TEST_F(SelfUpdateTest, ConvertPrefixReplacesTheFirstOfEachMacro)
{
    const MacroCase cases[] = {
        {"", "{OVTSHARED}/x.dll", "<programs>Veltrane Orvanta/Shared/x.dll"},
        {"", "{OVTWALL}/w.exe", "<programs>Veltrane Orvanta/Wallboard/w.exe"},
        {"", "{OVTADMIN}/a.exe", "<programs>Veltrane Orvanta/Administrator/a.exe"},
        {"", "{OVTCLIENT}Callwarden{OVTCLIENT}", "<root>/client/Callwarden{OVTCLIENT}"},
        {"", "{ovtshared}/x.dll", "{ovtshared}/x.dll"},
        {"Shared=\n", "{OVTSHARED}/x.dll", "<programs>Veltrane Orvanta/Shared/x.dll"},
        {"Shared=/p/Shared\n", "{OVTSHARED}/x.dll", "/p/Shared/x.dll"},
        {"Client=/c/\nAdministrator=/adm\n", "{OVTCLIENT}{OVTADMIN}/a", "/c//adm/a"},
    };
    for (const MacroCase& c : cases) {
        writeIni(c.iniFolders);
        QString path = QString::fromUtf8(c.path);
        makeSelfUpdate().WebUpdateConvertPrefix(path);
        const QString expected = QString::fromUtf8(c.expected)
                                     .replace(QStringLiteral("<programs>"), programsFolder())
                                     .replace(QStringLiteral("<root>"), user.Root());
        EXPECT_EQ(path, expected) << c.iniFolders << c.path;
    }
}

TEST_F(SelfUpdateTest, ExtractSelfExeStartsTheUpdateToolWithOldAndNewPaths)
{
    const QString shared = user.Root() + QStringLiteral("/shared folder");
    writeIni("Shared=" + shared.toUtf8() + "\n");
    installTool(shared);
    makeSelfUpdate().WebUpdateExtractSelfExe(QStringLiteral("/t/new dir/Callwarden"));
    ASSERT_TRUE(WaitFor([&] { return QFile::exists(toolRecord()); }));
    const QString tool = shared + QStringLiteral("/ovtUpdate");
    EXPECT_EQ(recordedToolArguments(), (QStringList{tool, tool, QStringLiteral("OLD=") + programFile(),
                                                    QStringLiteral("NEW=/t/new dir/Callwarden")}));
}

TEST_F(SelfUpdateTest, ExtractSelfExeWithoutTheToolStartsNothing)
{
    installTool(programsFolder() + QStringLiteral("Veltrane Orvanta/Shared"));
    writeIni("Shared=" + user.Root().toUtf8() + "/empty\n");
    makeSelfUpdate().WebUpdateExtractSelfExe(QStringLiteral("/t/new/Callwarden"));
    EXPECT_TRUE(allLog().contains(QStringLiteral("update tool is missing")));
    EXPECT_FALSE(QFile::exists(toolRecord()));
}

TEST_F(SelfUpdateTest, OptionalCheckInstallsANewerVersionThroughTheProxy)
{
    installTool(programsFolder() + QStringLiteral("Veltrane Orvanta/Shared"));
    publish("/downloads/autoupdate/81/ovtcallwarden8100.INF", programControlText("8.1.3.4"), key.secretKey);
    prompts.YesNoAnswers = {true};
    WizardUser wizardUser(true);

    makeSelfUpdate().CheckForUpdate(QStringLiteral("8.1.3.4"), false);

    EXPECT_EQ(wizardUser.captions, QStringList{"Update available..."});
    EXPECT_EQ(prompts.Questions.size(), 1);
    EXPECT_EQ(programEnds, 1);
    ASSERT_TRUE(WaitFor([&] { return QFile::exists(toolRecord()); }));
    const QStringList arguments = recordedToolArguments();
    ASSERT_EQ(arguments.size(), 4);
    EXPECT_EQ(arguments[2], QStringLiteral("OLD=") + programFile());
    ASSERT_TRUE(arguments[3].startsWith(QStringLiteral("NEW=")));
    EXPECT_EQ(readFile(arguments[3].mid(4)), NewProgram);
    EXPECT_FALSE(updateProxy.forwardedTargets().isEmpty());
    EXPECT_EQ(updateProxy.forwardedTargets().size(), site.requestedPaths().size());
    EXPECT_FALSE(allLog().contains(ProxyUser));
    EXPECT_FALSE(allLog().contains(ProxyPassword));
}

struct NoOfferCase
{
    const char* name;
    QByteArray controlText;
    const char* appVersion;
};

TEST_F(SelfUpdateTest, OptionalCheckWithNothingNewerShowsNothing)
{
    const NoOfferCase cases[] = {
        {"8.10.0.0 against 8.9.0.0", programControlText("8.10.0.0"), "8.9.0.0"},
        {"same version", programControlText("8.1.3.3"), "8.1.3.3"},
        {"no file listed", "[Update]\nSilentRestart=0\n", "8.1.3.3"},
    };
    for (const NoOfferCase& c : cases) {
        publish("/downloads/autoupdate/81/ovtcallwarden8100.INF", c.controlText, key.secretKey);
        const qsizetype requestsBefore = site.requestedPaths().size();
        WizardUser wizardUser(true);
        makeSelfUpdate(c.appVersion).CheckForUpdate(QStringLiteral("8.1.9.9"), false);
        EXPECT_TRUE(wizardUser.captions.isEmpty()) << c.name;
        EXPECT_EQ(site.requestedPaths().size(), requestsBefore + 1) << c.name;
    }
    EXPECT_EQ(programEnds, 0);
}

TEST_F(SelfUpdateTest, MandatoryCheckShowsAFailedSignatureAndInstallsNothing)
{
    installTool(programsFolder() + QStringLiteral("Veltrane Orvanta/Shared"));
    publish("/downloads/autoupdate/ovtcallwarden8000.INF", programControlText("8.0.1.0"),
            SigningKey().secretKey);
    WizardUser wizardUser(true);

    makeSelfUpdate().CheckForUpdate(QStringLiteral("8.0.1.0"), true);

    EXPECT_EQ(wizardUser.captions, QStringList{"Mandatoryupdate available"});
    ASSERT_EQ(wizardUser.statuses.size(), 1);
    EXPECT_TRUE(wizardUser.statuses[0].contains(QStringLiteral("signature")));
    EXPECT_EQ(programEnds, 0);
    EXPECT_TRUE(prompts.Questions.isEmpty());
    EXPECT_FALSE(site.requestedPaths().contains(QStringLiteral("/files/Callwarden")));
    EXPECT_FALSE(QFile::exists(toolRecord()));
}

TEST_F(SelfUpdateTest, ServerVersionWithoutDigitsFindsNoUpdateInformation)
{
    // The optional check shows nothing; the mandatory one says that it found nothing, and asks no one.
    for (const bool mandatory : {false, true}) {
        WizardUser wizardUser(false);
        makeSelfUpdate().CheckForUpdate(QStringLiteral("x.1/../.."), mandatory);
        if (mandatory) {
            EXPECT_EQ(wizardUser.captions, QStringList{"Mandatoryupdate available"});
            EXPECT_EQ(wizardUser.statuses, QStringList{"No update information could be found."});
        } else {
            EXPECT_TRUE(wizardUser.captions.isEmpty());
        }
    }
    EXPECT_TRUE(site.requestedPaths().isEmpty());
    EXPECT_EQ(programEnds, 0);
    EXPECT_TRUE(
        log.join(u'\n').contains(QStringLiteral("No update belongs to the server version x.1/../..")));
}

TEST_F(SelfUpdateTest, TheComponentWritesToItsOwnLog)
{
    publish("/downloads/autoupdate/81/ovtcallwarden8100.INF", programControlText("8.1.3.3"), key.secretKey);
    makeSelfUpdate().CheckForUpdate(QStringLiteral("8.1.3.3"), false);
    EXPECT_TRUE(componentLog.contains(QStringLiteral("Fetching the control file")))
        << componentLog.join(u'\n').toStdString();
    EXPECT_TRUE(log.isEmpty()) << log.join(u'\n').toStdString();
}

// The updater service trusts the machine's key: a key set there goes before the user's own, so that the
// program fetches only what the service will install.
TEST_F(SelfUpdateTest, TheMachinesKeyGoesBeforeTheUsers)
{
    struct Case
    {
        const char* name;
        QByteArray machineKey; // empty: not set there
        QByteArray userKey;
        bool offered;
    };
    const SigningKey other;
    const Case cases[] = {
        {"machine key only", key.publicKey, {}, true},
        {"machine key over another user key", key.publicKey, other.publicKey, true},
        {"another machine key over the user key", other.publicKey, key.publicKey, false},
        {"user key when the machine sets none", {}, key.publicKey, true},
    };
    publish("/downloads/autoupdate/81/ovtcallwarden8100.INF", programControlText("8.1.3.4"), key.secretKey);
    for (const Case& c : cases) {
        platform::SettingsStore machine(platform::SettingsScope::Machine);
        if (c.machineKey.isEmpty())
            machine.remove(SelfUpdate::PublicKeySetting);
        else
            machine.writeString(SelfUpdate::PublicKeySetting, QString::fromLatin1(c.machineKey.toHex()));
        ASSERT_TRUE(machine.sync());
        if (c.userKey.isEmpty())
            store.remove(SelfUpdate::PublicKeySetting);
        else
            store.writeString(SelfUpdate::PublicKeySetting, QString::fromLatin1(c.userKey.toHex()));

        WizardUser wizardUser(false);
        makeSelfUpdate().CheckForUpdate(QStringLiteral("8.1.3.4"), false);
        EXPECT_EQ(wizardUser.captions.size(), c.offered ? 1 : 0) << c.name;
    }
}

} // namespace
