#include "admin/export/csv_export.h"

#include "admin/app/name_lookups.h"
#include "admin/app/user_prompts.h"
#include "admin/grid/cdr_grid_snapshot.h"
#include "platform/mem_table.h"

#include <QDir>
#include <QFile>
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

QString HeaderLine(const CDRGridSnapshot& grid)
{
    QStringList fields;
    for (size_t i = FirstExportedColumn; i < grid.columns.size(); ++i)
        fields << (IsExported(grid.columns[i]) ? grid.columns[i].fieldName : QString());
    return fields.join(QLatin1Char(';'));
}

QString RowField(CDRGridSnapshot& grid, int row, const QString& fieldName, AdminLog& log)
{
    const QString text = grid.rows.text(row, grid.rows.fieldNumber(fieldName));
    if (fieldName == QLatin1String("QueueID"))
        return QueueToGroupName(grid.groups, text);
    if (fieldName == QLatin1String("DeliveredTo"))
        return ExtensionToName(grid.users, text, log);
    return text;
}

QString RowLine(CDRGridSnapshot& grid, int row, AdminLog& log)
{
    QStringList fields;
    for (size_t i = FirstExportedColumn; i < grid.columns.size(); ++i) {
        const CDRGridSnapshot::Column& column = grid.columns[i];
        fields << (IsExported(column) ? RowField(grid, row, column.fieldName, log) : QString());
    }
    return fields.join(QLatin1Char(';'));
}

void WriteAll(QFile& file, const QByteArray& bytes)
{
    if (file.write(bytes) != bytes.size() || !file.flush())
        throw std::runtime_error(file.errorString().toStdString());
}

} // namespace

QByteArray CDRCsvBytes(CDRGridSnapshot& grid, AdminLog& log)
{
    QByteArray bytes;
    if (grid.rows.rowCount() == 0)
        return bytes;
    const QByteArray lineEnd("\r\n");
    bytes += HeaderLine(grid).toLocal8Bit() + lineEnd;
    for (int row = 0; row < grid.rows.rowCount(); ++row)
        bytes += RowLine(grid, row, log).toLocal8Bit() + lineEnd;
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
        WriteAll(file, CDRCsvBytes(grid, log));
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
