#include "admin/recordings/drag_name.h"

#include "platform/mem_table.h"

namespace {

constexpr QStringView RemovedCharacters = u"\"'*+,./:;=@[\\]|";
constexpr QStringView Extension = u".wav";
constexpr qsizetype MaxNameBytes = 255;

QString Clean(const QString& name)
{
    QString cleaned;
    for (QChar c : name) {
        if (!RemovedCharacters.contains(c) && c.category() != QChar::Other_Control)
            cleaned += c;
    }
    return cleaned;
}

// Cuts the name, never inside a character, so that it and the extension fit a file name.
QString FitFileName(QString name)
{
    const qsizetype maxBytes = MaxNameBytes - Extension.size();
    while (name.toUtf8().size() > maxBytes) {
        name.chop(1);
        if (!name.isEmpty() && name.back().isHighSurrogate())
            name.chop(1);
    }
    return name;
}

} // namespace

DragCall DragCallFromRow(const platform::MemTable& table, int row)
{
    const auto text = [&](QStringView field) { return table.text(row, table.fieldNumber(field)); };
    return {text(u"StartTime"), text(u"CallType"), text(u"OriginationNumber"), text(u"CalledNumber")};
}

QString DragFileName(const std::optional<DragCall>& call, const QString& callId)
{
    QString name =
        call ? QStringList{call->StartTime, call->CallType, call->OriginationNumber, call->CalledNumber}.join(
                   u'_')
             : QString();
    name = Clean(name);
    if (!call || name == Clean(callId))
        name = Clean(QStringLiteral("Call_") + callId);
    return FitFileName(name) + Extension.toString();
}
