#include "admin/callflow/callflow_rules.h"

#include "admin/app/bool_text.h"
#include "admin/app/text_trim.h"

namespace {

std::optional<qint64> WholeNumber(const QString& text)
{
    bool ok = false;
    const qint64 number = TrimControls(text).toLongLong(&ok);
    if (!ok)
        return std::nullopt;
    return number;
}

CallflowCellStyle Image(CallflowCellStyle style, int imageIndex)
{
    style.imageIndex = imageIndex;
    return style;
}

CallflowCellStyle Text(CallflowCellStyle style, const QString& text, bool fullText)
{
    style.text = text;
    style.fullText = fullText;
    return style;
}

} // namespace

QString NormalisedId(const QString& callId)
{
    const std::optional<qint64> number = WholeNumber(callId);
    return number ? QString::number(*number) : TrimControls(callId);
}

bool SameId(const QString& left, const QString& right)
{
    return NormalisedId(left) == NormalisedId(right);
}

QString GroupActiveText(const QString& activeGroups, const QString& queueId)
{
    const QString item = QLatin1Char(',') + queueId + QLatin1Char(',');
    return BoolToText((QLatin1Char(',') + activeGroups + QLatin1Char(',')).contains(item), true);
}

CallflowCellStyle CallflowCellColours(bool selected, const QColor& windowColour)
{
    CallflowCellStyle style;
    if (selected) {
        style.background = CallflowColours::SelectedBackground;
        style.textColour = windowColour;
    }
    return style;
}

QRect CallflowTextRect(const QRect& cell, int leftInset)
{
    return cell.adjusted(leftInset, 0, -3, 0);
}

QRect DeliveredMarkRect(const QRect& cell)
{
    return cell.adjusted(3, 0, 0, 0);
}

CallflowCellStyle TraceCellStyle(const QString& column, const QString& text, bool selected,
                                 const QColor& windowColour,
                                 const std::function<QString(const QString&)>& agentName)
{
    const CallflowCellStyle style = CallflowCellColours(selected, windowColour);
    if (column == u"RingConfirm")
        return text == u"1" ? Image(style, RangImage) : style;
    if (column == u"Accepted") {
        if (text.isEmpty())
            return style;
        return Text(style, text + QStringLiteral(" - ") + agentName(text), true);
    }
    return Text(style, text, false);
}

std::optional<int> MemberStateImage(const QString& stateText, const QString& groupActive)
{
    const std::optional<qint64> state = WholeNumber(stateText);
    if (!state)
        return std::nullopt;
    if (groupActive == u"False")
        return LeftGroupImage;
    if (*state == 0)
        return IdleMemberImage;
    if (*state == -1)
        return PausedMemberImage;
    if (*state > 0 || (*state <= -2 && *state >= -4))
        return BusyMemberImage;
    if (*state <= -6 && *state >= -10)
        return UnavailableMemberImage;
    return -1;
}

QString MemberStatusText(const MemberRowValues& row)
{
    const std::optional<qint64> state = WholeNumber(row.stateText);
    if (state == 0 && row.groupActive == u"False")
        return row.status + QStringLiteral(" - but Logged off from group");
    return row.status;
}

bool IsDeliveredMember(const QString& extension, const QString& connectTo)
{
    return !extension.isEmpty() && connectTo.contains(extension);
}

CallflowCellStyle MemberCellStyle(const QString& column, const QString& text, const MemberRowValues& row,
                                  const QString& connectTo, bool selected, const QColor& windowColour)
{
    CallflowCellStyle style = CallflowCellColours(selected, windowColour);
    if (column == u"State") {
        const std::optional<int> image = MemberStateImage(row.stateText, row.groupActive);
        if (!image)
            style.ownDrawn = false;
        else
            style.imageIndex = *image;
        return style;
    }
    if (column == u"SelectColum") {
        if (IsDeliveredMember(row.extension, connectTo)) {
            style.imageIndex = DeliveredMemberImage;
            style.imageInBounds = true;
        }
        return style;
    }
    if (column == u"Status")
        return Text(style, MemberStatusText(row), true);
    return Text(style, text, false);
}
