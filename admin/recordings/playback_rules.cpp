#include "admin/recordings/playback_rules.h"

#include "admin/app/text_trim.h"
#include "platform/mem_table.h"

#include <QFileInfo>
#include <algorithm>
#include <cmath>

namespace {

constexpr QChar Tab = u'\t';

// A whole number of a field's text, or nothing when the text is none.
std::optional<qint64> WholeNumber(const QString& text)
{
    bool ok = false;
    const qint64 number = text.toLongLong(&ok);
    return ok ? std::optional<qint64>(number) : std::nullopt;
}

std::optional<QString> OptionalText(const platform::MemTable& table, int row, QStringView fieldName)
{
    const int field = table.fieldNumber(fieldName);
    if (table.isNull(row, field))
        return std::nullopt;
    return table.text(row, field);
}

// The call's lines from "Via Orvanta" on; returns at the first step that fails.
void AddQueueGroup(QStringList& lines, const PlaybackCall& call,
                   const std::function<QString(const QString&)>& agentName)
{
    if (!TrimControls(call.QueueID).isEmpty()) {
        const std::optional<qint64> queue = WholeNumber(call.QueueID);
        if (!queue)
            return;
        lines << QStringLiteral("Via Orvanta") + Tab + QString::number(*queue);
        lines << QStringLiteral("Agent") + Tab + Tab + call.DeliveredTo;
        lines << QStringLiteral("Agentname") + Tab + agentName(call.DeliveredTo);
    }
    const std::pair<const char*, const std::optional<QString>*> durations[] = {
        {"Waittime\t\t", &call.WaitTime}, {"Speaktime\t", &call.Speaktime}};
    for (const auto& [label, value] : durations) {
        if (!*value)
            continue;
        const std::optional<qint64> seconds = WholeNumber(**value);
        if (!seconds)
            return;
        lines << QLatin1StringView(label) + QString::number(*seconds) + QStringLiteral(" sec.");
    }
    lines << QString();
    if (!call.EndTime)
        return;
    lines << QStringLiteral("End") + Tab + Tab + *call.EndTime;
    if (!call.Size)
        return;
    const std::optional<qint64> size = WholeNumber(*call.Size);
    if (size)
        lines << QStringLiteral("Size") + Tab + Tab + QString::number(*size) + QStringLiteral(" bytes");
}

} // namespace

int SeekPosition(int x, int clientWidth, int maximum)
{
    const double usableWidth = std::max(1, clientWidth - 10);
    const double position = std::trunc(x / usableWidth * maximum);
    return static_cast<int>(std::clamp(position, 0.0, static_cast<double>(std::max(0, maximum))));
}

QString PositionCaption(qint64 milliseconds, const QLocale& locale)
{
    const qint64 centiseconds = (std::max<qint64>(0, milliseconds) + 5) / 10;
    return QString::number(centiseconds / 100) + locale.decimalPoint() +
           QStringLiteral("%1").arg(centiseconds % 100, 2, 10, QLatin1Char('0')) + QStringLiteral(" sec.");
}

PlaybackCall PlaybackCallFromRow(const platform::MemTable& table, int row)
{
    PlaybackCall call;
    call.StartTime = OptionalText(table, row, u"StartTime");
    call.OriginationNumber = OptionalText(table, row, u"OriginationNumber");
    call.OriginationName = OptionalText(table, row, u"OriginationName");
    call.CalledNumber = OptionalText(table, row, u"CalledNumber");
    call.CalledName = OptionalText(table, row, u"CalledName");
    call.State = OptionalText(table, row, u"State");
    try {
        const QString queue = table.text(row, table.fieldNumber(u"QueueID"));
        const QString deliveredTo = table.text(row, table.fieldNumber(u"DeliveredTo"));
        call.QueueID = queue;
        call.DeliveredTo = deliveredTo;
    } catch (const platform::MemTableError&) {
        // Both stay empty: the text then goes without the queue lines.
    }
    call.WaitTime = OptionalText(table, row, u"WaitTime");
    call.Speaktime = OptionalText(table, row, u"Speaktime");
    call.EndTime = OptionalText(table, row, u"EndTime");
    call.Size = OptionalText(table, row, u"Size");
    return call;
}

QStringList PlaybackText(const QString& fileName, const PlaybackCall& call,
                         const std::function<QString(const QString&)>& agentName)
{
    QStringList lines{QStringLiteral("File") + Tab + Tab + QFileInfo(fileName).fileName()};
    const std::pair<const char*, const std::optional<QString>*> details[] = {
        {"Start\t\t", &call.StartTime},
        {"OriginationNumber\t", &call.OriginationNumber},
        {"OriginationName\t", &call.OriginationName},
        {"CalledNumber\t", &call.CalledNumber},
        {"CalledName\t", &call.CalledName},
        {"State\t\t", &call.State},
    };
    for (const auto& [label, value] : details) {
        if (*value)
            lines << QLatin1StringView(label) + **value;
    }
    lines << QString();
    AddQueueGroup(lines, call, agentName);
    return lines;
}
