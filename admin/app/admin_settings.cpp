#include "admin/app/admin_settings.h"

#include "admin/app/admin_log.h"
#include "admin/app/password_keyring.h"
#include "platform/settings_store.h"
#include "transport/char_codes.h"
#include "transport/folder_lookups.h"

#include <limits>

namespace {

const QString openFailedText = QStringLiteral("Could not open Registry SOFTWARE\\Veltrane\\Mirevault");
const QString writeFailedText = QStringLiteral("Can not write in Registry :SOFTWARE\\Veltrane\\Mirevault");

const QString savedPasswordName = QStringLiteral("LastUserPass");

// An integer value within the given range; empty when missing, not an integer or out of range.
std::optional<qint64> readInRange(const platform::SettingsStore& store, const QString& name, qint64 lowest,
                                  qint64 highest)
{
    const std::optional<qint64> value = store.readInteger(name);
    if (!value || *value < lowest || *value > highest)
        return std::nullopt;
    return value;
}

std::optional<int> readInt(const platform::SettingsStore& store, const QString& name)
{
    const std::optional<qint64> value =
        readInRange(store, name, std::numeric_limits<int>::min(), std::numeric_limits<int>::max());
    if (!value)
        return std::nullopt;
    return static_cast<int>(*value);
}

void readKeyPart(const platform::SettingsStore& store, const QString& name, quint16& part)
{
    if (const std::optional<qint64> value = readInRange(store, name, 0, 0xffff))
        part = static_cast<quint16>(*value);
}

} // namespace

AdminSettings::AdminSettings(platform::SettingsStore& store, PasswordKeyring& keyring, AdminLog& log)
    : m_store(store), m_keyring(keyring), m_log(log)
{}

void AdminSettings::LoadSettings(const QString& aCompName)
{
    FOVTServer = aCompName;
    FXVPublicServer.clear();
    FAdminRecPort = DefaultAdminRecPort;
    FPLayBackdevice = pbdUnknown;
    FLastLoginName.clear();
    FLastUserPass.clear();
    FSaveLogin = false;
    FWindowPlacement = {};
    FScrambleKey = {};
    FMaxMessageBytes = DefaultMaxMessageBytes;
    FGreetingTimeoutSeconds = DefaultGreetingTimeoutSeconds;

    if (!m_store.isReadable() || !m_store.isWritable()) {
        m_log.WriteLog(AdminLog::LevelError, openFailedText);
        return;
    }
    readServerValues();
    readScrambleKey();
    readConnectionLimits();
    readPlayBackDevice();
    readWindowPlacement();
    readSignInValues();
    m_store.sync();
}

void AdminSettings::readServerValues()
{
    if (m_store.exists("OVTServer"))
        FOVTServer = m_store.readString("OVTServer").value_or(QString());
    else
        m_store.writeString("OVTServer", FOVTServer);

    if (m_store.exists("XVPublicService"))
        FXVPublicServer = m_store.readString("XVPublicService").value_or(QString());
    else
        m_store.writeString("XVPublicService", FXVPublicServer);

    // A value that is not a 32-bit integer is skipped and the default kept.
    if (m_store.exists("AdminRecPort"))
        FAdminRecPort = readInt(m_store, "AdminRecPort").value_or(FAdminRecPort);
    else
        m_store.writeInteger("AdminRecPort", FAdminRecPort);
}

void AdminSettings::readScrambleKey()
{
    readKeyPart(m_store, "ScrambleStartKey", FScrambleKey.startKey);
    readKeyPart(m_store, "ScrambleMultiplier", FScrambleKey.multiplier);
    readKeyPart(m_store, "ScrambleAddend", FScrambleKey.addend);
}

// A value out of range, or not a number, is ignored and its default kept.
void AdminSettings::readConnectionLimits()
{
    FMaxMessageBytes =
        readInRange(m_store, "MaxMessageBytes", LeastMaxMessageBytes, std::numeric_limits<qint64>::max())
            .value_or(FMaxMessageBytes);
    FGreetingTimeoutSeconds = static_cast<int>(
        readInRange(m_store, "GreetingTimeoutSeconds", 1, 3600).value_or(FGreetingTimeoutSeconds));
}

void AdminSettings::readPlayBackDevice()
{
    const std::optional<qint64> device = m_store.readInteger("PlayBackDevice");
    if (device == 0)
        FPLayBackdevice = pbdIntegrated;
    else if (device == 1)
        FPLayBackdevice = pbdWindows;
}

void AdminSettings::readWindowPlacement()
{
    FWindowPlacement.left = readInt(m_store, "WindowLeft");
    FWindowPlacement.top = readInt(m_store, "WindowTop");
    FWindowPlacement.width = readInt(m_store, "WindowWidth");
    FWindowPlacement.height = readInt(m_store, "WindowHeight");
    const std::optional<qint64> type = m_store.readInteger("WindowType");
    if (type == 0 || type == 1)
        FWindowPlacement.maximized = type == 1;
}

void AdminSettings::readSignInValues()
{
    FLastLoginName = m_store.readString("LastLoginName").value_or(QString());
    FSaveLogin = m_store.readBool("SaveLogin").value_or(false);
    FLastUserPass = loadSavedPassword();
}

// The keyring is asked only while saving is chosen, since it holds a password only then. A text value left
// by earlier versions already holds the sign-in form and is taken unchanged until the next save removes it.
QString AdminSettings::loadSavedPassword() const
{
    if (FSaveLogin) {
        if (const std::optional<QString> password = m_keyring.readPassword())
            return StrToCharCodes(ScrambleStr(*password, FScrambleKey));
    }
    return m_store.readString(savedPasswordName).value_or(QString());
}

void AdminSettings::SaveSettings(const QRect& windowGeometry, bool windowMaximized)
{
    if (!m_store.isWritable())
        return;
    m_store.writeString("OVTServer", FOVTServer);
    m_store.writeString("XVPublicService", FXVPublicServer);
    m_store.writeInteger("AdminRecPort", FAdminRecPort);
    if (FPLayBackdevice == pbdIntegrated || FPLayBackdevice == pbdWindows)
        m_store.writeInteger("PlayBackDevice", FPLayBackdevice == pbdWindows ? 1 : 0);
    m_store.writeInteger("WindowLeft", windowGeometry.left());
    m_store.writeInteger("WindowTop", windowGeometry.top());
    m_store.writeInteger("WindowWidth", windowGeometry.width());
    m_store.writeInteger("WindowHeight", windowGeometry.height());
    m_store.writeInteger("WindowType", windowMaximized ? 1 : 0);
    m_store.writeString("LastLoginName", FLastLoginName);
    saveSignInValues();
    m_store.writeBool("SaveLogin", FSaveLogin);
    if (!m_store.sync())
        m_log.WriteLog(AdminLog::LevelError, writeFailedText);
}

// The password never goes to the settings file, not even scrambled: any copy there is removed.
void AdminSettings::saveSignInValues()
{
    m_store.remove(savedPasswordName);
    if (!FSaveLogin) {
        m_keyring.deletePassword();
        return;
    }
    if (!m_keyring.writePassword(UnscrambleStr(CharCodesToStr(FLastUserPass), FScrambleKey)))
        m_keyringFailed = true;
}

bool AdminSettings::takeKeyringUnavailableNotice()
{
    if (!m_keyringFailed || m_keyringNoticeGiven)
        return false;
    m_keyringNoticeGiven = true;
    return true;
}

QString ReadProductFolder(const QString& aKey, const QString& ownProgramFolder)
{
    const std::optional<QString> value = platform::readIniValue(
        GetSystemFolder() + QStringLiteral("/Orvanta.ini"), QStringLiteral("Folders"), aKey);
    if (value && !value->isEmpty())
        return *value;
    if (aKey.compare(QStringLiteral("Client"), Qt::CaseInsensitive) == 0)
        return ownProgramFolder.endsWith(u'/') ? ownProgramFolder : ownProgramFolder + u'/';
    return GetSpecialFolder(CSIDL_PROGRAM_FILESX86) + QStringLiteral("Veltrane Orvanta/") + aKey;
}
