// Joins through the statement object beside SQLite in the same run, on the
// same rows, both at their default settings (buffer and page caches), warm
// (every table read once by both sides before it is timed), SQLite at
// synchronous=OFF with its rollback journal in a file; every result row
// read.
//
//   JoinUnindexed/rows       SELECT a.id, b.id FROM jl<rows> a JOIN
//                            jr<rows> b ON b.ref = a.ref: two tables of
//                            `rows` rows (id the unique primary index, ref
//                            not indexed, each side's refs a permutation of
//                            1..rows), `rows` joined rows; prepared once
//   JoinConstantFirst/rows   SELECT a.id, b.id FROM jl<rows> a JOIN
//                            jr<rows> b ON b.id = a.id WHERE b.ref = 17:
//                            both sides served by the id indexes, one row
//                            of b kept by its unindexed constant equality,
//                            one joined row; the driver should be b (one
//                            probe of a), not the declared a (a probe of b
//                            per row of a); prepared once
//   JoinSmallTables/tables/  `queries` statements joining 2 or 3 tables of
//     queries                100 to 130 rows (s1, s2, s3; id the primary
//                            index, five unindexed columns of values 1..50)
//                            mostly by equalities (a third of the tables
//                            joined by none), with one or two conditions on
//                            each table alone, ORs within them and now and
//                            then across two tables, written as joins or as
//                            comma lists, generated from a fixed seed; each
//                            prepared and run per iteration
//   JoinSmallPrepared/tables/ the same statements, each prepared once
//     queries                (untimed) and executed per iteration
//   JoinChain/tables         SELECT c1.x, c<tables>.x over tables c1 ..
//                            c<tables> of 10 rows (a 1..10, b a permutation
//                            of a, no index on either), listed in a shuffled
//                            order and chained by c<i>.b = c<i+1>.a in a
//                            shuffled order, with one c<k>.a = <constant>:
//                            one row; prepared and run per iteration
//
// The cleanup's three DELETEs without an index on computer_id are
// BM_Cleanup/0 in sql_plan_bench.cpp (BM_Cleanup/1 with the index).
//
// The reported time is ours. Counters: "ratio" our time over SQLite's,
// "sqlite_ms" SQLite's per iteration, "rows" of the last iteration (all
// statements of a batch), "ms_per_query" and "sqlite_ms_per_query" per
// statement of a batch.
//
// Heavy sizes, at which the engine has taken minutes or longer (the
// 64-table chain; the unindexed cleanup), are registered but skipped with a
// message unless QVD_BENCH_HEAVY=1 is set in the environment, so that a run
// of every benchmark finishes:
//   QVD_BENCH_HEAVY=1 qvd_bench --benchmark_filter='BM_Join|BM_Cleanup/0'
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <numeric>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "bench/table_bench_support.h"

namespace {

// --- Tables ---------------------------------------------------------------

constexpr int32_t kChainRows = 10;
constexpr int32_t kChainTables = 64;
constexpr int32_t kSmallTables = 3;
constexpr int32_t kSmallColumns = 5;
constexpr int32_t kSmallValues = 50;

// `prefix` followed by `n` in decimal: t3, c64.
std::string Name(const char* prefix, int64_t n) {
  std::string name = prefix;
  name += std::to_string(n);
  return name;
}

class JoinWorld : public bench::BesideWorld {
 public:
  JoinWorld() : BesideWorld("qvd_join_bench") {}

  // jl<rows> and jr<rows>, built on first use.
  void NeedUnindexed(int32_t rows) {
    if (!built_.insert(Name("jl", rows)).second) return;
    for (const int32_t step : {7, 13}) {
      // n * step mod rows is a permutation of 0..rows-1 for a step prime
      // to rows (both sizes are 2^i 5^j).
      std::vector<std::vector<int32_t>> values;
      values.reserve(static_cast<size_t>(rows));
      for (int32_t n = 1; n <= rows; ++n) {
        values.push_back({n, static_cast<int32_t>((int64_t{n} * step) % rows) + 1});
      }
      MakeIntegerTable(Name(step == 7 ? "jl" : "jr", rows), {"id", "ref"}, values);
    }
  }

  // s1 .. s3: id, then s<t> has columns <letter>1 .. <letter>5 (a, b, c).
  void NeedSmall() {
    if (!built_.insert("s").second) return;
    std::mt19937 random(4931);
    for (int32_t t = 1; t <= kSmallTables; ++t) {
      const int32_t rows = std::uniform_int_distribution<int32_t>(100, 130)(random);
      std::vector<std::string> columns{"id"};
      for (int32_t c = 1; c <= kSmallColumns; ++c) columns.push_back(SmallColumn(t, c));
      std::vector<std::vector<int32_t>> values;
      for (int32_t n = 1; n <= rows; ++n) {
        std::vector<int32_t> row{n};
        for (int32_t c = 1; c <= kSmallColumns; ++c) {
          row.push_back(std::uniform_int_distribution<int32_t>(1, kSmallValues)(random));
        }
        values.push_back(row);
      }
      MakeIntegerTable(Name("s", t), columns, values);
    }
  }

  // c1 .. c64: id, a (1..10), b (a permutation of a), x (the table and the
  // row).
  void NeedChain() {
    if (!built_.insert("c").second) return;
    std::mt19937 random(7717);
    for (int32_t t = 1; t <= kChainTables; ++t) {
      std::vector<int32_t> b(kChainRows);
      std::iota(b.begin(), b.end(), 1);
      std::shuffle(b.begin(), b.end(), random);
      std::vector<std::vector<int32_t>> values;
      for (int32_t n = 1; n <= kChainRows; ++n) values.push_back({n, n, b[static_cast<size_t>(n - 1)], t * 100 + n});
      MakeIntegerTable(Name("c", t), {"id", "a", "b", "x"}, values);
    }
  }

  // Column `c` (1-based) of small table `t`: a1, b3, ...
  static std::string SmallColumn(int32_t t, int32_t c) {
    const char letter[] = {static_cast<char>('a' + t - 1), 0};
    return Name(letter, c);
  }

 private:
  std::set<std::string> built_;
};

JoinWorld& World() {
  static JoinWorld world;
  world.MakeCurrent();
  return world;
}

// Reads every row of `tables` once on both sides, untimed: the tables'
// pages are cached on both before a benchmark times them.
void Warm(JoinWorld& world, const std::vector<std::string>& tables) {
  std::vector<uint8_t> record;
  for (const std::string& table : tables) {
    const std::string text = "SELECT * FROM " + table;
    engine::TQueryStatement statement(world.Directory());
    statement.Prepare(text);
    engine::TDataCursor* result = nullptr;
    std::string plan;
    statement.Execute(result, {}, {}, {}, false, plan);
    bench::ReadAll(result, record);
    sqlite3_stmt* peer = nullptr;
    sqlite3_prepare_v2(world.Db(), text.c_str(), -1, &peer, nullptr);
    bench::StepAll(peer);
    sqlite3_finalize(peer);
  }
}

// `tables` warmed, then `texts` timed as RunTextsBeside does; sets the
// per-query counters.
// With `prepared`, each text is prepared once, untimed, and executed per
// iteration.
void RunWarmTexts(benchmark::State& state, const std::vector<std::string>& tables,
                  const std::vector<std::string>& texts, bool prepared = false) {
  JoinWorld& world = World();
  Warm(world, tables);
  const bench::BesideTotals totals = bench::RunTextsBeside(state, world.Directory(), world.Db(), texts, prepared);
  const double per = totals.runs * static_cast<double>(texts.size());
  state.counters["ms_per_query"] = totals.ours * 1e3 / per;
  state.counters["sqlite_ms_per_query"] = totals.peer * 1e3 / per;
}

// The names prefix1 .. prefix<count>.
std::vector<std::string> Numbered(const std::string& prefix, int64_t count) {
  std::vector<std::string> names;
  for (int64_t i = 1; i <= count; ++i) names.push_back(Name(prefix.c_str(), i));
  return names;
}

// --- Unindexed equi-joins ---------------------------------------------------

// SELECT a.id, b.id FROM jl<range(0)> a JOIN jr<range(0)> b `rest`,
// prepared once beside SQLite; an error unless it gives `expected` rows.
void RunPairJoin(benchmark::State& state, const std::string& rest, double expected) {
  const int32_t rows = static_cast<int32_t>(state.range(0));
  JoinWorld& world = World();
  world.NeedUnindexed(rows);
  const std::string left = Name("jl", rows);
  const std::string right = Name("jr", rows);
  const std::string text = "SELECT a.id, b.id FROM " + left + " a JOIN " + right + " b " + rest;
  Warm(world, {left, right});
  bench::RunPreparedBeside(state, world.Directory(), world.Db(), text, text);
  if (state.counters["rows"] != expected) state.SkipWithError("the join did not give the rows expected");
}

// range(0): rows of each table.
void BM_JoinUnindexed(benchmark::State& state) {
  RunPairJoin(state, "ON b.ref = a.ref", static_cast<double>(state.range(0)));
}
BENCHMARK(BM_JoinUnindexed)
    ->ArgName("rows")
    ->Arg(2000)
    ->Arg(10000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// range(0): rows of each table.
void BM_JoinConstantFirst(benchmark::State& state) { RunPairJoin(state, "ON b.id = a.id WHERE b.ref = 17", 1); }
BENCHMARK(BM_JoinConstantFirst)->ArgName("rows")->Arg(2000)->Arg(10000)->UseManualTime()->Unit(benchmark::kMillisecond);

// --- Small-table joins --------------------------------------------------------

constexpr int64_t kSmallBatch = 150;

// Statements joining s1 .. s<tables>, from a generator seeded per table
// count.
std::vector<std::string> SmallJoins(int32_t tables, int64_t count) {
  std::mt19937 random(static_cast<uint32_t>(9100 + tables));
  auto pick = [&](int32_t low, int32_t high) { return std::uniform_int_distribution<int32_t>(low, high)(random); };
  auto column = [&](int32_t t) { return Name("s", t) + "." + JoinWorld::SmallColumn(t, pick(1, kSmallColumns)); };
  auto value = [&] { return std::to_string(pick(1, kSmallValues)); };
  // One condition on table t alone (every draw made in its own statement,
  // so the text does not rest on the order of evaluation).
  auto single = [&](int32_t t) -> std::string {
    const int32_t form = pick(0, 6);
    const std::string c = column(t);
    const std::string other = column(t);
    const std::string v = value();
    const std::string w = value();
    const std::string u = value();
    // Ranges keep about a fifth of the values or fewer.
    const int32_t low = pick(1, kSmallValues - 10);
    const std::string below = std::to_string(pick(2, kSmallValues / 5));
    const std::string above = std::to_string(pick(kSmallValues - kSmallValues / 5, kSmallValues - 1));
    switch (form) {
      case 0: return "(" + c + " = " + v + " OR " + c + " = " + w + ")";
      case 1: return v + " = " + c;
      case 2: return low % 2 ? c + " < " + below : c + " > " + above;
      case 3: return c + " BETWEEN " + std::to_string(low) + " AND " + std::to_string(low + low % 10);
      case 4: return c + " IN (" + v + ", " + w + ", " + u + ")";
      case 5: return "(" + c + " = " + v + " OR " + other + " < " + below + ")";
      default: return "(" + c + " > " + above + " OR " + other + " = " + w + ")";
    }
  };
  std::vector<std::string> texts;
  for (int64_t q = 0; q < count; ++q) {
    // Each table after the first is tied to an earlier one by an equality
    // or, one time in three, by none (a cartesian step that only the
    // conditions on each table keep small).
    std::vector<std::string> joins;
    for (int32_t t = 2; t <= tables; ++t) {
      if (pick(0, 2) == 0) continue;
      const std::string earlier = column(pick(1, t - 1));
      joins.push_back(earlier + " = " + column(t));
    }
    std::vector<std::string> conditions;
    for (int32_t t = 1; t <= tables; ++t) {
      conditions.push_back(single(t));
      if (pick(0, 1) == 0) conditions.push_back(single(t));
    }
    // Now and then an OR over two tables.
    if (pick(0, 3) == 0) {
      const int32_t second = pick(2, tables);
      const std::string left = single(pick(1, second - 1));
      conditions.push_back("(" + left + " OR " + single(second) + ")");
    }
    std::shuffle(conditions.begin(), conditions.end(), random);
    std::string text = "SELECT s1.id";
    for (int32_t t = 2; t <= tables; ++t) text += ", " + Name("s", t) + ".id";
    const bool comma = pick(0, 1) == 0 || joins.size() + 1 < static_cast<size_t>(tables);
    if (comma) {
      text += " FROM s1";
      for (int32_t t = 2; t <= tables; ++t) text += ", " + Name("s", t);
      conditions.insert(conditions.begin() + pick(0, static_cast<int32_t>(conditions.size())), joins.begin(),
                        joins.end());
    } else {
      text += " FROM s1";
      for (int32_t t = 2; t <= tables; ++t) text += " JOIN " + Name("s", t) + " ON " + joins[static_cast<size_t>(t - 2)];
    }
    text += " WHERE ";
    for (size_t i = 0; i < conditions.size(); ++i) text += (i ? " AND " : "") + conditions[i];
    texts.push_back(text);
  }
  return texts;
}

// range(0): tables joined (2 or 3); range(1): statements per iteration.
void BM_JoinSmallTables(benchmark::State& state) {
  World().NeedSmall();
  RunWarmTexts(state, Numbered("s", state.range(0)), SmallJoins(static_cast<int32_t>(state.range(0)), state.range(1)));
}
BENCHMARK(BM_JoinSmallTables)
    ->ArgNames({"tables", "queries"})
    ->ArgsProduct({{2, 3}, {kSmallBatch}})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// The same statements, each prepared once and executed per iteration: the
// per-statement work (opening the sources, creating and deleting the
// result table) out of the time, what each execution does in it.
void BM_JoinSmallPrepared(benchmark::State& state) {
  World().NeedSmall();
  RunWarmTexts(state, Numbered("s", state.range(0)),
               SmallJoins(static_cast<int32_t>(state.range(0)), state.range(1)), true);
}
BENCHMARK(BM_JoinSmallPrepared)
    ->ArgNames({"tables", "queries"})
    ->ArgsProduct({{2, 3}, {kSmallBatch}})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// --- Chains -------------------------------------------------------------------

constexpr int64_t kHeavyChain = 64;

// The chain over c1 .. c<tables>, tables and equalities in shuffled order,
// one constant on a table in the middle part of the chain.
std::string ChainJoin(int32_t tables) {
  std::mt19937 random(static_cast<uint32_t>(5300 + tables));
  std::vector<int32_t> order(static_cast<size_t>(tables));
  std::iota(order.begin(), order.end(), 1);
  std::shuffle(order.begin(), order.end(), random);
  std::vector<std::string> conditions;
  for (int32_t t = 1; t < tables; ++t) {
    conditions.push_back(Name("c", t) + ".b = " + Name("c", t + 1) + ".a");
  }
  std::shuffle(conditions.begin(), conditions.end(), random);
  const int32_t fixed = std::uniform_int_distribution<int32_t>(tables / 4 + 1, tables - tables / 4)(random);
  conditions.push_back(Name("c", fixed) + ".a = " +
                       std::to_string(std::uniform_int_distribution<int32_t>(1, kChainRows)(random)));
  std::string text = "SELECT c1.x, " + Name("c", tables) + ".x FROM ";
  for (size_t i = 0; i < order.size(); ++i) text += (i ? ", " : "") + Name("c", order[i]);
  text += " WHERE ";
  for (size_t i = 0; i < conditions.size(); ++i) text += (i ? " AND " : "") + conditions[i];
  return text;
}

// range(0): tables chained.
void BM_JoinChain(benchmark::State& state) {
  if (state.range(0) >= kHeavyChain && bench::SkipHeavy(state)) return;
  World().NeedChain();
  RunWarmTexts(state, Numbered("c", state.range(0)), {ChainJoin(static_cast<int32_t>(state.range(0)))});
  if (state.counters["rows"] != 1) state.SkipWithError("the chain did not give its one row");
}
BENCHMARK(BM_JoinChain)
    ->ArgName("tables")
    ->Arg(16)
    ->Arg(32)
    ->Arg(kHeavyChain)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
