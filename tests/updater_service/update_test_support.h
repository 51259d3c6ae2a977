#pragma once

#include <QByteArray>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <chrono>
#include <functional>

namespace web_update_test {
struct SigningKey;
}

// Files, waits and the real Patchwell program, shared by the tests of the updater service.
namespace update_test {

// The file's content; "<missing>" when it cannot be read.
QByteArray ReadFile(const QString& aPath);
void WriteFile(const QString& aPath, const QByteArray& aContent,
               QFile::Permissions aPermissions = QFile::ReadOwner | QFile::WriteOwner);
// The one file of the pattern in aFolder; empty when there is not exactly one.
QByteArray ReadOnlyFile(const QString& aFolder, const QString& aPattern);
bool WaitFor(const std::function<bool()>& aCondition,
             std::chrono::milliseconds aTimeout = std::chrono::seconds(30));

// Puts the publisher's signed control file beside aNewFile, listing its present name, size and SHA-256 as
// version aVersion for the target aTarget (a folder macro and the path below it).
void VouchFor(const QString& aNewFile, const QString& aTarget, const QString& aVersion,
              const web_update_test::SigningKey& aKey);
// The same for version 8.1.3.4 of the program file aOldName in the client folder.
void Vouch(const QString& aNewFile, const QString& aOldName, const web_update_test::SigningKey& aKey);

// A program file as small as can be: an ELF file of this machine whose only content is its version block,
// carrying aFileVersion as its "FileVersion".
QByteArray ProgramCarryingVersion(const QByteArray& aFileVersion);

// The real Patchwell, in the foreground as systemd runs it, with the settings, folders and service manager
// of a test: machine settings in aRoot/xdg, "Orvanta.ini" in aRoot/etc, traces in aRoot/data/Orvanta/Tracing.
class PatchwellProcess
{
public:
    // Makes the folders and the settings: the update port (a free one), the publisher's key, and the
    // extra lines of aSettings.
    PatchwellProcess(const QString& aRoot, const QByteArray& aPublicKey, const QByteArray& aSettings = {});
    ~PatchwellProcess();
    PatchwellProcess(const PatchwellProcess&) = delete;
    PatchwellProcess& operator=(const PatchwellProcess&) = delete;

    // The environment of the programs of the test, also of the update tool.
    const QProcessEnvironment& Environment() const { return fEnvironment; }
    quint16 Port() const { return fPort; }
    QString TraceFolder() const;
    QByteArray Traces() const { return ReadOnlyFile(TraceFolder(), "Vigilo__*.log"); }
    QProcess& Process() { return fProcess; }

    // Starts it and waits until it takes connections; false when it does not.
    bool Start();
    // SIGTERM, as systemd stops it; true when it ended cleanly within aWait.
    bool Stop(std::chrono::milliseconds aWait = std::chrono::seconds(20));

private:
    QString fRoot;
    quint16 fPort;
    QProcessEnvironment fEnvironment;
    QProcess fProcess;
};

} // namespace update_test
