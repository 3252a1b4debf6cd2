// Walks and set-oriented changes over the rows tables (table_bench_support.h)
// beside SQLite in the same run, both at their default settings unless a
// benchmark says otherwise, warm (every table read once before it is
// timed), SQLite at synchronous=OFF with its rollback journal in a file
// (journal_mode=DELETE), as the engine journals its writes.
//
//   NaturalScan/rows/cache_x  every record of the table through a cursor in
//                             natural order, the engine's data cache limit
//                             (size and count) cache_x times its default,
//                             vs SQLite's SELECT id, name, k stepped to
//                             the end (id and k read: each side takes
//                             every row whole from its table); and
//                             the data file read front to back with pread
//                             in 1 MiB pieces (the floor any reader pays)
//   IndexWalk/rows/index      every record through a cursor in the order of
//                             index 0 (id, the natural order) or 1 (k,
//                             scattered over the file) vs the same SELECT
//                             ORDER BY the same column through SQLite's
//                             rowid or index k (name, not in the index,
//                             makes it read each row from the table)
//   DeleteUnindexed/rows      DELETE ... WHERE g100k < 1000 (1 % of a
//                             million rows, spread over the table, no
//                             index) in the statement's own transaction, on
//                             a copy of the table made untimed per
//                             iteration, the file cache's dirty pages
//                             written out before each side
//
// The reported time is ours. Counters: "ratio" our time over SQLite's,
// "sqlite_ms" SQLite's per iteration, "ns_per_record" our time per record
// walked (NaturalScan: compare it across cache_x), "floor_ratio" our time
// over the pread floor's.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <filesystem>
#include <string>
#include <vector>

#include "bench/table_bench_support.h"
#include "engine/cursors/data_cursor.h"
#include "engine/cursors/btree/key_layout.h"
#include "engine/foundation/core/data_engine.h"
#include "engine/sql/query_statement.h"
#include "engine/storage/data_directory.h"
#include "engine/storage/data_session.h"

namespace {

using bench::Clock;
using bench::Seconds;

// Every record of `cursor` (open, on the order to walk) from the start; the
// count.
int64_t WalkAll(engine::TDataCursor& cursor, std::vector<uint8_t>& record) {
  int64_t count = 0;
  cursor.SetToBegin();
  while (cursor.GetNextRecord(record.data()) == 0) ++count;
  return count;
}

// Walks `table` through a cursor in the order of `index` (engine::
// kNaturalOrder for the natural one) beside SQLite stepping `peer_text`;
// with `floor`, the data file's pread floor too. Each side walks once
// untimed first; an iteration whose record counts differ stops the
// benchmark with an error.
void WalkBeside(benchmark::State& state, const bench::RowsTable& table, uint8_t index, const std::string& peer_text,
                bool floor) {
  bench::RowsWorld& world = bench::Rows();
  engine::TDataCursor cursor(world.Directory(), false);
  cursor.SetTableName(table.name);
  cursor.OpenCursor(false);
  cursor.SelectIndex(index);
  std::vector<uint8_t> record(cursor.RecordSize());
  sqlite3_stmt* select = nullptr;
  sqlite3_prepare_v2(table.db, peer_text.c_str(), -1, &select, nullptr);
  const std::string data_file = (world.Path() / (table.name + world.Engine().TableDataExtension)).string();
  WalkAll(cursor, record);
  bench::StepAll(select);
  double ours = 0, peer = 0, bare = 0;
  int64_t walked = 0;
  for (auto _ : state) {
    auto start = Clock::now();
    walked = WalkAll(cursor, record);
    const double mine = Seconds(start);
    ours += mine;
    start = Clock::now();
    const int64_t theirs = bench::StepAll(select);
    peer += Seconds(start);
    if (floor) {
      start = Clock::now();
      benchmark::DoNotOptimize(bench::ReadFileFloor(data_file));
      bare += Seconds(start);
    }
    if (walked != table.rows || theirs != table.rows) state.SkipWithError("a walk missed records");
    state.SetIterationTime(mine);
  }
  sqlite3_finalize(select);
  cursor.CloseCursor(false);
  const double runs = bench::ReportBeside(state, ours, peer, walked);
  state.counters["ns_per_record"] = ours * 1e9 / runs / static_cast<double>(table.rows);
  if (floor) {
    state.counters["floor_ratio"] = bare > 0 ? ours / bare : 0;
    state.counters["floor_ms"] = bare * 1e3 / runs;
  }
  state.SetItemsProcessed(state.iterations() * table.rows);
}

// SQLite's walk of `table`: id, name and k of every row.
std::string WalkText(const bench::RowsTable& table) { return "SELECT id, name, k FROM " + table.name; }

// range(0): rows; range(1): the data cache limit over its default.
void BM_NaturalScan(benchmark::State& state) {
  bench::RowsWorld& world = bench::Rows();
  const bench::RowsTable& table = world.Table(static_cast<int32_t>(state.range(0)));
  // The limits are read when a table opens: the scan's cursor opens it.
  const bench::CacheLimits saved = bench::CacheLimits::Of(world.Engine());
  bench::CacheLimits::Defaults().DataTimes(state.range(1)).ApplyTo(world.Engine());
  WalkBeside(state, table, engine::kNaturalOrder, WalkText(table), true);
  saved.ApplyTo(world.Engine());
}
BENCHMARK(BM_NaturalScan)
    ->ArgNames({"rows", "cache_x"})
    ->ArgsProduct({{1000000}, {1, 10, 100}})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// range(0): rows; range(1): 0 the primary index (id), 1 the secondary (k).
void BM_IndexWalk(benchmark::State& state) {
  const bench::RowsTable& table = bench::Rows().Table(static_cast<int32_t>(state.range(0)));
  const bool secondary = state.range(1) == 1;
  WalkBeside(state, table, static_cast<uint8_t>(state.range(1)),
             WalkText(table) + (secondary ? " INDEXED BY " + table.name + "_k ORDER BY k" : std::string(" ORDER BY id")),
             false);
}
BENCHMARK(BM_IndexWalk)
    ->ArgNames({"rows", "index"})
    ->ArgsProduct({{100000}, {0, 1}})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// range(0): rows.
void BM_DeleteUnindexed(benchmark::State& state) {
  bench::RowsWorld& world = bench::Rows();
  const int32_t rows = static_cast<int32_t>(state.range(0));
  const bench::RowsTable& table = world.Table(rows);
  const std::filesystem::path work = world.Path() / "delete_work";
  const std::string text = "DELETE FROM " + table.name + " WHERE g100k < 1000";
  double ours = 0, peer = 0;
  int64_t deleted = 0;
  for (auto _ : state) {
    world.CopyTable(rows, work);
    engine::TDataDirectory& directory = world.Session().OpenDirectory("Work", work.string(), false, false, false);
    sqlite3* db = bench::OpenBesideSqlite((work / table.sqlite_path.filename()).string());
    bench::SettleWrites();
    auto start = Clock::now();
    {
      engine::TQueryStatement statement(directory);
      statement.Prepare(text);
      engine::TDataCursor* result = nullptr;
      std::string plan;
      statement.Execute(result, {}, {}, {}, false, plan);
      deleted = statement.RowsAffected();
    }
    const double mine = Seconds(start);
    ours += mine;
    bench::SettleWrites();
    start = Clock::now();
    sqlite3_exec(db, text.c_str(), nullptr, nullptr, nullptr);
    peer += Seconds(start);
    if (sqlite3_changes(db) != deleted || deleted != rows / 100) state.SkipWithError("the deleted rows differ");
    sqlite3_close(db);
    world.Session().CloseDirectory(&directory, false);
    state.SetIterationTime(mine);
  }
  std::filesystem::remove_all(work);
  bench::ReportBeside(state, ours, peer, deleted);
}
BENCHMARK(BM_DeleteUnindexed)->ArgName("rows")->Arg(1000000)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
