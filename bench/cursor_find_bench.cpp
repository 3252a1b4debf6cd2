// Finding, ranges and filters of a cursor beside SQLite, both at their
// default settings (buffer and page caches), every table read once before
// it is timed.
//
//   FindKey     100,000 FindKey on the unique primary id of the rows tables
//               (table_bench_support.h) of 100,000 and 1,000,000 rows, keys
//               in random order, vs a prepared "SELECT ... WHERE id = ?"
//               (the rowid). SQLite runs its lookups in one read
//               transaction; the engine's run in one read window
//               (TReadLockWindow, as a statement's walk does): the read
//               lock is taken once and given back for a pause every so
//               often, so that neither side locks per lookup.
//
// On the stock list (rows 1..100,000: Name, Count = n, Price = n / 4; Count
// the unique primary index, Price not indexed):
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
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "bench/table_bench_support.h"
#include "engine/cursors/cursor_filters.h"
#include "engine/cursors/data_cursor.h"
#include "engine/cursors/read_lock_window.h"
#include "engine/storage/data_directory.h"
#include "engine/storage/data_session.h"
#include "engine/storage/data_table.h"
#include "engine/storage/index_definition.h"

namespace {

constexpr int32_t kRows = 100000;
constexpr size_t kFinds = 100000;

class StockTables : public bench::BesideWorld {
 public:
  StockTables() : BesideWorld("qvd_find_bench") {
    bench::CreateStockTable(Directory(), "Parts");
    cursor_ = std::make_unique<engine::TDataCursor>(Directory(), false);
    cursor_->SetTableName("Parts");
    cursor_->Exclusive = true;
    cursor_->OpenCursor(false);
    bench::AppendStockRecords(*cursor_, kRows);
    cursor_->FlushBuffers(true, true, true, true);

    const std::string path = (Path() / "stock.sqlite").string();
    bench::AppendStockSqlite(path, false, kRows);
    db_ = bench::OpenBesideSqlite(path);
    sqlite3_exec(db_, "CREATE INDEX parts_count ON parts(count)", nullptr, nullptr, nullptr);
    WarmUp();
  }
  ~StockTables() {
    sqlite3_close(db_);
    cursor_.reset();
  }

  engine::TDataCursor& Cursor() { return *cursor_; }
  sqlite3* Stock() { return db_; }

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
  std::unique_ptr<engine::TDataCursor> cursor_;
  sqlite3* db_ = nullptr;
};

StockTables& Tables() {
  static StockTables tables;
  tables.MakeCurrent();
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

// range(0): rows of the table.
void BM_FindKeyUnique(benchmark::State& state) {
  bench::RowsWorld& world = bench::Rows();
  const bench::RowsTable& table = world.Table(static_cast<int32_t>(state.range(0)));
  engine::TDataCursor cursor(world.Directory(), false);
  cursor.SetTableName(table.name);
  cursor.OpenCursor(false);
  std::vector<int32_t> order(static_cast<size_t>(table.rows));
  std::iota(order.begin(), order.end(), 1);
  std::shuffle(order.begin(), order.end(), std::mt19937(3));
  order.resize(std::min<size_t>(order.size(), kFinds));
  std::vector<uint8_t> record(cursor.RecordSize());
  std::vector<uint8_t> out(cursor.RecordSize());
  sqlite3_stmt* select = nullptr;
  sqlite3_prepare_v2(table.db, ("SELECT name, id, val FROM " + table.name + " WHERE id = ?").c_str(), -1, &select,
                     nullptr);
  auto find_all = [&] {
    uint64_t found = 0;
    engine::TReadLockWindow window;
    window.Add(cursor);
    cursor.InitNewRecord(record.data());
    for (int32_t n : order) {
      cursor.SetFieldData(1, record.data(), &n, false);
      found += cursor.FindKey(record.data(), false, 0, 0, false, out.data()) ? 1 : 0;
    }
    return found;
  };
  // Both sides warm before the timing.
  uint64_t found = find_all();
  benchmark::DoNotOptimize(bench::ReadStockSqlite(select, order));
  double ours = 0;
  double peer = 0;
  for (auto _ : state) {
    auto start = bench::Clock::now();
    found = find_all();
    ours += bench::Seconds(start);
    start = bench::Clock::now();
    benchmark::DoNotOptimize(bench::ReadStockSqlite(select, order));
    peer += bench::Seconds(start);
  }
  if (found != order.size()) state.SkipWithError("a key was not found");
  sqlite3_finalize(select);
  cursor.CloseCursor(false);
  Report(state, ours, peer);
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(order.size()));
}
BENCHMARK(BM_FindKeyUnique)->ArgName("rows")->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);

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
  sqlite3_prepare_v2(tables.Stock(), "SELECT name, count, price FROM parts WHERE count BETWEEN ? AND ?", -1, &select,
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
    const int64_t peer_count = SqliteCount(tables.Stock(), sql);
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
