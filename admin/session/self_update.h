#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <functional>

class QWidget;
class UserPrompts;
struct TOVTProxy;

namespace platform {
class SettingsStore;
}

// What the self-update needs of the program.
struct SelfUpdateContext
{
    // The user's settings: the update site's base address and the publisher's public key (a key in the
    // machine settings goes before it).
    platform::SettingsStore& settings;
    // The update proxy from the server, read at each check.
    const TOVTProxy& proxy;
    // The running program's own version text.
    QString appVersion;
    // The running program file, which the update tool replaces.
    QString programFile;
    // Asks the restart question.
    UserPrompts& prompts;
    // Writes a line to the program's log.
    std::function<void(const QString& line)> log;
    // Writes a line of the web update component to its own log.
    std::function<void(const QString& line)> componentLog;
    // Ends the program without its orderly close, once the update tool has been started.
    std::function<void()> endProgram;
    // The owner of the update wizard.
    QWidget* owner = nullptr;
};

// The recording administrator's self-update: checks the update site for the version that matches the
// queue server, leads the user through the update in the web update wizard, and hands a new copy of the
// program file to the update tool, which replaces the file once the program has ended.
class SelfUpdate
{
public:
    static inline const QString BaseAddressSetting = QStringLiteral("UpdateBaseAddress");
    static inline const QString DefaultBaseAddress = QStringLiteral("http://updates.orvanta.invalid");
    // The publisher's Ed25519 public key, 64 hex digits.
    static inline const QString PublicKeySetting = QStringLiteral("UpdatePublicKey");
    static inline const QString DefaultPublicKey =
        QStringLiteral("c0ba645274411c9027e17c8ce9cc536300713f33fb74571045f7527135c9563f");

    explicit SelfUpdate(SelfUpdateContext context);

    // Runs one check for the server's version and, when there is something to do, the wizard; returns when
    // the wizard has closed. A mandatory check always shows the wizard, also for a version that no update
    // belongs to; an optional one only when the control file names a newer version than the program's own.
    void CheckForUpdate(const QString& serverVersion, bool mandatory);

    // Replaces the first "{OVTCLIENT}", "{OVTSHARED}", "{OVTWALL}" and "{OVTADMIN}" of the path by the
    // product's folders from "Orvanta.ini", read afresh.
    void WebUpdateConvertPrefix(QString& path) const;
    // Starts the update tool "ovtUpdate" of the product's shared folder with its own path, "OLD=" and the
    // running program file, and "NEW=" and the new file; starts nothing when the tool is not there.
    void WebUpdateExtractSelfExe(const QString& newFile) const;

private:
    QStringList productFolders() const;
    QString baseAddress() const;
    QByteArray publicKey() const;

    SelfUpdateContext m_context;
};

// The version key of a server version: its first two characters once every "." has been removed, "80" for
// "8.0.3.1". Empty when those are not two digits, for then no update belongs to the version.
QString UpdateVersionKey(const QString& serverVersion);
// The path of the control file on the update site for a version key.
QString ControlFilePath(const QString& versionKey);
// Whether the listed version is newer than the program's own: the greater text, compared code unit by
// code unit (so "8.10.0.0" is not newer than "8.9.0.0").
bool IsNewerVersion(const QString& newVersion, const QString& appVersion);
