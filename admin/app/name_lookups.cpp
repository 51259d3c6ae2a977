#include "admin/app/name_lookups.h"

#include "admin/app/locate_text.h"
#include "admin/app/text_trim.h"
#include "platform/mem_table.h"

namespace {

// The text of another field of the row LocateText stopped on.
QString CurrentRowText(const platform::MemTable& table, QStringView fieldName)
{
    return table.text(table.currentRow(), table.fieldNumber(fieldName));
}

// Looks the trimmed key up when there is one to look for and the table holds data; the trimmed key
// stands for itself otherwise.
QString NameOrKey(platform::MemTable& table, const QString& keyField, QStringView nameField,
                  const QString& key, AdminLog& log)
{
    const QString trimmed = TrimControls(key);
    if (trimmed.isEmpty() || !table.isOpen())
        return trimmed;
    if (LocateText(table, keyField, trimmed, log))
        return CurrentRowText(table, nameField);
    return trimmed;
}

} // namespace

QString ExtensionToName(platform::MemTable& UsersData, const QString& extension, AdminLog& log)
{
    return NameOrKey(UsersData, QStringLiteral("Extension"), u"Name", extension, log);
}

QString CallTypeToName(platform::MemTable& CallTypes, const QString& callTypeId, AdminLog& log)
{
    return NameOrKey(CallTypes, QStringLiteral("CallTypeID"), u"CallType", callTypeId, log);
}

QString CallTypeNames::Name(platform::MemTable& CallTypes, const QString& callTypeId, AdminLog& log)
{
    if (FTable != &CallTypes || FTableChange != CallTypes.changeCount()) {
        FNames.clear();
        FTable = &CallTypes;
        FTableChange = CallTypes.changeCount();
    }
    const auto known = FNames.constFind(callTypeId);
    if (known != FNames.cend())
        return *known;
    const QString name = CallTypeToName(CallTypes, callTypeId, log);
    // A closed table gives every identifier back trimmed, without searching: nothing to remember.
    if (CallTypes.isOpen())
        FNames.insert(callTypeId, name);
    return name;
}

QString QueueToGroupName(platform::MemTable& GroupsData, const QString& queue)
{
    if (queue.isEmpty())
        return {};
    const int queueField = GroupsData.fieldNumber(u"Queue");
    const int nameField = GroupsData.fieldNumber(u"Name");
    for (int row = 0; row < GroupsData.rowCount(); ++row) {
        if (GroupsData.text(row, queueField) == queue) {
            GroupsData.setCurrentRow(row);
            return GroupsData.text(row, nameField);
        }
    }
    GroupsData.setCurrentRow(GroupsData.rowCount());
    return {};
}

QString GetAgentName(platform::MemTable& UsersData, const QString& extension, AdminLog& log)
{
    if (LocateText(UsersData, QStringLiteral("Extension"), extension, log))
        return CurrentRowText(UsersData, u"Name");
    return QStringLiteral("Unknown");
}
