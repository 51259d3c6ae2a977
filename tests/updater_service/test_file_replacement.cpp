#include "platform/version_info.h"
#include "raw_client.h"
#include "update_test_support.h"
#include "updater_service/file_replacement.h"
#include "updater_service/installed_versions.h"
#include "updater_service/rich_tcp_server.h"
#include "web_update_test_site.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <csignal>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>

using namespace std::chrono_literals;
using update_test::ProgramCarryingVersion;
using update_test::ReadFile;
using update_test::Vouch;
using update_test::VouchFor;
using update_test::WriteFile;

namespace {

// A product folder (the service's own), a download folder outside it, a real server with the
// requester and a bystander connected, the publisher's key, and the replacement with short pauses.
class FileReplacementTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(fRoot.isValid());
        QDir(fRoot.path()).mkpath("product");
        QDir(fRoot.path()).mkpath("downloads");
        QDir(fRoot.path()).mkpath("etc");
        QDir(fRoot.path()).mkpath("opt");
        qputenv("ORVANTA_SYSTEM_DIR", QFile::encodeName(fRoot.path() + "/etc"));
        qputenv("ORVANTA_PROGRAM_FILES_DIR", QFile::encodeName(fRoot.path() + "/opt"));
        fOld = fRoot.path() + "/product/Callwarden";
        fNew = fRoot.path() + "/downloads/Callwarden.download";

        fServer.Listen(0);
        fRequester = std::make_unique<RawClient>(fServer.BoundPort());
        fBystander = std::make_unique<RawClient>(fServer.BoundPort());
        ASSERT_TRUE(WaitForClients(2));
        MakeReplacement(fOptions);
    }

    void MakeReplacement(const TReplaceOptions& aOptions)
    {
        fOptions = aOptions;
        fOptions.publicKey = fKey.publicKey;
        fReplacement = std::make_unique<TFileReplacement>(
            fServer,
            [this](int aLevel, const QString& aText) {
                std::lock_guard lock(fTracesLock);
                fTraces.emplace_back(aLevel, aText);
            },
            fRoot.path() + "/product/", StateFolder(), fOptions);
    }

    QString StateFolder() const { return fRoot.path() + "/state"; }

    bool WaitForClients(int aCount)
    {
        for (int i = 0; i < 2000 && fServer.NumClients() < aCount; ++i)
            std::this_thread::sleep_for(5ms);
        return fServer.NumClients() == aCount;
    }

    void Replace(const QString& aOld, const QString& aNew)
    {
        ASSERT_TRUE(fReplacement->BeginRequest());
        fReplacement->DoReplace(aOld + "|" + aNew + "|" + fRequester->peerKey());
    }

    QStringList TraceTexts()
    {
        std::lock_guard lock(fTracesLock);
        QStringList texts;
        for (const auto& [level, text] : fTraces)
            texts.append(text);
        return texts;
    }

    bool HasTraceStartingWith(int aLevel, const QString& aStart)
    {
        std::lock_guard lock(fTracesLock);
        return std::any_of(fTraces.begin(), fTraces.end(), [&](const auto& trace) {
            return trace.first == aLevel && trace.second.startsWith(aStart);
        });
    }

    bool HasTrace(int aLevel, const QString& aText)
    {
        std::lock_guard lock(fTracesLock);
        return std::find(fTraces.begin(), fTraces.end(), std::pair(aLevel, aText)) != fTraces.end();
    }

    // What a client received up to the answer (or, without one, within a short wait).
    static RawRead Received(RawClient& aClient, std::chrono::milliseconds aWait = 10s)
    {
        return aClient.readUntil("<DONE>^^", aWait);
    }

    QString RequestText(const QString& aOld, const QString& aNew)
    {
        return aOld + "|" + aNew + "|" + fRequester->peerKey();
    }

    // The new file, vouched for by the publisher as the next version of the old one.
    void WriteVouchedNew(const QByteArray& aContent, const QString& aOldName = "Callwarden")
    {
        WriteFile(fNew, aContent);
        Vouch(fNew, aOldName, fKey);
    }

    web_update_test::SigningKey fKey;
    QTemporaryDir fRoot;
    QString fOld;
    QString fNew;
    TReplaceOptions fOptions{3, 10ms, 10ms, 1ms, {}};
    TRichTCPServer fServer{QString()};
    std::unique_ptr<RawClient> fRequester;
    std::unique_ptr<RawClient> fBystander;
    std::unique_ptr<TFileReplacement> fReplacement;
    std::mutex fTracesLock;
    std::vector<std::pair<int, QString>> fTraces;
};

TEST_F(FileReplacementTest, NormalRunBacksUpReplacesAndAnswersTheRequester)
{
    WriteFile(fOld, "old program",
              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadOther | QFile::ExeOther);
    WriteVouchedNew("new program");
    Replace(fOld, fNew);

    EXPECT_EQ(TraceTexts(),
              (QStringList{"Downloaded params=[" + RequestText(fOld, fNew) + "]",
                           "Replace to new version : " + fNew, "File renamed from exe -> bak",
                           "Start move file", " from : " + fNew, " to   : " + fOld, "File copied succesfull",
                           "File " + fNew + " deleted succesfull", "Send <DONE>"}));
    EXPECT_EQ(ReadFile(fOld), "new program");
    EXPECT_EQ(ReadFile(fOld + ".bak"), "old program");
    EXPECT_FALSE(QFile::exists(fNew));
    EXPECT_EQ(QFileInfo(fOld).permissions(), QFileInfo(fOld + ".bak").permissions());
    EXPECT_TRUE(QFileInfo(fOld).isExecutable());
    EXPECT_EQ(QDir(fRoot.path() + "/product").entryList(QDir::Files | QDir::Hidden),
              (QStringList{"Callwarden", "Callwarden.bak"}));
    EXPECT_EQ(Received(*fRequester), RawRead::complete("<DONE>^^"));
    // The bystander hears nothing and stays connected.
    EXPECT_EQ(Received(*fBystander, 200ms), RawRead::timedOut());
}

TEST_F(FileReplacementTest, OlderBackupIsReplacedByBackupOfCurrentFile)
{
    WriteFile(fOld, "current");
    WriteFile(fOld + ".bak", "much older");
    WriteVouchedNew("newest");
    Replace(fOld, fNew);

    const QStringList traces = TraceTexts();
    const qsizetype deleted = traces.indexOf("Delete file : " + fOld + ".bak");
    ASSERT_GE(deleted, 0);
    EXPECT_EQ(traces.value(deleted + 1), "File removed!");
    EXPECT_EQ(traces.value(deleted + 2), "File renamed from exe -> bak");
    EXPECT_EQ(ReadFile(fOld + ".bak"), "current");
    EXPECT_EQ(ReadFile(fOld), "newest");
}

TEST_F(FileReplacementTest, MissingOldFileIsCreatedWithoutBackup)
{
    WriteVouchedNew("new program");
    Replace(fOld, fNew);

    EXPECT_FALSE(TraceTexts().contains("File renamed from exe -> bak"));
    EXPECT_TRUE(TraceTexts().contains("File copied succesfull"));
    EXPECT_EQ(ReadFile(fOld), "new program");
    EXPECT_FALSE(QFile::exists(fOld + ".bak"));
    EXPECT_EQ(Received(*fRequester), RawRead::complete("<DONE>^^"));
}

TEST_F(FileReplacementTest, MissingNewFileKeepsOldFileAndLastBackup)
{
    WriteFile(fOld, "current");
    WriteFile(fOld + ".bak", "last backup");
    Replace(fOld, fNew);

    EXPECT_EQ(TraceTexts(), (QStringList{"Downloaded params=[" + RequestText(fOld, fNew) + "]",
                                         "Replace to new version : " + fNew, "Send <DONE>"}));
    EXPECT_EQ(ReadFile(fOld), "current");
    EXPECT_EQ(ReadFile(fOld + ".bak"), "last backup");
    EXPECT_EQ(Received(*fRequester), RawRead::complete("<DONE>^^"));
}

TEST_F(FileReplacementTest, RunningProgramIsReportedBusyAndStillReplaced)
{
    QFile::copy("/bin/sleep", fOld);
    const QByteArray program = QFile::encodeName(fOld);
    char seconds[] = "30";
    char* const arguments[] = {const_cast<char*>(program.constData()), seconds, nullptr};
    pid_t running = 0;
    ASSERT_EQ(posix_spawn(&running, program.constData(), nullptr, nullptr, arguments, environ), 0);
    WriteVouchedNew("new program");
    Replace(fOld, fNew);

    EXPECT_TRUE(HasTrace(-1, "Can not open file exclusive!"));
    EXPECT_TRUE(TraceTexts().contains("File copied succesfull"));
    EXPECT_EQ(ReadFile(fOld), "new program");
    EXPECT_EQ(ReadFile(fOld + ".bak"), ReadFile("/bin/sleep"));
    EXPECT_EQ(Received(*fRequester), RawRead::complete("<OPEN>^^<DONE>^^"));
    EXPECT_EQ(fBystander->readUntil("<OPEN>^^"), RawRead::complete("<OPEN>^^"));
    EXPECT_EQ(waitpid(running, nullptr, WNOHANG), 0); // still running
    kill(running, SIGKILL);
    waitpid(running, nullptr, 0);
}

struct RefusedCase
{
    const char* name;
    // Builds the old and new path below the test's root folder.
    std::function<std::pair<QString, QString>(const QString& root)> paths;
};

class RefusedReplacement : public FileReplacementTest, public ::testing::WithParamInterface<RefusedCase>
{
};

TEST_P(RefusedReplacement, ChangesNothingAndAnswersTheRequester)
{
    const QString root = fRoot.path();
    QDir(root).mkpath("elsewhere");
    WriteFile(root + "/elsewhere/target", "outside");
    WriteFile(root + "/product/Callwarden", "current");
    WriteFile(root + "/downloads/new", "new program");
    Vouch(root + "/downloads/new", "Callwarden", fKey);
    QDir(root).mkpath("product/folder");
    QFile::link(root + "/elsewhere/target", root + "/product/link");
    QFile::link(root + "/elsewhere/target", root + "/downloads/newlink");
    const auto [oldPath, newPath] = GetParam().paths(root);
    Replace(oldPath, newPath);

    EXPECT_TRUE(HasTraceStartingWith(-1, "Replacement refused: " + oldPath + " by " + newPath + ": "));
    EXPECT_FALSE(TraceTexts().contains("Start move file"));
    EXPECT_EQ(ReadFile(root + "/elsewhere/target"), "outside");
    EXPECT_EQ(ReadFile(root + "/product/Callwarden"), "current");
    EXPECT_TRUE(QFileInfo(root + "/product/link").isSymLink());
    EXPECT_EQ(ReadFile(root + "/downloads/new"), "new program");
    EXPECT_FALSE(QFile::exists(oldPath + ".bak"));
    EXPECT_EQ(Received(*fRequester), RawRead::complete("<DONE>^^"));
}

INSTANTIATE_TEST_SUITE_P(
    Table, RefusedReplacement,
    ::testing::Values(
        RefusedCase{
            "OldOutsideProductFolders",
            [](const QString& r) { return std::pair(r + "/elsewhere/target", r + "/downloads/new"); }},
        RefusedCase{"OldEscapesByParentSteps",
                    [](const QString& r) {
                        return std::pair(r + "/product/../elsewhere/target", r + "/downloads/new");
                    }},
        RefusedCase{"OldIsLink",
                    [](const QString& r) { return std::pair(r + "/product/link", r + "/downloads/new"); }},
        RefusedCase{"OldIsFolder",
                    [](const QString& r) { return std::pair(r + "/product/folder", r + "/downloads/new"); }},
        RefusedCase{
            "OldIsRelative",
            [](const QString& r) { return std::pair(QString("product/Callwarden"), r + "/downloads/new"); }},
        RefusedCase{
            "NewIsLink",
            [](const QString& r) { return std::pair(r + "/product/Callwarden", r + "/downloads/newlink"); }},
        RefusedCase{"NewIsFolder",
                    [](const QString& r) { return std::pair(r + "/product/Callwarden", r + "/downloads"); }},
        RefusedCase{"NewIsOld",
                    [](const QString& r) {
                        return std::pair(r + "/product/Callwarden", r + "/product/Callwarden");
                    }}),
    [](const auto& aCase) { return std::string(aCase.param.name); });

TEST_F(FileReplacementTest, FolderNamedInOrvantaIniIsAProductFolder)
{
    QDir(fRoot.path()).mkpath("wallboard");
    WriteFile(fRoot.path() + "/etc/Orvanta.ini",
              "[Folders]\nWallboard=" + QFile::encodeName(fRoot.path()) + "/wallboard\n");
    const QString old = fRoot.path() + "/wallboard/Board";
    WriteFile(old, "old board");
    WriteFile(fNew, "new board");
    update_test::VouchFor(fNew, "{OVTWALL}Board", "8.1.3.4", fKey);
    Replace(old, fNew);
    EXPECT_EQ(ReadFile(old), "new board");
}

TEST_F(FileReplacementTest, FailedCopyLeavesOldFileWhole)
{
    WriteFile(fOld, "old program");
    WriteVouchedNew(QByteArray(256 * 1024, 'n'));
    // Writing beyond 64 KB fails in this process: the backup fits, the new program does not.
    rlimit saved{};
    getrlimit(RLIMIT_FSIZE, &saved);
    const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = saved;
    small.rlim_cur = 64 * 1024;
    setrlimit(RLIMIT_FSIZE, &small);
    Replace(fOld, fNew);
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previousHandler);

    EXPECT_TRUE(TraceTexts().contains("File " + fNew + " could not be copied to " + fOld));
    EXPECT_EQ(ReadFile(fOld), "old program");
    EXPECT_EQ(ReadFile(fOld + ".bak"), "old program");
    EXPECT_TRUE(QFile::exists(fNew));
    EXPECT_EQ(QDir(fRoot.path() + "/product").entryList(QDir::Files | QDir::Hidden),
              (QStringList{"Callwarden", "Callwarden.bak"}));
    EXPECT_EQ(Received(*fRequester), RawRead::complete("<DONE>^^"));
}

TEST_F(FileReplacementTest, BackupThatCannotBeMadeEndsAfterTheTriesWithoutCopy)
{
    WriteFile(fOld, "old program");
    WriteVouchedNew("new program");
    QDir(fRoot.path()).mkpath("product/Callwarden.bak/inside"); // a backup name that cannot be freed
    Replace(fOld, fNew);

    EXPECT_EQ(TraceTexts().count("Delete file : " + fOld + ".bak"), fOptions.backupTries);
    EXPECT_TRUE(HasTrace(-1, "Could not back up " + fOld + ", nothing replaced"));
    EXPECT_EQ(ReadFile(fOld), "old program");
    EXPECT_TRUE(QFile::exists(fNew));
    EXPECT_EQ(Received(*fRequester), RawRead::complete("<OPEN>^^<OPEN>^^<OPEN>^^<DONE>^^"));
    // The bystander hears each try but not the answer, and stays connected.
    EXPECT_EQ(Received(*fBystander, 500ms), RawRead::timedOut("<OPEN>^^<OPEN>^^<OPEN>^^"));
}

TEST_F(FileReplacementTest, ClosingCancelsTheBackupWithoutAnswerAndRefusesLaterRequests)
{
    MakeReplacement({1000000, 20ms, 10ms, 1ms, {}});
    WriteFile(fOld, "old program");
    WriteVouchedNew("new program");
    QDir(fRoot.path()).mkpath("product/Callwarden.bak/inside");
    std::thread closer([this] {
        EXPECT_EQ(fBystander->readUntil("<OPEN>^^"), RawRead::complete("<OPEN>^^"));
        fReplacement->Close();
    });
    Replace(fOld, fNew);
    closer.join();

    // The requester is left waiting on an open connection: no answer, and no close either.
    const RawRead requesterGot = Received(*fRequester, 300ms);
    EXPECT_EQ(requesterGot.end, RawRead::End::TimedOut) << requesterGot.bytes.toStdString();
    EXPECT_FALSE(requesterGot.bytes.contains("<DONE>"));
    EXPECT_EQ(ReadFile(fOld), "old program");
    EXPECT_FALSE(fReplacement->BeginRequest());
}

struct MalformedCase
{
    const char* name;
    QString request; // "{victim}" stands for the bystander's peer key; the requester's is appended
};

class MalformedRequest : public FileReplacementTest, public ::testing::WithParamInterface<MalformedCase>
{
};

TEST_P(MalformedRequest, IsAnsweredToTheRequesterAlone)
{
    WriteFile(fOld, "current");
    ASSERT_TRUE(fReplacement->BeginRequest());
    QString request = GetParam().request;
    request.replace("{victim}", fBystander->peerKey());
    fReplacement->DoReplace(request + fRequester->peerKey());
    EXPECT_EQ(ReadFile(fOld), "current");
    EXPECT_EQ(Received(*fRequester), RawRead::complete("<DONE>^^"));
    // The bystander hears nothing and stays connected.
    EXPECT_EQ(Received(*fBystander, 200ms), RawRead::timedOut());
}

INSTANTIATE_TEST_SUITE_P(Table, MalformedRequest,
                         ::testing::Values(MalformedCase{"OneField", "nothing|"},
                                           MalformedCase{"FourFields", "/a|/b|/c|"},
                                           MalformedCase{"TagAlone", "|"},
                                           MalformedCase{"OpenQuoteBeforeVictimKey", "/x|/y|\"{victim}|"},
                                           MalformedCase{"QuotedRequestNamingVictim", "\"/x|/y|{victim}|"}),
                         [](const auto& aCase) { return std::string(aCase.param.name); });

// A new file that the publisher did not vouch for, as a local user would offer it: nothing is copied,
// nothing deleted, and the requester hears "<DONE>" as for any refusal.
struct UnvouchedCase
{
    const char* name;
    // Changes the vouched new file (fixture's fNew, listed for "Callwarden") and what lies beside it.
    std::function<void(const QString& aNew, const web_update_test::SigningKey& aKey)> spoil;
};

class UnvouchedReplacement : public FileReplacementTest, public ::testing::WithParamInterface<UnvouchedCase>
{
};

TEST_P(UnvouchedReplacement, IsRefusedAndTouchesNothing)
{
    WriteFile(fOld, "old program");
    WriteFile(fOld + ".bak", "last backup");
    WriteVouchedNew("#!/bin/sh\nid > /tmp/owned\n");
    GetParam().spoil(fNew, fKey);
    const QByteArray offered = ReadFile(fNew);
    Replace(fOld, fNew);

    EXPECT_TRUE(HasTraceStartingWith(-1, "Replacement refused: " + fOld + " by " + fNew + ": "))
        << TraceTexts().join('\n').toStdString();
    EXPECT_EQ(ReadFile(fOld), "old program");
    EXPECT_EQ(ReadFile(fOld + ".bak"), "last backup");
    EXPECT_EQ(ReadFile(fNew), offered);
    EXPECT_EQ(Received(*fRequester), RawRead::complete("<DONE>^^"));
}

const QString kControl = "update.INF";

INSTANTIATE_TEST_SUITE_P(
    Table, UnvouchedReplacement,
    ::testing::Values(
        UnvouchedCase{
            "NoControlFile",
            [](const QString& aNew, const auto&) { QFile::remove(QFileInfo(aNew).path() + "/" + kControl); }},
        UnvouchedCase{"SignedWithAnotherKey",
                      [](const QString& aNew, const auto&) {
                          Vouch(aNew, "Callwarden", web_update_test::SigningKey());
                      }},
        UnvouchedCase{"ControlFileAltered",
                      [](const QString& aNew, const auto&) {
                          const QString control = QFileInfo(aNew).path() + "/" + kControl;
                          WriteFile(control, ReadFile(control).replace("SilentRestart=1", "SilentRestart=0"));
                      }},
        UnvouchedCase{
            "ContentChangedAfterSigning",
            [](const QString& aNew, const auto&) { WriteFile(aNew, "#!/bin/sh\nid > /tmp/ownd\n"); }},
        UnvouchedCase{"SameSizeOtherContent",
                      [](const QString& aNew, const auto&) {
                          QByteArray content = ReadFile(aNew);
                          content.replace("owned", "OWNED");
                          WriteFile(aNew, content);
                      }},
        UnvouchedCase{"ListedForTheNameInAnotherFolder",
                      [](const QString& aNew, const auto& aKey) {
                          VouchFor(aNew, "{OVTWALL}Callwarden", "8.1.3.4", aKey);
                      }},
        UnvouchedCase{"ListedForAnotherProgram",
                      [](const QString& aNew, const auto& aKey) { Vouch(aNew, "Patchwell", aKey); }},
        UnvouchedCase{"ControlFileIsLink",
                      [](const QString& aNew, const auto&) {
                          const QString control = QFileInfo(aNew).path() + "/" + kControl;
                          QFile::rename(control, control + ".real");
                          QFile::link(control + ".real", control);
                      }},
        UnvouchedCase{"ControlFileIsPipe",
                      [](const QString& aNew, const auto&) {
                          const QString control = QFileInfo(aNew).path() + "/" + kControl;
                          QFile::remove(control);
                          mkfifo(QFile::encodeName(control).constData(), 0666);
                      }},
        UnvouchedCase{"ListedUnderAnotherName",
                      [](const QString& aNew, const auto& aKey) {
                          const QString other = QFileInfo(aNew).path() + "/Other";
                          QFile::rename(aNew, other);
                          Vouch(other, "Callwarden", aKey);
                          QFile::rename(other, aNew);
                      }}),
    [](const auto& aCase) { return std::string(aCase.param.name); });

TEST_F(FileReplacementTest, NewFileAndBackupKeepTheOwnerOfTheOldProgram)
{
    constexpr uid_t owner = 4242;
    constexpr gid_t group = 4343;
    WriteFile(fOld, "old program", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    ASSERT_EQ(::chown(QFile::encodeName(fOld).constData(), owner, group), 0);
    WriteVouchedNew("new program");
    Replace(fOld, fNew);

    ASSERT_EQ(ReadFile(fOld), "new program");
    for (const QString& path : {fOld, fOld + ".bak"}) {
        struct stat status
        {
        };
        ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &status), 0);
        EXPECT_EQ(status.st_uid, owner) << path.toStdString();
        EXPECT_EQ(status.st_gid, group) << path.toStdString();
        EXPECT_EQ(status.st_mode & 07777, 0700u) << path.toStdString();
    }
}

// A user who may not write to the product folders offers a path through a link of their own, or finds a
// product folder that is not root's alone.
constexpr uid_t kNobody = 65534;

void PointLink(const QString& aLink, const QString& aTarget, uid_t aOwner)
{
    // The new link takes the old one's name in one step, as an attacker swaps it.
    const QByteArray temporary = QFile::encodeName(aLink + ".next");
    ::unlink(temporary.constData());
    ASSERT_EQ(::symlink(QFile::encodeName(aTarget).constData(), temporary.constData()), 0);
    ASSERT_EQ(::lchown(temporary.constData(), aOwner, aOwner), 0);
    ASSERT_EQ(::rename(temporary.constData(), QFile::encodeName(aLink).constData()), 0);
}

void ChangeMode(const QString& aPath, mode_t aMode)
{
    ASSERT_EQ(::chmod(QFile::encodeName(aPath).constData(), aMode), 0);
}

void WriteIni(const QString& aRoot, const QByteArray& aFolders, mode_t aMode = 0644)
{
    WriteFile(aRoot + "/etc/Orvanta.ini", "[Folders]\n" + aFolders);
    ChangeMode(aRoot + "/etc/Orvanta.ini", aMode);
}

// The old path a request names and the target the publisher listed the new file for.
struct PinnedPaths
{
    QString old;
    QString target;
};

struct PinnedCase
{
    const char* name;
    // Prepares the folders below the root (see ProductFolderTest) and names the request's paths.
    std::function<PinnedPaths(const QString& aRoot)> prepare;
    const char* refusal;  // part of the refusal's reason; null: the replacement is made
    const char* replaced; // below the root: the file that then holds the new program
};

// Beside the product folder: a folder only root may write ("cron") and a sticky world-writable one ("home").
class ProductFolderTest : public FileReplacementTest
{
protected:
    void SetUp() override
    {
        FileReplacementTest::SetUp();
        const QString root = fRoot.path();
        QDir(root).mkpath("cron");
        ChangeMode(root + "/cron", 0700);
        QDir(root).mkpath("home");
        ChangeMode(root + "/home", 01777);
        WriteFile(fOld, "current");
    }

    // Nothing was written where the user pointed, nor in the product folder.
    void ExpectNothingTouched()
    {
        EXPECT_EQ(
            QDir(fRoot.path() + "/cron").entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
            QStringList());
        EXPECT_EQ(ReadFile(fOld), "current");
        EXPECT_FALSE(QFile::exists(fOld + ".bak"));
        EXPECT_TRUE(QFile::exists(fNew));
    }
};

class PinnedFolderReplacement : public ProductFolderTest, public ::testing::WithParamInterface<PinnedCase>
{
};

TEST_P(PinnedFolderReplacement, ActsOnlyInAFolderThatOnlyRootCanChange)
{
    const PinnedPaths paths = GetParam().prepare(fRoot.path());
    WriteFile(fNew, "new program");
    VouchFor(fNew, paths.target, "8.1.3.4", fKey);
    Replace(paths.old, fNew);

    if (GetParam().refusal) {
        const QString refused = "Replacement refused: " + paths.old + " by " + fNew + ": ";
        EXPECT_TRUE(HasTraceStartingWith(-1, refused)) << TraceTexts().join('\n').toStdString();
        EXPECT_TRUE(TraceTexts().filter(refused).join("").contains(GetParam().refusal))
            << TraceTexts().join('\n').toStdString();
        ExpectNothingTouched();
    } else {
        EXPECT_EQ(ReadFile(fRoot.path() + "/" + GetParam().replaced), "new program")
            << TraceTexts().join('\n').toStdString();
    }
    EXPECT_EQ(Received(*fRequester), RawRead::complete("<DONE>^^"));
}

INSTANTIATE_TEST_SUITE_P(
    Table, PinnedFolderReplacement,
    ::testing::Values(
        PinnedCase{"ClientNamesItsLinkToTheProductFolder",
                   [](const QString& r) {
                       PointLink(r + "/home/p", r + "/product", kNobody);
                       return PinnedPaths{r + "/home/p/Callwarden", "{OVTCLIENT}Callwarden"};
                   },
                   "the old file is no program of the product's folders", nullptr},
        PinnedCase{"ProductFolderBehindAUsersLink",
                   [](const QString& r) {
                       WriteIni(r, "Client=" + QFile::encodeName(r) + "/home/p\n");
                       PointLink(r + "/home/p", r + "/cron", kNobody);
                       return PinnedPaths{r + "/home/p/Callwarden", "{OVTCLIENT}Callwarden"};
                   },
                   "/home/p is not owned by root", nullptr},
        PinnedCase{"ProductFolderWritableByGroup",
                   [](const QString& r) {
                       ChangeMode(r + "/product", 0775);
                       return PinnedPaths{r + "/product/Callwarden", "{OVTCLIENT}Callwarden"};
                   },
                   "/product can be written by group or others", nullptr},
        PinnedCase{"ProductFolderWritableByOthers",
                   [](const QString& r) {
                       ChangeMode(r + "/product", 0757);
                       return PinnedPaths{r + "/product/Callwarden", "{OVTCLIENT}Callwarden"};
                   },
                   "/product can be written by group or others", nullptr},
        // A user could plant the program's name there and would own what root then installs.
        PinnedCase{"StickyProductFolderWritableByOthers",
                   [](const QString& r) {
                       ChangeMode(r + "/product", 01777);
                       return PinnedPaths{r + "/product/Callwarden", "{OVTCLIENT}Callwarden"};
                   },
                   "/product can be written by group or others", nullptr},
        PinnedCase{"StickySubfolderWritableByOthers",
                   [](const QString& r) {
                       QDir(r).mkpath("product/sub");
                       ChangeMode(r + "/product/sub", 01777);
                       return PinnedPaths{r + "/product/sub/Callwarden", "{OVTCLIENT}sub/Callwarden"};
                   },
                   "/product/sub can be written by group or others", nullptr},
        PinnedCase{"ProductFolderOfAnotherUser",
                   [](const QString& r) {
                       EXPECT_EQ(::chown(QFile::encodeName(r + "/product").constData(), kNobody, kNobody), 0);
                       return PinnedPaths{r + "/product/Callwarden", "{OVTCLIENT}Callwarden"};
                   },
                   "/product is not owned by root", nullptr},
        PinnedCase{"FolderAboveWritableByOthers",
                   [](const QString& r) {
                       ChangeMode(r, 0777);
                       return PinnedPaths{r + "/product/Callwarden", "{OVTCLIENT}Callwarden"};
                   },
                   " can be written by group or others", nullptr},
        PinnedCase{"SubfolderIsALink",
                   [](const QString& r) {
                       PointLink(r + "/product/sub", r + "/cron", 0);
                       return PinnedPaths{r + "/product/sub/Callwarden", "{OVTCLIENT}sub/Callwarden"};
                   },
                   "/product/sub cannot be opened as a folder", nullptr},
        PinnedCase{"OrvantaIniWritableByOthers",
                   [](const QString& r) {
                       WriteIni(r, "Client=" + QFile::encodeName(r) + "/product\n", 01666);
                       return PinnedPaths{r + "/product/Callwarden", "{OVTCLIENT}Callwarden"};
                   },
                   "Orvanta.ini can be written by group or others", nullptr},
        PinnedCase{"ProductFolderBehindRootsLink",
                   [](const QString& r) {
                       WriteIni(r, "Client=" + QFile::encodeName(r) + "/home/p\n");
                       PointLink(r + "/home/p", r + "/product", 0);
                       return PinnedPaths{r + "/home/p/Callwarden", "{OVTCLIENT}Callwarden"};
                   },
                   nullptr, "product/Callwarden"},
        PinnedCase{"RealPathOfAFolderNamedThroughRootsLink",
                   [](const QString& r) {
                       WriteIni(r, "Client=" + QFile::encodeName(r) + "/home/p\n");
                       PointLink(r + "/home/p", r + "/product", 0);
                       return PinnedPaths{r + "/product/Callwarden", "{OVTCLIENT}Callwarden"};
                   },
                   nullptr, "product/Callwarden"},
        PinnedCase{"StickyFolderAbove",
                   [](const QString& r) {
                       ChangeMode(r, 01777);
                       return PinnedPaths{r + "/product/Callwarden", "{OVTCLIENT}Callwarden"};
                   },
                   nullptr, "product/Callwarden"},
        PinnedCase{"SubfolderWalked",
                   [](const QString& r) {
                       QDir(r).mkpath("product/sub");
                       return PinnedPaths{r + "/product/sub/Callwarden", "{OVTCLIENT}sub/Callwarden"};
                   },
                   nullptr, "product/sub/Callwarden"},
        PinnedCase{"DoubledAndTrailingSlashes",
                   [](const QString& r) {
                       return PinnedPaths{r + "//product//Callwarden/", "{OVTCLIENT}Callwarden"};
                   },
                   nullptr, "product/Callwarden"}),
    [](const auto& aCase) { return std::string(aCase.param.name); });

// How the user's link comes into the request: named by the client, or by the product folder setting.
struct LinkRaceCase
{
    const char* name;
    QByteArray folders; // "Orvanta.ini"'s folder lines; "{root}" stands for the test's root
};

class LinkRace : public ProductFolderTest, public ::testing::WithParamInterface<LinkRaceCase>
{
};

TEST_P(LinkRace, SwappingTheLinkDuringRequestsNeverLeadsTheWritesElsewhere)
{
    const QString root = fRoot.path();
    WriteIni(root, QByteArray(GetParam().folders).replace("{root}", QFile::encodeName(root)));
    PointLink(root + "/home/p", root + "/product", kNobody);

    // The user flips the link between the product folder and a folder only root may write, as fast as
    // the system lets them, while the requests run.
    std::atomic<bool> racing{true};
    std::atomic<int> flips{0};
    std::thread flipper([&] {
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        while (racing && std::chrono::steady_clock::now() < deadline) {
            PointLink(root + "/home/p", root + (flips % 2 ? "/product" : "/cron"), kNobody);
            ++flips;
        }
    });
    constexpr int kRequests = 40;
    const QString old = root + "/home/p/Callwarden";
    for (int request = 0; request < kRequests; ++request) {
        // A new program that was taken is offered again, so that every request could write.
        if (!QFile::exists(fNew)) {
            WriteFile(fNew, "new program");
            Vouch(fNew, "Callwarden", fKey);
        }
        Replace(old, fNew);
    }
    racing = false;
    flipper.join();

    EXPECT_GT(flips, kRequests);
    EXPECT_EQ(TraceTexts().filter("Replacement refused: " + old + " by " + fNew + ": ").size(), kRequests);
    ExpectNothingTouched();
}

INSTANTIATE_TEST_SUITE_P(Table, LinkRace,
                         ::testing::Values(LinkRaceCase{"ClientNamesTheLink", "Client={root}/product\n"},
                                           LinkRaceCase{"ProductFolderSettingNamesTheLink",
                                                        "Client={root}/home/p\n"}),
                         [](const auto& aCase) { return std::string(aCase.param.name); });

// The owner, group and mode of the replaced program, whatever the downloaded file carries.
struct OwnershipCase
{
    const char* name;
    std::optional<mode_t> oldMode; // empty: no old file
    uid_t oldOwner;
    mode_t newMode;
    uid_t newOwner;
    uid_t expectedOwner;
    mode_t expectedMode;
};

class ReplacedOwnership : public FileReplacementTest, public ::testing::WithParamInterface<OwnershipCase>
{
};

TEST_P(ReplacedOwnership, ComesFromTheOldProgramOrIsRootsWithoutSpecialBits)
{
    const OwnershipCase& ownership = GetParam();
    const QByteArray old = QFile::encodeName(fOld);
    if (ownership.oldMode) {
        WriteFile(fOld, "old program");
        ASSERT_EQ(::chown(old.constData(), ownership.oldOwner, ownership.oldOwner), 0);
        ChangeMode(fOld, *ownership.oldMode);
    }
    WriteVouchedNew("new program");
    ASSERT_EQ(::chown(QFile::encodeName(fNew).constData(), ownership.newOwner, ownership.newOwner), 0);
    ChangeMode(fNew, ownership.newMode);
    Replace(fOld, fNew);

    ASSERT_EQ(ReadFile(fOld), "new program") << TraceTexts().join('\n').toStdString();
    struct stat status
    {
    };
    ASSERT_EQ(::lstat(old.constData(), &status), 0);
    EXPECT_EQ(status.st_uid, ownership.expectedOwner);
    EXPECT_EQ(status.st_gid, ownership.expectedOwner);
    EXPECT_EQ(status.st_mode & 07777, ownership.expectedMode);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ReplacedOwnership,
    ::testing::Values(OwnershipCase{"NoOldFileSetUidNewOfAUser", std::nullopt, 0, 06755, kNobody, 0, 0755},
                      OwnershipCase{"NoOldFilePrivateNew", std::nullopt, 0, 0600, 0, 0, 0755},
                      OwnershipCase{"OldFileSetUidNew", 0750, 4242, 04777, kNobody, 4242, 0750},
                      OwnershipCase{"SetUidOldFile", 04755, 0, 0700, 0, 0, 04755}),
    [](const auto& aCase) { return std::string(aCase.param.name); });

TEST_F(FileReplacementTest, OlderVersionThanTheInstalledOneIsRefusedAnEqualOneTaken)
{
    WriteFile(fOld, "old program");
    const auto offer = [this](const QByteArray& aContent, const QString& aVersion) {
        WriteFile(fNew, aContent);
        VouchFor(fNew, "{OVTCLIENT}Callwarden", aVersion, fKey);
        Replace(fOld, fNew);
    };
    offer("version 8.1.10", "8.1.10");
    ASSERT_EQ(ReadFile(fOld), "version 8.1.10");

    offer("version 8.1.9", "8.1.9");
    EXPECT_TRUE(HasTrace(-1, "Replacement refused: " + fOld + " by " + fNew +
                                 ": version 8.1.9 is older than the installed version 8.1.10"))
        << TraceTexts().join('\n').toStdString();
    EXPECT_EQ(ReadFile(fOld), "version 8.1.10");
    EXPECT_EQ(ReadFile(fNew), "version 8.1.9");

    offer("version 8.1.10 again", "8.1.10.0");
    EXPECT_EQ(ReadFile(fOld), "version 8.1.10 again");

    // The record is the service's alone.
    struct stat status
    {
    };
    ASSERT_EQ(::stat(QFile::encodeName(StateFolder()).constData(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0700u);
    ASSERT_EQ(
        ::stat(QFile::encodeName(StateFolder() + "/" + TInstalledVersions::FileName).constData(), &status),
        0);
    EXPECT_EQ(status.st_mode & 07777, 0600u);
    EXPECT_EQ(status.st_uid, 0u);
}

// A program put in place by hand has no record: the version it carries itself is then the floor, and a
// record older than it (the program was put in place by hand after an update) does not lower it.
struct OwnVersionCase
{
    const char* name;
    std::optional<QByteArray> recorded; // installed by the service first, as this version
    QByteArray carried;                 // the old file's version block; empty: a file without one
    const char* offered;
    const char* floor; // the installed version the offered one is refused against; null: it is taken
};

class OwnVersionFloor : public FileReplacementTest, public ::testing::WithParamInterface<OwnVersionCase>
{
};

TEST_P(OwnVersionFloor, RefusesAnOlderVersionThanTheProgramCarries)
{
    const OwnVersionCase& c = GetParam();
    if (c.recorded) {
        WriteFile(fNew, "recorded program");
        VouchFor(fNew, "{OVTCLIENT}Callwarden", *c.recorded, fKey);
        Replace(fOld, fNew);
        ASSERT_EQ(ReadFile(fOld), "recorded program") << TraceTexts().join('\n').toStdString();
    }
    const QByteArray installed = c.carried.isEmpty() ? "program by hand" : ProgramCarryingVersion(c.carried);
    WriteFile(fOld, installed);
    if (!c.carried.isEmpty()) {
        ASSERT_EQ(platform::readVersionBlock(fOld).value("FileVersion"), c.carried);
    }

    WriteFile(fNew, "offered program");
    VouchFor(fNew, "{OVTCLIENT}Callwarden", c.offered, fKey);
    Replace(fOld, fNew);
    EXPECT_EQ(ReadFile(fOld), c.floor ? installed : "offered program")
        << TraceTexts().join('\n').toStdString();
    if (c.floor) {
        EXPECT_TRUE(HasTrace(-1, "Replacement refused: " + fOld + " by " + fNew + ": version " + c.offered +
                                     " is older than the installed version " + c.floor))
            << TraceTexts().join('\n').toStdString();
    }
    EXPECT_EQ(Received(*fRequester), RawRead::complete("<DONE>^^"));
}

INSTANTIATE_TEST_SUITE_P(
    Table, OwnVersionFloor,
    ::testing::Values(OwnVersionCase{"OlderThanCarriedNoRecord", std::nullopt, "8.2.0.1", "8.1.9.9",
                                     "8.2.0.1"},
                      OwnVersionCase{"EqualToCarried", std::nullopt, "8.2.0.1", "8.2.0.1", nullptr},
                      OwnVersionCase{"NewerThanCarried", std::nullopt, "8.2.0.1", "8.2.0.2", nullptr},
                      OwnVersionCase{"NoVersionBlock", std::nullopt, "", "1.0", nullptr},
                      OwnVersionCase{"RecordOlderThanCarried", "8.0", "8.2.0.1", "8.1", "8.2.0.1"},
                      OwnVersionCase{"RecordNewerThanCarried", "8.3", "8.2.0.1", "8.2.5", "8.3"}),
    [](const auto& aCase) { return std::string(aCase.param.name); });

// A program whose folder "Orvanta.ini" names through root's link is one program under both names.
TEST_F(ProductFolderTest, InstalledVersionHoldsUnderEitherNameOfTheFolder)
{
    const QString root = fRoot.path();
    WriteIni(root, "Client=" + QFile::encodeName(root) + "/home/p\n");
    PointLink(root + "/home/p", root + "/product", 0);
    const auto offer = [this](const QString& aOld, const QString& aVersion) {
        WriteFile(fNew, "version " + aVersion.toUtf8());
        VouchFor(fNew, "{OVTCLIENT}Callwarden", aVersion, fKey);
        Replace(aOld, fNew);
    };
    offer(root + "/home/p/Callwarden", "8.2");
    ASSERT_EQ(ReadFile(fOld), "version 8.2") << TraceTexts().join('\n').toStdString();

    offer(fOld, "8.1");
    EXPECT_TRUE(HasTrace(-1, "Replacement refused: " + fOld + " by " + fNew +
                                 ": version 8.1 is older than the installed version 8.2"))
        << TraceTexts().join('\n').toStdString();
    EXPECT_EQ(ReadFile(fOld), "version 8.2");
}

// Installed through its real path, the program keeps its version under every other name of it: the
// folder's name in "Orvanta.ini" (root's link) and a spelling with doubled slashes.
TEST_F(ProductFolderTest, InstalledVersionHoldsUnderEverySpellingOfThePath)
{
    const QString root = fRoot.path();
    WriteIni(root, "Client=" + QFile::encodeName(root) + "/home/p\n");
    PointLink(root + "/home/p", root + "/product", 0);
    WriteFile(fNew, "version 8.2");
    VouchFor(fNew, "{OVTCLIENT}Callwarden", "8.2", fKey);
    Replace(fOld, fNew);
    ASSERT_EQ(ReadFile(fOld), "version 8.2") << TraceTexts().join('\n').toStdString();

    for (const QString& old : {root + "/home/p/Callwarden", root + "//product//Callwarden"}) {
        WriteFile(fNew, "version 8.1");
        VouchFor(fNew, "{OVTCLIENT}Callwarden", "8.1", fKey);
        Replace(old, fNew);
        EXPECT_TRUE(HasTrace(-1, "Replacement refused: " + old + " by " + fNew +
                                     ": version 8.1 is older than the installed version 8.2"))
            << old.toStdString() << "\n"
            << TraceTexts().join('\n').toStdString();
        EXPECT_EQ(ReadFile(fOld), "version 8.2") << old.toStdString();
    }
}

TEST_F(FileReplacementTest, StateFolderOfAnotherUserRefusesEveryReplacement)
{
    WriteFile(fOld, "old program");
    QDir().mkpath(StateFolder());
    ASSERT_EQ(::chown(QFile::encodeName(StateFolder()).constData(), kNobody, kNobody), 0);
    WriteVouchedNew("new program");
    Replace(fOld, fNew);

    EXPECT_TRUE(HasTrace(-1, "Replacement refused: " + fOld + " by " + fNew +
                                 ": the installed versions cannot be checked: " + StateFolder() +
                                 " is not owned by root"))
        << TraceTexts().join('\n').toStdString();
    EXPECT_EQ(ReadFile(fOld), "old program");
}

TEST(InstalledVersions, OlderMeansASmallerNumberInTheFirstPlaceTheyDiffer)
{
    EXPECT_TRUE(IsOlderVersion("8.1.3.3", "8.1.3.4"));
    EXPECT_TRUE(IsOlderVersion("8.1.9", "8.1.10"));
    EXPECT_TRUE(IsOlderVersion("7.9.9.9", "8"));
    EXPECT_FALSE(IsOlderVersion("8.1.10", "8.1.9"));
    EXPECT_FALSE(IsOlderVersion("8.1.3.4", "8.1.3.4"));
    EXPECT_FALSE(IsOlderVersion("8.1", "8.1.0.0"));
    EXPECT_FALSE(IsOlderVersion("8.1.0.0", "8.1"));
}

} // namespace
