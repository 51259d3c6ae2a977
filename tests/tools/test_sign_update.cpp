#include "planted_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <functional>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

struct KeygenRun
{
    int exitCode = -1;
    QByteArray output;
};

KeygenRun keygen(const QString& keyFile)
{
    QProcess tool;
    tool.start(QStringLiteral(SIGN_UPDATE_PATH), {QStringLiteral("keygen"), keyFile});
    if (!tool.waitForFinished(30000))
        return {};
    return {tool.exitCode(), tool.readAllStandardOutput()};
}

QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

mode_t modeOf(const QString& path)
{
    struct stat status
    {
    };
    return ::lstat(QFile::encodeName(path).constData(), &status) == 0 ? status.st_mode : 0;
}

bool isHex(const QByteArray& text, qsizetype digits)
{
    return text.size() == digits && QByteArray::fromHex(text).toHex() == text;
}

// The secret key goes to a file made for it, readable by its owner alone even under an open umask.
TEST(SignUpdateKeygen, MakesANewKeyFileForItsOwnerAlone)
{
    QTemporaryDir dir;
    const QString keyFile = dir.filePath(QStringLiteral("publisher.key"));
    const mode_t umaskBefore = ::umask(0);
    const KeygenRun run = keygen(keyFile);
    ::umask(umaskBefore);

    ASSERT_EQ(run.exitCode, 0);
    EXPECT_TRUE(isHex(run.output.trimmed(), 64)) << run.output.constData();
    EXPECT_EQ(modeOf(keyFile), S_IFREG | S_IRUSR | S_IWUSR);
    EXPECT_TRUE(isHex(readFile(keyFile).trimmed(), 128));
}

// Whatever is already there (another user's file, a link to somewhere else) is refused and left as it
// was: the key is never written into a file that someone else may have open.
TEST(SignUpdateKeygen, RefusesWhatIsAlreadyThere)
{
    struct Case
    {
        const char* name;
        std::function<void(const QString& keyFile, const QString& elsewhere)> plant;
    };
    const Case cases[] = {{"another user's file open to all",
                           [](const QString& keyFile, const QString&) { PlantFile(keyFile, 65534, 0666); }},
                          {"a link to another file",
                           [](const QString& keyFile, const QString& elsewhere) {
                               ASSERT_TRUE(QFile::link(elsewhere, keyFile));
                           }},
                          {"a dangling link", [](const QString& keyFile, const QString& elsewhere) {
                               ASSERT_TRUE(QFile::link(elsewhere + QStringLiteral(".missing"), keyFile));
                           }}};
    for (const Case& c : cases) {
        QTemporaryDir dir;
        const QString keyFile = dir.filePath(QStringLiteral("publisher.key"));
        const QString elsewhere = dir.filePath(QStringLiteral("elsewhere"));
        QFile other(elsewhere);
        ASSERT_TRUE(other.open(QIODevice::WriteOnly));
        other.close();
        c.plant(keyFile, elsewhere);
        const mode_t modeBefore = modeOf(keyFile);
        const QByteArray contentBefore = readFile(keyFile);

        const KeygenRun run = keygen(keyFile);

        EXPECT_NE(run.exitCode, 0) << c.name;
        EXPECT_TRUE(run.output.isEmpty()) << c.name;
        EXPECT_EQ(modeOf(keyFile), modeBefore) << c.name;
        EXPECT_EQ(readFile(keyFile), contentBefore) << c.name;
        EXPECT_TRUE(readFile(elsewhere).isEmpty()) << c.name;
        EXPECT_FALSE(QFileInfo::exists(elsewhere + QStringLiteral(".missing"))) << c.name;
    }
}

// The control file is a new file under its name, whatever was there: a file of its own or a link, which is
// replaced and never written through. Nothing else is left beside it.
TEST(SignUpdateSign, WritesANewControlFileAndNeverThroughALink)
{
    QTemporaryDir dir;
    const QString keyFile = dir.filePath(QStringLiteral("secret.key"));
    ASSERT_EQ(keygen(keyFile).exitCode, 0);
    const QString text = dir.filePath(QStringLiteral("update.txt"));
    {
        QFile file(text);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("[Update]\nSilentRestart=1\n");
    }
    struct Case
    {
        const char* name;
        std::function<void(const QString& controlFile, const QString& elsewhere)> plant;
    };
    const Case cases[] = {{"nothing there", [](const QString&, const QString&) {}},
                          {"an older control file",
                           [](const QString& controlFile, const QString&) {
                               QFile file(controlFile);
                               ASSERT_TRUE(file.open(QIODevice::WriteOnly));
                               file.write("older");
                           }},
                          {"a link to another file",
                           [](const QString& controlFile, const QString& elsewhere) {
                               ASSERT_TRUE(QFile::link(elsewhere, controlFile));
                           }},
                          {"a dangling link", [](const QString& controlFile, const QString& elsewhere) {
                               ASSERT_TRUE(QFile::link(elsewhere + QStringLiteral(".missing"), controlFile));
                           }}};
    for (const Case& c : cases) {
        QTemporaryDir out;
        const QString controlFile = out.filePath(QStringLiteral("update.INF"));
        const QString elsewhere = dir.filePath(QStringLiteral("elsewhere"));
        {
            QFile other(elsewhere);
            ASSERT_TRUE(other.open(QIODevice::WriteOnly));
            other.write("someone else's");
        }
        c.plant(controlFile, elsewhere);

        QProcess tool;
        tool.start(QStringLiteral(SIGN_UPDATE_PATH), {QStringLiteral("sign"), keyFile, text, controlFile});
        ASSERT_TRUE(tool.waitForFinished(30000)) << c.name;
        EXPECT_EQ(tool.exitCode(), 0) << c.name << tool.readAllStandardError().toStdString();

        EXPECT_TRUE(S_ISREG(modeOf(controlFile))) << c.name;
        EXPECT_EQ(modeOf(controlFile) & 07777, 0644u) << c.name;
        EXPECT_TRUE(readFile(controlFile).startsWith("[Update]\nSilentRestart=1\n")) << c.name;
        EXPECT_EQ(readFile(elsewhere), "someone else's") << c.name;
        EXPECT_FALSE(QFileInfo::exists(elsewhere + QStringLiteral(".missing"))) << c.name;
        EXPECT_EQ(
            QDir(out.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
            QStringList{QStringLiteral("update.INF")})
            << c.name;
    }
}

} // namespace
