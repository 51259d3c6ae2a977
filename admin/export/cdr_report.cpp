#include "admin/export/cdr_report.h"

#include "admin/app/name_lookups.h"
#include "admin/export/report_engine.h"
#include "admin/grid/cdr_grid_snapshot.h"
#include "platform/mem_table.h"

#include <QLocale>
#include <algorithm>
#include <array>
#include <optional>
#include <set>
#include <utility>

namespace {

// DejaVu Sans stands in for Tahoma: free, on every desktop, with the same plain look.
const QString FontFamily = QStringLiteral("DejaVu Sans");
constexpr int FontSize = 8;
constexpr int HeadingFontSize = 10;

struct ReportColumn
{
    const char* header;
    const char* field;
    Qt::Alignment alignment;
};

constexpr std::array<ReportColumn, 10> Columns{{
    {"Start", "StartTime", Qt::AlignLeft},
    {"End", "EndTime", Qt::AlignRight},
    {"Speaktime", "Speaktime", Qt::AlignRight},
    {"Originname", "OriginationName", Qt::AlignLeft},
    {"Originnumber", "OriginationNumber", Qt::AlignLeft},
    {"CalledName", "CalledName", Qt::AlignLeft},
    {"CalledNumber", "CalledNumber", Qt::AlignLeft},
    {"Queue", "QueueID", Qt::AlignRight},
    {"Waittime", "WaitTime", Qt::AlignRight},
    {"Type", "CallType", Qt::AlignRight},
}};
constexpr int SpeaktimeColumn = 2;
constexpr int WaittimeColumn = 8;

// The least room between two columns, so that a column's texts never seem to run into the next one's.
constexpr double ColumnGapMm = 2;

// Chosen so that no real value equals it and the first row always opens a group.
const QString NoGroupYet = QStringLiteral("kjhvkyvou");

// The value of a whole-number field as decimal text; empty when it is null or no whole number.
QString WholeNumberText(const platform::MemTable& rows, int row, int field)
{
    bool isNumber = false;
    const int number = rows.text(row, field).toInt(&isNumber);
    return isNumber ? QString::number(number) : QString();
}

// Widens the need to the text's lines and words.
void MeasureText(ReportEngine& engine, QStringView text, bool bold, ReportColumnNeed& need)
{
    qsizetype lineStart = 0;
    qsizetype wordStart = 0;
    for (qsizetype i = 0; i <= text.size(); ++i) {
        const bool lineEnds = i == text.size() || text[i] == u'\n' || text[i] == u'\r';
        if (!lineEnds && text[i] != u' ')
            continue;
        const double word = engine.TextWidth(text.mid(wordStart, i - wordStart), bold);
        need.word = std::max(need.word, word);
        need.line = std::max(need.line, word);
        if (lineEnds && wordStart > lineStart)
            need.line = std::max(need.line, engine.TextWidth(text.mid(lineStart, i - lineStart), bold));
        wordStart = i + 1;
        if (lineEnds)
            lineStart = i + 1;
    }
}

// Texts of the field's type as the table gives them: a date or time in every month, on every day of the
// week, before and after noon, and at midnight.
QStringList TimestampSamples(const platform::MemField& field)
{
    platform::MemTable samples;
    samples.addField(QStringLiteral("Sample"), field.type());
    samples.open();
    for (int month = 1; month <= 12; ++month) {
        for (int day = 22; day <= 28; ++day) {
            for (const QTime time : {QTime(0, 0), QTime(11, 59, 59), QTime(23, 59, 59)}) {
                const int row = samples.append();
                samples.setTimestamp(row, 0, platform::Timestamp::fromDateAndTime({2026, month, day}, time));
                samples.post();
            }
        }
    }
    QStringList texts;
    for (int row = 0; row < samples.rowCount(); ++row)
        texts << samples.text(row, 0);
    return texts;
}

// What the texts of a field need over the shown rows: numbers by their smallest and largest, dates and
// times by their format, QueueID by the group names of its queues, texts each, a run of equal texts once.
ReportColumnNeed FieldNeed(ReportEngine& engine, CDRGridSnapshot& grid, const QString& fieldName)
{
    const platform::MemTable& rows = grid.ShownRowsTable();
    const int field = rows.fieldIndex(fieldName);
    ReportColumnNeed need;
    if (field < 0)
        return need;
    const platform::MemField& type = rows.field(field);
    const int rowCount = grid.ShownRowCount();
    if (type.isTimestamp()) {
        for (const QString& text : TimestampSamples(type))
            MeasureText(engine, text, false, need);
        return need;
    }
    if (type.type() != platform::MemFieldType::String) {
        const bool isQueue = fieldName == QLatin1String("QueueID");
        std::set<qint64> queues;
        std::optional<std::pair<qint64, qint64>> range;
        for (int row = 0; row < rowCount; ++row) {
            const int tableRow = grid.TableRow(row);
            if (rows.isNull(tableRow, field))
                continue;
            const qint64 number = rows.integer(tableRow, field);
            range = range ? std::pair(std::min(range->first, number), std::max(range->second, number))
                          : std::pair(number, number);
            if (isQueue)
                queues.insert(number);
        }
        if (isQueue) {
            for (const qint64 queue : queues)
                MeasureText(engine, QueueToGroupName(grid.groups, QString::number(queue)), false, need);
        } else if (range) {
            MeasureText(engine, QString::number(range->first), false, need);
            MeasureText(engine, QString::number(range->second), false, need);
        }
        return need;
    }
    QStringView previous;
    for (int row = 0; row < rowCount; ++row) {
        const QStringView text = rows.stringView(grid.TableRow(row), field);
        if (row > 0 && text == previous)
            continue;
        MeasureText(engine, text, false, need);
        previous = text;
    }
    return need;
}

// The columns as wide as their headers and the texts of the shown rows need, over the page's width.
void SetUpColumns(ReportEngine& engine, CDRGridSnapshot& grid)
{
    std::vector<ReportColumnNeed> needs;
    QStringList headers;
    for (const ReportColumn& column : Columns) {
        ReportColumnNeed need = FieldNeed(engine, grid, QLatin1String(column.field));
        MeasureText(engine, QString::fromLatin1(column.header), true, need);
        needs.push_back(need);
        headers << QLatin1String(column.header);
    }
    const std::vector<std::pair<double, double>> edges =
        FitColumns(needs, engine.LeftMargin() + 1, engine.ContentRight(), ColumnGapMm);
    for (size_t i = 0; i < Columns.size(); ++i)
        engine.AddColumn(edges[i].first, edges[i].second, Columns[i].alignment, false, QColor());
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
        const platform::MemTable& rows = grid.ShownRowsTable();
        const int tableRow = grid.TableRow(row);
        const int field = rows.fieldNumber(fieldName);
        if (fieldName == QLatin1String("QueueID"))
            return QueueToGroupName(grid.groups, WholeNumberText(rows, tableRow, field));
        if (fieldName == QLatin1String("DeliveredTo")) {
            const QString extension = WholeNumberText(rows, tableRow, field);
            return extension.isEmpty() ? QString() : ExtensionToName(grid.users, extension, log);
        }
        return rows.text(tableRow, field);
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
    SetUpColumns(engine, *FGrid);
}

bool CDRReportRows::PrintNext(ReportEngine& engine)
{
    if (FEnded)
        return false;
    if (FNextRow < FGrid->ShownRowCount()) {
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
    const int rowCount = FGrid->ShownRowCount();
    const int lastRow = std::min(FNextRow, rowCount) - 1;
    return lastRow > 0 ? static_cast<int>(static_cast<qint64>(lastRow) * 100 / rowCount) : 0;
}

void CDRReportRows::PrintRow(ReportEngine& engine, int row)
{
    const platform::MemTable& rows = FGrid->ShownRowsTable();
    try {
        const int tableRow = FGrid->TableRow(row);
        if (!FGroupField.isEmpty()) {
            const QString groupValue = rows.text(tableRow, rows.fieldNumber(FGroupField));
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
        FGroup.waitTimeSum += rows.integer(tableRow, rows.fieldNumber(u"WaitTime"));
        FGroup.speakTimeSum += rows.integer(tableRow, rows.fieldNumber(u"Speaktime"));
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
    const int rowCount = grid.ShownRowCount();
    for (int row = 0; row < rowCount; ++row) {
        rows.PrintNext(engine);
        if (row > 0 && hooks.setProgress)
            hooks.setProgress(rows.Progress());
        if (hooks.processEvents)
            hooks.processEvents();
    }
    rows.PrintNext(engine); // the last group's average row and the document's end
}
