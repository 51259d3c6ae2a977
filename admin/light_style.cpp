#include "admin/light_style.h"

#include <QApplication>
#include <QFile>
#include <QMetaEnum>
#include <QStyle>
#include <QStyleFactory>

std::optional<QPalette> ReadPaletteFile(const QString& fileName)
{
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return std::nullopt;
    const QMetaEnum roles = QMetaEnum::fromType<QPalette::ColorRole>();
    QPalette palette;
    while (!file.atEnd()) {
        const QString line = QString::fromUtf8(file.readLine()).trimmed();
        if (line.isEmpty() || line.startsWith(u'#'))
            continue;
        const qsizetype equals = line.indexOf(u'=');
        bool known = false;
        const int role = roles.keyToValue(line.left(equals).toLatin1().constData(), &known);
        const QColor colour = QColor::fromString(line.mid(equals + 1));
        if (equals < 0 || !known || !colour.isValid())
            return std::nullopt;
        palette.setColor(static_cast<QPalette::ColorRole>(role), colour);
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
