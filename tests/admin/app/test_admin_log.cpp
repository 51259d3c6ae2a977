#include "admin/app/admin_log.h"
#include "other_user.h"
#include "planted_pipe.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QTemporaryDir>
#include <functional>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

struct WordCase
{
    int level;
    const char* word;
};

class LevelWordTest : public ::testing::TestWithParam<WordCase>
{
};

TEST_P(LevelWordTest, EachLevelHasItsWord)
{
    EXPECT_EQ(AdminLog::levelWord(GetParam().level), QString(GetParam().word));
}

INSTANTIATE_TEST_SUITE_P(Levels, LevelWordTest,
                         ::testing::Values(WordCase{0, "INFO "}, WordCase{1, "INFO2"}, WordCase{3, "INFO3"},
                                           WordCase{-9, "SETUP"}, WordCase{-1, "ERROR"}, WordCase{2, ""},
                                           WordCase{-2, ""}, WordCase{4, ""}));

struct LineCase
{
    const char* name;
    const char* locale;
    QDateTime moment;
    int level;
    const char* text;
    const char* line;
};

void PrintTo(const LineCase& c, std::ostream* out)
{
    *out << c.name;
}

class FormatLineTest : public ::testing::TestWithParam<LineCase>
{
protected:
    void TearDown() override { QLocale::setDefault(QLocale::system()); }
};

TEST_P(FormatLineTest, ShortDateLongTimeTabWordTabText)
{
    const LineCase& c = GetParam();
    QLocale::setDefault(QLocale(c.locale));
    EXPECT_EQ(AdminLog::formatLine(c.moment, c.level, c.text), QString(c.line));
}

const QDate day(2026, 12, 17);

INSTANTIATE_TEST_SUITE_P(
    Cases, FormatLineTest,
    ::testing::Values(
        LineCase{"british", "en_GB", QDateTime(day, QTime(14, 5, 9)), -1, "Error in Seek : x",
                 "17/12/2026 14:05:09\tERROR\tError in Seek : x"},
        LineCase{"american", "en_US", QDateTime(day, QTime(14, 5, 9)), 0, "Recieve proxy server settings",
                 "12/17/26 2:05:09 PM\tINFO \tRecieve proxy server settings"},
        LineCase{"german", "de_DE", QDateTime(day, QTime(7, 0, 1)), -9, "s", "17.12.26 07:00:01\tSETUP\ts"},
        LineCase{"midnight_has_no_time", "en_GB", QDateTime(day, QTime(0, 0)), 1, "m",
                 "17/12/2026\tINFO2\tm"},
        LineCase{"just_after_midnight", "en_GB", QDateTime(day, QTime(0, 0, 0, 1)), 3, "m",
                 "17/12/2026 00:00:00\tINFO3\tm"},
        LineCase{"line_breaks_kept", "en_GB", QDateTime(day, QTime(1, 2, 3)), -1, "a\r\nb",
                 "17/12/2026 01:02:03\tERROR\ta\r\nb"}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

class AdminLogTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        path = dir.filePath("Tapeward.log");
    }

    QTemporaryDir dir;
    QString path;
    AdminLog log;
};

TEST_F(AdminLogTest, PrepareCreatesTheFileEmptyAndKeepsAnExistingOne)
{
    log.prepare(path);
    EXPECT_TRUE(QFile::exists(path));
    EXPECT_TRUE(readFile(path).isEmpty());
    EXPECT_EQ(QFileInfo(path).permissions() & (QFile::WriteGroup | QFile::WriteOther),
              QFile::WriteGroup | QFile::WriteOther)
        << "every user of the computer appends to the one file";

    log.WriteLog(AdminLog::LevelError, "kept");
    AdminLog second;
    second.prepare(path);
    EXPECT_TRUE(readFile(path).contains("kept"));
}

TEST_F(AdminLogTest, AppendsOneCrLfLinePerLoggedLevel)
{
    log.prepare(path);
    log.WriteLog(-1, "Could not open Registry SOFTWARE\\Veltrane\\Mirevault");
    log.WriteLog(2, "not logged");
    log.WriteLog(-2, "not logged either");
    log.WriteLog(0, "two\nlines");

    const QList<QByteArray> lines = readFile(path).split('\n');
    ASSERT_EQ(lines.size(), 4); // the text with a line break spans two lines, and the file ends with one
    EXPECT_TRUE(lines[0].endsWith("\tERROR\tCould not open Registry SOFTWARE\\Veltrane\\Mirevault\r"));
    EXPECT_TRUE(lines[1].endsWith("\tINFO \ttwo"));
    EXPECT_EQ(lines[2], "lines\r");
    EXPECT_EQ(lines[3], "");
}

TEST_F(AdminLogTest, LinesAreLostWhenTheFileOrFolderIsGone)
{
    AdminLog unbound;
    unbound.WriteLog(-1, "nowhere");

    log.prepare(path);
    QFile::remove(path);
    log.WriteLog(-1, "lost");
    EXPECT_FALSE(QFile::exists(path)) << "a deleted log is not created again";

    AdminLog inMissingFolder;
    inMissingFolder.prepare(dir.filePath("Tracing/Tapeward.log"));
    inMissingFolder.WriteLog(-1, "lost");
    EXPECT_FALSE(QFile::exists(dir.filePath("Tracing")));
}

TEST_F(AdminLogTest, NeverFollowsALinkPlantedInPlaceOfTheLog)
{
    const QString target = dir.filePath("elsewhere");
    QFile file(target);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    ASSERT_TRUE(QFile::link(target, path));

    log.prepare(path);
    log.WriteLog(-1, "secret");
    EXPECT_TRUE(readFile(target).isEmpty());
}

// The Tracing folder is shared: a pipe planted under the log's name neither holds the program nor
// receives its lines, whether or not the planter listens.
TEST_F(AdminLogTest, PipePlantedInPlaceOfTheLogNeitherHoldsNorReceives)
{
    PlantedPipe pipe(path);
    ASSERT_TRUE(pipe.planted());
    EXPECT_TRUE(pipe.ReturnsWithin(
        [&] {
            log.prepare(path);
            log.WriteLog(-1, "first");
        },
        std::chrono::seconds(2)));
    ASSERT_TRUE(pipe.Listen());
    EXPECT_TRUE(pipe.ReturnsWithin([&] { log.WriteLog(-1, "secret"); }, std::chrono::seconds(2)));
    EXPECT_EQ(pipe.Drain(), QByteArray());
}

TEST_F(AdminLogTest, LinesFromManyThreadsStayWhole)
{
    log.prepare(path);
    constexpr int threadCount = 4;
    constexpr int linesPerThread = 100;
    std::vector<std::thread> threads;
    threads.reserve(threadCount);
    for (int t = 0; t < threadCount; ++t) {
        threads.emplace_back([this, t] {
            for (int i = 0; i < linesPerThread; ++i)
                log.WriteLog(-1, QString("thread %1 line %2 %3").arg(t).arg(i).arg(QString(200, 'x')));
        });
    }
    for (std::thread& thread : threads)
        thread.join();

    QList<QByteArray> lines = readFile(path).split('\n');
    lines.removeLast();
    ASSERT_EQ(lines.size(), threadCount * linesPerThread);
    for (const QByteArray& line : lines)
        EXPECT_TRUE(line.endsWith(QByteArray(200, 'x') + '\r')) << line.constData();
}

// Two users of one computer: the first to start makes the shared log, and the second's lines go there
// too; when the shared file is kept from them, their lines go to a file of their own beside it, or in their
// own folder when they cannot add one there either, and its first line says why.
TEST(AdminLogUsers, EveryUsersLinesAreKept)
{
    struct Case
    {
        const char* name;
        std::function<void(const QString& shared)> before; // run as root, the first user
        const char* sharedAfter;                           // the shared file's lines, first words of each
        const char* ownFile;                               // where the other user's line went
    };
    const Case cases[] = {
        {"shared file made by the first user",
         [](const QString& shared) {
             AdminLog first;
             first.prepare(shared);
             first.WriteLog(AdminLog::LevelInfo, "first user");
         },
         "first user|other user", nullptr},
        {"shared file kept to its owner",
         [](const QString& shared) {
             QFile file(shared);
             ASSERT_TRUE(file.open(QIODevice::WriteOnly));
             file.write("owner's line\r\n");
             file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther);
         },
         "owner's line", "Tapeward_nobody.log"},
        {"another's file under the user's own name",
         [](const QString& shared) {
             QFile file(shared);
             ASSERT_TRUE(file.open(QIODevice::WriteOnly));
             file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther);
             QFile planted(QFileInfo(shared).path() + "/Tapeward_nobody.log");
             ASSERT_TRUE(planted.open(QIODevice::WriteOnly));
             planted.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther |
                                    QFile::WriteOther);
         },
         "", "Tapeward_nobody_2.log"},
        {"folder closed to others as well",
         [](const QString& shared) {
             QFile file(shared);
             ASSERT_TRUE(file.open(QIODevice::WriteOnly));
             file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther);
             ASSERT_EQ(::chmod(QFile::encodeName(QFileInfo(shared).path()).constData(), 0755), 0);
         },
         "", "own/Tapeward.log"},
    };
    for (const Case& c : cases) {
        QTemporaryDir root;
        ASSERT_EQ(::chmod(QFile::encodeName(root.path()).constData(), 0755), 0);
        const QString tracing = root.filePath("Tracing");
        const QString own = root.filePath("own");
        ASSERT_TRUE(QDir().mkpath(tracing));
        ASSERT_TRUE(QDir().mkpath(own));
        ASSERT_EQ(::chmod(QFile::encodeName(tracing).constData(), 01777), 0);
        ASSERT_EQ(::chmod(QFile::encodeName(own).constData(), 0777), 0);
        const QString shared = tracing + "/Tapeward.log";
        c.before(shared);

        ASSERT_TRUE(RunAsOtherUser([&] {
            AdminLog other;
            other.prepare(shared, own);
            other.WriteLog(AdminLog::LevelInfo, "other user");
        })) << c.name;

        QStringList sharedTexts;
        for (const QByteArray& line : readFile(shared).split('\n'))
            if (!line.isEmpty())
                sharedTexts << QString::fromLocal8Bit(line.trimmed()).section('\t', -1);
        EXPECT_EQ(sharedTexts.join('|'), QString(c.sharedAfter)) << c.name;
        if (c.ownFile) {
            const QString ownFile =
                QString(c.ownFile).startsWith("own/") ? root.filePath(c.ownFile) : tracing + '/' + c.ownFile;
            const QList<QByteArray> lines = readFile(ownFile).split('\n');
            ASSERT_EQ(lines.size(), 3) << c.name << readFile(ownFile).constData();
            EXPECT_TRUE(
                lines[0].contains("\tSETUP\t" + QFile::encodeName(shared) +
                                  " may not be written for nobody: this user's lines are written here"))
                << lines[0].constData();
            EXPECT_TRUE(lines[1].endsWith("\tINFO \tother user\r")) << c.name;
        }
    }
}

// Something else planted under the log's name (here a folder) does not cost the user their lines.
TEST(AdminLogUsers, PlantedFolderSendsTheLinesToTheUsersOwnFile)
{
    QTemporaryDir root;
    ASSERT_TRUE(QDir(root.path()).mkpath("Tapeward.log"));
    AdminLog log;
    log.prepare(root.filePath("Tapeward.log"));
    log.WriteLog(AdminLog::LevelError, "kept");
    const QStringList own = QDir(root.path()).entryList({"Tapeward_*.log"});
    ASSERT_EQ(own.size(), 1);
    const QByteArray lines = readFile(root.filePath(own[0]));
    EXPECT_TRUE(lines.contains("Tapeward.log is a folder for ")) << lines.constData();
    EXPECT_TRUE(lines.endsWith("\tERROR\tkept\r\n")) << lines.constData();

    // The own file stays the user's alone: once others may write it, no line goes there.
    ASSERT_TRUE(QFile::setPermissions(root.filePath(own[0]), QFile::ReadOwner | QFile::WriteOwner |
                                                                 QFile::ReadOther | QFile::WriteOther));
    log.WriteLog(AdminLog::LevelError, "not there");
    EXPECT_EQ(readFile(root.filePath(own[0])), lines);
}

} // namespace
