// Statements whose loop reads many records through the cache at the
// engine's default settings, where a read lock taken at every miss (and
// the header re-read with it) used to cost more than the record: beside
// SQLite on the same rows (the rows table of 100,000 rows,
// table_bench_support.h).
//
//   WhereUnindexed  SELECT id, val ... WHERE val < 250 (about 5 %)
//   ScanAll         SELECT id, val (every row)
//   IndexOrder      SELECT id, k ... ORDER BY k (the rows in the order of
//                   the index on k: a record of another unit at almost
//                   every step)
//   JoinLookup      SELECT COUNT(*) ... a INNER JOIN ... b ON b.id = a.k
//                   (a primary-key lookup per row)
//   Correlated      SELECT COUNT(*) ... a WHERE a.val < 50 AND a.id IN
//                   (SELECT b.id ... b WHERE b.val < 50), a sub-query over
//                   the same table
//
// Counters: "sqlite_ms" per iteration and "ratio" (ours over SQLite's).
// Run under `strace -c -f` to count the system calls per record.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <string>

#include "bench/table_bench_support.h"
#include "engine/cursors/data_cursor.h"
#include "engine/sql/query_statement.h"
#include "engine/storage/data_directory.h"
#include "engine/storage/data_session.h"
#include "engine/storage/data_table.h"

namespace {

constexpr int32_t kRows = 100000;

// Runs the statement `text(name)` on the rows table `name` on both sides.
template <typename TText>
void Run(benchmark::State& state, TText text) {
  bench::RowsWorld& world = bench::Rows();
  const bench::RowsTable& table = world.Table(kRows);
  const std::string statement = text(table.name);
  bench::RunPreparedBeside(state, world.Directory(), table.db, statement, statement);
}

void BM_WindowWhereUnindexed(benchmark::State& state) {
  Run(state, [](const std::string& t) { return "SELECT id, val FROM " + t + " WHERE val < 250"; });
}
BENCHMARK(BM_WindowWhereUnindexed)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_WindowScanAll(benchmark::State& state) {
  Run(state, [](const std::string& t) { return "SELECT id, val FROM " + t; });
}
BENCHMARK(BM_WindowScanAll)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_WindowIndexOrder(benchmark::State& state) {
  Run(state, [](const std::string& t) { return "SELECT id, k FROM " + t + " ORDER BY k"; });
}
BENCHMARK(BM_WindowIndexOrder)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_WindowJoinLookup(benchmark::State& state) {
  Run(state, [](const std::string& t) { return "SELECT COUNT(*) FROM " + t + " a INNER JOIN " + t + " b ON b.id = a.k"; });
}
BENCHMARK(BM_WindowJoinLookup)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_WindowCorrelated(benchmark::State& state) {
  Run(state, [](const std::string& t) {
    return "SELECT COUNT(*) FROM " + t + " a WHERE a.val < 50 AND a.id IN (SELECT b.id FROM " + t +
           " b WHERE b.val < 50)";
  });
}
BENCHMARK(BM_WindowCorrelated)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
