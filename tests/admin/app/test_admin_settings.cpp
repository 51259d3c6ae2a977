#include "admin/app/admin_log.h"
#include "admin/app/admin_settings.h"
#include "admin/app/password_keyring.h"
#include "platform/settings_store.h"
#include "transport/char_codes.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <functional>
#include <gtest/gtest.h>

namespace {

// Stands in for the desktop keyring, which this machine lacks.
class FakeKeyring : public PasswordKeyring
{
public:
    std::optional<QString> readPassword() override
    {
        ++reads;
        return available ? saved : std::nullopt;
    }
    bool writePassword(const QString& password) override
    {
        if (available)
            saved = password;
        return available;
    }
    void deletePassword() override
    {
        if (available)
            saved.reset();
    }

    bool available = true;
    std::optional<QString> saved;
    int reads = 0;
};

QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void writeFile(const QString& path, const QByteArray& content)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(content);
}

QString signInForm(const QString& password, const ScrambleKey& key = {})
{
    return StrToCharCodes(ScrambleStr(password, key));
}

class AdminSettingsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(root.isValid());
        qputenv("XDG_CONFIG_HOME", root.filePath("config").toLocal8Bit());
        log.prepare(root.filePath("Tapeward.log"));
    }

    QString settingsFile() const { return root.filePath("config/Veltrane/Mirevault.conf"); }
    void storeSettings(const QByteArray& lines) { writeFile(settingsFile(), "[General]\n" + lines); }

    // One program run: loads, lets the caller act, and saves when asked.
    AdminSettings load()
    {
        store = std::make_unique<platform::SettingsStore>(platform::SettingsScope::User);
        AdminSettings settings(*store, keyring, log);
        settings.LoadSettings("thishost");
        return settings;
    }

    QTemporaryDir root;
    AdminLog log;
    FakeKeyring keyring;
    std::unique_ptr<platform::SettingsStore> store;
};

TEST_F(AdminSettingsTest, FirstStartWritesTheServerDefaultsOnly)
{
    const AdminSettings settings = load();
    EXPECT_EQ(settings.FOVTServer, "thishost");
    EXPECT_EQ(settings.FXVPublicServer, "");
    EXPECT_EQ(settings.FAdminRecPort, 60155);
    EXPECT_EQ(settings.FPLayBackdevice, pbdUnknown);
    EXPECT_FALSE(settings.FSaveLogin);
    EXPECT_FALSE(settings.FWindowPlacement.left.has_value());
    EXPECT_FALSE(settings.FWindowPlacement.maximized.has_value());

    platform::SettingsStore written(platform::SettingsScope::User);
    EXPECT_EQ(written.readString("OVTServer"), "thishost");
    EXPECT_EQ(written.readString("XVPublicService"), "");
    EXPECT_EQ(written.readInteger("AdminRecPort"), 60155);
    EXPECT_FALSE(written.exists("PlayBackDevice"));
    EXPECT_FALSE(written.exists("WindowLeft"));
    EXPECT_FALSE(written.exists("SaveLogin"));
}

struct LoadCase
{
    const char* name;
    const char* stored;
    std::function<void(const AdminSettings&)> check;
};

void PrintTo(const LoadCase& c, std::ostream* out)
{
    *out << c.name;
}

class AdminSettingsLoadTest : public AdminSettingsTest, public ::testing::WithParamInterface<LoadCase>
{
};

TEST_P(AdminSettingsLoadTest, ReadsStoredValues)
{
    storeSettings(GetParam().stored);
    GetParam().check(load());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AdminSettingsLoadTest,
    ::testing::Values(
        LoadCase{"servers", "OVTServer=queue:60200\nXVPublicService=public.example\n",
                 [](const AdminSettings& s) {
                     EXPECT_EQ(s.FOVTServer, "queue:60200");
                     EXPECT_EQ(s.FXVPublicServer, "public.example");
                 }},
        LoadCase{"port_above_16_bits_kept", "AdminRecPort=70000\n",
                 [](const AdminSettings& s) { EXPECT_EQ(s.FAdminRecPort, 70000); }},
        LoadCase{"port_not_a_number_skipped", "AdminRecPort=abc\n",
                 [](const AdminSettings& s) { EXPECT_EQ(s.FAdminRecPort, 60155); }},
        LoadCase{"device_integrated", "PlayBackDevice=0\n",
                 [](const AdminSettings& s) { EXPECT_EQ(s.FPLayBackdevice, pbdIntegrated); }},
        LoadCase{"device_windows", "PlayBackDevice=1\n",
                 [](const AdminSettings& s) { EXPECT_EQ(s.FPLayBackdevice, pbdWindows); }},
        LoadCase{"device_other_value_unchosen", "PlayBackDevice=2\n",
                 [](const AdminSettings& s) { EXPECT_EQ(s.FPLayBackdevice, pbdUnknown); }},
        LoadCase{"placement",
                 "WindowLeft=-5\nWindowTop=20\nWindowWidth=800\nWindowHeight=600\nWindowType=1\n",
                 [](const AdminSettings& s) {
                     EXPECT_EQ(s.FWindowPlacement.left, -5);
                     EXPECT_EQ(s.FWindowPlacement.top, 20);
                     EXPECT_EQ(s.FWindowPlacement.width, 800);
                     EXPECT_EQ(s.FWindowPlacement.height, 600);
                     EXPECT_EQ(s.FWindowPlacement.maximized, true);
                 }},
        LoadCase{"window_type_normal", "WindowType=0\n",
                 [](const AdminSettings& s) { EXPECT_EQ(s.FWindowPlacement.maximized, false); }},
        LoadCase{"window_type_2_ignored", "WindowType=2\nWindowWidth=x\n",
                 [](const AdminSettings& s) {
                     EXPECT_FALSE(s.FWindowPlacement.maximized.has_value());
                     EXPECT_FALSE(s.FWindowPlacement.width.has_value());
                 }},
        LoadCase{"sign_in_values", "LastLoginName=anna\nSaveLogin=7\n",
                 [](const AdminSettings& s) {
                     EXPECT_EQ(s.FLastLoginName, "anna");
                     EXPECT_TRUE(s.FSaveLogin);
                 }},
        LoadCase{"scramble_key", "ScrambleStartKey=1\nScrambleMultiplier=65535\nScrambleAddend=0\n",
                 [](const AdminSettings& s) {
                     EXPECT_EQ(s.FScrambleKey.startKey, 1);
                     EXPECT_EQ(s.FScrambleKey.multiplier, 65535);
                     EXPECT_EQ(s.FScrambleKey.addend, 0);
                 }},
        LoadCase{"scramble_key_out_of_range_ignored", "ScrambleStartKey=65536\nScrambleAddend=-1\n",
                 [](const AdminSettings& s) {
                     EXPECT_EQ(s.FScrambleKey.startKey, 31415);
                     EXPECT_EQ(s.FScrambleKey.multiplier, 52845);
                     EXPECT_EQ(s.FScrambleKey.addend, 22719);
                 }},
        LoadCase{"connection_limits_default", "",
                 [](const AdminSettings& s) {
                     EXPECT_EQ(s.FMaxMessageBytes, qint64(1) << 30);
                     EXPECT_EQ(s.FGreetingTimeoutSeconds, 30);
                 }},
        LoadCase{"connection_limits", "MaxMessageBytes=1048576\nGreetingTimeoutSeconds=3600\n",
                 [](const AdminSettings& s) {
                     EXPECT_EQ(s.FMaxMessageBytes, 1048576);
                     EXPECT_EQ(s.FGreetingTimeoutSeconds, 3600);
                 }},
        LoadCase{"connection_limits_out_of_range_ignored",
                 "MaxMessageBytes=1048575\nGreetingTimeoutSeconds=0\n",
                 [](const AdminSettings& s) {
                     EXPECT_EQ(s.FMaxMessageBytes, qint64(1) << 30);
                     EXPECT_EQ(s.FGreetingTimeoutSeconds, 30);
                 }},
        LoadCase{"names_without_case", "ovtserver=lower\nADMINRECPORT=1234\n",
                 [](const AdminSettings& s) {
                     EXPECT_EQ(s.FOVTServer, "lower");
                     EXPECT_EQ(s.FAdminRecPort, 1234);
                 }}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

TEST_F(AdminSettingsTest, SavedValuesComeBackAtTheNextStart)
{
    {
        AdminSettings settings = load();
        settings.FOVTServer = "inner:1";
        settings.FXVPublicServer = "outer:2";
        settings.FAdminRecPort = 61000;
        settings.FPLayBackdevice = pbdWindows;
        settings.FLastLoginName = "bert";
        settings.SaveSettings(QRect(10, 20, 800, 600), true);
    }
    const AdminSettings settings = load();
    EXPECT_EQ(settings.FOVTServer, "inner:1");
    EXPECT_EQ(settings.FXVPublicServer, "outer:2");
    EXPECT_EQ(settings.FAdminRecPort, 61000);
    EXPECT_EQ(settings.FPLayBackdevice, pbdWindows);
    EXPECT_EQ(settings.FLastLoginName, "bert");
    EXPECT_EQ(settings.FWindowPlacement.left, 10);
    EXPECT_EQ(settings.FWindowPlacement.top, 20);
    EXPECT_EQ(settings.FWindowPlacement.width, 800);
    EXPECT_EQ(settings.FWindowPlacement.height, 600);
    EXPECT_EQ(settings.FWindowPlacement.maximized, true);
    EXPECT_FALSE(settings.FSaveLogin);
}

TEST_F(AdminSettingsTest, UnchosenDeviceWritesNoDevice)
{
    storeSettings("PlayBackDevice=2\n");
    AdminSettings settings = load();
    settings.SaveSettings(QRect(0, 0, 100, 100), false);
    platform::SettingsStore written(platform::SettingsScope::User);
    EXPECT_EQ(written.readInteger("PlayBackDevice"), 2);
    EXPECT_EQ(written.readInteger("WindowType"), 0);
}

TEST_F(AdminSettingsTest, SavedPasswordGoesToTheKeyringOnly)
{
    {
        AdminSettings settings = load();
        settings.FLastLoginName = "anna";
        settings.FLastUserPass = signInForm("s3cret!");
        settings.FSaveLogin = true;
        settings.SaveSettings(QRect(), false);
        EXPECT_FALSE(settings.takeKeyringUnavailableNotice());
    }
    EXPECT_EQ(keyring.saved, "s3cret!");
    const QByteArray file = readFile(settingsFile());
    EXPECT_FALSE(file.contains("LastUserPass"));
    EXPECT_FALSE(file.contains("s3cret!"));
    EXPECT_FALSE(file.contains(signInForm("s3cret!").toLatin1()));
    EXPECT_TRUE(file.contains("SaveLogin=1"));

    const AdminSettings settings = load();
    EXPECT_TRUE(settings.FSaveLogin);
    EXPECT_EQ(settings.FLastUserPass, signInForm("s3cret!"));
}

TEST_F(AdminSettingsTest, PasswordUsesTheConfiguredScrambleKey)
{
    storeSettings("SaveLogin=1\nScrambleStartKey=4242\n");
    keyring.saved = "passw0rd";
    AdminSettings settings = load();
    const ScrambleKey key{4242, 52845, 22719};
    EXPECT_EQ(settings.FLastUserPass, signInForm("passw0rd", key));
    EXPECT_NE(settings.FLastUserPass, signInForm("passw0rd"));

    settings.SaveSettings(QRect(), false);
    EXPECT_EQ(keyring.saved, "passw0rd");
}

TEST_F(AdminSettingsTest, TextPasswordOfEarlierVersionsMovesToTheKeyring)
{
    const QString earlierForm = signInForm("oldpass1");
    storeSettings("SaveLogin=1\nLastUserPass=" + earlierForm.toLatin1() + "\n");
    AdminSettings settings = load();
    EXPECT_EQ(settings.FLastUserPass, earlierForm);

    settings.SaveSettings(QRect(), false);
    EXPECT_EQ(keyring.saved, "oldpass1");
    EXPECT_FALSE(readFile(settingsFile()).contains("LastUserPass"));
}

TEST_F(AdminSettingsTest, WithoutSaveLoginNoPasswordRemainsAnywhere)
{
    keyring.saved = "forgotten";
    storeSettings("SaveLogin=0\nLastUserPass=" + signInForm("older").toLatin1() + "\n");
    AdminSettings settings = load();
    EXPECT_EQ(keyring.reads, 0) << "the keyring is asked only while saving is chosen";

    settings.FLastUserPass = signInForm("typed");
    settings.SaveSettings(QRect(), false);
    EXPECT_FALSE(keyring.saved.has_value());
    const QByteArray file = readFile(settingsFile());
    EXPECT_FALSE(file.contains("LastUserPass"));
    EXPECT_TRUE(file.contains("SaveLogin=0"));
}

TEST_F(AdminSettingsTest, NoKeyringMeansNotSavedAndOneNotice)
{
    keyring.available = false;
    AdminSettings settings = load();
    settings.FLastUserPass = signInForm("s3cret!");
    settings.FSaveLogin = true;

    settings.SaveSettings(QRect(), false);
    EXPECT_TRUE(settings.takeKeyringUnavailableNotice());
    EXPECT_FALSE(settings.takeKeyringUnavailableNotice());
    settings.SaveSettings(QRect(), false);
    EXPECT_FALSE(settings.takeKeyringUnavailableNotice());

    EXPECT_FALSE(readFile(settingsFile()).contains("LastUserPass"));
    EXPECT_TRUE(load().FLastUserPass.isEmpty());
}

TEST_F(AdminSettingsTest, UnopenableStoreLogsAndKeepsDefaults)
{
    writeFile(root.filePath("blocked"), "x");
    qputenv("XDG_CONFIG_HOME", root.filePath("blocked").toLocal8Bit());

    AdminSettings settings = load();
    EXPECT_EQ(settings.FOVTServer, "thishost");
    EXPECT_EQ(settings.FAdminRecPort, 60155);
    const QByteArray logged = readFile(root.filePath("Tapeward.log"));
    EXPECT_TRUE(logged.endsWith("\tERROR\tCould not open Registry SOFTWARE\\Veltrane\\Mirevault\r\n"))
        << logged.constData();

    settings.SaveSettings(QRect(), false);
    EXPECT_EQ(readFile(root.filePath("Tapeward.log")), logged) << "a save that cannot open says nothing";
}

// The real keyring path up to the session bus, which this machine lacks: nothing is saved, and nothing
// ends up in a plain-text file instead.
TEST(DesktopKeyring, WithoutAnAnsweringKeyringNothingIsSaved)
{
    QTemporaryDir root;
    qputenv("XDG_CONFIG_HOME", root.filePath("config").toLocal8Bit());
    qputenv("HOME", root.path().toLocal8Bit());
    qputenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + root.filePath("no-bus")).toLocal8Bit());
    int argc = 1;
    char name[] = "test_admin_settings";
    char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);

    DesktopKeyring keyring;
    EXPECT_FALSE(keyring.writePassword("s3cret!"));
    EXPECT_EQ(keyring.readPassword(), std::nullopt);
    keyring.deletePassword();
    EXPECT_TRUE(QDir(root.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).isEmpty());
}

class ProductFolderTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(root.isValid());
        qputenv("ORVANTA_SYSTEM_DIR", root.filePath("etc").toLocal8Bit());
        qputenv("ORVANTA_PROGRAM_FILES_DIR", root.filePath("opt").toLocal8Bit());
    }

    QTemporaryDir root;
};

TEST_F(ProductFolderTest, IniValuesOrDefaults)
{
    const QString programs = root.filePath("opt/Veltrane Orvanta/");
    EXPECT_EQ(ReadProductFolder("Shared", "/usr/bin"), programs + "Shared") << "no ini file";
    EXPECT_EQ(ReadProductFolder("Client", "/usr/bin"), "/usr/bin/");

    writeFile(root.filePath("etc/Orvanta.ini"),
              "[Folders]\r\nShared=\r\nWallboard=/srv/wall\r\nClient=/srv/client\r\n");
    EXPECT_EQ(ReadProductFolder("Shared", "/usr/bin"), programs + "Shared") << "empty value";
    EXPECT_EQ(ReadProductFolder("Wallboard", "/usr/bin"), "/srv/wall");
    EXPECT_EQ(ReadProductFolder("Administrator", "/usr/bin"), programs + "Administrator");
    EXPECT_EQ(ReadProductFolder("Client", "/usr/bin"), "/srv/client");

    writeFile(root.filePath("etc/Orvanta.ini"), "[Folders]\nShared=/srv/shared\n");
    EXPECT_EQ(ReadProductFolder("Shared", "/usr/bin"), "/srv/shared") << "read afresh each time";
}

} // namespace
