// Trace lines per second: handed over by callers, and written to the file by the writer.
#include "updater_service/trace_thread.h"

#include <QDir>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <thread>

namespace {

const QString message =
    QStringLiteral("Connect from 127.0.0.1:49731 : <REPLACE>/opt/Orvanta/Callwarden|/tmp/new");

// The writer's pauses end at once, so that the file output runs as fast as it can.
class NoPauseClock : public TTraceClock
{
public:
    QDateTime Now() const override { return QDateTime::currentDateTime(); }
    void Pause(std::chrono::milliseconds) override { std::this_thread::yield(); }
};

qint64 TraceBytes(const QString& aFolder)
{
    qint64 bytes = 0;
    for (const QFileInfo& file : QDir(aFolder).entryInfoList(QDir::Files))
        bytes += file.size();
    return bytes;
}

// What a caller pays: formatting one line and one insertion into the buffer. The writer has no folder, so
// no file grows: the lines stay in memory up to the buffer's bound, and beyond it are counted and dropped.
void BM_SimpleTrace(benchmark::State& state)
{
    static std::unique_ptr<TTraceThread> writer;
    if (state.thread_index() == 0)
        writer = std::make_unique<TTraceThread>(QStringLiteral("/nonexistent/trace"),
                                                QStringLiteral("Vigilo_"), QStringLiteral("1.1"));
    for (auto _ : state)
        writer->SimpleTrace(0, message, QString(), QStringLiteral("42"));
    state.SetItemsProcessed(state.iterations());
    if (state.thread_index() == 0)
        writer.reset();
}

// How fast the writer empties its buffer into the file without its pauses (at most 200 lines a cycle). The
// lines all fit in the buffer's bound at once.
void BM_WriterOutput(benchmark::State& state)
{
    constexpr int lines = 10000;
    for (auto _ : state) {
        state.PauseTiming();
        QTemporaryDir folder;
        auto writer = std::make_unique<TTraceThread>(folder.path(), QStringLiteral("Vigilo_"),
                                                     QStringLiteral("1.1"), std::make_shared<NoPauseClock>());
        const QString line =
            TTraceThread::TraceLine(QDateTime::currentDateTime(), 0, message, QString(), QString());
        for (int i = 0; i < lines; ++i)
            writer->AddLine(line);
        const qint64 header = QByteArray("Orvanta Version : 1.1\r\nCheck on old tracefiles...\r\n").size();
        const qint64 expected = header + lines * (line.toLocal8Bit().size() + 2);
        state.ResumeTiming();
        while (TraceBytes(folder.path()) < expected)
            std::this_thread::yield();
        state.PauseTiming();
        writer.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * lines);
}

} // namespace

BENCHMARK(BM_SimpleTrace)->Iterations(200000)->Threads(1)->Threads(4)->UseRealTime();
BENCHMARK(BM_WriterOutput)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
