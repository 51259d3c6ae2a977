#pragma once

#include <QByteArray>
#include <QString>
#include <vector>

class AdminLog;
class QFile;
class QIODevice;
class UserPrompts;
struct CDRGridSnapshot;

namespace platform {
class MemTable;
}

// How much of the CSV text gathers before it is handed on, so that an export holds about this much of it
// however many rows it writes.
constexpr qsizetype CsvPieceBytes = 64 * 1024;

// The CSV text of the grid's shown rows: a header line and one line per row in the grid's order, each
// with one field per column from the third on in column-list order, separated by ";", in the system's
// 8-bit encoding, every line ended by CR LF. Empty when the grid shows no rows. A value holding ";", a
// double quote or a line break is enclosed in double quotes, with its double quotes doubled, so that it
// stays one field; a row's value that a spreadsheet would run as a formula starts with "'" and is shown
// as text. Every other value is written as it is.
// Written to `out` as it is made, a piece of at most about CsvPieceBytes at a time; the rows are read
// where the snapshot holds them, copied or shared. Throws std::runtime_error with the device's message when
// it cannot be written.
void WriteCDRCsv(CDRGridSnapshot& grid, AdminLog& log, QIODevice& out);

// The CSV text of the snapshot's rows, as WriteCDRCsv writes it.
QByteArray CDRCsvBytes(CDRGridSnapshot& grid, AdminLog& log);

// Creates a new file with a unique name ending in ext in the temp folder, private to this user (mode
// 0600) and under a name that no file had before, so no other user can have planted it or read it;
// opens `file` on it for writing and returns its path. Throws std::runtime_error with the system's
// message when no such file can be created.
QString GetTempFileWithExt(const QString& ext, QFile& file);

// The "Export CSV" command: writes the CSV of the grid's shown rows to a new temp file and opens it with the
// desktop's program for CSV files (UserPrompts::OpenDocument); when the desktop cannot open it, tells the
// user where the file is. A failure shows its message and opens nothing.
void ExportCSV(CDRGridSnapshot& grid, AdminLog& log, UserPrompts& prompts);
