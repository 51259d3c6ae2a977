#include "admin/session/sign_in_rules.h"

#include "admin/app/text_trim.h"

bool ServerVersionMatches(const QString& serverVersion, const QString& appVersion)
{
    return TrimControls(serverVersion.left(4)) == TrimControls(appVersion.left(4));
}

QString SignInMessage(const QString& userName, const QString& passwordCodes)
{
    return QStringLiteral("<ID>0,\"%1\",\"%2\"").arg(userName, passwordCodes);
}

bool IsSafeMessageText(const QString& text)
{
    return !text.contains(QLatin1StringView("^^")) && !text.contains(u'\r') && !text.contains(u'\n');
}
