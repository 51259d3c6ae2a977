#include "platform/settings_store.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using platform::readIniValue;
using platform::SettingsScope;
using platform::SettingsStore;

namespace {

void writeFile(const QString& path, const QByteArray& content)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(content);
}

QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

class SettingsStoreTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(root.isValid());
        qputenv("XDG_CONFIG_HOME", root.filePath("user").toLocal8Bit());
        qputenv("XDG_CONFIG_DIRS", (root.filePath("machine") + ":" + root.filePath("other")).toLocal8Bit());
    }

    QString userFile() const { return root.filePath("user/Veltrane/Mirevault.conf"); }
    QString machineFile() const { return root.filePath("machine/Veltrane/Mirevault.conf"); }

    QTemporaryDir root;
};

TEST_F(SettingsStoreTest, ScopesUseTheirOwnFilesInSectionGeneral)
{
    SettingsStore user(SettingsScope::User);
    SettingsStore machine(SettingsScope::Machine);
    EXPECT_EQ(user.fileName(), userFile());
    EXPECT_EQ(machine.fileName(), machineFile());

    user.writeString("OVTServer", "queue.example:60200");
    user.writeInteger("AdminRecPort", 60155);
    machine.writeBool("DoKillOnNoResponse", true);
    ASSERT_TRUE(user.sync());
    ASSERT_TRUE(machine.sync());

    const QByteArray userText = readFile(userFile());
    EXPECT_TRUE(userText.startsWith("[General]")) << userText.constData();
    EXPECT_TRUE(userText.contains("AdminRecPort=60155"));
    EXPECT_TRUE(readFile(machineFile()).contains("DoKillOnNoResponse=1"));
    EXPECT_FALSE(user.exists("DoKillOnNoResponse"));

    SettingsStore again(SettingsScope::User);
    EXPECT_EQ(again.readString("OVTServer"), QString("queue.example:60200"));
    EXPECT_EQ(again.readInteger("AdminRecPort"), 60155);
}

TEST_F(SettingsStoreTest, NamesMatchWithoutRegardToCase)
{
    QDir().mkpath(root.filePath("user/Veltrane"));
    writeFile(userFile(), "[General]\novtserver=alpha\nsavelogin=1\n");

    SettingsStore store(SettingsScope::User);
    EXPECT_TRUE(store.exists("OVTServer"));
    EXPECT_EQ(store.readString("OVTSERVER"), QString("alpha"));
    EXPECT_EQ(store.readBool("SaveLogin"), true);

    store.writeString("OVTServer", "beta");
    store.remove("SAVELOGIN");
    ASSERT_TRUE(store.sync());
    const QByteArray text = readFile(userFile());
    EXPECT_TRUE(text.contains("ovtserver=beta")) << text.constData();
    EXPECT_FALSE(text.contains("OVTServer"));
    EXPECT_FALSE(text.contains("savelogin"));
}

// A switch is a number, as the product writes it, or the word a person writes by hand.
TEST_F(SettingsStoreTest, SwitchesReadFromNumbersAndFromTheWordsTrueAndFalse)
{
    QDir().mkpath(root.filePath("user/Veltrane"));
    writeFile(userFile(), "[General]\nOne=1\nZero=0\nTrue=true\nFalse=FALSE\nMixed=True\nYes=yes\nBlank=\n");
    SettingsStore store(SettingsScope::User);

    const std::pair<const char*, std::optional<bool>> cases[] = {
        {"One", true},   {"Zero", false},       {"True", true},          {"False", false},
        {"Mixed", true}, {"Yes", std::nullopt}, {"Blank", std::nullopt}, {"Missing", std::nullopt},
    };
    for (const auto& [name, expected] : cases)
        EXPECT_EQ(store.readBool(name), expected) << name;
}

TEST_F(SettingsStoreTest, IntegersReadOnlyFromIntegerText)
{
    QDir().mkpath(root.filePath("user/Veltrane"));
    writeFile(userFile(), "[General]\nPort=70000\nText=abc\nNegative=-1\nBlank=\nZero=0\n");
    SettingsStore store(SettingsScope::User);

    EXPECT_EQ(store.readInteger("Port"), 70000);
    EXPECT_EQ(store.readInteger("Negative"), -1);
    EXPECT_TRUE(store.exists("Text"));
    EXPECT_EQ(store.readInteger("Text"), std::nullopt);
    EXPECT_EQ(store.readInteger("Blank"), std::nullopt);
    EXPECT_EQ(store.readBool("Zero"), false);
    EXPECT_EQ(store.readBool("Negative"), true);
    EXPECT_FALSE(store.exists("Missing"));
    EXPECT_EQ(store.readString("Missing"), std::nullopt);
}

TEST_F(SettingsStoreTest, StringsWithSpecialCharactersReadBackUnchanged)
{
    const QStringList values = {"a,b", "@at", "semi;colon", "back\\slash", "quote\"d", "  blanks  ", ""};
    {
        SettingsStore store(SettingsScope::User);
        for (int i = 0; i < values.size(); ++i)
            store.writeString(QString("Value%1").arg(i), values[i]);
        ASSERT_TRUE(store.sync());
    }
    SettingsStore store(SettingsScope::User);
    for (int i = 0; i < values.size(); ++i)
        EXPECT_EQ(store.readString(QString("Value%1").arg(i)), values[i]) << i;
}

TEST_F(SettingsStoreTest, StoreThatCannotBeCreatedIsNotWritable)
{
    // A file where the settings folder should be: nobody, not even root, can create the store.
    writeFile(root.filePath("blocked"), "x");
    qputenv("XDG_CONFIG_HOME", root.filePath("blocked").toLocal8Bit());

    SettingsStore store(SettingsScope::User);
    EXPECT_FALSE(store.isWritable());
    store.writeString("OVTServer", "x");
    EXPECT_FALSE(store.sync());
}

TEST_F(SettingsStoreTest, MachineScopeDefaultsToEtcXdg)
{
    qunsetenv("XDG_CONFIG_DIRS");
    EXPECT_EQ(SettingsStore(SettingsScope::Machine).fileName(), QString("/etc/xdg/Veltrane/Mirevault.conf"));
}

struct IniCase
{
    const char* name;
    const char* section;
    const char* key;
    std::optional<QString> expected;
};

void PrintTo(const IniCase& c, std::ostream* out)
{
    *out << c.name;
}

class ReadIniValueTest : public ::testing::TestWithParam<IniCase>
{
};

TEST_P(ReadIniValueTest, FindsValuesLikeTheProductsOtherPrograms)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("Orvanta.ini");
    writeFile(path, "; comment\r\n"
                    "[Other]\r\n"
                    "Shared=/wrong\r\n"
                    "[ folders ]\r\n"
                    "Client = /opt/client dir \r\n"
                    "SHARED=\"/opt/quoted\"\r\n"
                    "Wallboard=\r\n"
                    "Administrator=a=b\r\n"
                    "[Later]\r\n"
                    "Late=1\r\n");
    const IniCase& c = GetParam();
    EXPECT_EQ(readIniValue(path, c.section, c.key), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ReadIniValueTest,
    ::testing::Values(IniCase{"blanks_trimmed", "Folders", "Client", QString("/opt/client dir")},
                      IniCase{"names_without_case", "FOLDERS", "shared", QString("/opt/quoted")},
                      IniCase{"empty_value", "Folders", "Wallboard", QString("")},
                      IniCase{"equals_in_value", "Folders", "Administrator", QString("a=b")},
                      IniCase{"key_of_other_section", "Folders", "Late", std::nullopt},
                      IniCase{"missing_section", "Nothing", "Client", std::nullopt},
                      IniCase{"other_section_first", "Other", "Shared", QString("/wrong")}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

TEST(ReadIniValue, MissingFileGivesNothing)
{
    QTemporaryDir dir;
    EXPECT_EQ(readIniValue(dir.filePath("absent.ini"), "Folders", "Shared"), std::nullopt);
}

} // namespace
