#pragma once

#include <QString>
#include <optional>

namespace platform {
class MemTable;
}

// The status panel's count of the rows the grid shows against the rows downloaded.
QString SelectionStatusText(int shownRows, int tableRows);

// What the selected row tells the recording commands.
struct SelectedRowValues
{
    QString sizeText; // the Size cell's text; empty when null or unreadable
    bool neverDelete = false;
};

// Reads the selected row's values; an unreadable row counts as an empty size and no flag.
SelectedRowValues SelectedRowValuesAt(const platform::MemTable& table, int row);

// "Play Recording", "Never remove" and "Save recording" are enabled exactly when the row has a
// recording; "Never remove" is pressed exactly when it is enabled and the row is flagged.
struct RecordingCommandState
{
    bool enabled = false;
    bool neverRemovePressed = false;
};

// The command state for the first selected row; nullopt without a selection, when nothing changes.
std::optional<RecordingCommandState> RecordingCommandsFor(const std::optional<SelectedRowValues>& selected);
