// Loading 100,000 call records of 23 fields from table text, against splitting the same text alone.
#include "platform/mem_table.h"
#include "transport/table_text.h"

#include <benchmark/benchmark.h>
#include <chrono>

using platform::MemFieldType;
using platform::MemTable;

namespace {

constexpr int rowCount = 100000;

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

double secondsPerSplit()
{
    const auto start = std::chrono::steady_clock::now();
    constexpr int repeats = 5;
    for (int i = 0; i < repeats; ++i)
        benchmark::DoNotOptimize(splitOnly(cdrText()));
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / repeats;
}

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
    const double splitSeconds = secondsPerSplit();
    std::unique_ptr<MemTable> table = newCdrTable();
    if (!freshTable)
        FillMemDataFromText(*table, text, true); // as after the first download
    double loadSeconds = 0;
    for (auto _ : state) {
        if (freshTable) {
            state.PauseTiming();
            table = newCdrTable(); // the last table's memory goes back to the system
            state.ResumeTiming();
        }
        const auto start = std::chrono::steady_clock::now();
        FillMemDataFromText(*table, text, true);
        loadSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (table->rowCount() != rowCount)
            state.SkipWithError("rows lost");
    }
    state.SetItemsProcessed(state.iterations() * rowCount);
    state.counters["times_split"] = loadSeconds / static_cast<double>(state.iterations()) / splitSeconds;
}

void BM_FillMemDataFromText_Reload(benchmark::State& state)
{
    loadCdrText(state, false);
}

void BM_FillMemDataFromText_FirstLoad(benchmark::State& state)
{
    loadCdrText(state, true);
}

} // namespace

BENCHMARK(BM_SplitOnly)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FillMemDataFromText_Reload)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FillMemDataFromText_FirstLoad)->Unit(benchmark::kMillisecond)->MinTime(5);

BENCHMARK_MAIN();
