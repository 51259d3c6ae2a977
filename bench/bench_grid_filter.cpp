// Refiltering 200,000 call records (or OVT_BENCH_ROWS) after one keystroke in the search box ("12" becomes
// "123"), against SQLite's in-memory LIKE '%123%' over the same two number columns, in the same run; and a
// click on a column's header sorting all those rows, against std::sort of that column's packed keys.
#include "admin/grid/cdr_columns.h"
#include "admin/grid/cdr_filter_proxy_model.h"
#include "admin/grid/cdr_grid_header.h"
#include "admin/grid/cdr_grid_view.h"
#include "admin/grid/grid_filter.h"
#include "admin/grid/mem_table_model.h"
#include "admin/session/cdr_table.h"
#include "platform/mem_table.h"

#include <QApplication>
#include <QMouseEvent>
#include <algorithm>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdint>
#include <memory>
#include <sqlite3.h>
#include <stdexcept>
#include <vector>

using platform::MemTable;

namespace {

int RowsFromEnvironment()
{
    bool ok = false;
    const int rows = qEnvironmentVariableIntValue("OVT_BENCH_ROWS", &ok);
    return ok && rows > 0 ? rows : 200000;
}

const int RowCount = RowsFromEnvironment();

// Phone numbers from a fixed sequence, so every run filters the same rows.
class NumberSource
{
public:
    QString Next(const char* prefix, int digits)
    {
        QString number = QString::fromLatin1(prefix);
        for (int i = 0; i < digits; ++i) {
            FState = FState * 6364136223846793005ULL + 1442695040888963407ULL;
            number += QChar(u'0' + static_cast<char16_t>((FState >> 33) % 10));
        }
        return number;
    }

private:
    quint64 FState = 42;
};

struct CallNumbers
{
    QString origination;
    QString called;
};

const std::vector<CallNumbers>& Numbers()
{
    static const std::vector<CallNumbers> numbers = [] {
        NumberSource source;
        std::vector<CallNumbers> rows;
        rows.reserve(RowCount);
        for (int i = 0; i < RowCount; ++i)
            rows.push_back({source.Next("+49", 9), source.Next("0", 6)});
        return rows;
    }();
    return numbers;
}

std::unique_ptr<MemTable> MakeTable()
{
    auto table = std::make_unique<MemTable>(QStringLiteral("CDRData"));
    DefineCDRFields(*table);
    table->open();
    const int callId = table->fieldNumber(u"CallID");
    const int origination = table->fieldNumber(u"OriginationNumber");
    const int called = table->fieldNumber(u"CalledNumber");
    for (int i = 0; i < RowCount; ++i) {
        const int row = table->append();
        table->setText(row, callId, QString::number(i + 1));
        table->setText(row, origination, Numbers()[static_cast<size_t>(i)].origination);
        table->setText(row, called, Numbers()[static_cast<size_t>(i)].called);
        table->post();
    }
    return table;
}

GridFilter SearchFilter(const char* number)
{
    GridFilterSources sources;
    sources.searchNumber = QString::fromLatin1(number);
    return BuildGridFilter(sources);
}

// The grid's models over the table, with the filter of the text typed before the keystroke.
struct GridModels
{
    explicit GridModels(const MemTable& table)
    {
        source.SetTable(&table);
        proxy.SetSourceTableModel(&source);
        proxy.SetSortKeys(InitialCDRSort()); // the main window's sort at start
        proxy.SetGridFilter(SearchFilter("12"));
        proxy.rowCount();
    }

    // Each round starts from the text before the keystroke; only the keystroke is timed.
    void TextBefore()
    {
        proxy.SetGridFilter(SearchFilter("12"));
        proxy.rowCount();
    }
    void Keystroke()
    {
        proxy.SetGridFilter(SearchFilter("123"));
        benchmark::DoNotOptimize(proxy.rowCount());
    }

    MemTableModel source{nullptr};
    CDRFilterProxyModel proxy{nullptr};
};

void BM_GridFilterKeystroke(benchmark::State& state)
{
    const std::unique_ptr<MemTable> table = MakeTable();
    GridModels models(*table);
    for (auto _ : state) {
        state.PauseTiming();
        models.TextBefore();
        state.ResumeTiming();
        models.Keystroke();
    }
    state.counters["shown_rows"] = models.proxy.rowCount();
}
BENCHMARK(BM_GridFilterKeystroke)->Unit(benchmark::kMillisecond);

// The first character typed into the empty box: every row is tested.
void BM_GridFilterFirstCharacter(benchmark::State& state)
{
    const std::unique_ptr<MemTable> table = MakeTable();
    GridModels models(*table);
    for (auto _ : state) {
        state.PauseTiming();
        models.proxy.SetGridFilter(GridFilter());
        state.ResumeTiming();
        models.proxy.SetGridFilter(SearchFilter("1"));
        benchmark::DoNotOptimize(models.proxy.rowCount());
    }
    state.counters["shown_rows"] = models.proxy.rowCount();
}
BENCHMARK(BM_GridFilterFirstCharacter)->Unit(benchmark::kMillisecond);

// The same with the grid's view on the models, as in the main window.
void BM_GridFilterKeystrokeWithView(benchmark::State& state)
{
    const std::unique_ptr<MemTable> table = MakeTable();
    GridModels models(*table);
    CDRGridViewWidget view(nullptr);
    view.SetGridModel(&models.proxy);
    view.resize(1000, 600);
    view.show();
    QApplication::processEvents();
    // Where the time goes: the models' refilter, and the view's answer to it (its delayed relayout and
    // repaint, run by the event loop).
    std::chrono::nanoseconds modelTime{};
    std::chrono::nanoseconds viewTime{};
    for (auto _ : state) {
        state.PauseTiming();
        models.TextBefore();
        QApplication::processEvents(); // the view settles on the text before
        state.ResumeTiming();
        const auto start = std::chrono::steady_clock::now();
        models.Keystroke();
        const auto filtered = std::chrono::steady_clock::now();
        QApplication::processEvents();
        const auto shown = std::chrono::steady_clock::now();
        modelTime += filtered - start;
        viewTime += shown - filtered;
    }
    state.counters["shown_rows"] = models.proxy.rowCount();
    const double rounds = static_cast<double>(state.iterations());
    state.counters["model_ms"] = std::chrono::duration<double, std::milli>(modelTime).count() / rounds;
    state.counters["view_ms"] = std::chrono::duration<double, std::milli>(viewTime).count() / rounds;
}
BENCHMARK(BM_GridFilterKeystrokeWithView)->Unit(benchmark::kMillisecond);

// Attaching the grid's models and view to the whole table, as the end of a download does: the view
// shows the rows of a table it had no rows of before.
void BM_GridAttach(benchmark::State& state)
{
    const std::unique_ptr<MemTable> table = MakeTable();
    GridModels models(*table);
    models.proxy.SetGridFilter(GridFilter());
    CDRGridViewWidget view(nullptr);
    view.SetGridModel(&models.proxy);
    view.resize(1000, 600);
    view.show();
    QApplication::processEvents();
    for (auto _ : state) {
        state.PauseTiming();
        models.source.SetTable(nullptr);
        QApplication::processEvents();
        state.ResumeTiming();
        models.source.SetTable(table.get());
        QApplication::processEvents();
    }
    state.counters["shown_rows"] = models.proxy.rowCount();
}
BENCHMARK(BM_GridAttach)->Unit(benchmark::kMillisecond);

// After the attach the grid packs the searched numbers, a slice of rows a turn of the event loop: the
// longest of those turns is the longest the window then does not answer (longest_turn_ms).
void BM_GridAttachLongestTurn(benchmark::State& state)
{
    const std::unique_ptr<MemTable> table = MakeTable();
    GridModels models(*table);
    models.proxy.SetGridFilter(GridFilter());
    constexpr int Turns = 200; // enough for both numbers of a million rows
    std::chrono::nanoseconds longest{};
    const int called = table->fieldNumber(u"CalledNumber");
    for (auto _ : state) {
        state.PauseTiming();
        models.source.SetTable(nullptr);
        QApplication::processEvents();
        // A changed table, as a download leaves it, is packed anew.
        table->setText(0, called, table->text(0, called) == u"0" ? u"1" : u"0");
        models.source.SetTable(table.get());
        state.ResumeTiming();
        for (int turn = 0; turn < Turns; ++turn) {
            const auto start = std::chrono::steady_clock::now();
            QApplication::processEvents();
            longest = std::max<std::chrono::nanoseconds>(longest, std::chrono::steady_clock::now() - start);
        }
    }
    state.counters["longest_turn_ms"] = std::chrono::duration<double, std::milli>(longest).count();
}
BENCHMARK(BM_GridAttachLongestTurn)->Unit(benchmark::kMillisecond);

// A click on the OriginationNumber header as the user makes it, sorting every row of a table the grid has not
// sorted by it before (as after a download), until the view shows the new order; beside it, in the same
// run, its floor: std::sort of that column's packed keys alone.
void BM_HeaderClickSort(benchmark::State& state)
{
    const std::unique_ptr<MemTable> table = MakeTable();
    GridModels models(*table);
    models.proxy.SetGridFilter(GridFilter());
    CDRGridViewWidget view(nullptr);
    view.SetGridModel(&models.proxy);
    ApplyCDRColumns(*view.horizontalHeader(), *table);
    view.resize(1000, 600);
    view.show();
    QApplication::processEvents();
    CDRGridHeader& header = *view.Header();
    const int origination = table->fieldNumber(u"OriginationNumber");
    const int called = table->fieldNumber(u"CalledNumber");
    const QPoint at(header.sectionViewportPosition(origination) + 8, header.height() / 2);
    for (auto _ : state) {
        state.PauseTiming();
        models.proxy.SetSortKeys(InitialCDRSort());
        models.source.SetTable(nullptr);
        // A changed table, as a download leaves it: nothing derived from the one before counts.
        table->setText(0, called, table->text(0, called) == u"0" ? u"1" : u"0");
        models.source.SetTable(table.get());
        QApplication::processEvents();
        state.ResumeTiming();
        for (const QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
            QMouseEvent click(type, at, header.viewport()->mapToGlobal(at), Qt::LeftButton,
                              type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton,
                              Qt::NoModifier);
            QCoreApplication::sendEvent(header.viewport(), &click);
        }
        QApplication::processEvents();
    }
    if (models.proxy.SortKeys().front().fieldName != u"OriginationNumber")
        state.SkipWithError("the click did not sort by OriginationNumber");
    state.counters["shown_rows"] = models.proxy.rowCount();
}
BENCHMARK(BM_HeaderClickSort)->Unit(benchmark::kMillisecond);

// The floor of the header sort: the OriginationNumber texts packed as keys of 16 bytes with their row, made
// beforehand, and std::sort of them alone.
void BM_HeaderSortFloor(benchmark::State& state)
{
    struct Key
    {
        std::uint64_t high;
        std::uint64_t low;
        int row;
    };
    std::vector<Key> packed;
    packed.reserve(Numbers().size());
    for (const CallNumbers& numbers : Numbers()) {
        std::uint8_t bytes[16] = {};
        const QString& text = numbers.origination;
        for (qsizetype i = 0; i < std::min<qsizetype>(text.size(), 16); ++i)
            bytes[i] = static_cast<std::uint8_t>(text[i].unicode());
        Key key{0, 0, static_cast<int>(packed.size())};
        for (int i = 0; i < 8; ++i) {
            key.high = key.high << 8 | bytes[i];
            key.low = key.low << 8 | bytes[8 + i];
        }
        packed.push_back(key);
    }
    std::vector<Key> keys;
    for (auto _ : state) {
        state.PauseTiming();
        keys = packed;
        state.ResumeTiming();
        std::sort(keys.begin(), keys.end(), [](const Key& a, const Key& b) {
            return a.high != b.high ? a.high < b.high : (a.low != b.low ? a.low < b.low : a.row < b.row);
        });
        benchmark::DoNotOptimize(keys.data());
    }
}
BENCHMARK(BM_HeaderSortFloor)->Unit(benchmark::kMillisecond);

// SQLite in memory: the same numbers, the same LIKE over both columns, the matching row ids collected.
class SqliteCalls
{
public:
    SqliteCalls()
    {
        Check(sqlite3_open(":memory:", &FDatabase));
        Execute("CREATE TABLE cdr (OriginationNumber TEXT, CalledNumber TEXT)");
        Execute("BEGIN");
        sqlite3_stmt* insert = Prepare("INSERT INTO cdr VALUES (?, ?)");
        for (const CallNumbers& numbers : Numbers()) {
            const QByteArray origination = numbers.origination.toUtf8();
            const QByteArray called = numbers.called.toUtf8();
            sqlite3_bind_text(insert, 1, origination.constData(), static_cast<int>(origination.size()),
                              SQLITE_TRANSIENT);
            sqlite3_bind_text(insert, 2, called.constData(), static_cast<int>(called.size()),
                              SQLITE_TRANSIENT);
            if (sqlite3_step(insert) != SQLITE_DONE)
                throw std::runtime_error(sqlite3_errmsg(FDatabase));
            sqlite3_reset(insert);
        }
        sqlite3_finalize(insert);
        Execute("COMMIT");
        FSelect = Prepare("SELECT rowid FROM cdr WHERE OriginationNumber LIKE ?1 OR CalledNumber LIKE ?1");
    }
    ~SqliteCalls()
    {
        sqlite3_finalize(FSelect);
        sqlite3_close(FDatabase);
    }
    SqliteCalls(const SqliteCalls&) = delete;
    SqliteCalls& operator=(const SqliteCalls&) = delete;

    std::vector<qint64> Matching(const char* pattern)
    {
        std::vector<qint64> rows;
        sqlite3_bind_text(FSelect, 1, pattern, -1, SQLITE_STATIC);
        while (sqlite3_step(FSelect) == SQLITE_ROW)
            rows.push_back(sqlite3_column_int64(FSelect, 0));
        sqlite3_reset(FSelect);
        return rows;
    }

private:
    void Check(int result) const
    {
        if (result != SQLITE_OK)
            throw std::runtime_error(FDatabase != nullptr ? sqlite3_errmsg(FDatabase) : "sqlite3_open");
    }
    void Execute(const char* sql) { Check(sqlite3_exec(FDatabase, sql, nullptr, nullptr, nullptr)); }
    sqlite3_stmt* Prepare(const char* sql)
    {
        sqlite3_stmt* statement = nullptr;
        Check(sqlite3_prepare_v2(FDatabase, sql, -1, &statement, nullptr));
        return statement;
    }

    sqlite3* FDatabase = nullptr;
    sqlite3_stmt* FSelect = nullptr;
};

void BM_SqliteLike(benchmark::State& state)
{
    SqliteCalls calls;
    size_t matching = 0;
    for (auto _ : state) {
        const std::vector<qint64> rows = calls.Matching("%123%");
        matching = rows.size();
        benchmark::DoNotOptimize(rows.data());
    }
    state.counters["shown_rows"] = static_cast<double>(matching);
}
BENCHMARK(BM_SqliteLike)->Unit(benchmark::kMillisecond);

} // namespace
