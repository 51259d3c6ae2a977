#include "transport/char_codes.h"

#include <algorithm>

namespace {

constexpr qsizetype groupLength = 3;

bool isDecimal(QStringView group)
{
    return std::all_of(group.begin(), group.end(),
                       [](QChar character) { return character >= u'0' && character <= u'9'; });
}

} // namespace

QString StrToCharCodes(const QString& text)
{
    QString charCodes;
    charCodes.reserve(text.size() * groupLength);
    for (QChar character : text) {
        charCodes += QString::number(character.unicode()).rightJustified(groupLength, u'0');
    }
    return charCodes;
}

QString CharCodesToStr(const QString& charCodes)
{
    QString text;
    for (qsizetype position = 0; position < charCodes.size(); position += groupLength) {
        const QStringView group = QStringView(charCodes).mid(position, groupLength);
        if (!isDecimal(group)) {
            return charCodes.mid(position);
        }
        text += QChar(static_cast<char16_t>(group.toUInt()));
    }
    return text;
}
