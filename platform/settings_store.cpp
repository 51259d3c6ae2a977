#include "platform/settings_store.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>

namespace platform {

namespace {

const QString organisation = QStringLiteral("Veltrane");
const QString application = QStringLiteral("Mirevault");

QString userConfigFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
}

// The first folder of XDG_CONFIG_DIRS, as the XDG rules name the most important one.
QString machineConfigFolder()
{
    const QStringList folders = qEnvironmentVariable("XDG_CONFIG_DIRS").split(u':', Qt::SkipEmptyParts);
    return folders.isEmpty() ? QStringLiteral("/etc/xdg") : folders.first();
}

QString unquoted(const QString& value)
{
    if (value.size() >= 2 && value.startsWith(u'"') && value.endsWith(u'"'))
        return value.mid(1, value.size() - 2);
    return value;
}

} // namespace

QString settingsFilePath(SettingsScope scope)
{
    const QString folder = scope == SettingsScope::User ? userConfigFolder() : machineConfigFolder();
    return folder + u'/' + organisation + u'/' + application + QStringLiteral(".conf");
}

SettingsStore::SettingsStore(SettingsScope scope)
    : m_settings(std::make_unique<QSettings>(settingsFilePath(scope), QSettings::NativeFormat))
{}

SettingsStore::~SettingsStore() = default;

bool SettingsStore::isWritable() const
{
    return m_settings->isWritable();
}

bool SettingsStore::isReadable() const
{
    return m_settings->status() == QSettings::NoError;
}

QString SettingsStore::fileName() const
{
    return m_settings->fileName();
}

QString SettingsStore::storedName(const QString& name) const
{
    if (m_settings->contains(name))
        return name;
    const QStringList names = m_settings->childKeys();
    for (const QString& stored : names) {
        if (stored.compare(name, Qt::CaseInsensitive) == 0)
            return stored;
    }
    return name;
}

bool SettingsStore::exists(const QString& name) const
{
    return m_settings->contains(storedName(name));
}

std::optional<QString> SettingsStore::readString(const QString& name) const
{
    const QVariant value = m_settings->value(storedName(name));
    if (!value.isValid())
        return std::nullopt;
    return value.toString();
}

std::optional<qint64> SettingsStore::readInteger(const QString& name) const
{
    const std::optional<QString> text = readString(name);
    if (!text)
        return std::nullopt;
    bool ok = false;
    const qint64 number = text->trimmed().toLongLong(&ok);
    if (!ok)
        return std::nullopt;
    return number;
}

std::optional<bool> SettingsStore::readBool(const QString& name) const
{
    if (const std::optional<qint64> number = readInteger(name))
        return *number != 0;
    const QString word = readString(name).value_or(QString());
    if (word.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0)
        return true;
    if (word.compare(QLatin1String("false"), Qt::CaseInsensitive) == 0)
        return false;
    return std::nullopt;
}

void SettingsStore::writeString(const QString& name, const QString& value)
{
    m_settings->setValue(storedName(name), value);
}

void SettingsStore::writeInteger(const QString& name, qint64 value)
{
    m_settings->setValue(storedName(name), QString::number(value));
}

void SettingsStore::writeBool(const QString& name, bool value)
{
    writeInteger(name, value ? 1 : 0);
}

void SettingsStore::remove(const QString& name)
{
    m_settings->remove(storedName(name));
}

bool SettingsStore::sync()
{
    m_settings->sync();
    return m_settings->status() == QSettings::NoError;
}

std::optional<QString> readIniValue(const QString& filePath, const QString& section, const QString& key)
{
    QFile file(filePath);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return iniValueOf(file.readAll(), section, key);
}

std::optional<QString> iniValueOf(const QByteArray& iniText, const QString& section, const QString& key)
{
    bool inSection = false;
    for (const QByteArray& rawLine : iniText.split('\n')) {
        const QString line = QString::fromLocal8Bit(rawLine).trimmed();
        if (line.startsWith(u'[')) {
            const qsizetype end = line.indexOf(u']');
            inSection = end > 0 && line.mid(1, end - 1).trimmed().compare(section, Qt::CaseInsensitive) == 0;
            continue;
        }
        const qsizetype equals = line.indexOf(u'=');
        if (inSection && equals > 0 && line.left(equals).trimmed().compare(key, Qt::CaseInsensitive) == 0)
            return unquoted(line.mid(equals + 1).trimmed());
    }
    return std::nullopt;
}

} // namespace platform
