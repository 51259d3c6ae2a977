#pragma once

#include "transport/password_scrambler.h"
#include "transport/rich_tcp_client.h"

#include <QRect>
#include <QString>
#include <optional>

class AdminLog;
class PasswordKeyring;

namespace platform {
class SettingsStore;
}

// The playback device the user chose for recordings.
enum TPLayBackdevice
{
    pbdIntegrated,
    pbdWindows,
    pbdUnknown,
};

// The main window's placement as read from the settings; each value missing there stays empty and the
// window keeps its own.
struct WindowPlacement
{
    std::optional<int> left;
    std::optional<int> top;
    std::optional<int> width;
    std::optional<int> height;
    std::optional<bool> maximized; // stored as "WindowType": 0 normal, 1 maximized
};

// The administrator's own settings in the user's settings store. The saved sign-in password is kept in
// the desktop keyring and never in the settings file.
class AdminSettings
{
public:
    static constexpr int DefaultAdminRecPort = 60155;
    static constexpr qint64 DefaultMaxMessageBytes = TRichTCPClient::DefaultMaxMessageBytes;
    // A smaller limit would cut the lookup tables a server sends at the sign-in.
    static constexpr qint64 LeastMaxMessageBytes = qint64(1) << 20;
    static constexpr int DefaultGreetingTimeoutSeconds = 30;

    AdminSettings(platform::SettingsStore& store, PasswordKeyring& keyring, AdminLog& log);

    // Sets the defaults (the internal server defaults to the computer name), then reads the stored values;
    // the three server values are written back with their defaults when they are missing.
    void LoadSettings(const QString& aCompName);
    // Writes every value, with the main window's current geometry and state. While FSaveLogin is set the
    // password goes to the keyring; otherwise it is removed from there. Never writes a password to the store.
    void SaveSettings(const QRect& windowGeometry, bool windowMaximized);

    // True once, after the first save that could not keep the password because no keyring answered.
    bool takeKeyringUnavailableNotice();

    QString FOVTServer;
    QString FXVPublicServer;
    qint32 FAdminRecPort = DefaultAdminRecPort;
    TPLayBackdevice FPLayBackdevice = pbdUnknown;
    QString FLastLoginName;
    // The password as the sign-in message carries it: the char-code text of the scrambled password.
    QString FLastUserPass;
    bool FSaveLogin = false;
    // The placement read at load; values missing from the settings are empty.
    WindowPlacement FWindowPlacement;
    // The scrambler's key, equal to the queue server's.
    ScrambleKey FScrambleKey;
    // The longest message taken from the server; a longer one drops the connection. Read only.
    qint64 FMaxMessageBytes = DefaultMaxMessageBytes;
    // How long a new connection may wait for the server's greeting. Read only.
    int FGreetingTimeoutSeconds = DefaultGreetingTimeoutSeconds;

private:
    void readServerValues();
    void readScrambleKey();
    void readConnectionLimits();
    void readPlayBackDevice();
    void readWindowPlacement();
    void readSignInValues();
    QString loadSavedPassword() const;
    void saveSignInValues();

    platform::SettingsStore& m_store;
    PasswordKeyring& m_keyring;
    AdminLog& m_log;
    bool m_keyringFailed = false;
    bool m_keyringNoticeGiven = false;
};

// A folder of the product from the shared ini file "Orvanta.ini" in the system folder, section "Folders",
// read afresh on every call: "Client", "Shared", "Wallboard" or "Administrator". An absent file, key or
// empty value gives the default: for "Client" the program's own folder with a trailing "/", for the others
// the program files folder joined with "Veltrane Orvanta/<name>".
QString ReadProductFolder(const QString& aKey, const QString& ownProgramFolder);
