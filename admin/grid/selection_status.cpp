#include "admin/grid/selection_status.h"

#include "platform/mem_table.h"

QString SelectionStatusText(int shownRows, int tableRows)
{
    return QStringLiteral("Selection %1 of %2 records").arg(shownRows).arg(tableRows);
}

SelectedRowValues SelectedRowValuesAt(const platform::MemTable& table, int row)
{
    try {
        SelectedRowValues values;
        values.sizeText = table.text(row, table.fieldNumber(u"Size"));
        values.neverDelete = table.integer(row, table.fieldNumber(u"NeverDelete")) == 1;
        return values;
    } catch (const std::exception&) {
        return {};
    }
}

std::optional<RecordingCommandState> RecordingCommandsFor(const std::optional<SelectedRowValues>& selected)
{
    if (!selected)
        return std::nullopt;
    bool isNumber = false;
    const qint64 size = selected->sizeText.toLongLong(&isNumber);
    RecordingCommandState state;
    state.enabled = isNumber && size > 0;
    state.neverRemovePressed = state.enabled && selected->neverDelete;
    return state;
}
