#pragma once

#include <QByteArray>
#include <QString>

class AdminLog;
class QFile;
class UserPrompts;
struct CDRGridSnapshot;

// The CSV text of the grid's shown rows: a header line and one line per row in the grid's order, each
// with one field per column from the third on in column-list order, separated by ";", in the system's
// 8-bit encoding, every line ended by CR LF. Empty when the grid shows no rows.
QByteArray CDRCsvBytes(CDRGridSnapshot& grid, AdminLog& log);

// Creates a new file with a unique name ending in ext in the temp folder, private to this user (mode
// 0600) and under a name that no file had before, so no other user can have planted it or read it;
// opens `file` on it for writing and returns its path. Throws std::runtime_error with the system's
// message when no such file can be created.
QString GetTempFileWithExt(const QString& ext, QFile& file);

// The "Export CSV" command: writes the CSV of the grid to a new temp file and opens it with the
// desktop's program for CSV files (UserPrompts::OpenDocument); when the desktop cannot open it, tells the
// user where the file is. A failure shows its message and opens nothing.
void ExportCSV(CDRGridSnapshot& grid, AdminLog& log, UserPrompts& prompts);
