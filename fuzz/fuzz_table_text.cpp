// The table text loader: the payload of the queue server's table messages, loaded into an in-memory
// table with a field of every type, appended to and then replacing what the table holds. Every load must
// give what the plain reading below gives, value by value: records split where "<@>" (taken as a CR), CR,
// LF or CR LF stand, items at ";", each value stored by its own call; also when read in pieces at once.
#include "fuzz/fuzz_support.h"
#include "transport/table_text.h"
#include "transport/wire_date_time.h"

#include <QRegularExpression>

using platform::MemFieldType;
using platform::MemTable;
using platform::MemTableError;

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
    return table;
}

void readEveryValue(const MemTable& rows, int row)
{
    for (int field = 0; field < rows.fieldCount(); ++field) {
        const QString text = rows.text(row, field);
        if (rows.field(field).type() == MemFieldType::String)
            fuzz::require(text.size() <= rows.field(field).size(), "a text field keeps at most its size");
    }
}

// Like the CDR table's own step, every loaded row is read back before it is counted: one by one, or all
// rows posted together at once.
MemTable tableWithRowHook()
{
    MemTable table = tableWithEveryType();
    table.setBeforePost([](MemTable& rows, int row) { readEveryValue(rows, row); });
    return table;
}

MemTable tableWithRowsHook()
{
    MemTable table = tableWithEveryType();
    table.setBeforePostRows([](MemTable& rows, int firstRow, int rowCount) {
        fuzz::require(firstRow == rows.rowCount() && rowCount == rows.pendingRows(),
                      "the hook gets the pending rows");
        for (int row = firstRow; row < firstRow + rowCount; ++row)
            readEveryValue(rows, row);
    });
    return table;
}

// The records of the text: "<@>" stands for a CR, and a line end at the very end adds no record.
QStringList records(QStringView text)
{
    QString lines = text.toString();
    lines.replace(QStringLiteral("<@>"), QStringLiteral("\r"));
    if (lines.isEmpty())
        return {};
    static const QRegularExpression lineEnd(QStringLiteral("\r\n|\r|\n"));
    QStringList result = lines.split(lineEnd);
    if (result.last().isEmpty())
        result.removeLast();
    return result;
}

// The items of a record: an empty record has none, and a ";" at its end leaves no empty last item.
QStringList items(const QString& record)
{
    if (record.isEmpty())
        return {};
    QStringList result = record.split(QLatin1Char(';'));
    if (record.endsWith(QLatin1Char(';')))
        result.removeLast();
    return result;
}

bool storeOne(MemTable& table, int row, int field, const QString& value)
{
    switch (table.field(field).type()) {
    case MemFieldType::DateTime: {
        const bool cut = value.indexOf(QLatin1Char('.')) >= 12;
        const std::optional<platform::Timestamp> timestamp =
            WireTextToDateTime(cut ? QStringView(value).first(std::min<qsizetype>(19, value.size())).trimmed()
                                   : QStringView(value));
        if (timestamp)
            table.setTimestamp(row, field, *timestamp);
        return timestamp.has_value();
    }
    case MemFieldType::Date:
    case MemFieldType::Time: {
        const bool isDate = table.field(field).type() == MemFieldType::Date;
        const qsizetype dot = value.indexOf(QLatin1Char('.'));
        const std::optional<platform::Timestamp> timestamp =
            isDate ? WireTextToDate(value) : WireTextToTime(dot >= 7 ? QStringView(value).first(8) : value);
        if (timestamp)
            table.setTimestamp(row, field, *timestamp);
        return timestamp.has_value();
    }
    default: {
        QString text = value;
        text.replace(QChar(0x00A4), QLatin1Char(';'));
        text.replace(QLatin1String("#13"), QLatin1String("\r"));
        text.replace(QLatin1String("#10"), QLatin1String("\n"));
        return table.setText(row, field, text);
    }
    }
}

// The loader's steps, one value at a time.
void plainLoad(MemTable& table, QStringView text, bool replace)
{
    const QStringList lines = records(text);
    if (lines.isEmpty())
        return;
    if (replace)
        table.close();
    std::vector<int> columns;
    for (const QString& name : items(lines.first())) {
        int field = table.fieldIndex(name);
        if (field < 0) {
            try {
                field = table.addField(name, MemFieldType::String, 500);
            } catch (const MemTableError&) {
                field = -1;
            }
        }
        columns.push_back(field);
    }
    table.open();
    for (qsizetype line = 1; line < lines.size(); ++line) {
        const int row = table.append();
        const QStringList values = items(lines[line]);
        for (qsizetype column = 0; column < values.size(); ++column) {
            if (static_cast<size_t>(column) >= columns.size()) {
                table.cancel();
                throw MemTableError("more values than names");
            }
            const int field = columns[static_cast<size_t>(column)];
            if (field >= 0 && !values[column].isEmpty() && !storeOne(table, row, field, values[column]))
                table.setNull(row, field);
        }
        table.post();
    }
    table.first();
}

// Whether the load failed as a row with more values than names makes it fail.
template <typename Load> bool load(MemTable& table, const QString& text, bool replace, Load&& loadText)
{
    bool failed = false;
    try {
        loadText(table, text, replace);
    } catch (const MemTableError&) {
        failed = true; // the rows before the failing one stay
    }
    fuzz::require(!table.hasPendingRow(), "a load leaves no row half filled");
    return failed;
}

bool sameValue(const MemTable& loaded, const MemTable& plain, int row, int field)
{
    if (loaded.isNull(row, field) || plain.isNull(row, field))
        return loaded.isNull(row, field) == plain.isNull(row, field);
    if (plain.field(field).type() == MemFieldType::String)
        return loaded.string(row, field) == plain.string(row, field);
    if (plain.field(field).isTimestamp())
        return loaded.timestamp(row, field) == plain.timestamp(row, field);
    return loaded.integer(row, field) == plain.integer(row, field);
}

void requireSame(const MemTable& loaded, const MemTable& plain)
{
    fuzz::require(loaded.fieldCount() == plain.fieldCount(), "the same fields are added");
    fuzz::require(loaded.rowCount() == plain.rowCount(), "the same rows are loaded");
    for (int field = 0; field < plain.fieldCount(); ++field) {
        fuzz::require(loaded.field(field).name() == plain.field(field).name(), "fields are added in order");
        for (int row = 0; row < plain.rowCount(); ++row)
            fuzz::require(sameValue(loaded, plain, row, field), "each value is as read one by one");
    }
    fuzz::require(loaded.currentRow() == plain.currentRow(), "the load ends on the same row");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString text = fuzz::utf8Text(data, size);
    MemTable plain = tableWithEveryType();
    MemTable tables[] = {tableWithRowHook(), tableWithRowsHook()};
    const bool appendFails = load(plain, text, false, plainLoad);
    const int appended = plain.rowCount();
    for (MemTable& table : tables) {
        fuzz::require(load(table, text, false, FillMemDataFromText) == appendFails, "the same loads fail");
        requireSame(table, plain);
        load(table, text, false, FillMemDataFromText);
        fuzz::require(table.rowCount() == 2 * appended, "appending keeps the rows there were");
        load(table, text, true, FillMemDataFromText);
        fuzz::require(table.rowCount() == appended, "replacing drops the rows there were");
    }
    load(plain, text, false, plainLoad);
    load(plain, text, true, plainLoad);
    for (const MemTable& table : tables)
        requireSame(table, plain);

    // Read in pieces at once, cut wherever the text lets a record start, as in one piece.
    MemTable inPieces = tableWithRowsHook();
    const auto loadInThreePieces = [](MemTable& table, const QString& text, bool replace) {
        FillMemDataFromTextInPieces(table, text, replace, 3);
    };
    fuzz::require(load(inPieces, text, false, loadInThreePieces) == appendFails, "the same loads fail");
    load(inPieces, text, true, loadInThreePieces);
    requireSame(inPieces, plain);
    return 0;
}
