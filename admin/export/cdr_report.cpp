#include "admin/export/cdr_report.h"

#include "admin/app/name_lookups.h"
#include "admin/export/report_engine.h"
#include "admin/grid/cdr_grid_snapshot.h"
#include "platform/mem_table.h"

#include <QLocale>
#include <algorithm>
#include <array>

namespace {

// DejaVu Sans stands in for Tahoma: free, on every desktop, with the same plain look.
const QString FontFamily = QStringLiteral("DejaVu Sans");
constexpr int FontSize = 8;
constexpr int HeadingFontSize = 10;

struct ReportColumn
{
    const char* header;
    const char* field;
    double left; // millimetres; 0 for the first column, which starts 1 mm inside the left margin
    double right;
    Qt::Alignment alignment;
};

constexpr std::array<ReportColumn, 10> Columns{{
    {"Start", "StartTime", 0, 35, Qt::AlignLeft},
    {"End", "EndTime", 35, 50, Qt::AlignRight},
    {"Speaktime", "Speaktime", 50, 65, Qt::AlignRight},
    {"Originname", "OriginationName", 70, 100, Qt::AlignLeft},
    {"Originnumber", "OriginationNumber", 105, 125, Qt::AlignLeft},
    {"CalledName", "CalledName", 130, 160, Qt::AlignLeft},
    {"CalledNumber", "CalledNumber", 165, 185, Qt::AlignLeft},
    {"Queue", "QueueID", 190, 195, Qt::AlignRight},
    {"Waittime", "WaitTime", 200, 210, Qt::AlignRight},
    {"Type", "CallType", 225, 230, Qt::AlignRight},
}};
constexpr int SpeaktimeColumn = 2;
constexpr int WaittimeColumn = 8;

// Chosen so that no real value equals it and the first row always opens a group.
const QString NoGroupYet = QStringLiteral("kjhvkyvou");

// The value of a whole-number field as decimal text; empty when it is null or no whole number.
QString WholeNumberText(const platform::MemTable& rows, int row, int field)
{
    bool isNumber = false;
    const int number = rows.text(row, field).toInt(&isNumber);
    return isNumber ? QString::number(number) : QString();
}

void SetUpColumns(ReportEngine& engine)
{
    QStringList headers;
    for (size_t i = 0; i < Columns.size(); ++i) {
        const ReportColumn& column = Columns[i];
        const double left = i == 0 ? engine.LeftMargin() + 1 : column.left;
        engine.AddColumn(left, column.right, column.alignment, false, QColor());
        headers << QLatin1String(column.header);
    }
    engine.SetColumnHeaders(headers, true, true, 1);
}

QStringList RowTexts(CDRGridSnapshot& grid, int row, AdminLog& log)
{
    QStringList texts;
    for (const ReportColumn& column : Columns)
        texts << GetCellText(grid, row, QLatin1String(column.field), log);
    return texts;
}

QStringList FirstCellOnly(const QString& text)
{
    QStringList texts(Columns.size());
    texts[0] = text;
    return texts;
}

void PrintHeading(ReportEngine& engine, const QString& groupValue)
{
    engine.SetFont(FontFamily, HeadingFontSize, true);
    engine.DrawTextAcrossColumns(FirstCellOnly(groupValue));
    engine.SetFont(FontFamily, FontSize, false);
}

void PrintAverageRow(ReportEngine& engine, qint64 speakTimeSum, qint64 waitTimeSum, int count)
{
    QStringList texts = FirstCellOnly(QStringLiteral("Avarage"));
    texts[SpeaktimeColumn] = AverageText(speakTimeSum, count);
    texts[WaittimeColumn] = AverageText(waitTimeSum, count);
    engine.SetFont(FontFamily, FontSize, true);
    engine.DrawTextAcrossColumns(texts);
    engine.SetFont(FontFamily, FontSize, false);
}

} // namespace

QString CDRReportTitle()
{
    return QStringLiteral("CDR records");
}

QString GetCellText(CDRGridSnapshot& grid, int row, const QString& fieldName, AdminLog& log)
{
    try {
        const int field = grid.rows.fieldNumber(fieldName);
        if (fieldName == QLatin1String("QueueID"))
            return QueueToGroupName(grid.groups, WholeNumberText(grid.rows, row, field));
        if (fieldName == QLatin1String("DeliveredTo")) {
            const QString extension = WholeNumberText(grid.rows, row, field);
            return extension.isEmpty() ? QString() : ExtensionToName(grid.users, extension, log);
        }
        return grid.rows.text(row, field);
    } catch (const std::exception&) {
        return {};
    }
}

QString CDRReportGroupField(const CDRGridSnapshot& grid)
{
    static const QStringList groupFields{
        QStringLiteral("OriginationName"), QStringLiteral("OriginationNumber"), QStringLiteral("CalledName"),
        QStringLiteral("CalledNumber"),    QStringLiteral("QueueID"),           QStringLiteral("CallType")};
    // A grouped grid shows its rows by the outermost grouped column first, so that column decides.
    const QString field = grid.groupedFields.isEmpty() ? grid.sortedField : grid.groupedFields.front();
    return groupFields.contains(field) ? field : QString();
}

QString AverageText(qint64 sum, int count)
{
    if (count == 0)
        return {};
    QLocale locale;
    locale.setNumberOptions(QLocale::OmitGroupSeparator);
    return locale.toString(static_cast<double>(sum) / count, 'f', 1) + QStringLiteral(" sec.");
}

CDRReportRows::CDRReportRows(CDRGridSnapshot& grid, AdminLog& log)
    : FGrid(&grid), FLog(&log), FGroupField(CDRReportGroupField(grid)), FPreviousGroupValue(NoGroupYet)
{}

std::unique_ptr<ReportRows> CDRReportRows::Copy() const
{
    return std::make_unique<CDRReportRows>(*this);
}

void CDRReportRows::Start(ReportEngine& engine)
{
    engine.SetTitle(CDRReportTitle());
    engine.SetOrientation(QPageLayout::Landscape);
    engine.BeginDoc();
    engine.SetFont(FontFamily, FontSize, false);
    SetUpColumns(engine);
}

bool CDRReportRows::PrintNext(ReportEngine& engine)
{
    if (FEnded)
        return false;
    if (FNextRow < FGrid->rows.rowCount()) {
        PrintRow(engine, FNextRow++);
        return true;
    }
    if (FGroup.open) {
        PrintAverageRow(engine, FGroup.speakTimeSum, FGroup.waitTimeSum, FGroup.count);
        engine.EndGroup();
    }
    engine.EndDoc();
    FEnded = true;
    return true;
}

int CDRReportRows::Progress() const
{
    const int lastRow = std::min(FNextRow, FGrid->rows.rowCount()) - 1;
    return lastRow > 0 ? static_cast<int>(static_cast<qint64>(lastRow) * 100 / FGrid->rows.rowCount()) : 0;
}

void CDRReportRows::PrintRow(ReportEngine& engine, int row)
{
    platform::MemTable& rows = FGrid->rows;
    try {
        if (!FGroupField.isEmpty()) {
            const QString groupValue = rows.text(row, rows.fieldNumber(FGroupField));
            if (groupValue != FPreviousGroupValue) {
                FPreviousGroupValue = groupValue;
                CloseGroup(engine);
                // Rows before the first group (a first value equal to NoGroupYet) count in no group.
                FGroup = OpenGroup();
                engine.BeginGroup();
                PrintHeading(engine, groupValue);
                FGroup.open = true;
            }
        }
        engine.DrawTextAcrossColumns(RowTexts(*FGrid, row, *FLog));
        ++FGroup.count;
        FGroup.waitTimeSum += rows.integer(row, rows.fieldNumber(u"WaitTime"));
        FGroup.speakTimeSum += rows.integer(row, rows.fieldNumber(u"Speaktime"));
    } catch (const std::exception&) {
        // The row is left out of the report and of its group's averages.
    }
}

void CDRReportRows::CloseGroup(ReportEngine& engine)
{
    if (!FGroup.open)
        return;
    PrintAverageRow(engine, FGroup.speakTimeSum, FGroup.waitTimeSum, FGroup.count);
    FGroup = OpenGroup();
    engine.EndGroup();
    engine.NewLine();
}

void BuildCDRReport(CDRGridSnapshot& grid, ReportEngine& engine, AdminLog& log, const CDRReportHooks& hooks)
{
    CDRReportRows rows(grid, log);
    rows.Start(engine);
    if (hooks.setProgress)
        hooks.setProgress(0);
    const int rowCount = grid.rows.rowCount();
    for (int row = 0; row < rowCount; ++row) {
        rows.PrintNext(engine);
        if (row > 0 && hooks.setProgress)
            hooks.setProgress(rows.Progress());
        if (hooks.processEvents)
            hooks.processEvents();
    }
    rows.PrintNext(engine); // the last group's average row and the document's end
}
