#pragma once

#include <QHash>
#include <QString>

class AdminLog;

namespace platform {
class MemTable;
}

// The names the grid, the exports and the call trace show for the codes in a CDR row. Each lookup is a
// linear search that leaves the searched table on the match, or past its last row.

// The phone user's name for an extension; the trimmed extension itself when the users are not loaded or
// no user has it.
QString ExtensionToName(platform::MemTable& UsersData, const QString& extension, AdminLog& log);

// The call type's name for its identifier; the trimmed identifier when the call types are not loaded or
// none has it (empty for an empty identifier).
QString CallTypeToName(platform::MemTable& CallTypes, const QString& callTypeId, AdminLog& log);

// CallTypeToName for the rows of a download, which name few call types many times: each identifier is
// searched once while the call type table stays unchanged. A name found from memory leaves the table
// where it stood.
class CallTypeNames
{
public:
    QString Name(platform::MemTable& CallTypes, const QString& callTypeId, AdminLog& log);

private:
    QHash<QString, QString> FNames; // by the identifier as given
    const platform::MemTable* FTable = nullptr;
    quint64 FTableChange = 0;
};

// The queue group's name for a queue number, matched exactly; empty when no group has it. Throws
// platform::MemTableError when the group table has never been filled, so that a cell drawing falls back
// to the grid's own drawing.
QString QueueToGroupName(platform::MemTable& GroupsData, const QString& queue);

// The agent's name for an extension, "Unknown" when no phone user has it.
QString GetAgentName(platform::MemTable& UsersData, const QString& extension, AdminLog& log);
