/*
 * Rewrites text for one trace line, replacing each control character and line or paragraph
 * separator with "#" and its decimal code.
 */
#include "transport/trace_text.h"

namespace {

bool BreaksTraceLine(QChar aChar)
{
    return aChar.category() == QChar::Other_Control || aChar.category() == QChar::Separator_Line ||
           aChar.category() == QChar::Separator_Paragraph;
}

} // namespace

QString TraceSafeText(const QString& aText)
{
    QString safe;
    safe.reserve(aText.size());
    for (const QChar c : aText) {
        if (BreaksTraceLine(c))
            safe += QLatin1Char('#') + QString::number(c.unicode());
        else
            safe += c;
    }
    return safe;
}
