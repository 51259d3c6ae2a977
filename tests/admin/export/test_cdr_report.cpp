#include "admin/app/admin_log.h"
#include "admin/export/cdr_report.h"
#include "admin/export/report_engine.h"
#include "admin/export/report_export.h"
#include "admin/export/report_pages.h"
#include "admin/export/report_preview.h"
#include "admin/grid/cdr_filter_proxy_model.h"
#include "admin/grid/cdr_grid_snapshot.h"
#include "admin/grid/cdr_grid_view.h"
#include "admin/grid/mem_table_model.h"
#include "admin/session/cdr_table.h"
#include "admin_test_support.h"
#include "cdr_test_tables.h"
#include "platform/mem_table.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QListWidget>
#include <QLocale>
#include <QPainter>
#include <QProcess>
#include <QProgressBar>
#include <QProgressDialog>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <numeric>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <utility>

using platform::MemTable;
using platform::Timestamp;

// Readable QStrings in failure messages.
QT_BEGIN_NAMESPACE
inline void PrintTo(const QString& text, std::ostream* out)
{
    *out << '"' << text.toStdString() << '"';
}
QT_END_NAMESPACE

namespace {

// A row of the fixture: the fields the report's tests vary.
struct CallRow
{
    QString calledName;
    std::optional<int> speakTime;
    std::optional<int> waitTime;
    QString originationName = QStringLiteral("Caller");
    int queue = 5;
};

void AddCall(MemTable& table, const CallRow& call)
{
    const int row = table.append();
    const auto set = [&](const char* field, const QVariant& value) {
        table.setValue(row, table.fieldNumber(QString::fromLatin1(field)), value);
    };
    set("CallID", row + 1);
    set("CalledName", call.calledName);
    set("OriginationName", call.originationName);
    set("QueueID", call.queue);
    set("CallType", "In");
    if (call.speakTime)
        set("Speaktime", *call.speakTime);
    if (call.waitTime)
        set("WaitTime", *call.waitTime);
    table.post();
}

// The grid's snapshot with the given rows, sorted by the given field.
void FillSnapshot(CDRGridSnapshot& grid, const QString& sortedField, const std::vector<CallRow>& calls)
{
    grid.sortedField = sortedField;
    DefineCDRFields(grid.rows);
    grid.rows.open();
    for (const CallRow& call : calls)
        AddCall(grid.rows, call);
    admin_test::FillGroups(grid.groups, {{"5", "Sales"}});
}

// Writes down every request to the engine as one line; a row whose texts contain "FAIL" fails to print.
class RecordingEngine : public ReportEngine
{
public:
    void SetTitle(const QString& title) override { ops << "title " + title; }
    void SetOrientation(QPageLayout::Orientation orientation) override
    {
        ops << (orientation == QPageLayout::Landscape ? "landscape" : "portrait");
    }
    void BeginDoc() override { ops << "begin"; }
    void SetFont(const QString& family, int pointSize, bool bold) override
    {
        ops << QStringLiteral("font %1 %2%3").arg(family).arg(pointSize).arg(bold ? " bold" : "");
    }
    double LeftMargin() const override { return 10; }
    double ContentRight() const override { return 287; }
    // Every character as wide as the next: 1.5 mm, bold 2 mm.
    double TextWidth(QStringView text, bool bold) override
    {
        return static_cast<double>(text.size()) * (bold ? 2.0 : 1.5);
    }
    void AddColumn(double left, double right, Qt::Alignment alignment, bool bold, QColor background) override
    {
        ops << QStringLiteral("column %1-%2 %3%4%5")
                   .arg(left)
                   .arg(right)
                   .arg(alignment == Qt::AlignRight ? "right" : "left")
                   .arg(bold ? " bold" : "")
                   .arg(background.isValid() ? " background" : "");
    }
    void SetColumnHeaders(const QStringList& headers, bool bold, bool grayLineBelow,
                          double rowLineHeight) override
    {
        ops << QStringLiteral("headers %1%2%3 %4")
                   .arg(headers.join('|'))
                   .arg(bold ? " bold" : "")
                   .arg(grayLineBelow ? " gray line" : "")
                   .arg(rowLineHeight);
    }
    void BeginGroup() override { ops << "group"; }
    void DrawTextAcrossColumns(const QStringList& texts) override
    {
        if (texts.join(' ').contains(QLatin1String("FAIL")))
            throw std::runtime_error("cannot print");
        QString line = texts.join('|');
        while (line.endsWith('|'))
            line.chop(1);
        ops << "row " + line;
    }
    void EndGroup() override { ops << "end group"; }
    void NewLine() override { ops << "new line"; }
    void EndDoc() override { ops << "end"; }

    QStringList ops;
};

// The row line of a fixture call: Start, End, Speaktime, Originname, Originnumber, CalledName,
// CalledNumber, Queue, Waittime, Type.
QString Row(const QString& calledName, const QString& speak, const QString& wait,
            const QString& queue = "Sales")
{
    return QStringLiteral("row ||%1|Caller||%2||%3|%4|In").arg(speak, calledName, queue, wait);
}

const QString Regular = QStringLiteral("font DejaVu Sans 8");
const QString Bold = QStringLiteral("font DejaVu Sans 8 bold");
const QString HeadingFont = QStringLiteral("font DejaVu Sans 10 bold");

QStringList Heading(const QString& value)
{
    return {"group", HeadingFont, "row " + value, Regular};
}

QStringList Average(const QString& speak, const QString& wait)
{
    const QString line = speak.isEmpty() && wait.isEmpty()
                             ? QStringLiteral("row Avarage")
                             : QStringLiteral("row Avarage||%1||||||%2").arg(speak, wait);
    return {Bold, line, Regular};
}

class CDRReportTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        admin_test::EnsureApplication();
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedKingdom));
        ASSERT_TRUE(FTemp.isValid());
        FLog.prepare(FTemp.filePath(QStringLiteral("Tapeward.log")));
    }
    void TearDown() override { QLocale::setDefault(QLocale::system()); }

    // The requests after the column set-up.
    QStringList RowOps(const QString& sortedField, const std::vector<CallRow>& calls)
    {
        CDRGridSnapshot grid;
        FillSnapshot(grid, sortedField, calls);
        RecordingEngine engine;
        BuildCDRReport(grid, engine, FLog, {});
        qsizetype first = 0;
        while (first < engine.ops.size() && !engine.ops[first].startsWith(QLatin1String("headers ")))
            ++first;
        return engine.ops.mid(first + 1);
    }

    QTemporaryDir FTemp;
    AdminLog FLog;
};

TEST_F(CDRReportTest, SetsUpALandscapeReportOfTenColumns)
{
    CDRGridSnapshot grid;
    FillSnapshot(grid, "CallID", {});
    RecordingEngine engine;
    BuildCDRReport(grid, engine, FLog, {});
    ASSERT_EQ(engine.ops.size(), 16);
    EXPECT_EQ(engine.ops.mid(0, 4), (QStringList{"title CDR records", "landscape", "begin", Regular}));
    EXPECT_EQ(
        engine.ops[14],
        "headers Start|End|Speaktime|Originname|Originnumber|CalledName|CalledNumber|Queue|Waittime|Type "
        "bold gray line 1");
    EXPECT_EQ(engine.ops[15], "end");

    // The columns side by side over the page's width, 1 mm inside its left margin, each as wide as its
    // bold header at least (2 mm a character here), the gaps alike and wider than 2 mm.
    const QStringList headers = engine.ops[14].mid(8).section(' ', 0, 0).split('|');
    const QStringList alignments{"left", "right", "right", "left",  "left",
                                 "left", "left",  "right", "right", "right"};
    constexpr double Printed = 0.01; // the recording prints six digits
    static const QRegularExpression columnOp(R"(^column ([\d.]+)-([\d.]+) (left|right)$)");
    double previousRight = 0;
    double firstGap = 0;
    for (int i = 0; i < 10; ++i) {
        SCOPED_TRACE(i);
        const QRegularExpressionMatch column = columnOp.match(engine.ops[4 + i]);
        ASSERT_TRUE(column.hasMatch()) << engine.ops[4 + i].toStdString();
        const double left = column.captured(1).toDouble();
        const double right = column.captured(2).toDouble();
        EXPECT_EQ(column.captured(3), alignments[i]);
        EXPECT_GE(right - left, 2.0 * headers[i].size() - Printed);
        if (i == 0) {
            EXPECT_DOUBLE_EQ(left, 11);
        } else if (i == 1) {
            firstGap = left - previousRight;
            EXPECT_GT(firstGap, 2);
        } else {
            EXPECT_NEAR(left - previousRight, firstGap, Printed);
        }
        previousRight = right;
    }
    EXPECT_NEAR(previousRight, 287, Printed);
}

struct FitCase
{
    const char* name;
    std::vector<ReportColumnNeed> needs;
    double right;
    double gap;
    std::vector<std::pair<double, double>> expected;
};

TEST_F(CDRReportTest, ColumnsTakeTheirLinesThenTheirWordsAndShareTheRoomLeft)
{
    const std::vector<FitCase> cases{
        {"every line fits: the room left shared between the gaps",
         {{10, 5}, {20, 20}, {4, 4}},
         100,
         2,
         {{0, 10}, {43, 63}, {96, 100}}},
        {"one column takes the room", {{10, 5}}, 100, 2, {{0, 100}}},
        {"no columns", {}, 100, 2, {}},
        {"the lines do not fit: every word fits, the smallest wishes whole, the widest line wraps",
         {{60, 10}, {30, 30}, {20, 5}},
         100,
         2,
         {{0, 46}, {48, 78}, {80, 100}}},
        {"not even the words fit: only the widest word is narrowed",
         {{80, 80}, {10, 10}},
         50,
         0,
         {{0, 40}, {40, 50}}},
    };
    for (const FitCase& fit : cases) {
        SCOPED_TRACE(fit.name);
        const std::vector<std::pair<double, double>> edges = FitColumns(fit.needs, 0, fit.right, fit.gap);
        ASSERT_EQ(edges.size(), fit.expected.size());
        for (size_t i = 0; i < edges.size(); ++i) {
            EXPECT_NEAR(edges[i].first, fit.expected[i].first, 1e-9) << i;
            EXPECT_NEAR(edges[i].second, fit.expected[i].second, 1e-9) << i;
        }
    }
}

struct GroupCase
{
    const char* name;
    QString sortedField;
    std::vector<CallRow> calls;
    QStringList expected;
};

TEST_F(CDRReportTest, GroupsRowsBySortedCallerCalleeGroupOrTypeField)
{
    const std::vector<GroupCase> cases{
        {"default sort by CallID: no groups",
         "CallID",
         {{"Anna", 10, 1}, {"Bo", 20, 2}},
         {Row("Anna", "10", "1"), Row("Bo", "20", "2"), "end"}},
        {"sorted by a field outside the six: no groups",
         "StartTime",
         {{"Anna", 10, 1}, {"Bo", 20, 2}},
         {Row("Anna", "10", "1"), Row("Bo", "20", "2"), "end"}},
        {"empty view: no average row", "CalledName", {}, {"end"}},
        {"sorted by CalledName: a heading and an average per name, the last closed after the last row",
         "CalledName",
         {{"Anna", 10, 1}, {"Anna", 20, 2}, {"Anna", 31, 3}, {"Bo", 5, std::nullopt}},
         QStringList{} << Heading("Anna") << Row("Anna", "10", "1") << Row("Anna", "20", "2")
                       << Row("Anna", "31", "3") << Average("20.3 sec.", "2.0 sec.") << "end group"
                       << "new line" << Heading("Bo") << Row("Bo", "5", "") << Average("5.0 sec.", "0.0 sec.")
                       << "end group"
                       << "end"},
        {"sorted by QueueID: groups by queue number, the column shows the group name",
         "QueueID",
         {{"Anna", 4, 2, "Caller", 5}, {"Bo", 6, 2, "Caller", 9}},
         QStringList{} << Heading("5") << Row("Anna", "4", "2") << Average("4.0 sec.", "2.0 sec.")
                       << "end group"
                       << "new line" << Heading("9") << Row("Bo", "6", "2", "")
                       << Average("6.0 sec.", "2.0 sec.") << "end group"
                       << "end"},
        {"a first value equal to the start marker opens no group until the value changes",
         "CalledName",
         {{"kjhvkyvou", 100, 100}, {"Bo", 2, 4}},
         QStringList{} << Row("kjhvkyvou", "100", "100") << Heading("Bo") << Row("Bo", "2", "4")
                       << Average("2.0 sec.", "4.0 sec.") << "end group"
                       << "end"},
        {"failed rows are left out of the report and the averages; a group of failed rows averages nothing",
         "CalledName",
         {{"Anna", 10, 1, "FAIL"}, {"Bo", 2, 4}, {"Bo", 9, 9, "FAIL"}},
         QStringList{} << Heading("Anna") << Average("", "") << "end group"
                       << "new line" << Heading("Bo") << Row("Bo", "2", "4")
                       << Average("2.0 sec.", "4.0 sec.") << "end group"
                       << "end"},
    };
    for (const GroupCase& groupCase : cases) {
        SCOPED_TRACE(groupCase.name);
        EXPECT_EQ(RowOps(groupCase.sortedField, groupCase.calls), groupCase.expected);
    }
}

TEST_F(CDRReportTest, ReportsProgressAfterEveryRowButTheFirst)
{
    CDRGridSnapshot grid;
    FillSnapshot(grid, "CallID", {{"A", 1, 1}, {"B", 1, 1}, {"C", 1, 1}, {"D", 1, 1}});
    RecordingEngine engine;
    std::vector<int> positions;
    int eventRuns = 0;
    BuildCDRReport(grid, engine, FLog,
                   {[&](int position) { positions.push_back(position); }, [&] { ++eventRuns; }, {}});
    EXPECT_EQ(positions, (std::vector<int>{0, 25, 50, 75}));
    EXPECT_EQ(eventRuns, 4);
}

TEST_F(CDRReportTest, AveragesUseTheUsersDecimalSeparator)
{
    EXPECT_EQ(AverageText(61, 3), QStringLiteral("20.3 sec."));
    EXPECT_EQ(AverageText(1234567, 1), QStringLiteral("1234567.0 sec."));
    EXPECT_EQ(AverageText(0, 0), QString());
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    EXPECT_EQ(AverageText(61, 3), QStringLiteral("20,3 sec."));
}

TEST_F(CDRReportTest, CellTextsFollowTheFieldAndGiveEmptyOnFailure)
{
    CDRGridSnapshot grid;
    FillSnapshot(grid, "CallID", {{"Anna", 10, std::nullopt, "Caller", 5}, {"Bo", 1, 1, "Caller", 7}});
    grid.rows.setValue(0, grid.rows.fieldNumber(u"StartTime"),
                       QVariant::fromValue(Timestamp::fromDateAndTime({2026, 12, 17}, {4, 30, 18})));
    grid.rows.setValue(0, grid.rows.fieldNumber(u"EndTime"),
                       QVariant::fromValue(Timestamp::fromDateAndTime({2026, 12, 17})));
    grid.rows.setNull(1, grid.rows.fieldNumber(u"QueueID"));
    EXPECT_EQ(GetCellText(grid, 0, "QueueID", FLog), "Sales");
    EXPECT_EQ(GetCellText(grid, 1, "QueueID", FLog), "");
    EXPECT_EQ(GetCellText(grid, 0, "StartTime", FLog), "17/12/2026 04:30:18");
    EXPECT_EQ(GetCellText(grid, 0, "EndTime", FLog), "17/12/2026");
    EXPECT_EQ(GetCellText(grid, 0, "WaitTime", FLog), "");
    EXPECT_EQ(GetCellText(grid, 0, "Speaktime", FLog), "10");
    EXPECT_EQ(GetCellText(grid, 0, "NoSuchField", FLog), "");
    grid.groups = MemTable(); // a group table that never arrived
    EXPECT_EQ(GetCellText(grid, 0, "QueueID", FLog), "");
}

// Rows as a busy queue gives them: date-times in the user's formats, names as wide as their column and
// the gap beside it, long group names, rows without a calling number.
void FillBusyQueue(CDRGridSnapshot& grid, int rowCount)
{
    const std::vector<QString> callers{"Maximiliane Oberhuber", "Bo Lind", "Anna-Karin Lindqvist Svensson"};
    std::vector<CallRow> calls;
    calls.reserve(static_cast<size_t>(rowCount));
    for (int i = 0; i < rowCount; ++i)
        calls.push_back({i < rowCount / 2 ? "Customer Service Desk" : "Bo", i, i % 7,
                         callers[static_cast<size_t>(i) % callers.size()], 5 + i % 2});
    FillSnapshot(grid, "CalledName", calls);
    grid.groups = MemTable(QStringLiteral("GroupsData"));
    admin_test::FillGroups(grid.groups, {{"5", "Sales"}, {"6", "Support North Team"}});
    MemTable& rows = grid.rows;
    for (int row = 0; row < rowCount; ++row) {
        const Timestamp start =
            Timestamp::fromDateAndTime({2026, 12, 17}, {8, 0, 0}).addMilliseconds(row * 61000);
        rows.setValue(row, rows.fieldNumber(u"StartTime"), QVariant::fromValue(start));
        rows.setValue(row, rows.fieldNumber(u"EndTime"), QVariant::fromValue(start.addMilliseconds(45000)));
        if (row % 3 != 2)
            rows.setValue(row, rows.fieldNumber(u"OriginationNumber"), "0301" + QString::number(row));
        rows.setValue(row, rows.fieldNumber(u"CalledNumber"), QString::number(200 + row));
    }
}

// A report laid out whole, every page kept.
struct LaidOutReport : ReportPageSink
{
    void PageDone(const ReportSetup&, int number, const ReportPage& page) override
    {
        EXPECT_EQ(number, static_cast<int>(pages.size()));
        pages.push_back(page);
    }
    void BookmarkPlaced(const ReportBookmark& bookmark) override { bookmarks.push_back(bookmark); }

    ReportSetup setup;
    std::vector<ReportPage> pages;
    std::vector<ReportBookmark> bookmarks;
};

LaidOutReport LayOut(CDRGridSnapshot& grid, AdminLog& log)
{
    LaidOutReport report;
    PaintedReportEngine engine(report);
    BuildCDRReport(grid, engine, log, {});
    report.setup = engine.Setup();
    return report;
}

// The report of the rows laid out whole, every page kept.
LaidOutReport LayOutRows(const ReportRows& rows)
{
    LaidOutReport report;
    PaintedReportEngine engine(report);
    const std::unique_ptr<ReportRows> copy = rows.Copy();
    copy->Start(engine);
    while (copy->PrintNext(engine)) {
    }
    report.setup = engine.Setup();
    return report;
}

// The report's rows on columns at fixed places, the report's own before they were fitted to their texts:
// how the engine shares the room between texts wider than their columns.
class FixedColumnRows : public ReportRows
{
public:
    FixedColumnRows(CDRGridSnapshot& grid, AdminLog& log) : FGrid(&grid), FLog(&log) {}

    std::unique_ptr<ReportRows> Copy() const override { return std::make_unique<FixedColumnRows>(*this); }
    void Start(ReportEngine& engine) override
    {
        engine.SetTitle(CDRReportTitle());
        engine.SetOrientation(QPageLayout::Landscape);
        engine.BeginDoc();
        engine.SetFont("DejaVu Sans", 8, false);
        QStringList headers;
        for (const Column& column : Columns) {
            engine.AddColumn(column.left, column.right, column.alignment, false, QColor());
            headers << column.header;
        }
        engine.SetColumnHeaders(headers, true, true, 1);
    }
    bool PrintNext(ReportEngine& engine) override
    {
        if (FNextRow > FGrid->ShownRowCount())
            return false;
        if (FNextRow == FGrid->ShownRowCount()) {
            engine.EndDoc();
        } else {
            QStringList texts;
            for (const Column& column : Columns)
                texts << GetCellText(*FGrid, FNextRow, column.field, *FLog);
            engine.DrawTextAcrossColumns(texts);
        }
        ++FNextRow;
        return true;
    }
    int Progress() const override { return 0; }

private:
    struct Column
    {
        QString header;
        QString field;
        double left;
        double right;
        Qt::Alignment alignment;
    };
    const std::vector<Column> Columns{
        {"Start", "StartTime", 11, 35, Qt::AlignLeft},
        {"End", "EndTime", 35, 50, Qt::AlignRight},
        {"Speaktime", "Speaktime", 50, 65, Qt::AlignRight},
        {"Originname", "OriginationName", 70, 100, Qt::AlignLeft},
        {"Originnumber", "OriginationNumber", 105, 125, Qt::AlignLeft},
        {"CalledName", "CalledName", 130, 160, Qt::AlignLeft},
        {"CalledNumber", "CalledNumber", 165, 185, Qt::AlignLeft},
        {"Queue", "QueueID", 190, 195, Qt::AlignRight},
        {"Waittime", "WaitTime", 200, 210, Qt::AlignRight},
        {"Type", "CallType", 225, 230, Qt::AlignRight},
    };

    CDRGridSnapshot* FGrid;
    AdminLog* FLog;
    int FNextRow = 0;
};

std::vector<const ReportLine*> AllLines(const LaidOutReport& report)
{
    std::vector<const ReportLine*> lines{&report.setup.header};
    for (const ReportPage& page : report.pages) {
        for (const ReportLine& line : page.lines)
            lines.push_back(&line);
    }
    return lines;
}

QStringList CellParts(const ReportLine& line, int column)
{
    QStringList parts;
    for (const ReportRun& run : line.runs) {
        if (run.column == column)
            parts << line.RunText(run).toString();
    }
    return parts;
}

double RunRight(const ReportSetup& setup, const ReportLine& line, const ReportRun& run)
{
    return run.x + setup.fonts[static_cast<size_t>(run.font)].Advance(line.RunText(run));
}

const std::vector<QLocale> Locales{QLocale(QLocale::English, QLocale::UnitedKingdom),
                                   QLocale(QLocale::English, QLocale::UnitedStates),
                                   QLocale(QLocale::German, QLocale::Germany)};

// The report of a busy queue, laid out in the default locale.
LaidOutReport BusyQueueReport(AdminLog& log)
{
    CDRGridSnapshot grid;
    FillBusyQueue(grid, 60);
    return LayOut(grid, log);
}

TEST_F(CDRReportTest, CellTextsStayWholeApartAndDateTimesTakeAtMostTwoLines)
{
    constexpr double Mm = 100; // the layout's units per millimetre
    for (const QLocale& locale : Locales) {
        SCOPED_TRACE(locale.name().toStdString());
        QLocale::setDefault(locale);
        const LaidOutReport report = BusyQueueReport(FLog);
        for (const ReportLine* line : AllLines(report)) {
            for (int column = 0; column < line->texts.size(); ++column) {
                const QStringList parts = CellParts(*line, column);
                EXPECT_EQ(parts.join(' '), line->texts[column]) << "broken inside a word";
                if (column <= 1 && line != &report.setup.header) {
                    EXPECT_LE(parts.size(), 2) << line->texts[column].toStdString();
                }
            }
            std::vector<ReportRun> runs = line->runs;
            std::sort(runs.begin(), runs.end(), [](const auto& a, const auto& b) {
                return std::pair(a.line, a.x) < std::pair(b.line, b.x);
            });
            for (size_t i = 0; i < runs.size(); ++i) {
                EXPECT_GE(runs[i].x, 10 * Mm - 0.01);
                EXPECT_LE(RunRight(report.setup, *line, runs[i]), 287 * Mm + 0.01);
                if (i > 0 && runs[i - 1].line == runs[i].line) {
                    EXPECT_GE(runs[i].x - RunRight(report.setup, *line, runs[i - 1]), 1 * Mm - 0.01)
                        << line->RunText(runs[i - 1]).toString().toStdString() << " | "
                        << line->RunText(runs[i]).toString().toStdString();
                }
            }
        }
    }
}

TEST_F(CDRReportTest, OnFixedColumnsANameUsesTheFreeRoomToItsRightBeforeItWraps)
{
    constexpr double Mm = 100;
    constexpr double MmPerInch = 25.4;
    CDRGridSnapshot grid;
    FillBusyQueue(grid, 3); // a name wider than its column, beside a calling number and without one
    grid.sortedField = QStringLiteral("CallID");
    const QString longWord(70, QLatin1Char('W'));
    grid.rows.setValue(1, grid.rows.fieldNumber(u"OriginationName"), longWord);
    grid.rows.setValue(0, grid.rows.fieldNumber(u"CalledName"), "First line\r\nsecond line");
    const QString shapedName = QStringLiteral("Rene\u0301e \u0627\u0644\u0639\u0631\u0628\u064A\u0629");
    grid.rows.setValue(2, grid.rows.fieldNumber(u"CalledName"), shapedName);
    const LaidOutReport report = LayOutRows(FixedColumnRows(grid, FLog));
    const std::vector<ReportLine>& lines = report.pages.at(0).lines;
    ASSERT_EQ(lines.size(), 3u);
    const double nameWidth = report.setup.fonts[0].Advance(u"Maximiliane Oberhuber");
    ASSERT_GT(nameWidth, 30 * Mm); // wider than Originname's column ...
    ASSERT_LT(nameWidth, 34 * Mm); // ... but not than the room up to 1 mm before Originnumber
    EXPECT_FALSE(lines[0].texts[4].isEmpty());
    EXPECT_EQ(CellParts(lines[0], 3), QStringList{"Maximiliane Oberhuber"});
    const QString longName = QStringLiteral("Anna-Karin Lindqvist Svensson");
    ASSERT_GT(report.setup.fonts[0].Advance(longName), 34 * Mm);
    EXPECT_TRUE(lines[2].texts[4].isEmpty());
    EXPECT_EQ(CellParts(lines[2], 3), QStringList{longName}); // up to CalledName's column

    EXPECT_EQ(CellParts(lines[0], 5), (QStringList{"First line", "second line"}));
    // A text that needs shaping is measured and drawn by the painter's text layout.
    EXPECT_FALSE(report.setup.fonts[0].IsPlain(shapedName));
    EXPECT_EQ(CellParts(lines[2], 5), QStringList{shapedName});
    QImage page(297, 210, QImage::Format_RGB32); // one pixel a millimetre
    page.fill(Qt::white);
    QPainter painter(&page);
    PaintReportPage(report.setup, report.pages.at(0), painter, MmPerInch);
    painter.end();
    int ink = 0;
    for (int x = 130; x < 160; ++x) {
        for (int y = static_cast<int>(lines[2].top); y < static_cast<int>(lines[2].top + lines[2].height);
             ++y)
            ink += qGray(page.pixel(x, y)) < 200 ? 1 : 0;
    }
    EXPECT_GT(ink, 0);

    // A word wider than any room is broken between characters, each part within the room.
    const QStringList parts = CellParts(lines[1], 3);
    EXPECT_GT(parts.size(), 1);
    EXPECT_EQ(parts.join(QString()), longWord);
    for (const ReportRun& run : lines[1].runs) {
        if (run.column == 3) {
            EXPECT_LE(RunRight(report.setup, lines[1], run), 104 * Mm + 0.01);
        }
    }
}

// A report of a few hundred rows grouped by called name, laid out by the real engine.
class CDRReportPdfTest : public CDRReportTest
{
protected:
    void SetUp() override
    {
        CDRReportTest::SetUp();
        std::vector<CallRow> calls;
        calls.reserve(300);
        for (int i = 0; i < 300; ++i)
            calls.push_back(
                {Names[static_cast<size_t>(i * 7 / 300)], i % 60, i % 13, "Caller " + QString::number(i)});
        FillSnapshot(FGrid, "CalledName", calls);
        for (int row = 0; row < FGrid.rows.rowCount(); ++row) {
            const Timestamp start =
                Timestamp::fromDateAndTime({2026, 12, 17}, {8, 0, 0}).addMilliseconds(row * 61000);
            FGrid.rows.setValue(row, FGrid.rows.fieldNumber(u"StartTime"), QVariant::fromValue(start));
            FGrid.rows.setValue(row, FGrid.rows.fieldNumber(u"EndTime"),
                                QVariant::fromValue(start.addMilliseconds(45000)));
            FGrid.rows.setValue(row, FGrid.rows.fieldNumber(u"OriginationNumber"),
                                "0301" + QString::number(row));
        }
        FReport = LayOut(FGrid, FLog);
    }

    static QString Run(const QString& program, const QStringList& arguments)
    {
        QProcess process;
        process.start(program, arguments);
        EXPECT_TRUE(process.waitForFinished(60000)) << program.toStdString();
        EXPECT_EQ(process.exitCode(), 0) << program.toStdString();
        return QString::fromUtf8(process.readAllStandardOutput());
    }

    static QString PdfText(const QString& path) { return Run("pdftotext", {"-layout", path, "-"}); }

    const std::vector<QString> Names{"Anna Berg", "Bo Lind",    "Carl Dahl",  "Dora Ek",
                                     "Erik Falk", "Frida Gran", "Gustav Holm"};
    CDRGridSnapshot FGrid;
    LaidOutReport FReport;
};

TEST_F(CDRReportPdfTest, WritesAPdfWithHeadingsAveragesAndColumnsOnEveryPage)
{
    const QString path = FTemp.filePath("report.pdf");
    WriteReportPdf(CDRReportRows(FGrid, FLog), path);
    const QString text = PdfText(path);

    const QStringList pages = text.split('\f', Qt::SkipEmptyParts);
    ASSERT_EQ(pages.size(), static_cast<qsizetype>(FReport.pages.size()));
    ASSERT_GT(pages.size(), 3);
    for (const QString& page : pages) {
        for (const char* header : {"Start", "End", "Speaktime", "Originname", "Originnumber", "CalledName",
                                   "CalledNumber", "Queue", "Waittime", "Type"})
            EXPECT_TRUE(page.contains(QLatin1String(header))) << header;
    }
    EXPECT_EQ(text.count(QStringLiteral("Avarage")), 7);
    for (const QString& name : Names)
        EXPECT_GE(text.count(name), 2) << name.toStdString(); // the heading and its rows
    EXPECT_TRUE(text.contains("Caller 299"));
    EXPECT_TRUE(text.contains("17/12/2026"));
    EXPECT_TRUE(text.contains("sec."));
    EXPECT_TRUE(Run("pdfinfo", {path}).contains(QStringLiteral("CDR records")));

    ASSERT_EQ(FReport.bookmarks.size(), Names.size());
    for (size_t i = 0; i < Names.size(); ++i)
        EXPECT_EQ(FReport.bookmarks[i].title, Names[i]);

    // The first page drawn as an image: landscape, with ink in the header band and on the rows.
    Run("pdftoppm", {"-png", "-r", "50", "-f", "1", "-l", "1", "-singlefile", path, FTemp.filePath("page")});
    const QImage page(FTemp.filePath("page.png"));
    ASSERT_FALSE(page.isNull());
    EXPECT_GT(page.width(), page.height());
    const auto inkIn = [&](double top, double bottom) {
        int ink = 0;
        for (int y = static_cast<int>(top); y < static_cast<int>(bottom); ++y) {
            for (int x = 0; x < page.width(); ++x)
                ink += qGray(page.pixel(x, y)) < 128 ? 1 : 0;
        }
        return ink;
    };
    const double mm = page.height() / 210.0;
    EXPECT_GT(inkIn(10 * mm, 14 * mm), 0);  // the column headers
    EXPECT_GT(inkIn(20 * mm, 190 * mm), 0); // the rows
    EXPECT_EQ(inkIn(0, 9 * mm), 0);         // the top margin
}

TEST_F(CDRReportPdfTest, PdfTextKeepsEveryHeaderAndCellAWordOfItsOwn)
{
    const QStringList headers{"Start",      "End",          "Speaktime", "Originname", "Originnumber",
                              "CalledName", "CalledNumber", "Queue",     "Waittime",   "Type"};
    for (const QLocale& locale : Locales) {
        SCOPED_TRACE(locale.name().toStdString());
        QLocale::setDefault(locale);
        CDRGridSnapshot grid;
        FillBusyQueue(grid, 60);
        const LaidOutReport report = LayOut(grid, FLog);
        const QString path = FTemp.filePath(locale.name() + ".pdf");
        WriteReportPdf(CDRReportRows(grid, FLog), path);

        // The words of the first page's cells, each cell's text split at its blanks.
        QSet<QString> cellWords(headers.begin(), headers.end());
        for (const ReportLine& line : report.pages.at(0).lines) {
            for (const QString& text : line.texts) {
                for (const QString& word : text.split(' ', Qt::SkipEmptyParts))
                    cellWords.insert(word);
            }
        }
        const QStringList words = Run("pdftotext", {"-layout", "-f", "1", "-l", "1", path, "-"})
                                      .split(QRegularExpression("\\s+"), Qt::SkipEmptyParts);
        const QSet<QString> pdfWords(words.begin(), words.end());
        for (const QString& header : headers)
            EXPECT_TRUE(pdfWords.contains(header)) << header.toStdString();
        for (const QString& word : pdfWords)
            EXPECT_TRUE(cellWords.contains(word)) << "merged or broken: " << word.toStdString();
        EXPECT_EQ(pdfWords, cellWords);
    }
}

// Lets the preview lay out the whole report; false when it has not within a minute.
bool FinishLayout(ReportPreview& preview)
{
    return admin_test::WaitFor([&] { return preview.Pages().Complete(); }, std::chrono::minutes(1));
}

TEST_F(CDRReportTest, PagesLaidOutAgainFromWhereTheyBeganEqualThoseOfOnePass)
{
    // Groups of one to three rows, so that pages also begin between a group's average row, its empty
    // line and the next heading.
    std::vector<CallRow> calls;
    calls.reserve(500);
    for (int i = 0; i < 500; ++i)
        calls.push_back({QStringLiteral("Name %1").arg(i / (1 + i % 3), 4, 10, QLatin1Char('0')), i, i % 9});
    CDRGridSnapshot grid;
    FillSnapshot(grid, "CalledName", calls);
    const LaidOutReport onePass = LayOut(grid, FLog);
    ASSERT_GT(onePass.pages.size(), 5u);

    ReportPages pages{CDRReportRows(grid, FLog)};
    pages.LayOutPages(1);
    EXPECT_EQ(pages.PageCount(), 1);
    EXPECT_FALSE(pages.Complete());
    pages.LayOutFor(std::chrono::minutes(1));
    ASSERT_TRUE(pages.Complete());
    ASSERT_EQ(pages.PageCount(), static_cast<int>(onePass.pages.size()));
    ASSERT_EQ(pages.Bookmarks().size(), onePass.bookmarks.size());
    for (size_t i = 0; i < onePass.bookmarks.size(); ++i) {
        EXPECT_EQ(pages.Bookmarks()[i].title, onePass.bookmarks[i].title);
        EXPECT_EQ(pages.Bookmarks()[i].page, onePass.bookmarks[i].page);
    }
    for (int page = pages.PageCount() - 1; page >= 0; --page) {
        SCOPED_TRACE(page);
        const ReportPage& again = pages.Page(page);
        const ReportPage& expected = onePass.pages[static_cast<size_t>(page)];
        EXPECT_EQ(PageText(pages.Setup(), again), PageText(onePass.setup, expected));
        ASSERT_EQ(again.lines.size(), expected.lines.size());
        for (size_t line = 0; line < expected.lines.size(); ++line) {
            EXPECT_DOUBLE_EQ(again.lines[line].top, expected.lines[line].top);
            ASSERT_EQ(again.lines[line].runs.size(), expected.lines[line].runs.size());
            for (size_t run = 0; run < expected.lines[line].runs.size(); ++run)
                EXPECT_EQ(again.lines[line].runs[run].x, expected.lines[line].runs[run].x);
        }
    }
}

// Counts over all copies of the rows: the parts they printed and the copies alive.
struct RowsCounts
{
    int printed = 0;
    int alive = 0;
};

class CountingRows : public ReportRows
{
public:
    CountingRows(std::unique_ptr<ReportRows> rows, std::shared_ptr<RowsCounts> counts)
        : FRows(std::move(rows)), FCounts(std::move(counts))
    {
        ++FCounts->alive;
    }
    ~CountingRows() override { --FCounts->alive; }
    CountingRows(const CountingRows&) = delete;
    CountingRows& operator=(const CountingRows&) = delete;

    std::unique_ptr<ReportRows> Copy() const override
    {
        return std::make_unique<CountingRows>(FRows->Copy(), FCounts);
    }
    void Start(ReportEngine& engine) override { FRows->Start(engine); }
    bool PrintNext(ReportEngine& engine) override
    {
        ++FCounts->printed;
        return FRows->PrintNext(engine);
    }
    int Progress() const override { return FRows->Progress(); }

private:
    std::unique_ptr<ReportRows> FRows;
    std::shared_ptr<RowsCounts> FCounts;
};

// A report of many pages, laid out whole by the preview's pages with its rows counted.
class CountedPagesTest : public CDRReportTest
{
protected:
    void SetUp() override
    {
        CDRReportTest::SetUp();
        FillBusyQueue(FGrid, 2000);
        FOnePass = LayOut(FGrid, FLog);
        FPages = std::make_unique<ReportPages>(
            CountingRows(std::make_unique<CDRReportRows>(FGrid, FLog), FCounts));
        FPages->LayOutFor(std::chrono::minutes(1));
        ASSERT_TRUE(FPages->Complete());
        ASSERT_EQ(FPages->PageCount(), static_cast<int>(FOnePass.pages.size()));
        ASSERT_GT(FPages->PageCount(), 25);
    }

    // The parts printed to show the page.
    int PartsToShow(int page)
    {
        const int before = FCounts->printed;
        FPages->Page(page);
        return FCounts->printed - before;
    }

    CDRGridSnapshot FGrid;
    LaidOutReport FOnePass;
    std::shared_ptr<RowsCounts> FCounts = std::make_shared<RowsCounts>();
    std::unique_ptr<ReportPages> FPages;
};

TEST_F(CountedPagesTest, ThePreviewKeepsABoundedNumberOfPagesHoweverManyAreViewed)
{
    const int pageCount = FPages->PageCount();
    // The layout keeps where each page began, one copy of the rows a page, and the rows it lays out with.
    EXPECT_LE(FCounts->alive, pageCount + 2);
    for (int page = 0; page < pageCount; ++page)
        FPages->Page(page);
    EXPECT_LE(FCounts->alive, pageCount + 2);
    // Viewed again from the last: those still kept cost no layout, the others are laid out again.
    int kept = 0;
    for (int page = pageCount - 1; page >= 0; --page)
        kept += PartsToShow(page) == 0 ? 1 : 0;
    EXPECT_GE(kept, 1) << "the page viewed last is kept";
    EXPECT_LE(kept, 10) << "of " << pageCount << " pages viewed";
    EXPECT_GT(PartsToShow(pageCount - 1), 0) << "the first pages viewed again pushed it out";
}

TEST_F(CountedPagesTest, APageIsLaidOutAgainFromItsOwnStart)
{
    const int pageCount = FPages->PageCount();
    // Far apart, so that no page is kept from the one before: each is laid out from its own start, its own
    // rows and the one that begins the next page.
    for (int step = 0; step < pageCount; ++step) {
        const int page = step % 2 == 0 ? step / 2 : pageCount - 1 - step / 2;
        SCOPED_TRACE(page);
        const auto lines = static_cast<int>(FOnePass.pages[static_cast<size_t>(page)].lines.size());
        const int parts = PartsToShow(page);
        EXPECT_GT(parts, 0);
        EXPECT_LE(parts, lines + 1);
    }
}

// Queue calls as the sample server gives them: the queue's number and name as the called party, the
// queue's group name in Queue, short wait times; and one queue whose name is wider than any room.
void FillSampleQueueCalls(CDRGridSnapshot& grid, const QString& longQueueName)
{
    const std::vector<std::pair<int, QString>> queues{
        {1, "+441134960100"}, {2, "+441134960200"}, {5, "+441134960500"}, {6, "+441134960600"}};
    std::vector<CallRow> calls;
    calls.reserve(40);
    for (int i = 0; i < 40; ++i)
        calls.push_back({"Agent", 30 + i, i % 60, "Hartley Logistics", queues[i % queues.size()].first});
    FillSnapshot(grid, "CallID", calls);
    grid.groups = MemTable(QStringLiteral("GroupsData"));
    admin_test::FillGroups(grid.groups,
                           {{"1", "Sales"}, {"2", "Support"}, {"5", "Dispatch"}, {"6", longQueueName}});
    for (int row = 0; row < grid.rows.rowCount(); ++row) {
        grid.rows.setValue(row, grid.rows.fieldNumber(u"CalledNumber"), queues[row % queues.size()].second);
        grid.rows.setValue(row, grid.rows.fieldNumber(u"OriginationNumber"),
                           "+441632960" + QString::number(100 + row));
    }
}

// A word of pdftotext's bounding boxes, in points.
struct PdfWord
{
    QString text;
    double xMin = 0;
    double yMin = 0;
    double xMax = 0;
};

std::vector<PdfWord> PdfWords(const QString& bboxHtml)
{
    static const QRegularExpression word(
        R"re(<word xMin="([\d.]+)" yMin="([\d.]+)" xMax="([\d.]+)" yMax="[\d.]+">([^<]*)</word>)re");
    std::vector<PdfWord> words;
    for (auto match = word.globalMatch(bboxHtml); match.hasNext();) {
        const QRegularExpressionMatch found = match.next();
        words.push_back({found.captured(4), found.captured(1).toDouble(), found.captured(2).toDouble(),
                         found.captured(3).toDouble()});
    }
    return words;
}

TEST_F(CDRReportTest, OnFixedColumnsAWordBreaksOnlyWhenItFitsNeitherItsCellNorTheRoomBesideIt)
{
    constexpr double PointsPerMm = 72 / 25.4;
    const QString longQueueName = QStringLiteral("Dispatchcentrenorthwestregionalservice");
    CDRGridSnapshot grid;
    FillSampleQueueCalls(grid, longQueueName);
    const QString path = FTemp.filePath("queues.pdf");
    WriteReportPdf(FixedColumnRows(grid, FLog), path);
    QProcess pdftotext;
    pdftotext.start("pdftotext", {"-bbox", path, "-"});
    ASSERT_TRUE(pdftotext.waitForFinished(60000));
    const std::vector<PdfWord> words = PdfWords(QString::fromUtf8(pdftotext.readAllStandardOutput()));
    ASSERT_FALSE(words.empty());

    // The words beginning between the called number and Queue's column edge at 195 mm, by line.
    std::map<double, QString> queueParts;
    int whole = 0;
    for (const PdfWord& word : words) {
        EXPECT_FALSE(QStringList({"Suppo", "Dispat", "rt", "ch"}).contains(word.text))
            << word.text.toStdString();
        whole += word.text == QLatin1String("Support") || word.text == QLatin1String("Dispatch") ? 1 : 0;
        if (word.xMin > 186 * PointsPerMm && word.xMin < 195 * PointsPerMm &&
            word.text != QLatin1String("Queue"))
            queueParts[word.yMin] += word.text;
        if (longQueueName.startsWith(word.text) && word.text.size() > 3) {
            // Its parts stay clear of the called number before it and the wait time after it.
            EXPECT_LE(word.xMax, 208 * PointsPerMm) << word.text.toStdString();
        }
    }
    EXPECT_EQ(whole, 20) << "every Support and Dispatch whole";
    // The name wider than its cell and the room beside it is broken, all of it printed.
    int broken = 0;
    for (const auto& [top, text] : queueParts)
        broken += longQueueName.startsWith(text) && text != longQueueName && !text.isEmpty() ? 1 : 0;
    EXPECT_GE(broken, 10) << "the first part of each of its 10 rows";
}

// Calls as the sample server gives them, grouped by queue: its callers, agents, queues and call type,
// date-times, speak times up to four digits and wait times of one to three.
void FillSampleServerCalls(CDRGridSnapshot& grid, int rowCount)
{
    const std::vector<QString> callers{"Hartley Logistics", "Brant & Sons; Leeds",
                                       "Fenwick & Hale; Solicitors", "Dr. A. Rahman", "Kestrel Insurance"};
    const std::vector<QString> agents{"Reception Desk", "Priya Natarajan", "Daniel Kowalski",
                                      "James O'Connor"};
    std::vector<CallRow> calls;
    calls.reserve(static_cast<size_t>(rowCount));
    for (int i = 0; i < rowCount; ++i) {
        const auto pick = [i](const auto& values) { return values[static_cast<size_t>(i) % values.size()]; };
        calls.push_back({pick(agents), 5 + i * 37 % 2000, i * 7 % 400, pick(callers), 1 + i * 5 / rowCount});
    }
    FillSnapshot(grid, "QueueID", calls);
    grid.groups = MemTable(QStringLiteral("GroupsData"));
    admin_test::FillGroups(
        grid.groups,
        {{"1", "Sales"}, {"2", "Support"}, {"3", "Billing"}, {"4", "Reception"}, {"5", "Dispatch"}});
    MemTable& rows = grid.rows;
    for (int row = 0; row < rowCount; ++row) {
        const Timestamp start =
            Timestamp::fromDateAndTime({2026, 12, 17}, {8, 0, 0}).addMilliseconds(row * 4567000LL % 36000000);
        rows.setValue(row, rows.fieldNumber(u"StartTime"), QVariant::fromValue(start));
        rows.setValue(row, rows.fieldNumber(u"EndTime"), QVariant::fromValue(start.addMilliseconds(95000)));
        rows.setValue(row, rows.fieldNumber(u"OriginationNumber"),
                      "+441134960" + QString::number(100 + row % 900));
        rows.setValue(row, rows.fieldNumber(u"CalledNumber"), "+441134960000");
        rows.setValue(row, rows.fieldNumber(u"CallType"), "Incoming queue call");
    }
}

TEST_F(CDRReportTest, EveryCellOfTheSampleServersCallsStaysWholeOnOneLine)
{
    for (const QLocale& locale : Locales) {
        SCOPED_TRACE(locale.name().toStdString());
        QLocale::setDefault(locale);
        CDRGridSnapshot grid;
        FillSampleServerCalls(grid, 200);
        const LaidOutReport report = LayOut(grid, FLog);
        int receptionWithLongWait = 0;
        for (const ReportLine* line : AllLines(report)) {
            for (int column = 0; column < line->texts.size(); ++column) {
                const QString& text = line->texts[column];
                if (!text.isEmpty()) {
                    EXPECT_EQ(CellParts(*line, column), QStringList{text}) << "column " << column;
                }
            }
            receptionWithLongWait += line->texts.size() == 10 &&
                                     line->texts[7] == QLatin1String("Reception") &&
                                     line->texts[8].size() == 3;
        }
        EXPECT_GT(receptionWithLongWait, 5);
    }
}

// Answers the preview's questions with what the test set.
class ScriptedPreviewPrompts : public ReportPreviewPrompts
{
public:
    std::optional<int> AskPage(QWidget*, int, int) override { return page; }
    QString AskPdfFileName(QWidget*, const QString& suggested) override
    {
        suggestedName = suggested;
        return pdfFileName;
    }
    bool SetUpPrinter(QWidget*, QPrinter& printer) override
    {
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setOutputFileName(printFileName);
        return !printFileName.isEmpty();
    }
    void ShowError(QWidget*, const QString& text) override { errors << text; }

    std::optional<int> page;
    QString pdfFileName;
    QString printFileName;
    QString suggestedName;
    QStringList errors;
};

TEST_F(CDRReportPdfTest, PreviewPagesZoomsBookmarksCopiesPrintsExportsAndCloses)
{
    ScriptedPreviewPrompts prompts;
    ReportPreview preview(CDRReportRows(FGrid, FLog), prompts, nullptr);
    preview.show();
    const auto* layoutBar = preview.findChild<QProgressBar*>("LayoutProgress");
    ASSERT_NE(layoutBar, nullptr);
    EXPECT_TRUE(layoutBar->isVisible()) << "the first page shows while the rest is laid out";
    EXPECT_EQ(preview.PageView()->PageCount(), 1);
    ASSERT_TRUE(FinishLayout(preview));
    preview.resize(preview.width() - 100, preview.height()); // the tool bar lays its widgets out again
    QCoreApplication::processEvents();
    EXPECT_FALSE(layoutBar->isVisible()) << "hidden once laid out";
    const auto pageCount = static_cast<int>(FReport.pages.size());
    EXPECT_EQ(preview.findChild<QLabel*>("PageLabel")->text(), QStringLiteral("Page 1 of %1").arg(pageCount));
    EXPECT_EQ(preview.windowTitle(), "CDR records");
    EXPECT_EQ(preview.PageView()->PageCount(), pageCount);

    EXPECT_EQ(preview.CurrentPage(), 1);
    preview.NextPage();
    EXPECT_EQ(preview.CurrentPage(), 2);
    preview.PreviousPage();
    preview.PreviousPage();
    EXPECT_EQ(preview.CurrentPage(), 1);
    prompts.page = 3;
    preview.GoToPage();
    EXPECT_EQ(preview.CurrentPage(), 3);
    prompts.page = std::nullopt;
    preview.GoToPage();
    EXPECT_EQ(preview.CurrentPage(), 3);

    preview.SetZoom(2.0);
    EXPECT_DOUBLE_EQ(preview.PageView()->ZoomFactor(), 2.0);
    EXPECT_EQ(preview.CurrentPage(), 3) << "zooming keeps the page";
    preview.FitWholePage();
    EXPECT_EQ(preview.PageView()->Mode(), ReportPageView::FitInView);
    preview.findChild<QAction*>("NextPageCommand")->trigger();
    EXPECT_EQ(preview.CurrentPage(), 4);

    QListWidget& bookmarks = *preview.BookmarkList();
    ASSERT_EQ(bookmarks.count(), 7);
    EXPECT_EQ(bookmarks.item(6)->text(), "Gustav Holm");
    emit bookmarks.itemClicked(bookmarks.item(6));
    EXPECT_EQ(preview.CurrentPage(), FReport.bookmarks[6].page + 1);
    EXPECT_FALSE(bookmarks.isHidden());
    preview.ToggleBookmarks();
    EXPECT_TRUE(bookmarks.isHidden());

    preview.CopyPageAsText();
    const QString pageText = QApplication::clipboard()->text();
    EXPECT_TRUE(pageText.startsWith("Start\tEnd\tSpeaktime\tOriginname")) << pageText.left(80).toStdString();
    EXPECT_TRUE(pageText.contains("Gustav Holm"));
    EXPECT_EQ(pageText,
              PageText(FReport.setup, FReport.pages.at(static_cast<size_t>(preview.CurrentPage() - 1))));

    prompts.printFileName = FTemp.filePath("printed.pdf");
    preview.Print();
    EXPECT_TRUE(PdfText(prompts.printFileName).contains("Avarage"));

    prompts.pdfFileName = FTemp.filePath("exported.pdf");
    preview.ExportPdf();
    EXPECT_EQ(prompts.suggestedName, "CDR records.pdf");
    EXPECT_EQ(PdfText(prompts.pdfFileName).count("Avarage"), 7);
    prompts.pdfFileName = FTemp.filePath("missing/exported.pdf");
    preview.ExportPdf();
    EXPECT_EQ(prompts.errors.size(), 1);

    preview.findChild<QAction*>("CloseCommand")->trigger();
    EXPECT_FALSE(preview.isVisible());
    EXPECT_EQ(preview.result(), QDialog::Accepted);
}

TEST_F(CDRReportPdfTest, PreviewExportsThePdfOfTheReportWrittenDirectlyPageForPage)
{
    const QString direct = FTemp.filePath("direct.pdf");
    WriteReportPdf(CDRReportRows(FGrid, FLog), direct);

    ScriptedPreviewPrompts prompts;
    ReportPreview preview(CDRReportRows(FGrid, FLog), prompts, nullptr);
    ASSERT_FALSE(preview.Pages().Complete()) << "exported while the preview still lays out";
    prompts.pdfFileName = FTemp.filePath("exported.pdf");
    preview.ExportPdf();
    ASSERT_TRUE(prompts.errors.isEmpty());

    const QStringList directPages = PdfText(direct).split('\f');
    const QStringList exportedPages = PdfText(prompts.pdfFileName).split('\f');
    ASSERT_GT(directPages.size(), 4);
    ASSERT_EQ(exportedPages.size(), directPages.size());
    for (qsizetype page = 0; page < directPages.size(); ++page)
        EXPECT_EQ(exportedPages[page], directPages[page]) << "page " << page + 1;
    EXPECT_EQ(directPages.size() - 1, static_cast<qsizetype>(FReport.pages.size()));
}

// Watches the preview's output progress while a print or an export runs, and cancels it at a value.
class OutputProgressWatch
{
public:
    OutputProgressWatch(ReportPreview& preview, int cancelAt)
    {
        QObject::connect(&FTimer, &QTimer::timeout, [this, &preview, cancelAt] {
            auto* dialog = preview.findChild<QProgressDialog*>("OutputProgress");
            if (dialog == nullptr || !dialog->isVisible())
                return;
            values.append(dialog->value());
            if (dialog->value() >= cancelAt)
                dialog->cancel();
        });
        FTimer.start(0);
    }

    QList<int> values;

private:
    QTimer FTimer;
};

TEST_F(CDRReportPdfTest, PreviewOutputShowsItsProgressAndACancelLeavesNoPartOfIt)
{
    ScriptedPreviewPrompts prompts;
    ReportPreview preview(CDRReportRows(FGrid, FLog), prompts, nullptr);
    preview.show();
    prompts.pdfFileName = FTemp.filePath("exported.pdf");
    {
        const OutputProgressWatch watch(preview, 101);
        preview.ExportPdf();
        ASSERT_FALSE(watch.values.isEmpty());
        EXPECT_TRUE(std::is_sorted(watch.values.begin(), watch.values.end()));
        EXPECT_GT(watch.values.back(), 50) << "the progress follows the rows";
    }
    EXPECT_EQ(PdfText(prompts.pdfFileName).count("Avarage"), 7);
    EXPECT_EQ(preview.findChild<QProgressDialog*>("OutputProgress"), nullptr) << "gone when done";

    // A cancelled export leaves the file that was there as it was.
    admin_test::WriteFile(prompts.pdfFileName, "an earlier file");
    {
        const OutputProgressWatch watch(preview, 20);
        preview.ExportPdf();
        ASSERT_FALSE(watch.values.isEmpty());
        EXPECT_LT(watch.values.back(), 100);
    }
    EXPECT_EQ(admin_test::ReadFile(prompts.pdfFileName), "an earlier file");

    prompts.printFileName = FTemp.filePath("printed.pdf");
    {
        const OutputProgressWatch watch(preview, 20);
        preview.Print();
        ASSERT_FALSE(watch.values.isEmpty());
        EXPECT_LT(watch.values.back(), 100);
    }
    EXPECT_TRUE(prompts.errors.isEmpty())
        << "a cancel is no failure: " << prompts.errors.join('\n').toStdString();
}

TEST_F(CDRReportTest, PreviewOfAReportWithoutGroupsNeverShowsTheBookmarks)
{
    CDRGridSnapshot grid;
    FillBusyQueue(grid, 200);
    grid.sortedField = QStringLiteral("CallID");
    ScriptedPreviewPrompts prompts;
    ReportPreview preview(CDRReportRows(grid, FLog), prompts, nullptr);
    preview.show();
    EXPECT_TRUE(preview.BookmarkList()->isHidden());
    ASSERT_TRUE(FinishLayout(preview));
    EXPECT_TRUE(preview.BookmarkList()->isHidden());
    EXPECT_FALSE(preview.findChild<QAction*>("BookmarksCommand")->isChecked());
}

// Rows whose printing fails outside any row once the given number of parts is printed.
class FailingRows : public ReportRows
{
public:
    FailingRows(std::unique_ptr<ReportRows> rows, int parts) : FRows(std::move(rows)), FParts(parts) {}

    std::unique_ptr<ReportRows> Copy() const override
    {
        return std::make_unique<FailingRows>(FRows->Copy(), FParts);
    }
    void Start(ReportEngine& engine) override { FRows->Start(engine); }
    bool PrintNext(ReportEngine& engine) override
    {
        if (FParts-- == 0)
            throw std::runtime_error("The disk is full.");
        return FRows->PrintNext(engine);
    }
    int Progress() const override { return FRows->Progress(); }

private:
    std::unique_ptr<ReportRows> FRows;
    int FParts;
};

TEST_F(CDRReportTest, AFailureWhileThePreviewLaysOutShowsItsMessageAndEndsTheLayout)
{
    CDRGridSnapshot grid;
    FillBusyQueue(grid, 300);
    ScriptedPreviewPrompts prompts;
    ReportPreview preview(FailingRows(std::make_unique<CDRReportRows>(grid, FLog), 150), prompts, nullptr);
    preview.show();
    ASSERT_TRUE(admin_test::WaitFor([&] { return !prompts.errors.isEmpty(); }));
    EXPECT_EQ(prompts.errors, QStringList{"The disk is full."});
    EXPECT_FALSE(preview.Pages().Complete());
    EXPECT_GE(preview.PageView()->PageCount(), 1);
}

TEST_F(CDRReportTest, ASharedSnapshotReportsTheGridsRowsAndKeepsThemWhenTheGridChanges)
{
    MemTable source(QStringLiteral("CDRData"));
    DefineCDRFields(source);
    source.open();
    for (int i = 0; i < 300; ++i)
        AddCall(source, {QString("Name %1").arg((300 - i) % 7), i, i % 5});
    MemTableModel model(nullptr);
    model.SetTable(&source);
    CDRFilterProxyModel proxy(nullptr);
    proxy.SetSourceTableModel(&model);
    proxy.SetSortKeys({{QStringLiteral("CalledName"), Qt::DescendingOrder}});
    CDRGridViewWidget view(nullptr);
    view.SetGridModel(&proxy);
    MemTable users(QStringLiteral("UsersData"));
    MemTable groups(QStringLiteral("GroupsData"));
    admin_test::FillGroups(groups, {{"5", "Sales"}});
    const auto reportOps = [this](CDRGridSnapshot& grid) {
        RecordingEngine engine;
        BuildCDRReport(grid, engine, FLog, {});
        return engine.ops;
    };

    CDRGridSnapshot copied = TakeCDRGridSnapshot(view, users, groups);
    CDRGridSnapshot shared = TakeCDRGridSnapshot(view, users, groups, SnapshotRows::Shared);
    EXPECT_TRUE(shared.rowsShared);
    EXPECT_EQ(shared.rows.rowCount(), 0) << "no copy of the rows";
    EXPECT_EQ(shared.ShownRowCount(), 300);
    const QStringList expected = reportOps(copied);
    EXPECT_EQ(expected.count("group"), 7);
    const qsizetype firstHeading = expected.indexOf("group") + 2;
    ASSERT_LT(firstHeading, expected.size());
    EXPECT_EQ(expected[firstHeading], "row Name 6") << "in the grid's order, descending";
    EXPECT_EQ(reportOps(shared), expected);

    // A download empties the grid's table and fills it anew: the snapshot keeps the rows it took.
    source.close();
    EXPECT_EQ(reportOps(shared), expected);
    source.open();
    AddCall(source, {"Changed", 1, 1});
    EXPECT_EQ(reportOps(shared), expected);
}

TEST_F(CDRReportTest, ExportWorksOnItsSnapshotAndIsBusyUntilThePreviewShowsItsFirstPage)
{
    MemTable source(QStringLiteral("CDRData"));
    DefineCDRFields(source);
    source.open();
    for (int i = 0; i < 400; ++i)
        AddCall(source, {QString("Name %1").arg(i / 100), i, 1});
    CDRGridSnapshot grid;
    grid.sortedField = "CalledName";
    std::vector<int> shown(400);
    std::iota(shown.begin(), shown.end(), 0);
    CopyTableRows(source, shown, grid.rows);
    admin_test::FillGroups(grid.groups, {{"5", "Sales"}});

    QWidget owner;
    ScriptedPreviewPrompts prompts;
    std::vector<bool> busy;
    std::vector<int> positions;
    int pagesAtOpening = 0;
    int bookmarksShown = -1;
    CDRReportHooks hooks;
    hooks.busyChanged = [&](bool isBusy) { busy.push_back(isBusy); };
    hooks.setProgress = [&](int position) { positions.push_back(position); };
    QTimer::singleShot(0, [&] {
        auto* preview = qobject_cast<ReportPreview*>(QApplication::activeModalWidget());
        ASSERT_NE(preview, nullptr);
        EXPECT_EQ(busy, (std::vector<bool>{true, false}));
        EXPECT_EQ(owner.cursor().shape(), Qt::ArrowCursor);
        pagesAtOpening = preview->PageView()->PageCount();
        // A download arriving while the rest is laid out clears the grid's table.
        source.close();
        EXPECT_TRUE(FinishLayout(*preview));
        bookmarksShown = preview->BookmarkList()->count();
        preview->accept();
    });
    ShowCDRReport(owner, std::move(grid), FLog, hooks, prompts);
    EXPECT_GE(pagesAtOpening, 1);
    EXPECT_EQ(bookmarksShown, 4);
    ASSERT_FALSE(positions.empty());
    EXPECT_EQ(positions.front(), 0);
    EXPECT_EQ(positions.back(), 99);
    EXPECT_TRUE(std::is_sorted(positions.begin(), positions.end()));
    EXPECT_TRUE(prompts.errors.isEmpty());
}

} // namespace
