#pragma once

#include "platform/mem_table.h"

#include <QString>
#include <utility>
#include <vector>

// The lookup tables the exports' tests read, as the server sends them.
namespace admin_test {

// Key and name of one row of a lookup table.
using LookupRow = std::pair<QString, QString>;

// The users table ("Extension", "Name"), opened, with the given rows.
void FillUsers(platform::MemTable& users, const std::vector<LookupRow>& rows);
// The queue groups table ("Queue", "Name"), opened, with the given rows.
void FillGroups(platform::MemTable& groups, const std::vector<LookupRow>& rows);

} // namespace admin_test
