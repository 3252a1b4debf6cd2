// Filters at table scale: SELECTs whose WHERE the engine answers with a
// cursor filter or tests per row, on a table of 1,000,000 rows (and of
// 100,000, to show what grows with the table), beside SQLite on the same
// rows. The engine runs at its default settings (buffer caches, read
// locks), as the application runs it; SQLite with its default page cache,
// synchronous OFF and its journal in memory.
//
// Table "t" of n rows (the benchmark's argument): id INTEGER (the unique
// primary index; 1..n), val FLOAT (not
// indexed; (n * 37) mod 10,007 / 2), name VARCHAR(20); SQLite: the same
// columns, id the INTEGER PRIMARY KEY.
//
//   KeyLookup   1,000 executions of a prepared "SELECT id, name FROM t
//               WHERE id = ?", the parameter bound per execution on both
//               sides (ids spread over the whole table)
//   Unindexed   "SELECT id, name FROM t WHERE val < 50" (about 1 % of the
//               rows) prepared once, executed and read per iteration
//
// The reported time is ours; counters give SQLite's time in milliseconds
// per iteration and our time over it ("ratio").
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/table_bench_support.h"
#include "engine/cursors/data_cursor.h"
#include "engine/foundation/core/custom_function_params.h"
#include "engine/foundation/core/data_engine.h"
#include "engine/sql/query_statement.h"
#include "engine/storage/data_directory.h"
#include "engine/storage/data_session.h"
#include "engine/storage/data_table.h"
#include "engine/storage/index_definition.h"

namespace {

// The engine (default settings) and SQLite side by side in a fresh bench
// folder holding table "t"; removed when it dies.
class ScaleWorld {
 public:
  explicit ScaleWorld(int32_t rows)
      : rows_(rows), dir_(bench::FreshBenchFolder("qvd_filter_scale_bench_" + std::to_string(rows))) {
    engine_ = std::make_unique<engine::TDataEngine>();
    engine::UseDataSessions(*engine_);
    engine_->Startup("duveze.lck");
    engine::SetDataEngine(engine_.get());
    engine::TDataSession& session = engine_->AddSession();
    session.SetPrivateDir(dir_.string());
    directory_ = &session.OpenDirectory("Scale", dir_.string(), false, false, false);
    sqlite3_open((dir_ / "scale.sqlite").c_str(), &db_);
    sqlite3_exec(db_, "PRAGMA synchronous=OFF; PRAGMA journal_mode=MEMORY", nullptr, nullptr, nullptr);
    Fill();
  }
  ~ScaleWorld() {
    sqlite3_close(db_);
    directory_ = nullptr;
    engine_.reset();
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }

  engine::TDataDirectory& Directory() { return *directory_; }
  sqlite3* Db() { return db_; }
  int32_t Rows() const { return rows_; }
  // This world's engine the process's current one.
  void MakeCurrent() { engine::SetDataEngine(engine_.get()); }

 private:
  void Fill() {
    const auto fields = bench::LaidOutFields({{"id", 6, 0}, {"val", 7, 0}, {"name", 1, 20}});
    engine::TTableIndexes indexes;
    indexes.Places[engine::kPrimaryIndex] = bench::UniqueFieldIndex(fields, 1);
    indexes.Places[engine::kTextIndex] = engine::TIndexDefinition::TextIndex();
    engine::TDataTable& table = directory_->CreateTable("t", false, fields, indexes, {});
    directory_->CloseTable(&table, false, false, false, false);
    engine::TDataCursor cursor(*directory_, false);
    cursor.SetTableName("t");
    cursor.Exclusive = true;
    cursor.OpenCursor(false);
    std::vector<uint8_t> record(cursor.RecordSize());

    sqlite3_exec(db_, "CREATE TABLE t(id INTEGER PRIMARY KEY, val REAL, name TEXT)", nullptr, nullptr, nullptr);
    sqlite3_exec(db_, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db_, "INSERT INTO t VALUES(?, ?, ?)", -1, &insert, nullptr);
    for (int32_t n = 1; n <= rows_; ++n) {
      const double val = static_cast<double>((int64_t{n} * 37) % 10007) * 0.5;
      const std::string name = "name" + std::to_string(n % 1000);
      cursor.InitNewRecord(record.data());
      cursor.SetFieldData(1, record.data(), &n, false);
      cursor.SetFieldData(2, record.data(), &val, false);
      cursor.SetFieldData(3, record.data(), name.c_str(), false);
      cursor.AppendRecord(record.data());
      sqlite3_bind_int(insert, 1, n);
      sqlite3_bind_double(insert, 2, val);
      sqlite3_bind_text(insert, 3, name.c_str(), static_cast<int>(name.size()), SQLITE_TRANSIENT);
      sqlite3_step(insert);
      sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr);
    cursor.FlushBuffers(true, true, true, true);
    cursor.CloseCursor(false);
  }

  int32_t rows_;
  std::filesystem::path dir_;
  std::unique_ptr<engine::TDataEngine> engine_;
  engine::TDataDirectory* directory_ = nullptr;
  sqlite3* db_ = nullptr;
};

// One world per size, made when first asked for and kept to the end.
ScaleWorld& World(int32_t rows) {
  static std::map<int32_t, std::unique_ptr<ScaleWorld>> worlds;
  std::unique_ptr<ScaleWorld>& world = worlds[rows];
  if (!world) world = std::make_unique<ScaleWorld>(rows);
  world->MakeCurrent();
  return *world;
}

void BM_FilterScaleKeyLookup(benchmark::State& state) {
  ScaleWorld& world = World(static_cast<int32_t>(state.range(0)));
  const int32_t rows_in_table = world.Rows();
  const char* text = "SELECT id, name FROM t WHERE id = ?";
  engine::TQueryStatement statement(world.Directory());
  statement.Prepare(text);
  sqlite3_stmt* peer_statement = nullptr;
  sqlite3_prepare_v2(world.Db(), text, -1, &peer_statement, nullptr);
  std::vector<engine::TCustomFunctionParamDesc> descs(1);
  descs[0].Index = 1;
  descs[0].DataType = engine::kTypeInteger;
  descs[0].Size = 4;
  descs[0].Offset = 0;
  std::vector<uint8_t> parameters(5, 0);
  std::vector<uint8_t> record;
  constexpr int kExecutions = 1000;
  double ours = 0;
  double peer = 0;
  int64_t rows = 0;
  for (auto _ : state) {
    rows = 0;
    auto start = bench::Clock::now();
    for (int e = 0; e < kExecutions; ++e) {
      const int32_t id = 1 + static_cast<int32_t>((int64_t{e} * 7919 * 113) % rows_in_table);
      parameters[0] = 1;
      std::memcpy(&parameters[1], &id, 4);
      engine::TDataCursor* result = nullptr;
      std::string plan;
      statement.Execute(result, descs, parameters, {}, false, plan);
      rows += bench::ReadAll(result, record);
    }
    const double mine = bench::Seconds(start);
    ours += mine;
    start = bench::Clock::now();
    int64_t theirs = 0;
    for (int e = 0; e < kExecutions; ++e) {
      const int32_t id = 1 + static_cast<int32_t>((int64_t{e} * 7919 * 113) % rows_in_table);
      sqlite3_bind_int(peer_statement, 1, id);
      theirs += bench::StepAll(peer_statement);
    }
    peer += bench::Seconds(start);
    if (theirs != rows || rows != kExecutions) state.SkipWithError("row counts differ");
    state.SetIterationTime(mine);
  }
  sqlite3_finalize(peer_statement);
  bench::ReportBeside(state, ours, peer, rows);
  state.SetItemsProcessed(state.iterations() * kExecutions);
}
BENCHMARK(BM_FilterScaleKeyLookup)->Arg(100000)->Arg(1000000)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_FilterScaleUnindexed(benchmark::State& state) {
  ScaleWorld& world = World(static_cast<int32_t>(state.range(0)));
  const std::string text = "SELECT id, name FROM t WHERE val < 50";
  bench::RunPreparedBeside(state, world.Directory(), world.Db(), text, text);
  state.SetItemsProcessed(state.iterations() * world.Rows());
}
BENCHMARK(BM_FilterScaleUnindexed)->Arg(100000)->Arg(1000000)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
