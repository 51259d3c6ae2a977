#include "transport/unique_file_name.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

struct UniqueCase
{
    const char* name;
    QStringList existing; // "name->target" makes a link
    bool numberedOnly;
    QString expected;
};

void PrintTo(const UniqueCase& testCase, std::ostream* out)
{
    *out << testCase.name;
}

class UniqueFileNameTest : public ::testing::TestWithParam<UniqueCase>
{
};

TEST_P(UniqueFileNameTest, PicksTheFirstFreeName)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    for (const QString& entry : GetParam().existing) {
        const QStringList parts = entry.split("->");
        if (parts.size() == 2) {
            ASSERT_TRUE(QFile::link(folder.filePath(parts[1]), folder.filePath(parts[0])));
        } else {
            QFile file(folder.filePath(entry));
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        }
    }

    EXPECT_EQ(UniqueFileName(folder.filePath("file_"), ".wav", GetParam().numberedOnly),
              folder.filePath(GetParam().expected));
}

INSTANTIATE_TEST_SUITE_P(
    Names, UniqueFileNameTest,
    ::testing::Values(
        UniqueCase{"FreeBaseName", {}, false, "file_.wav"},
        UniqueCase{"BaseNameTaken", {"file_.wav"}, false, "file_1.wav"},
        UniqueCase{"NumberedOnly", {}, true, "file_1.wav"},
        UniqueCase{"SkipsTakenNumbers", {"file_1.wav", "file_2.wav", "file_4.wav"}, true, "file_3.wav"},
        UniqueCase{"DanglingLinkIsTaken", {"file_1.wav->nowhere"}, true, "file_2.wav"},
        UniqueCase{"OtherExtensionIsFree", {"file_1.mp3"}, true, "file_1.wav"}),
    [](const auto& test) { return std::string(test.param.name); });

} // namespace
