// IN / NOT IN sub-queries through the statement object beside SQLite, on
// the same rows and indexes, both at their default settings (buffer and
// page caches), every result row read.
//
// Per size s (1, 4, 16, and 500: a million rows): tables "os" and "is" of 2,000 x s rows each,
//   id INTEGER (unique primary index; 1..n), ref INTEGER (id * 7 mod
//   (n + n / 10), so about 9% of the refs name no id), grp INTEGER
//   (id mod 50, not indexed);
// SQLite: the same columns, id the INTEGER PRIMARY KEY. A size's tables are
// built when a benchmark first asks for them.
//
//   NotIn/s       SELECT id FROM os WHERE ref NOT IN (SELECT id FROM is)
//                 (time per outer row should stay flat over the sizes)
//   Correlated    SELECT id FROM o1 WHERE ref IN (SELECT is.id FROM i1 is
//                 WHERE is.grp = o1.grp), the sub-query run per outer row
//
// The reported time is ours; counters give SQLite's time in milliseconds
// per iteration, our time over it ("ratio") and our microseconds per outer
// row ("us_per_outer_row").
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "bench/table_bench_support.h"
#include "engine/cursors/data_cursor.h"
#include "engine/sql/query_statement.h"
#include "engine/storage/data_directory.h"
#include "engine/storage/data_session.h"
#include "engine/storage/data_table.h"
#include "engine/storage/index_definition.h"

namespace {

constexpr int32_t kBaseRows = 2000;

class SubQueryWorld : public bench::BesideWorld {
 public:
  SubQueryWorld() : BesideWorld("qvd_subquery_bench") {}

  // Tables o<size> and i<size>, built on first use.
  void Need(int64_t size) {
    if (!built_.insert(size).second) return;
    for (std::string name : {"o", "i"}) Make(name += std::to_string(size), kBaseRows * static_cast<int32_t>(size));
  }

 private:
  void Make(const std::string& name, int32_t rows) {
    const int64_t span = int64_t{rows} + rows / 10;
    std::vector<std::vector<int32_t>> values;
    values.reserve(static_cast<size_t>(rows));
    for (int32_t n = 1; n <= rows; ++n) values.push_back({n, static_cast<int32_t>((int64_t{n} * 7) % span) + 1, n % 50});
    MakeIntegerTable(name, {"id", "ref", "grp"}, values);
  }

  std::set<int64_t> built_;
};

// The world with the tables of `size`, its engine the current one.
SubQueryWorld& World(int64_t size) {
  static SubQueryWorld world;
  world.MakeCurrent();
  world.Need(size);
  return world;
}

// One statement on both sides per iteration, prepared once.
void RunBoth(benchmark::State& state, int64_t size, const std::string& text, int64_t outer_rows) {
  SubQueryWorld& world = World(size);
  const bench::BesideTotals totals = bench::RunPreparedBeside(state, world.Directory(), world.Db(), text, text);
  state.counters["us_per_outer_row"] = totals.ours * 1e6 / totals.runs / static_cast<double>(outer_rows);
}

void BM_SubQueryNotIn(benchmark::State& state) {
  const std::string size = std::to_string(state.range(0));
  RunBoth(state, state.range(0), "SELECT id FROM o" + size + " WHERE ref NOT IN (SELECT id FROM i" + size + ")",
          kBaseRows * state.range(0));
}
BENCHMARK(BM_SubQueryNotIn)->Arg(1)->Arg(4)->Arg(16)->Arg(500)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_SubQueryCorrelated(benchmark::State& state) {
  RunBoth(state, 1, "SELECT id FROM o1 WHERE ref IN (SELECT c.id FROM i1 c WHERE c.grp = o1.grp)", kBaseRows);
}
BENCHMARK(BM_SubQueryCorrelated)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
