#include "admin/app/light_style.h"

#include <QApplication>
#include <QFile>
#include <QMetaEnum>
#include <QStyle>
#include <QStyleFactory>

namespace {

struct PaletteEntry
{
    std::optional<QPalette::ColorGroup> group; // every group when empty
    QPalette::ColorRole role;
};

template <typename Enum> std::optional<Enum> EnumValue(const QString& key)
{
    bool known = false;
    const int value = QMetaEnum::fromType<Enum>().keyToValue(key.toLatin1().constData(), &known);
    return known ? std::optional(static_cast<Enum>(value)) : std::nullopt;
}

// "Role" or "Group:Role", as "Text" or "Disabled:Text".
std::optional<PaletteEntry> ReadEntry(const QString& key)
{
    const QStringList parts = key.split(u':');
    const std::optional<QPalette::ColorRole> role = EnumValue<QPalette::ColorRole>(parts.last());
    if (!role || parts.size() > 2)
        return std::nullopt;
    if (parts.size() == 1)
        return PaletteEntry{std::nullopt, *role};
    const std::optional<QPalette::ColorGroup> group = EnumValue<QPalette::ColorGroup>(parts.first());
    if (!group)
        return std::nullopt;
    return PaletteEntry{group, *role};
}

} // namespace

std::optional<QPalette> ReadPaletteFile(const QString& fileName)
{
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return std::nullopt;
    QPalette palette;
    while (!file.atEnd()) {
        const QString line = QString::fromUtf8(file.readLine()).trimmed();
        if (line.isEmpty() || line.startsWith(u'#'))
            continue;
        const qsizetype equals = line.indexOf(u'=');
        const std::optional<PaletteEntry> entry = ReadEntry(line.left(equals));
        const QColor colour = QColor::fromString(line.mid(equals + 1));
        if (equals < 0 || !entry || !colour.isValid())
            return std::nullopt;
        if (entry->group)
            palette.setColor(*entry->group, entry->role, colour);
        else
            palette.setColor(entry->role, colour);
    }
    return palette;
}

bool ApplyLightStyle()
{
    Q_INIT_RESOURCE(light_style);
    const std::optional<QPalette> palette = ReadPaletteFile(QStringLiteral(":/styles/Light.palette"));
    QStyle* fusion = QStyleFactory::create(QStringLiteral("Fusion"));
    if (!palette || fusion == nullptr) {
        delete fusion;
        return false;
    }
    QApplication::setStyle(fusion);
    QApplication::setPalette(*palette);
    return true;
}
