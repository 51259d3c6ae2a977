#include "admin/app/bool_text.h"

QString BoolToText(bool value, bool asWords)
{
    if (asWords)
        return value ? QStringLiteral("True") : QStringLiteral("False");
    return value ? QStringLiteral("1") : QStringLiteral("0");
}
