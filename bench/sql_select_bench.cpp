// SELECT statements through the statement object beside SQLite, on the
// same rows and indexes, caches warm, every result row read by the caller.
//
// Tables "big" (100,000 rows) and "small" (10,000 rows), both
//   id INTEGER (the unique primary index; 1..n), g10, g1k, g100k INTEGER
//   (n mod 10, n mod 1,000, a permutation of n mod 100,000), val FLOAT
//   (not indexed), name VARCHAR(20) (1,000 different values);
// SQLite: the same columns, id the INTEGER PRIMARY KEY, synchronous OFF.
//
//   GroupBy/g    SELECT g, COUNT(*), SUM(val) FROM big GROUP BY g
//   OrderBy      SELECT id, val FROM big ORDER BY val (no index)
//   Distinct     SELECT DISTINCT g1k, name FROM big
//   Shortcut     COUNT(*), MIN(id), MAX(id) of small and big
//   Lookup       1,000 executions of a prepared "WHERE id = ?" and 100 of
//                "WHERE id BETWEEN ? AND ?" (100 rows each), parameters
//                bound per execution on both sides; and 1,000 statements
//                "WHERE id = <literal>" each prepared and run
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

constexpr int32_t kBigRows = 100000;
constexpr int32_t kSmallRows = 10000;

class SelectWorld : public bench::BesideWorld {
 public:
  SelectWorld() : BesideWorld("qvd_select_bench") {
    Make("big", kBigRows);
    Make("small", kSmallRows);
    Warm("big");
    Warm("small");
  }

 private:
  void Make(const std::string& name, int32_t rows) {
    auto cursor = CreateTable(
        name, bench::LaidOutFields(
                  {{"id", 6, 0}, {"g10", 6, 0}, {"g1k", 6, 0}, {"g100k", 6, 0}, {"val", 7, 0}, {"name", 1, 20}}));
    std::vector<uint8_t> record(cursor->RecordSize());

    sqlite3_exec(Db(),
                 ("CREATE TABLE " + name +
                  "(id INTEGER PRIMARY KEY, g10 INTEGER, g1k INTEGER, g100k INTEGER, val REAL, name TEXT)")
                     .c_str(),
                 nullptr, nullptr, nullptr);
    sqlite3_exec(Db(), "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(Db(), ("INSERT INTO " + name + " VALUES(?, ?, ?, ?, ?, ?)").c_str(), -1, &insert, nullptr);
    for (int32_t n = 1; n <= rows; ++n) {
      const int32_t values[] = {n, n % 10, n % 1000, static_cast<int32_t>((int64_t{n} * 7919) % 100000)};
      const double val = static_cast<double>((n * 37) % 10007) * 0.5;
      const std::string text = "name" + std::to_string(n % 1000);
      cursor->InitNewRecord(record.data());
      for (uint16_t f = 0; f < 4; ++f)
        cursor->SetFieldData(static_cast<uint16_t>(f + 1), record.data(), &values[f], false);
      cursor->SetFieldData(5, record.data(), &val, false);
      cursor->SetFieldData(6, record.data(), text.c_str(), false);
      cursor->AppendRecord(record.data());
      for (int f = 0; f < 4; ++f) sqlite3_bind_int(insert, f + 1, values[f]);
      sqlite3_bind_double(insert, 5, val);
      sqlite3_bind_text(insert, 6, text.c_str(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
      sqlite3_step(insert);
      sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    sqlite3_exec(Db(), "COMMIT", nullptr, nullptr, nullptr);
    FinishTable(*cursor);
  }
  void Warm(const std::string& name) {
    engine::TDataCursor cursor(Directory(), false);
    cursor.SetTableName(name);
    cursor.OpenCursor(false);
    std::vector<uint8_t> record(cursor.RecordSize());
    cursor.SetToBegin();
    while (cursor.GetNextRecord(record.data()) == 0) {
    }
    cursor.CloseCursor(false);
    sqlite3_exec(Db(), ("SELECT sum(val), max(name) FROM " + name).c_str(), nullptr, nullptr, nullptr);
  }
};

SelectWorld& World() {
  static SelectWorld world;
  return world;
}

// One statement on both sides per iteration, prepared once.
void RunBoth(benchmark::State& state, const std::string& ours_text, const std::string& sqlite_text) {
  bench::RunPreparedBeside(state, World().Directory(), World().Db(), ours_text, sqlite_text);
}

void BM_SelectGroupBy(benchmark::State& state) {
  const char* column = state.range(0) == 10 ? "g10" : state.range(0) == 1000 ? "g1k" : "g100k";
  const std::string text = std::string("SELECT ") + column + ", COUNT(*), SUM(val) FROM big GROUP BY " + column;
  RunBoth(state, text, text);
  state.SetItemsProcessed(state.iterations() * kBigRows);
}
BENCHMARK(BM_SelectGroupBy)->Arg(10)->Arg(1000)->Arg(100000)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_SelectOrderBy(benchmark::State& state) {
  RunBoth(state, "SELECT id, val FROM big ORDER BY val", "SELECT id, val FROM big ORDER BY val");
  state.SetItemsProcessed(state.iterations() * kBigRows);
}
BENCHMARK(BM_SelectOrderBy)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_SelectDistinct(benchmark::State& state) {
  RunBoth(state, "SELECT DISTINCT g1k, name FROM big", "SELECT DISTINCT g1k, name FROM big");
  state.SetItemsProcessed(state.iterations() * kBigRows);
}
BENCHMARK(BM_SelectDistinct)->UseManualTime()->Unit(benchmark::kMillisecond);

// range(0): 0 COUNT(*), 1 MIN(id), 2 MAX(id); range(1): 0 small, 1 big.
void BM_SelectShortcut(benchmark::State& state) {
  static const char* const kLists[] = {"COUNT(*)", "MIN(id)", "MAX(id)"};
  const std::string text =
      std::string("SELECT ") + kLists[state.range(0)] + " FROM " + (state.range(1) == 0 ? "small" : "big");
  RunBoth(state, text, text);
  state.SetLabel(text);
}
BENCHMARK(BM_SelectShortcut)->ArgsProduct({{0, 1, 2}, {0, 1}})->UseManualTime()->Unit(benchmark::kMicrosecond);

// range(0): 0 key, 1 BETWEEN (100 rows); prepared once, parameters bound
// per execution.
void BM_SelectLookupPrepared(benchmark::State& state) {
  SelectWorld& world = World();
  const bool range = state.range(0) == 1;
  const char* text =
      range ? "SELECT id, name FROM big WHERE id BETWEEN ? AND ?" : "SELECT id, name FROM big WHERE id = ?";
  engine::TQueryStatement statement(world.Directory());
  statement.Prepare(text);
  sqlite3_stmt* peer_statement = nullptr;
  sqlite3_prepare_v2(world.Db(), text, -1, &peer_statement, nullptr);
  std::vector<engine::TCustomFunctionParamDesc> descs(range ? 2 : 1);
  for (size_t i = 0; i < descs.size(); ++i) {
    descs[i].Index = static_cast<uint16_t>(i + 1);
    descs[i].DataType = engine::kTypeInteger;
    descs[i].Size = 4;
    descs[i].Offset = static_cast<uint32_t>(i * 5);
  }
  std::vector<uint8_t> parameters(10, 0);
  std::vector<uint8_t> record;
  const int executions = range ? 100 : 1000;
  double ours = 0;
  double peer = 0;
  int64_t rows = 0;
  for (auto _ : state) {
    rows = 0;
    auto start = bench::Clock::now();
    for (int e = 0; e < executions; ++e) {
      const int32_t low = 1 + (e * 7919) % (kBigRows - 200);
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
    for (int e = 0; e < executions; ++e) {
      const int32_t low = 1 + (e * 7919) % (kBigRows - 200);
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
  state.SetLabel(range ? "between" : "key");
  state.SetItemsProcessed(state.iterations() * executions);
}
BENCHMARK(BM_SelectLookupPrepared)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// 1,000 key lookups, each statement text prepared and executed.
void BM_SelectLookupText(benchmark::State& state) {
  SelectWorld& world = World();
  std::vector<uint8_t> record;
  double ours = 0;
  double peer = 0;
  int64_t rows = 0;
  for (auto _ : state) {
    rows = 0;
    auto start = bench::Clock::now();
    for (int e = 0; e < 1000; ++e) {
      engine::TQueryStatement statement(world.Directory());
      statement.Prepare("SELECT id, name FROM big WHERE id = " + std::to_string(1 + (e * 7919) % kBigRows));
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
      const std::string text = "SELECT id, name FROM big WHERE id = " + std::to_string(1 + (e * 7919) % kBigRows);
      sqlite3_stmt* peer_statement = nullptr;
      sqlite3_prepare_v2(world.Db(), text.c_str(), -1, &peer_statement, nullptr);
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
BENCHMARK(BM_SelectLookupText)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
