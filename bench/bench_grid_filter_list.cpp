// Opening a column's filter list on the CDR grid over 100,000 calls whose start times all differ: the
// list gathers every distinct value with its text and shows them, with its search box, under the header.
#include "admin/grid/cdr_columns.h"
#include "admin/grid/cdr_filter_bar.h"
#include "admin/grid/cdr_filter_proxy_model.h"
#include "admin/grid/cdr_grid_view.h"
#include "admin/grid/mem_table_model.h"
#include "admin/session/cdr_table.h"
#include "platform/mem_table.h"

#include <QApplication>
#include <QListWidget>
#include <benchmark/benchmark.h>
#include <memory>

using platform::MemTable;
using platform::Timestamp;

namespace {

constexpr int RowCount = 100000;

std::unique_ptr<MemTable> MakeTable()
{
    auto table = std::make_unique<MemTable>(QStringLiteral("CDRData"));
    DefineCDRFields(*table);
    table->open();
    const int callId = table->fieldNumber(u"CallID");
    const int startTime = table->fieldNumber(u"StartTime");
    const Timestamp first = Timestamp::fromDateAndTime({2026, 12, 1}, {8, 0});
    for (int i = 0; i < RowCount; ++i) {
        const int row = table->append();
        table->setValue(row, callId, i + 1);
        // Seconds apart, so the times of a month of calls all differ.
        table->setValue(row, startTime, QVariant::fromValue(first.addMilliseconds(i * 17'000LL)));
        table->post();
    }
    return table;
}

void BM_FilterListOfDistinctTimesOpens(benchmark::State& state)
{
    const std::unique_ptr<MemTable> table = MakeTable();
    MemTableModel source(nullptr);
    source.SetTable(table.get());
    CDRFilterProxyModel proxy(nullptr);
    proxy.SetSourceTableModel(&source);
    proxy.SetSortKeys(InitialCDRSort());
    CDRGridViewWidget view(nullptr);
    view.SetGridModel(&proxy);
    ApplyCDRColumns(*view.horizontalHeader(), *table);
    view.resize(1000, 600);
    view.show();
    QApplication::processEvents();
    int listed = 0;
    for (auto _ : state) {
        CDRFilterListPopup* popup = view.OpenFilterList(QStringLiteral("StartTime"));
        QApplication::processEvents(); // shown and painted
        listed = popup->List()->count();
        state.PauseTiming();
        popup->close();
        QApplication::processEvents();
        state.ResumeTiming();
    }
    state.counters["listed"] = listed;
}
BENCHMARK(BM_FilterListOfDistinctTimesOpens)->Unit(benchmark::kMillisecond);

} // namespace
