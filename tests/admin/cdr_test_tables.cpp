#include "cdr_test_tables.h"

namespace admin_test {

namespace {

void FillLookupTable(platform::MemTable& table, const QString& keyField, const std::vector<LookupRow>& rows)
{
    table.addField(keyField, platform::MemFieldType::String, 20);
    table.addField(QStringLiteral("Name"), platform::MemFieldType::String, 50);
    table.open();
    for (const auto& [key, name] : rows) {
        const int row = table.append();
        table.setText(row, 0, key);
        table.setText(row, 1, name);
        table.post();
    }
}

} // namespace

void FillUsers(platform::MemTable& users, const std::vector<LookupRow>& rows)
{
    FillLookupTable(users, QStringLiteral("Extension"), rows);
}

void FillGroups(platform::MemTable& groups, const std::vector<LookupRow>& rows)
{
    FillLookupTable(groups, QStringLiteral("Queue"), rows);
}

} // namespace admin_test
