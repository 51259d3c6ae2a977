// Loading call records of 23 fields from table text (100,000 rows, or OVT_BENCH_ROWS), against two
// floors over the same text, timed in the same repetition: one memchr pass over its bytes, and splitting
// it into records and values alone. The loader reads a text this large on several threads: the figures
// give its time on the clock and its processor time on all threads (cpu_...). The call record table's own
// path (the program's row conversion on every row, with the call type names from a call type table) is
// measured beside the bare loader.
#include "admin/app/admin_log.h"
#include "admin/app/name_lookups.h"
#include "admin/session/cdr_table.h"
#include "platform/mem_table.h"
#include "transport/table_text.h"

#include <benchmark/benchmark.h>
#include <chrono>
#include <cstring>
#include <ctime>
#include <functional>
#include <memory>

using platform::MemFieldType;
using platform::MemTable;

namespace {

int rowsFromEnvironment()
{
    bool ok = false;
    const int rows = qEnvironmentVariableIntValue("OVT_BENCH_ROWS", &ok);
    return ok && rows > 0 ? rows : 100000;
}

const int rowCount = rowsFromEnvironment();

struct CdrField
{
    const char* name;
    MemFieldType type;
    int size;
};

// The call record table's fields and sizes.
const CdrField cdrFields[] = {
    {"NeverDelete", MemFieldType::SmallInt, 0},
    {"CallID", MemFieldType::Integer, 0},
    {"Size", MemFieldType::Integer, 0},
    {"StartTime", MemFieldType::DateTime, 0},
    {"OriginationNumber", MemFieldType::String, 20},
    {"OriginationName", MemFieldType::String, 100},
    {"DestinationNumber", MemFieldType::String, 20},
    {"DestinationName", MemFieldType::String, 100},
    {"CalledNumber", MemFieldType::String, 20},
    {"CalledName", MemFieldType::String, 100},
    {"EndTime", MemFieldType::DateTime, 0},
    {"State", MemFieldType::String, 20},
    {"TransferredToCallId", MemFieldType::Integer, 0},
    {"QueueID", MemFieldType::Integer, 0},
    {"Speaktime", MemFieldType::Integer, 0},
    {"WaitTime", MemFieldType::Integer, 0},
    {"DeliveredTo", MemFieldType::String, 20},
    {"CallType", MemFieldType::String, 50},
    {"Pin", MemFieldType::String, 20},
    {"MasterCallID", MemFieldType::String, 20},
    {"ProjectNumber", MemFieldType::String, 20},
    {"CalltypeID", MemFieldType::String, 200},
    {"Memo", MemFieldType::String, 500},
};

void addCdrFields(MemTable& table)
{
    for (const CdrField& field : cdrFields)
        table.addField(QString::fromLatin1(field.name), field.type, field.size);
}

QString twoDigits(int value)
{
    return QStringLiteral("%1").arg(value, 2, 10, QLatin1Char('0'));
}

QString cdrRow(int i)
{
    const QString time =
        QStringLiteral("03-%1-2024 %2:%3:%4.%5")
            .arg(twoDigits(1 + i % 28), twoDigits(i % 24), twoDigits(i % 60), twoDigits((i * 7) % 60))
            .arg(i % 1000, 3, 10, QLatin1Char('0'));
    const QStringList values = {
        QString::number(i % 2),
        QString::number(1000000 + i),
        QString::number((i % 5) * 123456 - 1),
        time,
        QStringLiteral("+4414567%1").arg(i % 10000),
        QStringLiteral("Caller name %1").arg(i % 977),
        QStringLiteral("2%1").arg(i % 100),
        QStringLiteral("Destination %1").arg(i % 31),
        QStringLiteral("+491054%1").arg(i % 1000),
        QStringLiteral("Called name %1").arg(i % 53),
        time,
        QStringLiteral("Answered"),
        QString::number(i % 3 == 0 ? 0 : 1000000 + i - 1),
        QString::number(i % 12),
        QString::number(i % 600),
        QString::number(i % 90),
        QStringLiteral("2%1").arg(i % 100),
        QStringLiteral("Inbound"),
        i % 4 == 0 ? QStringLiteral("1234") : QString(),
        QString::number(1000000 + i - i % 3),
        QStringLiteral("P-%1").arg(i % 40),
        QString::number(i % 8),
        i % 10 == 0 ? QStringLiteral("078111116101#13#10115101101\u00A4ok") : QString(),
    };
    return values.join(QLatin1Char(';'));
}

const QString& cdrText()
{
    static const QString text = [] {
        QStringList records;
        QStringList header;
        for (const CdrField& field : cdrFields)
            header.append(QString::fromLatin1(field.name));
        records.append(header.join(QLatin1Char(';')));
        for (int i = 0; i < rowCount; ++i)
            records.append(cdrRow(i));
        return records.join(QStringLiteral("<@>"));
    }();
    return text;
}

// Only finds the records and their values, touching each value once.
qsizetype splitOnly(QStringView text)
{
    qsizetype total = 0;
    for (QStringView record : text.tokenize(u"<@>")) {
        for (QStringView value : record.tokenize(u';'))
            total += value.size();
    }
    return total;
}

// One memchr pass over the text's bytes, for a byte the text does not hold: the least any loader must
// spend to look at every byte once.
const void* memchrPass(QStringView text)
{
    return std::memchr(text.utf16(), 0x01, static_cast<size_t>(text.size()) * sizeof(char16_t));
}

double secondsOf(const std::function<void()>& work)
{
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The processor time of every thread of the process so far.
double processorSeconds()
{
    timespec time{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &time);
    return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_nsec) * 1e-9;
}

// Sums of one repetition: the load and, timed right beside it in every round, the two floors. A large
// text is loaded on several threads, so the load's processor time on all of them is kept as well.
struct LoadTimes
{
    double load = 0;
    double loadProcessor = 0;
    double split = 0;
    double memchr = 0;

    // One round: the floors first, then the load, which alone counts as the benchmark's time.
    void round(benchmark::State& state, const QString& text, const std::function<void()>& work)
    {
        memchr += secondsOf([&] { benchmark::DoNotOptimize(memchrPass(text)); });
        split += secondsOf([&] { benchmark::DoNotOptimize(splitOnly(text)); });
        const double processorBefore = processorSeconds();
        const double seconds = secondsOf(work);
        loadProcessor += processorSeconds() - processorBefore;
        this->load += seconds;
        state.SetIterationTime(seconds);
    }

    void report(benchmark::State& state) const
    {
        const double rounds = static_cast<double>(state.iterations());
        state.SetItemsProcessed(state.iterations() * rowCount);
        state.counters["times_split"] = load / split;
        state.counters["times_memchr"] = load / memchr;
        state.counters["ns_per_row"] = load * 1e9 / rounds / rowCount;
        state.counters["cpu_times_memchr"] = loadProcessor / memchr;
        state.counters["cpu_ns_per_row"] = loadProcessor * 1e9 / rounds / rowCount;
        state.counters["rows"] = rowCount;
    }
};

void BM_SplitOnly(benchmark::State& state)
{
    const QString& text = cdrText();
    for (auto _ : state)
        benchmark::DoNotOptimize(splitOnly(text));
    state.SetItemsProcessed(state.iterations() * rowCount);
}

std::unique_ptr<MemTable> newCdrTable()
{
    auto table = std::make_unique<MemTable>(QStringLiteral("CDRData"));
    addCdrFields(*table);
    return table;
}

// Loads the text again and again. A fresh table allocates its memory as the rows arrive (the first
// download); a table that is closed and filled again reuses it (every later download).
// Goal: each within 2 times the split alone (counter times_split).
void loadCdrText(benchmark::State& state, bool freshTable)
{
    const QString& text = cdrText();
    std::unique_ptr<MemTable> table = newCdrTable();
    if (!freshTable)
        FillMemDataFromText(*table, text, true); // as after the first download
    LoadTimes times;
    for (auto _ : state) {
        if (freshTable)
            table = newCdrTable(); // the last table's memory goes back to the system
        times.round(state, text, [&] { FillMemDataFromText(*table, text, true); });
        if (table->rowCount() != rowCount)
            state.SkipWithError("rows lost");
    }
    times.report(state);
}

void BM_FillMemDataFromText_Reload(benchmark::State& state)
{
    loadCdrText(state, false);
}

void BM_FillMemDataFromText_FirstLoad(benchmark::State& state)
{
    loadCdrText(state, true);
}

// The call types as the queue server lists them.
void fillCallTypes(MemTable& callTypes)
{
    FillMemDataFromText(callTypes,
                        u"CallTypeID;CallType<@>0;Inbound<@>1;Outbound<@>2;Internal<@>3;Transfer<@>"
                        u"4;Queue<@>5;Callback<@>6;Voicemail<@>7;Conference",
                        true);
}

// The main window's path for a download: the call record table with the program's row conversion, which
// looks each call type up in the call type table.
void BM_FillMemDataFromText_CdrRows(benchmark::State& state)
{
    const QString& text = cdrText();
    AdminLog log;
    MemTable callTypes(QStringLiteral("CallTypes"));
    fillCallTypes(callTypes);
    CallTypeNames names;
    MemTable table(QStringLiteral("CDRData"));
    DefineCDRFields(table);
    table.setBeforePostRows(
        CDRRowConverter([&](const QString& id) { return names.Name(callTypes, id, log); }));
    FillMemDataFromText(table, text, true); // as after the first download
    LoadTimes times;
    for (auto _ : state) {
        times.round(state, text, [&] { FillMemDataFromText(table, text, true); });
        if (table.rowCount() != rowCount)
            state.SkipWithError("rows lost");
    }
    times.report(state);
}

} // namespace

BENCHMARK(BM_SplitOnly)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FillMemDataFromText_Reload)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(BM_FillMemDataFromText_FirstLoad)->Unit(benchmark::kMillisecond)->UseManualTime()->MinTime(5);
BENCHMARK(BM_FillMemDataFromText_CdrRows)->Unit(benchmark::kMillisecond)->UseManualTime();

BENCHMARK_MAIN();
