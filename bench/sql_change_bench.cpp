// Row-changing SQL statements through the statement object, beside SQLite
// running the same statements over the same rows and indexes in the same
// run. Both are file-backed and warm; durability is matched: the engine
// journals its writes without forcing them to disk here, SQLite runs
// synchronous=OFF with its rollback journal in a file.
//
// BM_SqlInsertValues/rows: 100,000 or 1,000,000 rows by a prepared INSERT
// ... VALUES with four parameters inside one transaction (START TRANSACTION
// ... COMMIT; SQLite BEGIN ... COMMIT with a prepared INSERT). Both sides
// must hold every row after; "peak_mb" and "sqlite_peak_mb" are the memory
// each side added at its peak (peak_memory.h). BM_SqlInsertValuesHeavy/
// 10000000 is the same at ten million rows, with QVD_BENCH_HEAVY=1.
// BM_SqlInsertSelect100k: INSERT ... SELECT of 100,000 rows of another table.
// BM_SqlInsertSelectGrouped: INSERT ... SELECT of the 100 groups of a
// GROUP BY over 100,000 rows (the SELECT runs into its result table).
// BM_SqlUpdate/P: UPDATE of P percent of 100,000 rows (a WHERE on an
// unindexed column), in the statement's own transaction.
// BM_SqlUpdateIndexed/P: the same with the WHERE a range of the indexed id.
// Every statement must change the same number of rows on both sides (an
// iteration that does not stops the benchmark with an error).
//
// Rows: id 1..n (indexed in both), a = id * 7 % 1000, b = id % 100, s a
// 12-character text. Both run at their default settings (buffer and page
// caches). Each iteration starts from tables rebuilt untimed.
// The reported time is the engine's; "ratio" is the engine's time over
// SQLite's in the same iterations.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "bench/peak_memory.h"
#include "bench/table_bench_support.h"
#include "engine/cursors/data_cursor.h"
#include "engine/foundation/core/custom_function_params.h"
#include "engine/foundation/core/data_engine.h"
#include "engine/sql/query_statement.h"
#include "engine/storage/data_directory.h"
#include "engine/storage/data_session.h"
#include "platform/testing/temp_dir.h"

namespace {

using bench::Clock;
using bench::Seconds;

constexpr int32_t kRows = 100000;

std::string RowText(int32_t id) {
  std::string text = "row" + std::to_string(id);
  text.resize(12, '-');
  return text;
}

// One engine, session and directory, and a SQLite file, in a fresh folder.
struct World {
  World() {
    engine::UseDataSessions(started.engine);
    session = &started.engine.AddSession();
    session->SetPrivateDir(dir.path());
    directory = &session->OpenDirectory("Bench", dir.path(), false, false, false);
    db = bench::OpenBesideSqlite(dir / "bench.db");
  }
  ~World() {
    sqlite3_close(db);
    session->FreeDirectories();
  }
  // The rows the statement changed.
  int64_t Ours(const std::string& sql) {
    engine::TQueryStatement statement(*directory);
    statement.Prepare(sql);
    engine::TDataCursor* result = nullptr;
    std::string plan;
    statement.Execute(result, {}, {}, {}, false, plan);
    return statement.RowsAffected();
  }
  // The rows the statement changed (the last statement of `sql`).
  int64_t Lite(const std::string& sql) {
    sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
    return sqlite3_changes(db);
  }
  // The rows of `name` on each side.
  int64_t OurCount(const std::string& name) {
    engine::TDataCursor cursor(*directory, false);
    cursor.SetTableName(name);
    cursor.OpenCursor(false);
    const int64_t count = cursor.GetTableRecordCount();
    cursor.CloseCursor(false);
    return count;
  }
  int64_t LiteCount(const std::string& name) {
    sqlite3_stmt* count = nullptr;
    sqlite3_prepare_v2(db, ("SELECT count(*) FROM " + name).c_str(), -1, &count, nullptr);
    sqlite3_step(count);
    const int64_t n = sqlite3_column_int64(count, 0);
    sqlite3_finalize(count);
    return n;
  }
  // `name` made afresh in both, with `rows` rows.
  void Table(const std::string& name, int32_t rows) {
    Ours("DROP TABLE IF EXISTS " + name);
    Ours("CREATE TABLE " + name + " (id INTEGER, a INTEGER, b INTEGER, s VARCHAR(20))");
    Ours("CREATE INDEX " + name + "_id ON " + name + " (id)");
    Lite("DROP TABLE IF EXISTS " + name);
    Lite("CREATE TABLE " + name + " (id INTEGER, a INTEGER, b INTEGER, s TEXT)");
    Lite("CREATE INDEX " + name + "_id ON " + name + " (id)");
    if (rows == 0) return;
    engine::TDataCursor cursor(*directory, false);
    cursor.SetTableName(name);
    cursor.OpenCursor(false);
    std::vector<uint8_t> record(cursor.RecordSize());
    directory->StartTransaction(false);
    Lite("BEGIN");
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db, ("INSERT INTO " + name + " VALUES (?, ?, ?, ?)").c_str(), -1, &insert, nullptr);
    for (int32_t id = 1; id <= rows; ++id) {
      const int32_t a = id * 7 % 1000, b = id % 100;
      const std::string s = RowText(id);
      cursor.InitNewRecord(record.data());
      cursor.SetFieldData(1, record.data(), &id, false);
      cursor.SetFieldData(2, record.data(), &a, false);
      cursor.SetFieldData(3, record.data(), &b, false);
      cursor.SetFieldData(4, record.data(), s.c_str(), false);
      cursor.AppendRecord(record.data());
      sqlite3_bind_int(insert, 1, id);
      sqlite3_bind_int(insert, 2, a);
      sqlite3_bind_int(insert, 3, b);
      sqlite3_bind_text(insert, 4, s.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_step(insert);
      sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    directory->Commit(false, true, false);
    Lite("COMMIT");
    cursor.CloseCursor(false);
  }

  bench::Engine started;
  platform::testing::TempDir dir;
  engine::TDataSession* session = nullptr;
  engine::TDataDirectory* directory = nullptr;
  sqlite3* db = nullptr;
};

World& TheWorld() {
  static World world;
  engine::SetDataEngine(&world.started.engine);
  return world;
}

void Report(benchmark::State& state, double ours, double sqlite, int64_t items) {
  const double runs = static_cast<double>(state.iterations());
  state.counters["sqlite_ms"] = sqlite / runs * 1000;
  state.counters["ratio"] = ours / sqlite;
  state.SetItemsProcessed(state.iterations() * items);
}

void BM_SqlInsertValues(benchmark::State& state) {
  World& world = TheWorld();
  const int32_t rows = static_cast<int32_t>(state.range(0));
  double ours = 0, sqlite = 0;
  // Parameters: three integers and a 21-byte string slot.
  std::vector<engine::TCustomFunctionParamDesc> descs(4);
  descs[0] = {1, "", engine::kTypeInteger, 0, 4, 0, 0};
  descs[1] = {2, "", engine::kTypeInteger, 0, 4, 0, 5};
  descs[2] = {3, "", engine::kTypeInteger, 0, 4, 0, 10};
  descs[3] = {4, "", engine::kTypeString, 0, 21, 0, 15};
  std::vector<uint8_t> record(37, 0);
  double peak = 0, sqlite_peak = 0;
  for (auto _ : state) {
    world.Table("target", 0);
    bench::SettleWrites();
    std::optional<bench::PeakMemory> memory(std::in_place);
    auto start = Clock::now();
    {
      engine::TQueryStatement insert(*world.directory);
      insert.Prepare("INSERT INTO target (id, a, b, s) VALUES (?, ?, ?, ?)");
      world.Ours("START TRANSACTION");
      engine::TDataCursor* result = nullptr;
      std::string plan;
      for (int32_t id = 1; id <= rows; ++id) {
        const int32_t a = id * 7 % 1000, b = id % 100;
        const std::string s = RowText(id);
        record[0] = record[5] = record[10] = record[15] = 1;
        std::memcpy(&record[1], &id, 4);
        std::memcpy(&record[6], &a, 4);
        std::memcpy(&record[11], &b, 4);
        std::memset(&record[16], 0, 21);
        std::memcpy(&record[16], s.data(), s.size());
        insert.Execute(result, descs, record, {}, false, plan);
      }
      world.Ours("COMMIT");
    }
    const double engine_time = Seconds(start);
    peak = std::max(peak, memory->Megabytes());
    bench::SettleWrites();
    memory.emplace();
    start = Clock::now();
    world.Lite("BEGIN");
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(world.db, "INSERT INTO target (id, a, b, s) VALUES (?, ?, ?, ?)", -1, &insert, nullptr);
    for (int32_t id = 1; id <= rows; ++id) {
      const std::string s = RowText(id);
      sqlite3_bind_int(insert, 1, id);
      sqlite3_bind_int(insert, 2, id * 7 % 1000);
      sqlite3_bind_int(insert, 3, id % 100);
      sqlite3_bind_text(insert, 4, s.c_str(), static_cast<int>(s.size()), SQLITE_TRANSIENT);
      sqlite3_step(insert);
      sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    world.Lite("COMMIT");
    const double sqlite_time = Seconds(start);
    sqlite_peak = std::max(sqlite_peak, memory->Megabytes());
    if (world.OurCount("target") != rows || world.LiteCount("target") != rows) {
      state.SkipWithError("a side did not insert every row");
    }
    ours += engine_time;
    sqlite += sqlite_time;
    state.SetIterationTime(engine_time);
  }
  Report(state, ours, sqlite, rows);
  state.counters["peak_mb"] = peak;
  state.counters["sqlite_peak_mb"] = sqlite_peak;
}
BENCHMARK(BM_SqlInsertValues)->ArgName("rows")->Arg(kRows)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_SqlInsertValues)
    ->ArgName("rows")
    ->Arg(1000000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
// Ten million rows in one transaction: minutes, and gigabytes of disk (a
// heavy benchmark, see SkipHeavy).
void BM_SqlInsertValuesHeavy(benchmark::State& state) {
  if (!bench::SkipHeavy(state)) BM_SqlInsertValues(state);
}
BENCHMARK(BM_SqlInsertValuesHeavy)
    ->ArgName("rows")
    ->Arg(10000000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

// One statement timed on both engines, after `setup` (untimed) each time;
// the file cache's dirty pages are written out before each side. Each
// side must change `changed` rows.
template <typename Setup>
void RunBoth(benchmark::State& state, Setup setup, const std::string& sql, int64_t items, int64_t changed) {
  World& world = TheWorld();
  double ours = 0, sqlite = 0;
  for (auto _ : state) {
    setup(world);
    bench::SettleWrites();
    auto start = Clock::now();
    const int64_t our_rows = world.Ours(sql);
    const double engine_time = Seconds(start);
    bench::SettleWrites();
    start = Clock::now();
    const int64_t lite_rows = world.Lite(sql);
    const double sqlite_time = Seconds(start);
    if (our_rows != changed || lite_rows != changed) state.SkipWithError("a side changed another number of rows");
    ours += engine_time;
    sqlite += sqlite_time;
    state.SetIterationTime(engine_time);
  }
  Report(state, ours, sqlite, items);
}

void BM_SqlInsertSelect100k(benchmark::State& state) {
  TheWorld().Table("source", kRows);
  RunBoth(
      state, [](World& world) { world.Table("target", 0); }, "INSERT INTO target SELECT id, a, b, s FROM source", kRows, kRows);
}
BENCHMARK(BM_SqlInsertSelect100k)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_SqlUpdate(benchmark::State& state) {
  const int percent = static_cast<int>(state.range(0));
  RunBoth(
      state, [](World& world) { world.Table("target", kRows); },
      "UPDATE target SET a = a + 1, s = 'changed' WHERE b < " + std::to_string(percent), kRows * percent / 100,
      kRows * percent / 100);
}
BENCHMARK(BM_SqlUpdate)->Arg(10)->Arg(100)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_SqlInsertSelectGrouped(benchmark::State& state) {
  TheWorld().Table("source", kRows);
  RunBoth(
      state, [](World& world) { world.Table("target", 0); },
      "INSERT INTO target (id, a) SELECT b, COUNT(*) FROM source GROUP BY b", kRows, 100);
}
BENCHMARK(BM_SqlInsertSelectGrouped)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_SqlUpdateIndexed(benchmark::State& state) {
  const int percent = static_cast<int>(state.range(0));
  RunBoth(
      state, [](World& world) { world.Table("target", kRows); },
      "UPDATE target SET a = a + 1, s = 'changed' WHERE id <= " + std::to_string(kRows / 100 * percent),
      kRows * percent / 100, kRows * percent / 100);
}
BENCHMARK(BM_SqlUpdateIndexed)->Arg(10)->Arg(100)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
