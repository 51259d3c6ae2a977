// The reader of the folder settings file "Orvanta.ini", whose folders tell the updater service where it may
// replace programs. Whatever the file holds, a value is one line, and a section that follows the one asked
// for changes nothing.
#include "fuzz/fuzz_support.h"
#include "platform/settings_store.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray text(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const QString section = QStringLiteral("Folders");
    const QString key = QStringLiteral("Client");
    const std::optional<QString> value = platform::iniValueOf(text, section, key);
    fuzz::require(!value || !value->contains(u'\n'), "a value is one line");
    fuzz::require(platform::iniValueOf(text + "\n[Elsewhere]\nClient=other\n", section, key) == value,
                  "a later section leaves the value as it is");
    return 0;
}
