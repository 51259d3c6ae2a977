// The table text loader: the payload of the queue server's table messages, loaded into an in-memory
// table with a field of every type, appended to and then replacing what the table holds.
#include "fuzz/fuzz_support.h"
#include "transport/table_text.h"

using platform::MemFieldType;
using platform::MemTable;

namespace {

MemTable tableWithEveryType()
{
    MemTable table(QStringLiteral("Fuzz"));
    table.addField(QStringLiteral("Name"), MemFieldType::String, 20);
    table.addField(QStringLiteral("Small"), MemFieldType::SmallInt);
    table.addField(QStringLiteral("Number"), MemFieldType::Integer);
    table.addField(QStringLiteral("Day"), MemFieldType::Date);
    table.addField(QStringLiteral("Clock"), MemFieldType::Time);
    table.addField(QStringLiteral("Moment"), MemFieldType::DateTime);
    // Like the CDR table's own step, every loaded row is read back before it is counted.
    table.setBeforePost([](MemTable& rows, int row) {
        for (int field = 0; field < rows.fieldCount(); ++field) {
            const QString text = rows.text(row, field);
            if (rows.field(field).type() == MemFieldType::String)
                fuzz::require(text.size() <= rows.field(field).size(), "a text field keeps at most its size");
        }
    });
    return table;
}

void load(MemTable& table, const QString& text, bool replace)
{
    try {
        FillMemDataFromText(table, text, replace);
    } catch (const platform::MemTableError&) {
        // A row with more values than the header has names ends the load; the rows before it stay.
    }
    fuzz::require(!table.hasPendingRow(), "a load leaves no row half filled");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString text = fuzz::utf8Text(data, size);
    MemTable table = tableWithEveryType();
    load(table, text, false);
    const int appended = table.rowCount();
    load(table, text, false);
    fuzz::require(table.rowCount() == 2 * appended, "appending keeps the rows there were");
    load(table, text, true);
    fuzz::require(table.rowCount() == appended, "replacing drops the rows there were");
    return 0;
}
