// The grouped report of 20,000 CDR rows grouped by called name, built from the grid's snapshot and
// written as PDF, against writing the same rows as plain text lines with QPainter on the same kind of
// PDF writer. Goal: within 1.5 times the plain lines' time. Peak memory and page counts are reported for
// both: the writer compresses every page on its own, so the page count weighs in the time.
#include "admin/admin_log.h"
#include "admin/cdr_grid_snapshot.h"
#include "admin/cdr_report.h"
#include "admin/cdr_table.h"
#include "admin/report_engine.h"
#include "platform/mem_table.h"

#include <QApplication>
#include <QFile>
#include <QFontMetricsF>
#include <QPainter>
#include <QPdfWriter>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <fstream>
#include <string>

namespace {

constexpr int Rows = 20000;
constexpr int CalledNames = 200;

// The grid sorted by called name: 200 names of 100 calls each.
void FillGrid(CDRGridSnapshot& grid)
{
    grid.sortedField = QStringLiteral("CalledName");
    DefineCDRFields(grid.rows);
    grid.rows.open();
    const auto field = [&](const char* name) { return grid.rows.fieldNumber(QString::fromLatin1(name)); };
    const platform::Timestamp firstStart = platform::Timestamp::fromDateAndTime({2026, 12, 1}, {8, 0});
    for (int i = 0; i < Rows; ++i) {
        const int row = grid.rows.append();
        const platform::Timestamp start = firstStart.addMilliseconds(qint64(i) * 37000);
        grid.rows.setValue(row, field("CallID"), i + 1);
        grid.rows.setValue(row, field("StartTime"), QVariant::fromValue(start));
        grid.rows.setValue(row, field("EndTime"), QVariant::fromValue(start.addMilliseconds(95000)));
        grid.rows.setValue(row, field("Speaktime"), 30 + i % 300);
        grid.rows.setValue(row, field("WaitTime"), i % 45);
        grid.rows.setValue(row, field("OriginationName"), QStringLiteral("Customer %1").arg(i % 977));
        grid.rows.setValue(row, field("OriginationNumber"), QStringLiteral("0301%1").arg(i % 99991));
        grid.rows.setValue(row, field("CalledName"),
                           QStringLiteral("Agent %1").arg(i * CalledNames / Rows, 3, 10, QLatin1Char('0')));
        grid.rows.setValue(row, field("CalledNumber"), QString::number(200 + i * CalledNames / Rows));
        grid.rows.setValue(row, field("QueueID"), 5 + i % 3);
        grid.rows.setValue(row, field("CallType"), QStringLiteral("Inbound"));
        grid.rows.post();
    }
    grid.groups.addField(QStringLiteral("Queue"), platform::MemFieldType::String, 20);
    grid.groups.addField(QStringLiteral("Name"), platform::MemFieldType::String, 50);
    grid.groups.open();
    for (const char* name : {"5", "6", "7"}) {
        const int row = grid.groups.append();
        grid.groups.setText(row, 0, QString::fromLatin1(name));
        grid.groups.setText(row, 1, QStringLiteral("Group ") + QLatin1String(name));
        grid.groups.post();
    }
}

CDRGridSnapshot& Grid()
{
    static CDRGridSnapshot* grid = [] {
        auto* filled = new CDRGridSnapshot;
        FillGrid(*filled);
        return filled;
    }();
    return *grid;
}

// Peak resident memory since the last reset, in kB (Linux keeps the high-water mark per process).
long ReadStatusKb(const std::string& key)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(key + ":", 0) == 0)
            return std::stol(line.substr(key.size() + 1));
    }
    return 0;
}

void ResetPeakMemory()
{
    std::ofstream("/proc/self/clear_refs") << "5";
}

void ReportPeak(benchmark::State& state, long startKb)
{
    state.counters["peak_MiB"] = static_cast<double>(ReadStatusKb("VmHWM") - startKb) / 1024.0;
}

QString PdfPath(const QTemporaryDir& folder)
{
    return folder.filePath(QStringLiteral("report.pdf"));
}

void BM_GroupedReportPdf(benchmark::State& state)
{
    QTemporaryDir folder;
    AdminLog log;
    CDRGridSnapshot& grid = Grid();
    const long startKb = ReadStatusKb("VmRSS");
    ResetPeakMemory();
    int pages = 0;
    for (auto _ : state) {
        PaintedReportEngine engine;
        BuildCDRReport(grid, engine, log, {{}, [] { QCoreApplication::processEvents(); }, {}});
        WriteReportPdf(engine.Document(), PdfPath(folder));
        pages = engine.Document().PageCount();
    }
    ReportPeak(state, startKb);
    state.counters["pages"] = pages;
}

// The same rows as plain lines: the ten texts of each row joined by blanks, one line per row.
void BM_PlainTextLinesPdf(benchmark::State& state)
{
    QTemporaryDir folder;
    AdminLog log;
    CDRGridSnapshot& grid = Grid();
    const long startKb = ReadStatusKb("VmRSS");
    ResetPeakMemory();
    const QStringList fields{"StartTime",         "EndTime",    "Speaktime",    "OriginationName",
                             "OriginationNumber", "CalledName", "CalledNumber", "QueueID",
                             "WaitTime",          "CallType"};
    int pages = 0;
    for (auto _ : state) {
        QFile file(PdfPath(folder));
        file.open(QIODevice::WriteOnly | QIODevice::Truncate);
        QPdfWriter writer(&file);
        writer.setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Landscape,
                                         QMarginsF(10, 10, 10, 10), QPageLayout::Millimeter));
        QPainter painter(&writer);
        QFont font(QStringLiteral("DejaVu Sans"));
        font.setPointSize(8);
        painter.setFont(font);
        const double lineHeight = QFontMetricsF(font, &writer).height();
        const double bottom = writer.height();
        double y = lineHeight;
        pages = 1;
        for (int row = 0; row < grid.rows.rowCount(); ++row) {
            QStringList texts;
            for (const QString& field : fields)
                texts << GetCellText(grid, row, field, log);
            if (y > bottom) {
                writer.newPage();
                y = lineHeight;
                ++pages;
            }
            painter.drawText(QPointF(0, y), texts.join(QStringLiteral("  ")));
            y += lineHeight;
        }
    }
    ReportPeak(state, startKb);
    state.counters["pages"] = pages;
}

BENCHMARK(BM_PlainTextLinesPdf)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_GroupedReportPdf)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    Grid(); // filled once, outside the measurements
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
