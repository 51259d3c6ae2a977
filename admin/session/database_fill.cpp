#include "admin/session/database_fill.h"

#include <QStringList>
#include <algorithm>

namespace {

bool IsSeparatorBlank(QChar c)
{
    return c.unicode() <= 32;
}

// Comma text: items are separated by commas and by blanks; a double quote groups an item.
QStringList SplitCommaText(const QString& text)
{
    QStringList items;
    qsizetype i = 0;
    const qsizetype n = text.size();
    auto skipBlanks = [&] {
        while (i < n && IsSeparatorBlank(text.at(i)))
            ++i;
    };
    skipBlanks();
    while (i < n) {
        QString item;
        if (text.at(i) == u'"') {
            for (++i; i < n; ++i) {
                if (text.at(i) == u'"') {
                    if (i + 1 < n && text.at(i + 1) == u'"')
                        ++i;
                    else
                        break;
                }
                item += text.at(i);
            }
            ++i;
        } else {
            while (i < n && text.at(i) != u',' && !IsSeparatorBlank(text.at(i)))
                item += text.at(i++);
        }
        items << item;
        skipBlanks();
        if (i < n && text.at(i) == u',') {
            ++i;
            skipBlanks();
            if (i == n)
                items << QString();
        }
    }
    return items;
}

std::optional<int> ItemAsInt(const QStringList& items, qsizetype index)
{
    if (index >= items.size())
        return std::nullopt;
    bool ok = false;
    const int value = items.at(index).toInt(&ok);
    return ok ? std::optional<int>(value) : std::nullopt;
}

} // namespace

DatabaseFill ParseDatabaseFill(const QString& payload)
{
    const QStringList items = SplitCommaText(payload);
    DatabaseFill result;
    result.capacity = ItemAsInt(items, 0);
    if (!result.capacity)
        return result;
    result.fill = ItemAsInt(items, 1);
    if (!result.fill || *result.capacity == 0)
        return result;
    const double percent = static_cast<double>(*result.fill) / *result.capacity * 100;
    // A fill beyond the capacity shows a full bar rather than an out-of-range value.
    result.percent = static_cast<int>(std::clamp(percent, 0.0, 100.0));
    return result;
}

QString DatabaseFillHint(int capacity, int fill)
{
    return QStringLiteral("Capacity : %1MB - Fill : %2 MB").arg(capacity).arg(fill);
}
