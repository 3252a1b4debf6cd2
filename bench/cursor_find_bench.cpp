// Finding, ranges and filters of a cursor beside SQLite, on the stock list
// (rows 1..100,000: Name, Count = n, Price = n / 4; Count the unique
// primary index, Price not indexed). Caches are warm on both sides: every
// benchmark reads its rows once before it is timed.
//
//   FindKey     100,000 FindKey on Count vs a prepared
//               "SELECT ... WHERE id = ?" (the rowid)
//   Range       SetRange over 10,000 Counts and GetNextRecord through
//               them vs "SELECT ... WHERE count BETWEEN" on an index
//   Filter      ActivateFilter of "Count < 1001" (1 %, the index) and of
//               "Price < 250.25" (1 %, no index) with the visible count vs
//               "SELECT count(*) WHERE" of the same conditions
//
// The reported time is ours; counters give SQLite's in milliseconds per
// iteration and our time over it ("ratio").
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/table_bench_support.h"
#include "engine/cursors/cursor_filters.h"
#include "engine/cursors/data_cursor.h"
#include "engine/storage/data_directory.h"
#include "engine/storage/data_session.h"
#include "engine/storage/data_table.h"
#include "engine/storage/index_definition.h"

namespace {

constexpr int32_t kRows = 100000;

class StockTables {
 public:
  StockTables() : folder_("qvd_find_bench", "Stock") {
    bench::CreateStockTable(folder_.Directory(), "Parts");
    cursor_ = std::make_unique<engine::TDataCursor>(folder_.Directory(), false);
    cursor_->SetTableName("Parts");
    cursor_->Exclusive = true;
    cursor_->OpenCursor(false);
    bench::AppendStockRecords(*cursor_, kRows);
    cursor_->FlushBuffers(true, true, true, true);

    const std::string path = (folder_.Path() / "stock.sqlite").string();
    bench::AppendStockSqlite(path, false, kRows);
    db_ = bench::OpenStockSqlite(path, false);
    sqlite3_exec(db_, "CREATE INDEX parts_count ON parts(count)", nullptr, nullptr, nullptr);
    sqlite3_exec(db_, "PRAGMA cache_size=-200000", nullptr, nullptr, nullptr);
    WarmUp();
  }
  ~StockTables() {
    sqlite3_close(db_);
    cursor_.reset();
  }

  engine::TDataCursor& Cursor() { return *cursor_; }
  sqlite3* Db() { return db_; }

  // The whole table read once on both sides.
  void WarmUp() {
    std::vector<uint8_t> record(cursor_->RecordSize());
    cursor_->SetToBegin();
    while (cursor_->GetNextRecord(record.data()) == 0) {
    }
    sqlite3_exec(db_, "SELECT sum(count), sum(price), max(name) FROM parts", nullptr, nullptr, nullptr);
    sqlite3_exec(db_, "SELECT count(*) FROM parts WHERE count > 0", nullptr, nullptr, nullptr);
  }

 private:
  bench::WarmFolder folder_;
  std::unique_ptr<engine::TDataCursor> cursor_;
  sqlite3* db_ = nullptr;
};

StockTables& Tables() {
  static StockTables tables;
  return tables;
}

void Report(benchmark::State& state, double ours, double peer) {
  const double runs = static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1));
  state.counters["sqlite_ms"] = peer * 1e3 / runs;
  state.counters["ratio"] = peer > 0 ? ours / peer : 0;
}

int64_t SqliteCount(sqlite3* db, const char* sql) {
  sqlite3_stmt* statement = nullptr;
  sqlite3_prepare_v2(db, sql, -1, &statement, nullptr);
  int64_t count = 0;
  if (sqlite3_step(statement) == SQLITE_ROW) count = sqlite3_column_int64(statement, 0);
  sqlite3_finalize(statement);
  return count;
}

void BM_FindKeyUnique(benchmark::State& state) {
  StockTables& tables = Tables();
  engine::TDataCursor& cursor = tables.Cursor();
  std::vector<int32_t> order(kRows);
  for (int32_t n = 0; n < kRows; ++n) order[n] = n + 1;
  std::shuffle(order.begin(), order.end(), std::mt19937(3));
  std::vector<uint8_t> record(cursor.RecordSize());
  std::vector<uint8_t> out(cursor.RecordSize());
  sqlite3_stmt* select = nullptr;
  sqlite3_prepare_v2(tables.Db(), "SELECT name, count, price FROM parts WHERE id = ?", -1, &select, nullptr);
  double ours = 0;
  double peer = 0;
  for (auto _ : state) {
    auto start = bench::Clock::now();
    uint64_t found = 0;
    cursor.InitNewRecord(record.data());
    for (int32_t n : order) {
      cursor.SetFieldData(2, record.data(), &n, false);
      found += cursor.FindKey(record.data(), false, 0, 0, false, out.data()) ? 1 : 0;
    }
    ours += bench::Seconds(start);
    benchmark::DoNotOptimize(found);
    start = bench::Clock::now();
    benchmark::DoNotOptimize(bench::ReadStockSqlite(select, order));
    peer += bench::Seconds(start);
  }
  sqlite3_finalize(select);
  Report(state, ours, peer);
}
BENCHMARK(BM_FindKeyUnique)->Unit(benchmark::kMillisecond);

void BM_RangeWalk(benchmark::State& state) {
  StockTables& tables = Tables();
  engine::TDataCursor& cursor = tables.Cursor();
  std::vector<uint8_t> low(cursor.RecordSize()), high(cursor.RecordSize()), record(cursor.RecordSize());
  cursor.InitNewRecord(low.data());
  cursor.InitNewRecord(high.data());
  const int32_t from = 40001;
  const int32_t to = 50000;
  cursor.SetFieldData(2, low.data(), &from, false);
  cursor.SetFieldData(2, high.data(), &to, false);
  sqlite3_stmt* select = nullptr;
  sqlite3_prepare_v2(tables.Db(), "SELECT name, count, price FROM parts WHERE count BETWEEN ? AND ?", -1, &select,
                     nullptr);
  double ours = 0;
  double peer = 0;
  for (auto _ : state) {
    auto start = bench::Clock::now();
    cursor.SetRange(low.data(), high.data(), false, 0, 0, 0, 0);
    uint64_t rows = 0;
    while (cursor.GetNextRecord(record.data()) == 0) ++rows;
    ours += bench::Seconds(start);
    if (rows != 10000) state.SkipWithError("wrong range");
    cursor.ResetRange();
    start = bench::Clock::now();
    sqlite3_bind_int(select, 1, from);
    sqlite3_bind_int(select, 2, to);
    uint64_t peer_rows = 0;
    while (sqlite3_step(select) == SQLITE_ROW) {
      benchmark::DoNotOptimize(sqlite3_column_text(select, 0));
      ++peer_rows;
    }
    sqlite3_reset(select);
    peer += bench::Seconds(start);
    benchmark::DoNotOptimize(peer_rows);
  }
  sqlite3_finalize(select);
  Report(state, ours, peer);
}
BENCHMARK(BM_RangeWalk)->Unit(benchmark::kMillisecond);

void FilterBench(benchmark::State& state, const char* text, const char* sql) {
  StockTables& tables = Tables();
  engine::TDataCursor& cursor = tables.Cursor();
  double ours = 0;
  double peer = 0;
  for (auto _ : state) {
    engine::TFilter* filter = cursor.AddFilter(0, text, false, false, true, false, nullptr, true, nullptr);
    auto start = bench::Clock::now();
    cursor.ActivateFilter(filter);
    const uint32_t count = cursor.GetRecordCount();
    ours += bench::Seconds(start);
    cursor.DropFilter(filter);
    if (count != 1000) state.SkipWithError("wrong count");
    start = bench::Clock::now();
    const int64_t peer_count = SqliteCount(tables.Db(), sql);
    peer += bench::Seconds(start);
    if (peer_count != 1000) state.SkipWithError("wrong SQLite count");
  }
  Report(state, ours, peer);
}

void BM_FilterIndexed(benchmark::State& state) {
  FilterBench(state, "\"Count\" < 1001", "SELECT count(*) FROM parts WHERE count < 1001");
}
BENCHMARK(BM_FilterIndexed)->Unit(benchmark::kMillisecond);

void BM_FilterUnindexed(benchmark::State& state) {
  FilterBench(state, "Price < 250.25", "SELECT count(*) FROM parts WHERE price < 250.25");
}
BENCHMARK(BM_FilterUnindexed)->Unit(benchmark::kMillisecond);

}  // namespace
