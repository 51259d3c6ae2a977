#include "other_user.h"
#include "planted_file.h"
#include "planted_pipe.h"
#include "update_tool/tool_log.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <functional>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

class ToolLogFile : public testing::Test
{
protected:
    void SetUp() override { m_log.setFolder(m_dir.path() + QLatin1Char('/')); }

    QByteArray contents(int year) const
    {
        QFile file(m_dir.filePath(QStringLiteral("ovtUpdateTool_%1.log").arg(year)));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
    }

    QTemporaryDir m_dir;
    QDateTime m_now{QDate(2024, 3, 5), QTime(9, 7, 2, 45)};
    ToolLog m_log{[this] { return m_now; }};
};

TEST_F(ToolLogFile, WritesStampedInformationLines)
{
    m_log.write(0, QStringLiteral("Settings loaded, Application started"));
    m_now = m_now.addMSecs(405);
    m_log.write(0, QStringLiteral("two\r\nlines"));
    EXPECT_EQ(contents(2024),
              QByteArray("2024-03-05 09:07:02:045\tINFO \tSettings loaded, Application started\r\n"
                         "2024-03-05 09:07:02:450\tINFO \ttwo\r\nlines\r\n"));
}

// The Tracing folder is shared: a pipe planted under the year's name neither holds the tool nor receives
// its lines, whether or not the planter listens.
TEST_F(ToolLogFile, PipePlantedUnderTheYearsNameNeitherHoldsNorReceives)
{
    PlantedPipe pipe(m_dir.filePath(QStringLiteral("ovtUpdateTool_2024.log")));
    ASSERT_TRUE(pipe.planted());
    EXPECT_TRUE(
        pipe.ReturnsWithin([&] { m_log.write(0, QStringLiteral("first")); }, std::chrono::seconds(2)));
    ASSERT_TRUE(pipe.Listen());
    EXPECT_TRUE(pipe.ReturnsWithin([&] { m_log.write(0, QStringLiteral("Call : <REPLACE>/secret")); },
                                   std::chrono::seconds(2)));
    EXPECT_EQ(pipe.Drain(), QByteArray());
}

TEST_F(ToolLogFile, StampPadsEveryField)
{
    EXPECT_EQ(ToolLog::stamp(QDateTime(QDate(2025, 1, 2), QTime(0, 0, 0, 5))), "2025-01-02 00:00:00:005");
    EXPECT_EQ(ToolLog::stamp(QDateTime(QDate(2025, 12, 31), QTime(23, 59, 59, 999))),
              "2025-12-31 23:59:59:999");
}

TEST_F(ToolLogFile, NewYearBeginsANewFileAndLeavesTheOldOne)
{
    m_now = QDateTime(QDate(2024, 12, 31), QTime(23, 59, 59, 999));
    m_log.write(0, QStringLiteral("old"));
    const QByteArray oldYear = contents(2024);
    m_now = QDateTime(QDate(2025, 1, 1), QTime(0, 0));
    m_log.write(0, QStringLiteral("new"));

    EXPECT_EQ(contents(2024), oldYear);
    EXPECT_EQ(contents(2025), QByteArray("2025-01-01 00:00:00:000\tINFO \tnew\r\n"));
}

TEST_F(ToolLogFile, OtherLevelsWriteNothing)
{
    m_log.write(1, QStringLiteral("x"));
    m_log.write(-1, QStringLiteral("x"));
    EXPECT_TRUE(QDir(m_dir.path()).isEmpty());
}

TEST_F(ToolLogFile, MissingFolderDropsEveryLine)
{
    const QString tracing = m_dir.filePath(QStringLiteral("Tracing"));
    m_log.setFolder(tracing + QLatin1Char('/'));
    m_log.write(0, QStringLiteral("lost"));
    // The file is made only when the year changes, so a folder that appears later stays empty.
    ASSERT_TRUE(QDir().mkpath(tracing));
    m_log.write(0, QStringLiteral("lost too"));
    EXPECT_TRUE(QDir(tracing).isEmpty());
}

TEST_F(ToolLogFile, NeverFollowsALinkPlantedInTheSharedFolder)
{
    const QString target = m_dir.filePath(QStringLiteral("target"));
    QFile(target).open(QIODevice::WriteOnly);
    ASSERT_TRUE(QFile::link(target, m_dir.filePath(QStringLiteral("ovtUpdateTool_2024.log"))));
    m_log.write(0, QStringLiteral("secret"));
    QFile file(target);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_TRUE(file.readAll().isEmpty());
}

// Links planted under the year's name and every numbered one after it: the log goes to a file made under a
// name no one can guess, which says why first and is its user's alone; no link is followed.
TEST_F(ToolLogFile, PlantedNumberedNamesLeadToANameNoOneCanGuess)
{
    const QString target = m_dir.filePath(QStringLiteral("target"));
    QFile(target).open(QIODevice::WriteOnly);
    ASSERT_TRUE(QFile::link(target, m_dir.filePath(QStringLiteral("ovtUpdateTool_2024.log"))));
    for (int number = 2; number <= 100; ++number)
        ASSERT_TRUE(
            QFile::link(target, m_dir.filePath(QStringLiteral("ovtUpdateTool_2024_%1.log").arg(number))));
    m_log.write(0, QStringLiteral("first"));
    m_log.write(0, QStringLiteral("second"));

    const QStringList made = QDir(m_dir.path())
                                 .entryList({QStringLiteral("ovtUpdateTool_2024_*.log")}, QDir::Files)
                                 .filter(QRegularExpression(QStringLiteral("_[0-9a-f]{16}\\.log$")));
    ASSERT_EQ(made.size(), 1);
    const QString path = m_dir.filePath(made.first());
    struct stat status
    {
    };
    ASSERT_EQ(::lstat(QFile::encodeName(path).constData(), &status), 0);
    EXPECT_TRUE(S_ISREG(status.st_mode));
    EXPECT_EQ(status.st_mode & 0777, 0600u);
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray stamp = "2024-03-05 09:07:02:045\tINFO \t";
    EXPECT_EQ(file.readAll(), stamp +
                                  "ovtUpdateTool_2024.log is a link, and the names up to _100 are taken too: "
                                  "logging to " +
                                  QFile::encodeName(path) + "\r\n" + stamp + "first\r\n" + stamp +
                                  "second\r\n");
    QFile targetFile(target);
    ASSERT_TRUE(targetFile.open(QIODevice::ReadOnly));
    EXPECT_TRUE(targetFile.readAll().isEmpty());
}

// The Tracing folder is shared and the tool may run as root: it then writes only into a file it made or
// one of root's own that no one else may write. Anything else under the year's name is passed over for
// the next free name, whose first line says why, and is left as it was.
TEST_F(ToolLogFile, AsRootPassesOverWhatIsNotRootsAlone)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "the rule for root";
    struct Case
    {
        const char* name;
        std::function<void(const QString& path)> plant;
        const char* why; // empty: the year's file itself is used
    };
    const auto plantFile = [](uid_t owner, mode_t mode) {
        return [owner, mode](const QString& path) { PlantFile(path, owner, mode); };
    };
    const QList<Case> cases{
        {"another user's file open to all", plantFile(65534, 0666),
         "belongs to another user, has a second name or may be written by others"},
        {"another user's file", plantFile(65534, 0644),
         "belongs to another user, has a second name or may be written by others"},
        {"root's file open to all", plantFile(0, 0666),
         "belongs to another user, has a second name or may be written by others"},
        {"a folder", [](const QString& path) { ASSERT_TRUE(QDir().mkpath(path)); }, "is a folder"},
        {"root's own file", plantFile(0, 0644), ""},
    };
    for (const Case& c : cases) {
        QTemporaryDir dir;
        ToolLog log([this] { return m_now; });
        log.setFolder(dir.path() + QLatin1Char('/'));
        const QString yearFile = dir.filePath(QStringLiteral("ovtUpdateTool_2024.log"));
        c.plant(yearFile);
        log.write(0, QStringLiteral("line"));

        const auto contents = [&](const QString& path) {
            QFile file(path);
            return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
        };
        const QString next = dir.filePath(QStringLiteral("ovtUpdateTool_2024_2.log"));
        const QByteArray stamp = "2024-03-05 09:07:02:045\tINFO \t";
        if (QByteArray(c.why).isEmpty()) {
            EXPECT_EQ(contents(yearFile), "planted\r\n" + stamp + "line\r\n") << c.name;
            EXPECT_FALSE(QFileInfo::exists(next)) << c.name;
            continue;
        }
        EXPECT_EQ(contents(next), stamp + "ovtUpdateTool_2024.log " + c.why + ": logging to " +
                                      QFile::encodeName(next) + "\r\n" + stamp + "line\r\n")
            << c.name;
        if (QFileInfo(yearFile).isFile()) {
            EXPECT_EQ(contents(yearFile), "planted\r\n") << c.name;
        }
    }
}

// Run by a user other than root, the tool keeps its log to that user: it makes the file readable and
// writable by them alone, and writes into no file but their own that no one else may write, not even one
// open to all, whose owner could read what they updated. Anything else under the year's name is passed
// over for the next free name, whose first line says why.
TEST_F(ToolLogFile, AnotherUsersLogIsTheirsAlone)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "runs as a second user";
    struct Case
    {
        const char* name;
        uid_t plantedOwner; // the owner of a file planted under the year's name; 0 with no mode: none
        mode_t plantedMode;
        const char* written; // the file that gets the line
    };
    const QList<Case> cases{
        {"no file yet", 0, 0, "ovtUpdateTool_2024.log"},
        {"the user's own file", 65534, 0600, "ovtUpdateTool_2024.log"},
        {"another user's file open to all", 0, 0666, "ovtUpdateTool_2024_2.log"},
        {"the user's own file open to all", 65534, 0666, "ovtUpdateTool_2024_2.log"},
    };
    for (const Case& c : cases) {
        QTemporaryDir dir;
        // As the shared Tracing folder: every user may add files, and change only their own.
        ASSERT_EQ(::chmod(QFile::encodeName(dir.path()).constData(), 01777), 0);
        const QString yearFile = dir.filePath(QStringLiteral("ovtUpdateTool_2024.log"));
        if (c.plantedMode != 0)
            PlantFile(yearFile, c.plantedOwner, c.plantedMode);
        ASSERT_TRUE(RunAsOtherUser([&] {
            ToolLog log([this] { return m_now; });
            log.setFolder(dir.path() + QLatin1Char('/'));
            log.write(0, QStringLiteral("line"));
        })) << c.name;

        const QString written = dir.filePath(QString::fromLatin1(c.written));
        struct stat status
        {
        };
        ASSERT_EQ(::stat(QFile::encodeName(written).constData(), &status), 0) << c.name;
        EXPECT_EQ(status.st_uid, 65534u) << c.name;
        EXPECT_EQ(status.st_mode & 0777, 0600u) << c.name;
        QFile file(written);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << c.name;
        const QByteArray text = file.readAll();
        EXPECT_TRUE(text.endsWith("2024-03-05 09:07:02:045\tINFO \tline\r\n")) << c.name;
        if (written != yearFile) {
            EXPECT_TRUE(
                text.contains("\tovtUpdateTool_2024.log belongs to another user, has a second name or "
                              "may be written by others: logging to "))
                << c.name << text.toStdString();
            QFile planted(yearFile);
            ASSERT_TRUE(planted.open(QIODevice::ReadOnly));
            EXPECT_EQ(planted.readAll(), "planted\r\n") << c.name;
        }
    }
}

} // namespace
