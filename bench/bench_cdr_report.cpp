// The grouped report of CDR rows grouped by called name, built from the grid's snapshot and written as
// PDF, against writing the same rows as plain text lines with QPainter on the same kind of PDF writer.
// Goal: within 1.5 times the plain lines' time at 20,000 rows. Peak memory and page counts are reported
// for both: the writer compresses every page on its own, so the page count weighs in the time. The
// report is written page by page, so its peak memory stays flat from 100,000 rows to a million (the
// million only with OVT_BENCH_LARGE=1).
//
// The report's preview of 20,000 and 100,000 rows: the time until its first page is painted, until the
// whole report is laid out and its last page painted, the process's peak memory with the preview open,
// and what the process still holds above its start once the preview is closed.
//
// The export as the main window runs it over a grid of a million rows (OVT_BENCH_LARGE=1): from the
// command until the preview shows with its first page painted, with the grid in its starting order (no
// groups) and grouped by called name, beside its floor, the same over a grid of one row; and the memory
// the process keeps after three open and close cycles, beside the same cycles over the one-row grid.
#include "admin/app/admin_log.h"
#include "admin/export/cdr_report.h"
#include "admin/export/report_engine.h"
#include "admin/export/report_export.h"
#include "admin/export/report_preview.h"
#include "admin/grid/cdr_columns.h"
#include "admin/grid/cdr_filter_proxy_model.h"
#include "admin/grid/cdr_grid_snapshot.h"
#include "admin/grid/cdr_grid_view.h"
#include "admin/grid/mem_table_model.h"
#include "admin/session/cdr_table.h"
#include "platform/mem_table.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFontMetricsF>
#include <QPainter>
#include <QPdfWriter>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTimer>
#include <benchmark/benchmark.h>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>

namespace {

constexpr int CalledNames = 200;

// The grid sorted by called name: 200 names with as many calls each.
void FillGrid(CDRGridSnapshot& grid, int rowCount)
{
    grid.sortedField = QStringLiteral("CalledName");
    DefineCDRFields(grid.rows);
    grid.rows.open();
    const auto field = [&](const char* name) { return grid.rows.fieldNumber(QString::fromLatin1(name)); };
    const platform::Timestamp firstStart = platform::Timestamp::fromDateAndTime({2026, 12, 1}, {8, 0});
    for (int i = 0; i < rowCount; ++i) {
        const int row = grid.rows.append();
        const platform::Timestamp start = firstStart.addMilliseconds(qint64(i) * 37000);
        grid.rows.setValue(row, field("CallID"), i + 1);
        grid.rows.setValue(row, field("StartTime"), QVariant::fromValue(start));
        grid.rows.setValue(row, field("EndTime"), QVariant::fromValue(start.addMilliseconds(95000)));
        grid.rows.setValue(row, field("Speaktime"), 30 + i % 300);
        grid.rows.setValue(row, field("WaitTime"), i % 45);
        grid.rows.setValue(row, field("OriginationName"), QStringLiteral("Customer %1").arg(i % 977));
        grid.rows.setValue(row, field("OriginationNumber"), QStringLiteral("0301%1").arg(i % 99991));
        grid.rows.setValue(
            row, field("CalledName"),
            QStringLiteral("Agent %1").arg(i * CalledNames / rowCount, 3, 10, QLatin1Char('0')));
        grid.rows.setValue(row, field("CalledNumber"), QString::number(200 + i * CalledNames / rowCount));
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

// The grid of that many rows, filled once and kept, outside the measurements. It is filled on a thread of
// its own, as a download fills the program's table, so that the main thread's heap holds none of it.
CDRGridSnapshot& Grid(int rows)
{
    static std::map<int, std::unique_ptr<CDRGridSnapshot>> grids;
    std::unique_ptr<CDRGridSnapshot>& grid = grids[rows];
    if (!grid) {
        grid = std::make_unique<CDRGridSnapshot>();
        std::thread([&] { FillGrid(*grid, rows); }).join();
    }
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

double MiB(long kb)
{
    return static_cast<double>(kb) / 1024.0;
}

void ReportPeak(benchmark::State& state, long startKb)
{
    state.counters["peak_MiB"] = MiB(ReadStatusKb("VmHWM") - startKb);
}

QString PdfPath(const QTemporaryDir& folder)
{
    return folder.filePath(QStringLiteral("report.pdf"));
}

// Counts the pages of a report.
struct PageCounter : ReportPageSink
{
    void PageDone(const ReportSetup&, int, const ReportPage&) override { ++pages; }
    void BookmarkPlaced(const ReportBookmark&) override {}
    int pages = 0;
};

void BM_GroupedReportPdf(benchmark::State& state, int rows)
{
    QTemporaryDir folder;
    AdminLog log;
    CDRGridSnapshot& grid = Grid(rows);
    const long startKb = ReadStatusKb("VmRSS");
    ResetPeakMemory();
    for (auto _ : state)
        WriteReportPdf(CDRReportRows(grid, log), PdfPath(folder));
    ReportPeak(state, startKb);
    PageCounter counter;
    PaintedReportEngine engine(counter);
    BuildCDRReport(grid, engine, log, {});
    state.counters["pages"] = counter.pages;
}

// Answers no question of the preview.
class NoPrompts : public ReportPreviewPrompts
{
public:
    std::optional<int> AskPage(QWidget*, int, int) override { return std::nullopt; }
    QString AskPdfFileName(QWidget*, const QString&) override { return {}; }
    bool SetUpPrinter(QWidget*, QPrinter&) override { return false; }
    void ShowError(QWidget*, const QString&) override {}
};

void BM_ReportPreview(benchmark::State& state, int rows)
{
    AdminLog log;
    CDRGridSnapshot& grid = Grid(rows);
    const long startKb = ReadStatusKb("VmRSS");
    ResetPeakMemory();
    NoPrompts prompts;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        {
            ReportPreview preview(CDRReportRows(grid, log), prompts, nullptr);
            preview.show();
            preview.PageView()->viewport()->repaint();
            state.counters["first_page_ms"] = static_cast<double>(timer.nsecsElapsed()) / 1e6;
            while (!preview.Pages().Complete())
                QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
            preview.PageView()->SetCurrentPage(preview.Pages().PageCount());
            preview.PageView()->viewport()->repaint();
            state.counters["last_page_ms"] = static_cast<double>(timer.nsecsElapsed()) / 1e6;
            state.counters["pages"] = preview.Pages().PageCount();
            state.counters["process_peak_MiB"] = MiB(ReadStatusKb("VmHWM"));
        }
        QCoreApplication::processEvents();
        state.counters["after_close_MiB"] = MiB(ReadStatusKb("VmRSS") - startKb);
    }
    ReportPeak(state, startKb);
}

// The grid's models and view over a table, as the main window shows it: in its starting order, or
// grouped by called name.
struct GridWindow
{
    GridWindow(const platform::MemTable& table, bool grouped)
    {
        source.SetTable(&table);
        proxy.SetSourceTableModel(&source);
        proxy.SetSortKeys(InitialCDRSort());
        view.SetGridModel(&proxy);
        if (grouped)
            view.SetGroupFields({QStringLiteral("CalledName")});
        view.resize(1000, 600);
        view.show();
        QCoreApplication::processEvents();
    }

    MemTableModel source{nullptr};
    CDRFilterProxyModel proxy{nullptr};
    CDRGridViewWidget view{nullptr};
};

// Runs "Export PDF" over the grid as the main window does and closes the preview as soon as it shows
// with its first page painted; returns the milliseconds until then, -1 when it did not show.
double OpenAndClosePreview(const GridWindow& window, const CDRGridSnapshot& lookups, AdminLog& log)
{
    NoPrompts prompts;
    QWidget owner;
    QElapsedTimer timer;
    double shownMs = -1;
    QTimer::singleShot(0, [&] {
        if (auto* preview = qobject_cast<ReportPreview*>(QApplication::activeModalWidget())) {
            preview->PageView()->viewport()->repaint();
            shownMs = static_cast<double>(timer.nsecsElapsed()) / 1e6;
            preview->accept();
        }
    });
    timer.start();
    CDRGridSnapshot grid =
        TakeCDRGridSnapshot(window.view, lookups.users, lookups.groups, SnapshotRows::Shared);
    ShowCDRReport(owner, std::move(grid), log, {}, prompts);
    return shownMs;
}

// The RSS the process keeps after three open and close cycles, in MiB.
double KeptAfterThreeCycles(const GridWindow& window, const CDRGridSnapshot& lookups, AdminLog& log)
{
    const long startKb = ReadStatusKb("VmRSS");
    for (int cycle = 0; cycle < 3; ++cycle) {
        OpenAndClosePreview(window, lookups, log);
        QCoreApplication::processEvents();
    }
    return MiB(ReadStatusKb("VmRSS") - startKb);
}

void BM_ReportPreviewWindow(benchmark::State& state, int rows)
{
    AdminLog log;
    const CDRGridSnapshot& grid = Grid(rows);
    const CDRGridSnapshot& oneRow = Grid(1);
    GridWindow plain(grid.rows, false);
    GridWindow grouped(grid.rows, true);
    GridWindow floor(oneRow.rows, false);
    if (OpenAndClosePreview(floor, oneRow, log) < 0) { // the fonts and the window's first use, paid once
        state.SkipWithError("the preview did not show");
        return;
    }
    // What the process keeps shows only in its first cycles: later ones reuse what the first left.
    static bool memoryMeasured = false;
    if (!memoryMeasured) {
        memoryMeasured = true;
        state.counters["floor_kept_after_three_MiB"] = KeptAfterThreeCycles(floor, oneRow, log);
        state.counters["kept_after_three_MiB"] = KeptAfterThreeCycles(plain, grid, log);
    }
    for (auto _ : state) {
        const double floorMs = OpenAndClosePreview(floor, oneRow, log);
        const double plainMs = OpenAndClosePreview(plain, grid, log);
        const double groupedMs = OpenAndClosePreview(grouped, grid, log);
        if (floorMs < 0 || plainMs < 0 || groupedMs < 0) {
            state.SkipWithError("the preview did not show");
            break;
        }
        state.counters["floor_window_ms"] = floorMs;
        state.counters["window_ms"] = plainMs;
        state.counters["grouped_window_ms"] = groupedMs;
    }
}

// The same rows as plain lines: the ten texts of each row joined by blanks, one line per row.
void BM_PlainTextLinesPdf(benchmark::State& state, int rows)
{
    QTemporaryDir folder;
    AdminLog log;
    CDRGridSnapshot& grid = Grid(rows);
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

// Each case under its own name, with its number of rows.
void Register(const char* name, void (*benchmark)(benchmark::State&, int), int rows, int iterations)
{
    benchmark::RegisterBenchmark(name, [benchmark, rows](benchmark::State& state) { benchmark(state, rows); })
        ->Unit(benchmark::kMillisecond)
        ->Iterations(iterations);
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    Register("BM_PlainTextLinesPdf", BM_PlainTextLinesPdf, 20000, 3);
    Register("BM_GroupedReportPdf", BM_GroupedReportPdf, 20000, 3);
    Register("BM_GroupedReportPdf_100k", BM_GroupedReportPdf, 100000, 1);
    Register("BM_ReportPreview_20k", BM_ReportPreview, 20000, 1);
    Register("BM_ReportPreview_100k", BM_ReportPreview, 100000, 1);
    if (!qEnvironmentVariableIsEmpty("OVT_BENCH_LARGE")) {
        Register("BM_GroupedReportPdf_1M", BM_GroupedReportPdf, 1000000, 1);
        Register("BM_ReportPreviewWindow_1M", BM_ReportPreviewWindow, 1000000, 1);
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
