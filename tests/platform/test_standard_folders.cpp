#include "platform/standard_folders.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <cerrno>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

mode_t modeOf(const QString& path)
{
    struct stat info = {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return 0;
    return info.st_mode & 07777;
}

TEST(SharedFolders, CreatedFoldersAreStickyAndWorldWritable)
{
    QTemporaryDir root;
    ::chmod(QFile::encodeName(root.path()).constData(), 0700);
    const QString tracing = root.filePath("Orvanta/Tracing");

    ASSERT_TRUE(platform::createSharedFolder(tracing));
    EXPECT_EQ(modeOf(root.filePath("Orvanta")), 01777u);
    EXPECT_EQ(modeOf(tracing), 01777u);
    EXPECT_EQ(modeOf(root.path()), 0700u) << "an existing parent keeps its mode";

    EXPECT_TRUE(platform::createSharedFolder(tracing)) << "an existing folder is fine";
}

TEST(SharedFolders, FolderCannotReplaceAFile)
{
    QTemporaryDir root;
    QFile file(root.filePath("taken"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    EXPECT_FALSE(platform::createSharedFolder(root.filePath("taken")));
    EXPECT_FALSE(platform::createSharedFolder(root.filePath("taken/below")));
}

TEST(SharedFolders, FilesAreNeverOpenedThroughALink)
{
    QTemporaryDir root;
    const QString target = root.filePath("target");
    const QString link = root.filePath("link.log");
    QFile file(target);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    ASSERT_TRUE(QFile::link(target, link));

    errno = 0;
    EXPECT_EQ(platform::openSharedFile(link, O_WRONLY | O_APPEND), -1);
    EXPECT_EQ(errno, ELOOP);

    const int fd = platform::openSharedFile(root.filePath("new.log"), O_WRONLY | O_CREAT);
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(::fcntl(fd, F_GETFD) & FD_CLOEXEC);
    ::close(fd);
}

TEST(StandardFolders, ComputerNameIsTheHostName)
{
    char name[256] = {};
    ASSERT_EQ(::gethostname(name, sizeof name - 1), 0);
    EXPECT_EQ(platform::computerName(), QString::fromLocal8Bit(name));
    EXPECT_FALSE(platform::computerName().isEmpty());
}

TEST(StandardFolders, UserFoldersFollowTheXdgVariables)
{
    QTemporaryDir root;
    qputenv("XDG_DATA_HOME", root.filePath("data").toLocal8Bit());
    qputenv("XDG_CONFIG_HOME", root.filePath("config").toLocal8Bit());
    QDir(root.path()).mkpath("config");
    QFile dirs(root.filePath("config/user-dirs.dirs"));
    ASSERT_TRUE(dirs.open(QIODevice::WriteOnly));
    dirs.write("XDG_DOCUMENTS_DIR=\"" + root.filePath("papers").toLocal8Bit() + "\"\n");
    dirs.close();

    EXPECT_EQ(platform::localAppDataFolder(), root.filePath("data/"));
    EXPECT_EQ(platform::documentsFolder(), root.filePath("papers/"));
}

} // namespace
