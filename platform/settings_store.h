#pragma once

#include <QSettings>
#include <QString>
#include <memory>
#include <optional>

namespace platform {

// Where a settings store lives: the current user's settings or those of the whole computer.
enum class SettingsScope
{
    User,    // $XDG_CONFIG_HOME/Veltrane/Mirevault.conf
    Machine, // /etc/xdg/Veltrane/Mirevault.conf (moved by XDG_CONFIG_DIRS)
};

// The file of the settings in one scope.
QString settingsFilePath(SettingsScope scope);

// The settings of the product in one scope, section [General]. Value names are matched without regard
// to case, as the product's settings always were; a name written in another spelling replaces the stored one.
// Values are text: integers are stored as decimal text and read back only when they parse as integers.
class SettingsStore
{
public:
    explicit SettingsStore(SettingsScope scope);
    ~SettingsStore();

    SettingsStore(const SettingsStore&) = delete;
    SettingsStore& operator=(const SettingsStore&) = delete;

    // Whether the store can be written (its file exists and is writable, or can be created).
    bool isWritable() const;
    // Whether the store could be read (a missing file reads as empty and counts as readable).
    bool isReadable() const;
    QString fileName() const;

    bool exists(const QString& name) const;
    // Empty when the value is missing.
    std::optional<QString> readString(const QString& name) const;
    // Empty when the value is missing or does not hold an integer.
    std::optional<qint64> readInteger(const QString& name) const;
    // Empty when the value is missing or holds neither an integer nor the word "true" or "false" (in any
    // case); any non-zero integer is true.
    std::optional<bool> readBool(const QString& name) const;

    void writeString(const QString& name, const QString& value);
    void writeInteger(const QString& name, qint64 value);
    void writeBool(const QString& name, bool value); // as 0 or 1
    void remove(const QString& name);

    // Writes pending changes to the file; false when the file could not be written.
    bool sync();

private:
    QString storedName(const QString& name) const;

    std::unique_ptr<QSettings> m_settings;
};

// Reads one value of an INI file the way the product's other programs write it: section and key names
// without regard to case, blanks around the value removed, one pair of enclosing double quotes removed.
// Empty when the file, the section or the key is missing.
std::optional<QString> readIniValue(const QString& filePath, const QString& section, const QString& key);
// The same, of an INI text already read.
std::optional<QString> iniValueOf(const QByteArray& iniText, const QString& section, const QString& key);

} // namespace platform
