// Joins on columns without an index, through the statement object beside
// SQLite on the same rows, both at their default settings, every result
// row read.
//
// Per size n (2,000 and 10,000): tables "l<n>" and "r<n>" of n rows each,
//   id INTEGER (unique primary index; 1..n), k INTEGER (not indexed; in
//   l: id * 7 mod n + 1, in r: id, so every l row finds one r row),
//   s VARCHAR(20) ("key " and k, not indexed);
// SQLite: the same columns, id the INTEGER PRIMARY KEY.
//
//   EquiJoin/n      SELECT l.id, r.id FROM l JOIN r ON r.k = l.k
//   TextJoin/n      SELECT l.id, r.id FROM l JOIN r ON r.s = l.s
//   SemiDelete/n    DELETE FROM l JOIN r ON r.k = l.k WHERE l.k + r.id < 0
//                   (no row deleted: the join is probed for every l row);
//                   SQLite, which has no DELETE ... JOIN, runs the EXISTS
//                   form, which it answers by reading r for every l row
//   TextNotIn/n     SELECT id FROM l WHERE s NOT IN (SELECT s FROM r WHERE
//                   r.id > n / 2)
//
// The reported time is ours; counters give SQLite's time in milliseconds
// per iteration and our time over it ("ratio").
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <set>
#include <string>
#include <vector>

#include "bench/table_bench_support.h"
#include "engine/cursors/data_cursor.h"
#include "engine/sql/query_statement.h"

namespace {

class JoinWorld : public bench::BesideWorld {
 public:
  JoinWorld() : BesideWorld("qvd_join_hash_bench") {}

  void Need(int64_t size) {
    if (!built_.insert(size).second) return;
    Make("l" + std::to_string(size), static_cast<int32_t>(size), 7);
    Make("r" + std::to_string(size), static_cast<int32_t>(size), 1);
  }

 private:
  void Make(const std::string& name, int32_t rows, int32_t step) {
    auto cursor = CreateTable(name, bench::LaidOutFields({{"id", 6, 0}, {"k", 6, 0}, {"s", 1, 20}}));
    std::vector<uint8_t> record(cursor->RecordSize());
    sqlite3_exec(Db(), ("CREATE TABLE " + name + "(id INTEGER PRIMARY KEY, k INTEGER, s TEXT)").c_str(), nullptr,
                 nullptr, nullptr);
    sqlite3_exec(Db(), "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(Db(), ("INSERT INTO " + name + " VALUES(?, ?, ?)").c_str(), -1, &insert, nullptr);
    for (int32_t n = 1; n <= rows; ++n) {
      const int32_t k = static_cast<int32_t>((int64_t{n} * step) % rows) + 1;
      const std::string s = "key " + std::to_string(k);
      cursor->InitNewRecord(record.data());
      cursor->SetFieldData(1, record.data(), &n, false);
      cursor->SetFieldData(2, record.data(), &k, false);
      cursor->SetFieldData(3, record.data(), s.c_str(), false);
      cursor->AppendRecord(record.data());
      sqlite3_bind_int(insert, 1, n);
      sqlite3_bind_int(insert, 2, k);
      sqlite3_bind_text(insert, 3, s.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_step(insert);
      sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    sqlite3_exec(Db(), "COMMIT", nullptr, nullptr, nullptr);
    FinishTable(*cursor);
  }

  std::set<int64_t> built_;
};

JoinWorld& World(int64_t size) {
  static JoinWorld world;
  world.MakeCurrent();
  world.Need(size);
  return world;
}

void RunBoth(benchmark::State& state, const std::string& ours, const std::string& peer) {
  JoinWorld& world = World(state.range(0));
  bench::RunPreparedBeside(state, world.Directory(), world.Db(), ours, peer);
}

void BM_EquiJoin(benchmark::State& state) {
  const std::string n = std::to_string(state.range(0));
  const std::string text = "SELECT l" + n + ".id, r" + n + ".id FROM l" + n + " JOIN r" + n + " ON r" + n + ".k = l" +
                           n + ".k";
  RunBoth(state, text, text);
}
BENCHMARK(BM_EquiJoin)->Arg(2000)->Arg(10000)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_TextJoin(benchmark::State& state) {
  const std::string n = std::to_string(state.range(0));
  const std::string text = "SELECT l" + n + ".id, r" + n + ".id FROM l" + n + " JOIN r" + n + " ON r" + n + ".s = l" +
                           n + ".s";
  RunBoth(state, text, text);
}
BENCHMARK(BM_TextJoin)->Arg(2000)->Arg(10000)->UseManualTime()->Unit(benchmark::kMillisecond);

// The DELETE deletes nothing, so each iteration sees the same rows.
void BM_SemiDelete(benchmark::State& state) {
  JoinWorld& world = World(state.range(0));
  const std::string n = std::to_string(state.range(0));
  const std::string l = "l" + n;
  const std::string r = "r" + n;
  engine::TQueryStatement statement(world.Directory());
  statement.Prepare("DELETE FROM " + l + " JOIN " + r + " ON " + r + ".k = " + l + ".k WHERE " + l + ".k + " + r + ".id < 0");
  const std::string peer = "DELETE FROM " + l + " WHERE EXISTS (SELECT 1 FROM " + r + " WHERE " + r + ".k = " + l +
                           ".k AND " + l + ".k + " + r + ".id < 0)";
  double ours = 0;
  double theirs = 0;
  for (auto _ : state) {
    auto start = bench::Clock::now();
    engine::TDataCursor* result = nullptr;
    std::string plan;
    statement.Execute(result, {}, {}, {}, false, plan);
    const double mine = bench::Seconds(start);
    ours += mine;
    start = bench::Clock::now();
    sqlite3_exec(world.Db(), peer.c_str(), nullptr, nullptr, nullptr);
    theirs += bench::Seconds(start);
    state.SetIterationTime(mine);
  }
  bench::ReportBeside(state, ours, theirs, 0);
}
BENCHMARK(BM_SemiDelete)->Arg(2000)->Arg(10000)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_TextNotIn(benchmark::State& state) {
  const std::string n = std::to_string(state.range(0));
  const std::string text = "SELECT id FROM l" + n + " WHERE s NOT IN (SELECT s FROM r" + n + " WHERE r" + n +
                           ".id > " + std::to_string(state.range(0) / 2) + ")";
  RunBoth(state, text, text);
}
BENCHMARK(BM_TextNotIn)->Arg(2000)->Arg(10000)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
