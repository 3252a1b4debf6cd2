// SELECT statements through the statement object beside SQLite, on the
// same rows and indexes, both at their default settings (buffer and page
// caches), every result row read by the caller.
//
// The rows tables of table_bench_support.h (RowsWorld: id the unique
// primary index, 1..n; g10, g1k, g100k, val, name, k), "rows" the table's
// size (10,000, 100,000 or 1,000,000 rows):
//
//   GroupBy/g       SELECT g, COUNT(*), SUM(val) ... GROUP BY g
//   OrderBy         SELECT id, val ... ORDER BY val (no index)
//   Distinct        SELECT DISTINCT g1k, name
//   Shortcut        COUNT(*), MIN(id), MAX(id)
//   LookupPrepared  "executions" executions of a prepared "WHERE id = ?"
//                   (keys spread over the table) or "WHERE id BETWEEN ? AND
//                   ?" (100 rows each), parameters bound per execution on
//                   both sides
//   LookupText      1,000 statements "WHERE id = <literal>" each prepared
//                   and run
//   WhereUnindexed  SELECT id, name ... WHERE val < 50 (1 % of the rows, no
//                   index)
//
// The reported time is ours; counters give SQLite's time in milliseconds
// per iteration and our time over it ("ratio").
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench/table_bench_support.h"
#include "engine/cursors/data_cursor.h"
#include "engine/foundation/core/custom_function_params.h"
#include "engine/sql/query_statement.h"
#include "engine/storage/data_directory.h"
#include "engine/storage/data_session.h"
#include "engine/storage/data_table.h"
#include "engine/storage/index_definition.h"

namespace {

// The sizes every benchmark runs at: the 100,000 rows the benchmarks began
// with, and a million, where costs that grow with the table show.
const std::vector<int64_t> kSizes = {100000, 1000000};

// The table of `rows` rows, its name.
const std::string& TableOf(int64_t rows) { return bench::Rows().Table(static_cast<int32_t>(rows)).name; }

// One statement on both sides per iteration, prepared once.
void RunBoth(benchmark::State& state, int64_t rows, const std::string& text) {
  bench::RowsWorld& world = bench::Rows();
  const bench::RowsTable& table = world.Table(static_cast<int32_t>(rows));
  bench::RunPreparedBeside(state, world.Directory(), table.db, text, text);
  state.SetItemsProcessed(state.iterations() * rows);
}

// range(0): the grouping column's distinct values (10, 1,000, 100,000);
// range(1): rows.
void BM_SelectGroupBy(benchmark::State& state) {
  const char* column = state.range(0) == 10 ? "g10" : state.range(0) == 1000 ? "g1k" : "g100k";
  RunBoth(state, state.range(1),
          std::string("SELECT ") + column + ", COUNT(*), SUM(val) FROM " + TableOf(state.range(1)) + " GROUP BY " +
              column);
}
BENCHMARK(BM_SelectGroupBy)
    ->ArgsProduct({{10, 1000, 100000}, kSizes})
    ->ArgNames({"groups", "rows"})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

void BM_SelectOrderBy(benchmark::State& state) {
  RunBoth(state, state.range(0), "SELECT id, val FROM " + TableOf(state.range(0)) + " ORDER BY val");
}
BENCHMARK(BM_SelectOrderBy)->ArgsProduct({kSizes})->ArgName("rows")->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_SelectDistinct(benchmark::State& state) {
  RunBoth(state, state.range(0), "SELECT DISTINCT g1k, name FROM " + TableOf(state.range(0)));
}
BENCHMARK(BM_SelectDistinct)->ArgsProduct({kSizes})->ArgName("rows")->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_SelectWhereUnindexed(benchmark::State& state) {
  RunBoth(state, state.range(0), "SELECT id, name FROM " + TableOf(state.range(0)) + " WHERE val < 50");
}
BENCHMARK(BM_SelectWhereUnindexed)
    ->ArgsProduct({kSizes})
    ->ArgName("rows")
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// range(0): 0 COUNT(*), 1 MIN(id), 2 MAX(id); range(1): rows.
void BM_SelectShortcut(benchmark::State& state) {
  static const char* const kLists[] = {"COUNT(*)", "MIN(id)", "MAX(id)"};
  const std::string text = std::string("SELECT ") + kLists[state.range(0)] + " FROM " + TableOf(state.range(1));
  RunBoth(state, state.range(1), text);
  state.SetLabel(text);
}
BENCHMARK(BM_SelectShortcut)
    ->ArgsProduct({{0, 1, 2}, {10000, 100000, 1000000}})
    ->ArgNames({"list", "rows"})
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

// range(0): 0 key, 1 BETWEEN (100 rows); range(1): rows; range(2):
// executions of the statement, prepared once, parameters bound per
// execution, keys spread over the table.
void BM_SelectLookupPrepared(benchmark::State& state) {
  bench::RowsWorld& world = bench::Rows();
  const bool range = state.range(0) == 1;
  const bench::RowsTable& table = world.Table(static_cast<int32_t>(state.range(1)));
  const int64_t executions = state.range(2);
  const std::string text = "SELECT id, name FROM " + table.name +
                           (range ? " WHERE id BETWEEN ? AND ?" : " WHERE id = ?");
  engine::TQueryStatement statement(world.Directory());
  statement.Prepare(text);
  sqlite3_stmt* peer_statement = nullptr;
  sqlite3_prepare_v2(table.db, text.c_str(), -1, &peer_statement, nullptr);
  std::vector<engine::TCustomFunctionParamDesc> descs(range ? 2 : 1);
  for (size_t i = 0; i < descs.size(); ++i) {
    descs[i].Index = static_cast<uint16_t>(i + 1);
    descs[i].DataType = engine::kTypeInteger;
    descs[i].Size = 4;
    descs[i].Offset = static_cast<uint32_t>(i * 5);
  }
  auto low_of = [&](int64_t e) { return static_cast<int32_t>(1 + (e * 7919) % (table.rows - 200)); };
  std::vector<uint8_t> parameters(10, 0);
  std::vector<uint8_t> record;
  double ours = 0;
  double peer = 0;
  int64_t rows = 0;
  for (auto _ : state) {
    rows = 0;
    auto start = bench::Clock::now();
    for (int64_t e = 0; e < executions; ++e) {
      const int32_t low = low_of(e);
      const int32_t high = low + 99;
      parameters[0] = 1;
      std::memcpy(&parameters[1], &low, 4);
      parameters[5] = 1;
      std::memcpy(&parameters[6], &high, 4);
      engine::TDataCursor* result = nullptr;
      std::string plan;
      statement.Execute(result, descs, parameters, {}, false, plan);
      rows += bench::ReadAll(result, record);
    }
    const double mine = bench::Seconds(start);
    ours += mine;
    start = bench::Clock::now();
    int64_t theirs = 0;
    for (int64_t e = 0; e < executions; ++e) {
      const int32_t low = low_of(e);
      sqlite3_bind_int(peer_statement, 1, low);
      if (range) sqlite3_bind_int(peer_statement, 2, low + 99);
      theirs += bench::StepAll(peer_statement);
    }
    peer += bench::Seconds(start);
    if (theirs != rows) state.SkipWithError("row counts differ");
    state.SetIterationTime(mine);
  }
  sqlite3_finalize(peer_statement);
  bench::ReportBeside(state, ours, peer, rows);
  state.SetItemsProcessed(state.iterations() * executions);
}
BENCHMARK(BM_SelectLookupPrepared)
    ->ArgNames({"between", "rows", "executions"})
    ->ArgsProduct({{0}, kSizes, {100000}})
    ->ArgsProduct({{1}, kSizes, {100}})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// 1,000 key lookups, each statement text prepared and executed.
void BM_SelectLookupText(benchmark::State& state) {
  bench::RowsWorld& world = bench::Rows();
  const bench::RowsTable& table = world.Table(static_cast<int32_t>(state.range(0)));
  auto text_of = [&](int e) {
    return "SELECT id, name FROM " + table.name + " WHERE id = " + std::to_string(1 + (e * 7919) % table.rows);
  };
  std::vector<uint8_t> record;
  double ours = 0;
  double peer = 0;
  int64_t rows = 0;
  for (auto _ : state) {
    rows = 0;
    auto start = bench::Clock::now();
    for (int e = 0; e < 1000; ++e) {
      engine::TQueryStatement statement(world.Directory());
      statement.Prepare(text_of(e));
      engine::TDataCursor* result = nullptr;
      std::string plan;
      statement.Execute(result, {}, {}, {}, false, plan);
      rows += bench::ReadAll(result, record);
    }
    const double mine = bench::Seconds(start);
    ours += mine;
    start = bench::Clock::now();
    int64_t theirs = 0;
    for (int e = 0; e < 1000; ++e) {
      sqlite3_stmt* peer_statement = nullptr;
      sqlite3_prepare_v2(table.db, text_of(e).c_str(), -1, &peer_statement, nullptr);
      theirs += bench::StepAll(peer_statement);
      sqlite3_finalize(peer_statement);
    }
    peer += bench::Seconds(start);
    if (theirs != rows) state.SkipWithError("row counts differ");
    state.SetIterationTime(mine);
  }
  bench::ReportBeside(state, ours, peer, rows);
  state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(BM_SelectLookupText)->ArgsProduct({kSizes})->ArgName("rows")->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
