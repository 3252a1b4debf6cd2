// A natural-order scan of 1,000,000 stock records through a cursor at data
// cache limits of 1x, 10x and 100x the default (argument: the factor; index
// caches likewise): the time per record stays the same when no cost of the
// buffer cache grows with its size. Each iteration opens the table afresh
// (its cache starts empty; the file is in the OS's page cache), reads every
// record in physical order and sums a field. The engine's count limits and
// its process-wide buffer limit are raised so that only the size limits
// apply.
//
// "ns_per_record" is the engine's time per record.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench/table_bench_support.h"
#include "engine/cursors/data_cursor.h"
#include "engine/storage/data_directory.h"
#include "engine/storage/data_session.h"

namespace {

constexpr int32_t kRecords = 1000000;

// Raises the process-wide buffer limit where the engine has one.
template <typename TEngine>
void RaiseTotalLimit(TEngine& engine) {
  if constexpr (requires { engine.MaxTotalBufferMemory; }) engine.MaxTotalBufferMemory = int64_t{1} << 40;
}

std::unique_ptr<engine::TDataEngine> StartEngine(int64_t factor) {
  auto started = std::make_unique<engine::TDataEngine>();
  engine::UseDataSessions(*started);
  const engine::TDataEngine defaults;
  started->MaxTableDataBufferSize =
      static_cast<int32_t>(std::min<int64_t>(defaults.MaxTableDataBufferSize * factor, INT32_MAX));
  started->MaxTableIndexBufferSize =
      static_cast<int32_t>(std::min<int64_t>(defaults.MaxTableIndexBufferSize * factor, INT32_MAX));
  started->MaxTableDataBufferCount = INT32_MAX;
  started->MaxTableIndexBufferCount = INT32_MAX;
  RaiseTotalLimit(*started);
  started->Startup("duveze.lck");
  engine::SetDataEngine(started.get());
  return started;
}

// The folder with the stock table of kRecords records, made once.
const std::filesystem::path& StockFolder() {
  static const std::filesystem::path path = [] {
    std::filesystem::path folder = bench::FreshBenchFolder("qvd_cache_scan_bench");
    auto started = StartEngine(1);
    engine::TDataDirectory& directory =
        started->AddSession().OpenDirectory("Scan", folder.string(), false, false, false);
    bench::CreateStockTable(directory, "Parts");
    engine::TDataCursor cursor(directory, false);
    cursor.SetTableName("Parts");
    cursor.Exclusive = true;
    cursor.OpenCursor(false);
    bench::AppendStockRecords(cursor, kRecords);
    cursor.FlushBuffers(true, true, true, true);
    cursor.CloseCursor(false);
    return folder;
  }();
  return path;
}

void BM_NaturalScanAtCacheLimit(benchmark::State& state) {
  const std::filesystem::path& folder = StockFolder();
  auto started = StartEngine(state.range(0));
  engine::TDataDirectory& directory = started->AddSession().OpenDirectory("Scan", folder.string(), false, false, false);
  std::vector<uint8_t> record;
  for (auto _ : state) {
    engine::TDataCursor cursor(directory, false);
    cursor.SetTableName("Parts");
    cursor.OpenCursor(false);
    cursor.SwitchIndex(engine::kNaturalOrder);
    record.resize(cursor.RecordSize());
    uint64_t sum = 0;
    int32_t rows = 0;
    cursor.SetToBegin();
    while (cursor.GetNextRecord(record.data()) == 0) {
      sum += cursor.GetFieldValue32(record.data(), 2, true);
      ++rows;
    }
    cursor.CloseCursor(false);
    if (rows != kRecords) state.SkipWithError("rows");
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * kRecords);
  state.counters["ns_per_record"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * kRecords * 1e-9,
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_NaturalScanAtCacheLimit)->Arg(1)->Arg(10)->Arg(100)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
