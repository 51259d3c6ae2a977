#include "fake_systemctl_env.h"
#include "platform/tcp_listener.h"
#include "raw_client.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <thread>

using namespace std::chrono_literals;

namespace {

QByteArray ReadFile(const QString& aPath)
{
    QFile file(aPath);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

void WriteFile(const QString& aPath, const QByteArray& aContent)
{
    QFile file(aPath);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << aPath.toStdString();
    file.write(aContent);
}

// The trace or log file of the given pattern in aFolder; empty when there is not exactly one.
QByteArray ReadOnlyFile(const QString& aFolder, const QString& aPattern)
{
    const QStringList names = QDir(aFolder).entryList({aPattern}, QDir::Files);
    return names.size() == 1 ? ReadFile(aFolder + "/" + names.first()) : QByteArray();
}

bool WaitFor(const std::function<bool()>& aCondition)
{
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (!aCondition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

// The real ovtUpdate asks the real Patchwell, running in the foreground as systemd runs it, to replace a
// program of a product folder; settings, folders and the service manager are the test's own.
class UpdateEndToEnd : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(fRoot.isValid());
        for (const char* folder : {"xdg/Veltrane", "etc", "data/Orvanta/Tracing", "product", "downloads"})
            QDir(fRoot.path()).mkpath(folder);
        // The service replaces only programs of the product's folders.
        WriteFile(fRoot.filePath("etc/Orvanta.ini"),
                  "[Folders]\nClient=" + QFile::encodeName(fRoot.filePath("product")) + "\n");
        fPort = TcpListener(AF_INET, 0).port();
        WriteFile(fRoot.filePath("xdg/Veltrane/Mirevault.conf"),
                  "[General]\nUpdatePort=" + QByteArray::number(fPort) + "\n");

        fEnvironment = QProcessEnvironment::systemEnvironment(); // with the stand-in systemctl on PATH
        fEnvironment.insert("QT_QPA_PLATFORM", "offscreen");
        fEnvironment.insert("XDG_CONFIG_DIRS", fRoot.filePath("xdg"));
        fEnvironment.insert("ORVANTA_COMMON_DATA_DIR", fRoot.filePath("data"));
        fEnvironment.insert("ORVANTA_SYSTEM_DIR", fRoot.filePath("etc"));
        fEnvironment.insert("ORVANTA_PROGRAM_FILES_DIR", fRoot.filePath("opt"));
    }

    void TearDown() override
    {
        for (QProcess* process : {&fUpdateTool, &fPatchwell}) {
            if (process->state() != QProcess::NotRunning) {
                process->kill();
                process->waitForFinished();
            }
        }
    }

    void StartPatchwell()
    {
        fPatchwell.setProcessEnvironment(fEnvironment);
        fPatchwell.start(PATCHWELL_PATH, {});
        ASSERT_TRUE(fPatchwell.waitForStarted());
        ASSERT_TRUE(WaitFor([this] { return RawClient(fPort).isConnected(); }))
            << fPatchwell.readAllStandardError().toStdString();
    }

    void RunUpdateTool(const QString& aOld, const QString& aNew)
    {
        fUpdateTool.setProcessEnvironment(fEnvironment);
        fUpdateTool.start(OVTUPDATE_PATH, {"OLD=" + aOld, "NEW=" + aNew});
        ASSERT_TRUE(fUpdateTool.waitForFinished(60000));
        EXPECT_EQ(fUpdateTool.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(fUpdateTool.exitCode(), 0) << fUpdateTool.readAllStandardError().toStdString();
    }

    QString TraceFolder() const { return fRoot.filePath("data/Orvanta/Tracing"); }

    FakeSystemctl fSystemctl;
    QTemporaryDir fRoot;
    quint16 fPort = 0;
    QProcessEnvironment fEnvironment;
    QProcess fPatchwell;
    QProcess fUpdateTool;
};

TEST_F(UpdateEndToEnd, ReplacesTheProgramStartsItAgainAndEndsOnSigterm)
{
    // The old program is a copy of a small system program; the new one leaves a mark when it runs.
    const QString old = fRoot.filePath("product/Callwarden");
    const QString downloaded = fRoot.filePath("downloads/Callwarden.download");
    const QString marker = fRoot.filePath("started-again");
    ASSERT_TRUE(QFile::copy("/bin/true", old));
    const QByteArray oldProgram = ReadFile(old);
    const QByteArray newProgram = "#!/bin/sh\necho \"$0\" > '" + QFile::encodeName(marker) + "'\n";
    WriteFile(downloaded, newProgram);

    StartPatchwell();
    RunUpdateTool(old, downloaded);

    EXPECT_EQ(ReadFile(old), newProgram);
    EXPECT_EQ(ReadFile(old + ".bak"), oldProgram);
    EXPECT_FALSE(QFile::exists(downloaded));
    ASSERT_TRUE(WaitFor([&] { return ReadFile(marker) == QFile::encodeName(old) + "\n"; }))
        << ReadFile(marker).toStdString();
    const QByteArray toolLog = ReadOnlyFile(TraceFolder(), "ovtUpdateTool_*.log");
    EXPECT_TRUE(toolLog.contains("Done. Run " + QFile::encodeName(old))) << toolLog.toStdString();

    fPatchwell.terminate(); // SIGTERM, as systemd stops the service
    ASSERT_TRUE(fPatchwell.waitForFinished(20000));
    EXPECT_EQ(fPatchwell.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(fPatchwell.exitCode(), 0) << fPatchwell.readAllStandardError().toStdString();
    const QByteArray traces = ReadOnlyFile(TraceFolder(), "Vigilo__*.log");
    for (const QByteArray& line :
         {QByteArray("Client connected!"), "Downloaded params=[" + QFile::encodeName(old),
          QByteArray("File renamed from exe -> bak"), QByteArray("File copied succesfull"),
          QByteArray("Send <DONE>")})
        EXPECT_TRUE(traces.contains(line)) << line.toStdString() << "\n" << traces.toStdString();
}

} // namespace
