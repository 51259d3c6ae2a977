#include "transport/folder_lookups.h"
#include "transport/ovt_string_list.h"

#include <QDir>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

class FolderLookupsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(root.isValid());
        qputenv("HOME", root.filePath("home").toLocal8Bit());
        qputenv("XDG_CONFIG_HOME", root.filePath("config").toLocal8Bit());
        qputenv("XDG_DATA_HOME", root.filePath("data").toLocal8Bit());
        qputenv("ORVANTA_COMMON_DATA_DIR", root.filePath("common").toLocal8Bit());
        qputenv("ORVANTA_PROGRAM_FILES_DIR", root.filePath("programs/").toLocal8Bit());
        qputenv("ORVANTA_SYSTEM_DIR", root.filePath("system//").toLocal8Bit());
        qputenv("TMPDIR", root.filePath("tmp").toLocal8Bit());
        QDir(root.path()).mkpath("tmp");
    }

    QString path(const QString& name) const { return root.filePath(name); }

    QTemporaryDir root;
};

TEST_F(FolderLookupsTest, SpecialFoldersEndWithOneSlash)
{
    EXPECT_EQ(GetSpecialFolder(CSIDL_LOCAL_APPDATA), path("data/"));
    EXPECT_EQ(GetSpecialFolder(CSIDL_COMMON_APPDATA), path("common/"));
    EXPECT_EQ(GetSpecialFolder(CSIDL_PROGRAM_FILESX86), path("programs/"));
    EXPECT_TRUE(GetSpecialFolder(CSIDL_PERSONAL).endsWith('/'));
    EXPECT_EQ(GetSpecialFolder(1), QString());
}

TEST_F(FolderLookupsTest, FoldersFallBackToTheSystemDefaults)
{
    qunsetenv("ORVANTA_COMMON_DATA_DIR");
    qputenv("ORVANTA_PROGRAM_FILES_DIR", "");
    qunsetenv("ORVANTA_SYSTEM_DIR");
    EXPECT_EQ(GetSpecialFolder(CSIDL_COMMON_APPDATA), "/var/lib/");
    EXPECT_EQ(GetSpecialFolder(CSIDL_PROGRAM_FILESX86), "/opt/");
    EXPECT_EQ(GetSystemFolder(), "/etc");
}

TEST_F(FolderLookupsTest, SystemFolderHasNoTrailingSlash)
{
    EXPECT_EQ(GetSystemFolder(), path("system"));
    qputenv("ORVANTA_SYSTEM_DIR", "/");
    EXPECT_EQ(GetSystemFolder(), "/");
}

TEST_F(FolderLookupsTest, TempDirectoryIsTheUsersTempFolderWithSlash)
{
    EXPECT_EQ(QDir(GetTempDirectory()).canonicalPath(), QDir(path("tmp")).canonicalPath());
    EXPECT_TRUE(GetTempDirectory().endsWith('/'));
}

TEST(FileVersionStr, GivesTheFileVersionOrNothing)
{
    EXPECT_EQ(GetFileVersionStr(CALLWARDEN_PATH), "8.1.3.3");
    EXPECT_EQ(GetFileVersionStr(OVTUPDATE_PATH), "8.1.0.6");
    EXPECT_EQ(GetFileVersionStr(PATCHWELL_PATH), QString());
    EXPECT_EQ(GetFileVersionStr(QDir::temp().filePath("no-such-program-file")), QString());
}

struct SplitCase
{
    const char* name;
    QChar delimiter;
    QString text;
    QStringList items;
};

void PrintTo(const SplitCase& c, std::ostream* out)
{
    *out << c.name;
}

class OVTStringListTest : public ::testing::TestWithParam<SplitCase>
{
};

TEST_P(OVTStringListTest, SplitsStrictly)
{
    const SplitCase& c = GetParam();
    TOVTStringList list(c.delimiter, false);
    list.setDelimitedText(c.text);
    EXPECT_EQ(list, c.items);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OVTStringListTest,
    ::testing::Values(
        SplitCase{"quote_inside_item", ',', "alpha,beta,ga\"mma", {"alpha", "beta", "ga\"mma"}},
        SplitCase{"quoted_item_holds_delimiter", ',', "\"a,b\",c", {"a,b", "c"}},
        SplitCase{"delimiter_at_end", ',', "a,", {"a", ""}}, SplitCase{"empty_text", ',', "", {}},
        SplitCase{"blanks_belong_to_items", ',', " a , b\t", {" a ", " b\t"}},
        SplitCase{"empty_items_between", ',', ",,", {"", "", ""}},
        SplitCase{"doubled_quote", ',', "\"say \"\"hi\"\"\",x", {"say \"hi\"", "x"}},
        SplitCase{"unclosed_quote_runs_to_end", ',', "x,\"a,b", {"x", "a,b"}},
        SplitCase{"quoted_empty_item", ',', "\"\",z", {"", "z"}},
        SplitCase{"proxy_payload", ',', "\"proxy:8080\",\"user\",\"p,w\"", {"proxy:8080", "user", "p,w"}},
        SplitCase{"other_delimiter", ';', "a,b;c", {"a,b", "c"}}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

TEST(OVTStringList, NewTextReplacesTheItems)
{
    TOVTStringList list(',', true);
    EXPECT_EQ(list.delimiter(), ',');
    EXPECT_EQ(list.quoteChar(), '"');
    list.setDelimitedText("a,b,c");
    list.setDelimitedText("d");
    EXPECT_EQ(list, QStringList{"d"});
}

} // namespace
