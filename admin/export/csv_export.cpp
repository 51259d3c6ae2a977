#include "admin/export/csv_export.h"

#include "admin/app/name_lookups.h"
#include "admin/app/user_prompts.h"
#include "admin/grid/cdr_grid_snapshot.h"
#include "platform/mem_table.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QHash>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <unistd.h>

namespace {

// The first two columns (record number and never-delete mark) are never exported.
constexpr size_t FirstExportedColumn = 2;

bool IsExported(const CDRGridSnapshot::Column& column)
{
    return column.visible && column.fieldName != QLatin1String("Pin");
}

bool NeedsQuotes(QStringView value)
{
    for (const QChar c : value) {
        if (c == u';' || c == u'"' || c == u'\r' || c == u'\n')
            return true;
    }
    return false;
}

// Digits, with the blanks, brackets, dots, commas, slashes and dashes that numbers and phone numbers are
// written with: arithmetic at most, which can neither call a function nor reach a cell or a program.
bool IsNumberOrPhoneNumber(QStringView text)
{
    bool digits = false;
    for (const QChar c : text) {
        if (c >= u'0' && c <= u'9')
            digits = true;
        else if (!QStringView(u" ()-.,/").contains(c))
            return false;
    }
    return digits;
}

// Spreadsheets take a field as a formula by its first character; a leading tab or carriage return is
// passed over by some of them.
bool RunsAsFormula(QStringView value)
{
    if (value.isEmpty())
        return false;
    switch (value.front().unicode()) {
    case u'=':
    case u'@':
    case u'\t':
    case u'\r':
        return true;
    case u'+':
    case u'-':
        return !IsNumberOrPhoneNumber(value.sliced(1));
    default:
        return false;
    }
}

// One field: enclosed in double quotes, its own doubled, when it holds what would end it early; `prefix`
// (empty or one character) stands before the value inside the field.
void AppendField(QString& line, QStringView prefix, QStringView value)
{
    if (!NeedsQuotes(value)) {
        line += prefix;
        line += value;
        return;
    }
    line += u'"';
    line += prefix;
    for (const QChar c : value) {
        if (c == u'"')
            line += u'"';
        line += c;
    }
    line += u'"';
}

// A row's value comes from the server: one that a spreadsheet would run gets a leading "'", the mark
// spreadsheets read as "this is text", so that it is shown, not run.
void AppendRowValue(QString& line, QStringView value)
{
    AppendField(line, RunsAsFormula(value) ? QStringView(u"'") : QStringView(), value);
}

// The lines of the CSV, each in the system's 8-bit encoding with CR LF, handed to the device a piece at
// a time.
class CsvPieces
{
public:
    explicit CsvPieces(QIODevice& out) : m_out(out) { m_piece.reserve(2 * CsvPieceBytes); }

    void AddLine(const QString& line)
    {
        m_piece += line.toLocal8Bit();
        m_piece += "\r\n";
        if (m_piece.size() >= CsvPieceBytes)
            Write();
    }
    void Finish() { Write(); }

private:
    void Write()
    {
        if (m_out.write(m_piece) != m_piece.size())
            throw std::runtime_error(m_out.errorString().toStdString());
        m_piece.resize(0);
    }

    QIODevice& m_out;
    QByteArray m_piece;
};

// What a row field of one exported column is made from.
struct RowField
{
    enum class Kind
    {
        Empty,         // a hidden column or the Pin column
        Text,          // the cell's display text
        GroupName,     // the queue's group name
        ExtensionName, // the phone user's name for the extension
    };
    Kind kind = Kind::Empty;
    int field = -1;
    bool isString = false; // a String field, whose text is read in place
};

std::vector<RowField> RowFields(const CDRGridSnapshot& grid, const platform::MemTable& table)
{
    std::vector<RowField> fields;
    for (size_t i = FirstExportedColumn; i < grid.columns.size(); ++i) {
        const CDRGridSnapshot::Column& column = grid.columns[i];
        if (!IsExported(column)) {
            fields.push_back({});
            continue;
        }
        RowField::Kind kind = RowField::Kind::Text;
        if (column.fieldName == QLatin1String("QueueID"))
            kind = RowField::Kind::GroupName;
        else if (column.fieldName == QLatin1String("DeliveredTo"))
            kind = RowField::Kind::ExtensionName;
        const int field = table.fieldNumber(column.fieldName);
        fields.push_back({kind, field, table.field(field).type() == platform::MemFieldType::String});
    }
    return fields;
}

QString HeaderLine(const CDRGridSnapshot& grid)
{
    QString line;
    for (size_t i = FirstExportedColumn; i < grid.columns.size(); ++i) {
        if (i > FirstExportedColumn)
            line += u';';
        if (IsExported(grid.columns[i]))
            AppendField(line, {}, grid.columns[i].fieldName);
    }
    return line;
}

// The row fields of the rows, read from the table where they are. A lookup gives the same name for the
// same code throughout one export, so each code is looked up once.
class RowLines
{
public:
    RowLines(CDRGridSnapshot& grid, const platform::MemTable& table, AdminLog& log)
        : m_grid(grid), m_table(table), m_log(log), m_fields(RowFields(grid, table))
    {}

    // The row's line, valid until the next call.
    const QString& Line(int row)
    {
        m_line.resize(0);
        for (size_t i = 0; i < m_fields.size(); ++i) {
            if (i > 0)
                m_line += u';';
            AppendValue(row, m_fields[i]);
        }
        return m_line;
    }

private:
    void AppendValue(int row, const RowField& field)
    {
        switch (field.kind) {
        case RowField::Kind::Empty:
            return;
        case RowField::Kind::Text:
            if (field.isString)
                AppendRowValue(m_line, m_table.stringView(row, field.field));
            else
                AppendRowValue(m_line, m_table.text(row, field.field, m_timestamps));
            return;
        case RowField::Kind::GroupName: {
            const QString queue = m_table.text(row, field.field);
            AppendRowValue(m_line, Remembered(m_groupNames, queue,
                                              [&] { return QueueToGroupName(m_grid.groups, queue); }));
            return;
        }
        case RowField::Kind::ExtensionName: {
            const QString extension = m_table.text(row, field.field);
            AppendRowValue(m_line, Remembered(m_userNames, extension, [&] {
                               return ExtensionToName(m_grid.users, extension, m_log);
                           }));
            return;
        }
        }
    }
    template <typename Lookup>
    static QString Remembered(QHash<QString, QString>& names, const QString& code, Lookup lookup)
    {
        const auto known = names.constFind(code);
        if (known != names.cend())
            return *known;
        return *names.insert(code, lookup());
    }

    CDRGridSnapshot& m_grid;
    const platform::MemTable& m_table;
    AdminLog& m_log;
    const std::vector<RowField> m_fields;
    QHash<QString, QString> m_groupNames; // by queue text
    QHash<QString, QString> m_userNames;  // by extension text
    platform::TimestampTexts m_timestamps;
    QString m_line;
};

} // namespace

void WriteCDRCsv(CDRGridSnapshot& grid, AdminLog& log, QIODevice& out)
{
    const int rowCount = grid.ShownRowCount();
    if (rowCount == 0)
        return;
    CsvPieces pieces(out);
    pieces.AddLine(HeaderLine(grid));
    RowLines lines(grid, grid.ShownRowsTable(), log);
    for (int row = 0; row < rowCount; ++row)
        pieces.AddLine(lines.Line(grid.TableRow(row)));
    pieces.Finish();
}

QByteArray CDRCsvBytes(CDRGridSnapshot& grid, AdminLog& log)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    WriteCDRCsv(grid, log, buffer);
    return bytes;
}

QString GetTempFileWithExt(const QString& ext, QFile& file)
{
    // mkstemps creates the file with O_EXCL and mode 0600: a name taken or planted by anyone fails and
    // is tried again with other letters, and the file never passes through a state others could read.
    // Qt names no temp folder when the configured one is missing; a relative name would then land in
    // the working folder.
    const QString folder = QDir::tempPath();
    if (folder.isEmpty() || QDir::isRelativePath(folder))
        throw std::runtime_error(std::strerror(ENOENT));
    QByteArray pathTemplate = QFile::encodeName(QDir(folder).filePath(QStringLiteral("XXXXXX") + ext));
    const int fd = mkstemps(pathTemplate.data(), static_cast<int>(QFile::encodeName(ext).size()));
    if (fd < 0)
        throw std::runtime_error(std::strerror(errno));
    const QString path = QFile::decodeName(pathTemplate);
    file.setFileName(path);
    if (!file.open(fd, QIODevice::WriteOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        throw std::runtime_error(file.errorString().toStdString());
    }
    return path;
}

void ExportCSV(CDRGridSnapshot& grid, AdminLog& log, UserPrompts& prompts)
{
    QString path;
    try {
        QFile file;
        path = GetTempFileWithExt(QStringLiteral(".csv"), file);
        WriteCDRCsv(grid, log, file);
        if (!file.flush())
            throw std::runtime_error(file.errorString().toStdString());
    } catch (const std::exception& error) {
        if (!path.isEmpty())
            QFile::remove(path); // a half-written export is of no use to anyone
        prompts.ShowError(QString::fromLocal8Bit(error.what()));
        return;
    }
    if (!prompts.OpenDocument(path))
        prompts.ShowInformation(
            QStringLiteral("No program is set up to open CSV files. The export was saved as") +
            QStringLiteral("\r") + path);
}
