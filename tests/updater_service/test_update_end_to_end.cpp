#include "fake_systemctl_env.h"
#include "planted_pipe.h"
#include "raw_client.h"
#include "update_test_support.h"
#include "web_update_test_site.h"

#include <QDate>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace std::chrono_literals;
using update_test::ReadFile;
using update_test::ReadOnlyFile;
using update_test::Vouch;
using update_test::WaitFor;
using update_test::WriteFile;

namespace {

// The real ovtUpdate asks the real Patchwell, running in the foreground as systemd runs it, to replace a
// program of a product folder; settings, folders and the service manager are the test's own.
class UpdateEndToEnd : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(fRoot.isValid());
        // The service replaces only programs of the product's folders.
        WriteFile(fRoot.filePath("etc/Orvanta.ini"),
                  "[Folders]\nClient=" + QFile::encodeName(fRoot.filePath("product")) + "\n");
        // The old program is a copy of a small system program; the new one leaves a mark when it runs.
        ASSERT_TRUE(QFile::copy("/bin/true", fOld));
        WriteFile(fDownloaded, NewProgram(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }

    void RunUpdateTool(const QString& aOld, const QString& aNew)
    {
        fUpdateTool.setProcessEnvironment(fPatchwell.Environment());
        fUpdateTool.start(OVTUPDATE_PATH, {"OLD=" + aOld, "NEW=" + aNew});
        ASSERT_TRUE(fUpdateTool.waitForFinished(60000));
        EXPECT_EQ(fUpdateTool.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(fUpdateTool.exitCode(), 0) << fUpdateTool.readAllStandardError().toStdString();
    }

    // A refused request: the tool tells the user in a message box, which no one closes here, so the test
    // ends the tool once it has logged the refusal.
    void RunRefusedUpdateTool(const QString& aOld, const QString& aNew)
    {
        const qsizetype refusalsBefore = ToolLog().count("Not installed: ");
        fUpdateTool.setProcessEnvironment(fPatchwell.Environment());
        fUpdateTool.start(OVTUPDATE_PATH, {"OLD=" + aOld, "NEW=" + aNew});
        EXPECT_TRUE(WaitFor([&] { return ToolLog().count("Not installed: ") > refusalsBefore; }))
            << ToolLog().toStdString();
        fUpdateTool.kill();
        fUpdateTool.waitForFinished();
    }

    void TearDown() override
    {
        if (fUpdateTool.state() != QProcess::NotRunning) {
            fUpdateTool.kill();
            fUpdateTool.waitForFinished();
        }
    }

    QByteArray NewProgram() const
    {
        return "#!/bin/sh\necho \"$0\" > '" + QFile::encodeName(fMarker) + "'\n";
    }
    QByteArray ToolLog() const { return ReadOnlyFile(fPatchwell.TraceFolder(), "ovtUpdateTool_*.log"); }

    FakeSystemctl fSystemctl;
    QTemporaryDir fRoot;
    web_update_test::SigningKey fKey;
    update_test::PatchwellProcess fPatchwell{fRoot.path(), fKey.publicKey};
    const QString fOld = fRoot.filePath("product/Callwarden");
    const QString fDownloaded = fRoot.filePath("downloads/Callwarden");
    const QString fMarker = fRoot.filePath("started-again");
    QProcess fUpdateTool;
};

TEST_F(UpdateEndToEnd, ReplacesTheProgramStartsItAgainAndEndsOnSigterm)
{
    const QByteArray oldProgram = ReadFile(fOld);
    Vouch(fDownloaded, "Callwarden", fKey);
    ASSERT_TRUE(fPatchwell.Start());
    RunUpdateTool(fOld, fDownloaded);

    EXPECT_EQ(ReadFile(fOld), NewProgram());
    EXPECT_EQ(ReadFile(fOld + ".bak"), oldProgram);
    EXPECT_FALSE(QFile::exists(fDownloaded));
    ASSERT_TRUE(WaitFor([&] { return ReadFile(fMarker) == QFile::encodeName(fOld) + "\n"; }))
        << ReadFile(fMarker).toStdString();
    EXPECT_TRUE(ToolLog().contains("Done. Run " + QFile::encodeName(fOld))) << ToolLog().toStdString();

    EXPECT_TRUE(fPatchwell.Stop()) << fPatchwell.Process().readAllStandardError().toStdString();
    const QByteArray traces = fPatchwell.Traces();
    for (const QByteArray& line :
         {QByteArray("Client connected!"), "Downloaded params=[" + QFile::encodeName(fOld),
          QByteArray("File renamed from exe -> bak"), QByteArray("File copied succesfull"),
          QByteArray("Send <DONE>")})
        EXPECT_TRUE(traces.contains(line)) << line.toStdString() << "\n" << traces.toStdString();
}

// A local user's own script offered in place of a product program, or of Patchwell itself, and a
// root-only file offered to be copied into a program: none is vouched for by the publisher, so nothing
// is copied or deleted; the tool still hears "<DONE>", finds the old file unchanged and says so.
TEST_F(UpdateEndToEnd, FileThePublisherDidNotVouchForIsRefused)
{
    const QString patchwellCopy = fRoot.filePath("product/Patchwell");
    ASSERT_TRUE(QFile::copy("/bin/true", patchwellCopy));
    const QString secret = fRoot.filePath("downloads/shadow");
    WriteFile(secret, "root:secret\n");
    Vouch(fDownloaded, "Callwarden", fKey);
    WriteFile(fDownloaded, "#!/bin/sh\nid > /tmp/owned\n"); // changed after the publisher signed
    const QByteArray offered = ReadFile(fDownloaded);
    const QByteArray program = ReadFile(fOld);
    ASSERT_TRUE(fPatchwell.Start());

    for (const auto& [old, offeredFile] :
         {std::pair(fOld, fDownloaded), std::pair(patchwellCopy, fDownloaded), std::pair(fOld, secret)})
        RunRefusedUpdateTool(old, offeredFile);

    EXPECT_EQ(ReadFile(fOld), program);
    EXPECT_EQ(ReadFile(patchwellCopy), program);
    EXPECT_EQ(ReadFile(fDownloaded), offered);
    EXPECT_EQ(ReadFile(secret), "root:secret\n");
    EXPECT_FALSE(QFile::exists(fOld + ".bak"));
    EXPECT_FALSE(QFile::exists(patchwellCopy + ".bak"));
    EXPECT_EQ(ToolLog().count("Done. Run "), 0) << ToolLog().toStdString();
    EXPECT_EQ(ToolLog().count("Not installed: "), 3) << ToolLog().toStdString();
    EXPECT_TRUE(fPatchwell.Stop());
    EXPECT_EQ(fPatchwell.Traces().count("Replacement refused: "), 3) << fPatchwell.Traces().toStdString();
}

// Pipes planted in the shared Tracing folder under the names of the tool's log and the service's next
// trace file hold neither program: the tool runs its request through, and the service stops on SIGTERM.
TEST_F(UpdateEndToEnd, PipesPlantedInTheTracingFolderHoldNeitherProgram)
{
    Vouch(fDownloaded, "Callwarden", fKey);
    const QDateTime now = QDateTime::currentDateTime();
    PlantedPipe toolLog(fPatchwell.TraceFolder() + "/ovtUpdateTool_" + QString::number(now.date().year()) +
                        ".log");
    std::vector<std::unique_ptr<PlantedPipe>> tracePipes; // this minute's name and the next one's
    for (const QDateTime& minute : {now, now.addSecs(60)})
        tracePipes.push_back(std::make_unique<PlantedPipe>(fPatchwell.TraceFolder() + "/Vigilo__" +
                                                           minute.toString("yyyyMMdd_HHmm") + ".log"));
    ASSERT_TRUE(toolLog.planted());
    ASSERT_TRUE(fPatchwell.Start());

    EXPECT_TRUE(toolLog.ReturnsWithin([&] { RunUpdateTool(fOld, fDownloaded); }, 30s));
    EXPECT_EQ(ReadFile(fOld), NewProgram());
    bool stopped = false;
    EXPECT_TRUE(tracePipes.back()->ReturnsWithin(
        [&] {
            fPatchwell.Process().terminate();
            stopped = fPatchwell.Process().waitForFinished(20000);
        },
        25s));
    EXPECT_TRUE(stopped);
}

} // namespace
