#include "admin/session/cdr_table.h"

#include "platform/mem_table.h"
#include "transport/char_codes.h"

#include <QHash>

using platform::MemFieldType;

void DefineCDRFields(platform::MemTable& table)
{
    table.addField(QStringLiteral("NeverDelete"), MemFieldType::SmallInt);
    table.addField(QStringLiteral("CallID"), MemFieldType::Integer);
    table.addField(QStringLiteral("Size"), MemFieldType::Integer);
    table.addField(QStringLiteral("StartTime"), MemFieldType::DateTime);
    table.addField(QStringLiteral("OriginationNumber"), MemFieldType::String, 20);
    table.addField(QStringLiteral("OriginationName"), MemFieldType::String, 100);
    table.addField(QStringLiteral("DestinationNumber"), MemFieldType::String, 20);
    table.addField(QStringLiteral("DestinationName"), MemFieldType::String, 100);
    table.addField(QStringLiteral("CalledNumber"), MemFieldType::String, 20);
    table.addField(QStringLiteral("CalledName"), MemFieldType::String, 100);
    table.addField(QStringLiteral("EndTime"), MemFieldType::DateTime);
    table.addField(QStringLiteral("State"), MemFieldType::String, 20);
    table.addField(QStringLiteral("TransferredToCallId"), MemFieldType::Integer);
    table.addField(QStringLiteral("QueueID"), MemFieldType::Integer);
    table.addField(QStringLiteral("Speaktime"), MemFieldType::Integer);
    table.addField(QStringLiteral("WaitTime"), MemFieldType::Integer);
    table.addField(QStringLiteral("DeliveredTo"), MemFieldType::String, 20);
    const int callType = table.addField(QStringLiteral("CallType"), MemFieldType::String, 50);
    table.field(callType).setDisplayLabel(QStringLiteral("Type"));
    table.addField(QStringLiteral("Pin"), MemFieldType::String, 20);
    table.addField(QStringLiteral("MasterCallID"), MemFieldType::String, 20);
    table.addField(QStringLiteral("ProjectNumber"), MemFieldType::String, 20);
    const int callTypeId = table.addField(QStringLiteral("CalltypeID"), MemFieldType::String, 200);
    table.field(callTypeId).setDisplayLabel(QStringLiteral("Calltype"));
    table.addField(QStringLiteral("Memo"), MemFieldType::String, 500);
}

void DefineMirrorFields(platform::MemTable& table)
{
    table.addField(QStringLiteral("CallID"), MemFieldType::Integer);
    table.addField(QStringLiteral("Pin"), MemFieldType::String, 20);
    table.addField(QStringLiteral("MasterCallID"), MemFieldType::String, 20);
}

CDRRowConverter::CDRRowConverter(CallTypeToName callTypeToName) : FCallTypeToName(std::move(callTypeToName))
{}

void CDRRowConverter::operator()(platform::MemTable& table, int row)
{
    if (FTable != &table || FFieldCount != table.fieldCount())
        Bind(table);
    ConvertRow(table, row, [this](QStringView callTypeId) { return FCallTypeToName(callTypeId.toString()); });
}

void CDRRowConverter::operator()(platform::MemTable& table, int firstRow, int rowCount)
{
    if (FTable != &table || FFieldCount != table.fieldCount())
        Bind(table);
    // The call type table does not change while rows are posted, so its names hold for all of them.
    FKnownNames.assign(KnownNameSlots, KnownName{});
    for (int row = firstRow; row < firstRow + rowCount; ++row)
        ConvertRow(table, row,
                   [this](QStringView callTypeId) -> const QString& { return KnownNameOf(callTypeId); });
}

template <typename NameOf>
void CDRRowConverter::ConvertRow(platform::MemTable& table, int row, NameOf&& nameOf)
{
    try {
        if (FCallTypeId < 0)
            return;
        // A null value converts to the empty text, which stores null again.
        const QStringView callTypeId = table.stringView(row, FCallTypeId);
        // The row is pending, so its values are put without the checks and bookkeeping of a stored row.
        if (!callTypeId.isEmpty())
            table.putText(row, FCallTypeId, nameOf(callTypeId));
        if (FMemo < 0 || table.isNull(row, FMemo))
            return;
        QString memoText = CharCodesToStr(table.string(row, FMemo));
        memoText.replace(QStringLiteral("\r\n"), QStringLiteral(" "));
        table.putText(row, FMemo, memoText);
    } catch (const std::exception&) {
        // The row is stored with what was converted until then.
    }
}

const QString& CDRRowConverter::KnownNameOf(QStringView callTypeId)
{
    KnownName& known = FKnownNames[qHash(callTypeId) % KnownNameSlots];
    if (known.FName.isNull() || known.FId != callTypeId) {
        QString id = callTypeId.toString();
        QString name = FCallTypeToName(id);
        known = KnownName{std::move(id), std::move(name)};
    }
    return known.FName;
}

void CDRRowConverter::Bind(const platform::MemTable& table)
{
    FTable = &table;
    FFieldCount = table.fieldCount();
    FCallTypeId = table.fieldIndex(u"CalltypeID");
    FMemo = table.fieldIndex(u"Memo");
}
