// Statements whose loop reads many records through the cache at the
// engine's default settings (32 KB of data and 64 KB of index buffers per
// table), where misses are frequent and each used to take the table's read
// lock and re-read its header: beside SQLite on the same rows.
//
// Table "t" (100,000 rows): id INTEGER (the unique primary index; 1..n),
// val FLOAT (not indexed), name VARCHAR(20), g INTEGER (n x 7919 mod
// 100,000, a permutation; index byg).
//
//   WhereUnindexed  SELECT id, val FROM t WHERE val < 250 (about 10 %)
//   ScanAll         SELECT id, val FROM t (every row)
//   IndexOrder      SELECT id, g FROM t ORDER BY g (the rows in index
//                   order: a record of another unit at almost every step)
//   JoinLookup      SELECT COUNT(*) FROM t a INNER JOIN t b ON b.id = a.g
//                   (a primary-key lookup per row)
//   Correlated      SELECT COUNT(*) FROM t a WHERE a.val < 50 AND a.id IN
//                   (SELECT b.id FROM t b WHERE b.val < 50), a sub-query
//                   over the same table
//
// Counters: "sqlite_ms" per iteration and "ratio" (ours over SQLite's).
// Run under `strace -c -f` to count the system calls per record.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench/table_bench_support.h"
#include "engine/cursors/data_cursor.h"
#include "engine/sql/query_statement.h"
#include "engine/storage/data_directory.h"
#include "engine/storage/data_session.h"
#include "engine/storage/data_table.h"

namespace {

constexpr int32_t kRows = 100000;

class DefaultsWorld {
 public:
  DefaultsWorld() {
    dir_ = bench::FreshBenchFolder("qvd_read_window_bench");
    engine_ = std::make_unique<engine::TDataEngine>();
    engine::UseDataSessions(*engine_);
    engine_->Startup("duveze.lck");
    engine::SetDataEngine(engine_.get());
    directory_ = &engine_->AddSession().OpenDirectory("bench", dir_.string(), false, false, false);
    sqlite3_open((dir_ / "peer.sqlite").c_str(), &db_);
    sqlite3_exec(db_, "PRAGMA synchronous=OFF; PRAGMA journal_mode=MEMORY", nullptr, nullptr, nullptr);
    Make();
  }
  ~DefaultsWorld() {
    sqlite3_close(db_);
    directory_ = nullptr;
    engine_.reset();
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }

  engine::TDataDirectory& Directory() { return *directory_; }
  sqlite3* Db() { return db_; }

 private:
  void Make() {
    const auto fields = bench::LaidOutFields({{"id", 6, 0}, {"val", 7, 0}, {"name", 1, 20}, {"g", 6, 0}});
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
    sqlite3_exec(db_, "CREATE TABLE t(id INTEGER PRIMARY KEY, val REAL, name TEXT, g INTEGER)", nullptr, nullptr,
                 nullptr);
    sqlite3_exec(db_, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db_, "INSERT INTO t VALUES(?, ?, ?, ?)", -1, &insert, nullptr);
    for (int32_t n = 1; n <= kRows; ++n) {
      const double val = static_cast<double>((n * 37) % 10007) * 0.25;
      const std::string text = "name" + std::to_string(n % 1000);
      const int32_t g = static_cast<int32_t>((int64_t{n} * 7919) % kRows);
      cursor.InitNewRecord(record.data());
      cursor.SetFieldData(1, record.data(), &n, false);
      cursor.SetFieldData(2, record.data(), &val, false);
      cursor.SetFieldData(3, record.data(), text.c_str(), false);
      cursor.SetFieldData(4, record.data(), &g, false);
      cursor.AppendRecord(record.data());
      sqlite3_bind_int(insert, 1, n);
      sqlite3_bind_double(insert, 2, val);
      sqlite3_bind_text(insert, 3, text.c_str(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
      sqlite3_bind_int(insert, 4, g);
      sqlite3_step(insert);
      sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr);
    cursor.FlushBuffers(true, true, true, true);
    cursor.CloseCursor(false);
    sqlite3_exec(db_, "CREATE INDEX byg ON t(g)", nullptr, nullptr, nullptr);
    engine::TQueryStatement index(*directory_);
    index.Prepare("CREATE INDEX byg ON t (g)");
    engine::TDataCursor* none = nullptr;
    std::string plan;
    index.Execute(none, {}, {}, {}, false, plan);
  }

  std::filesystem::path dir_;
  std::unique_ptr<engine::TDataEngine> engine_;
  engine::TDataDirectory* directory_ = nullptr;
  sqlite3* db_ = nullptr;
};

DefaultsWorld& World() {
  static DefaultsWorld world;
  return world;
}

void Run(benchmark::State& state, const std::string& text) {
  bench::RunPreparedBeside(state, World().Directory(), World().Db(), text, text);
}

void BM_WindowWhereUnindexed(benchmark::State& state) { Run(state, "SELECT id, val FROM t WHERE val < 250"); }
BENCHMARK(BM_WindowWhereUnindexed)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_WindowScanAll(benchmark::State& state) { Run(state, "SELECT id, val FROM t"); }
BENCHMARK(BM_WindowScanAll)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_WindowIndexOrder(benchmark::State& state) { Run(state, "SELECT id, g FROM t ORDER BY g"); }
BENCHMARK(BM_WindowIndexOrder)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_WindowJoinLookup(benchmark::State& state) {
  Run(state, "SELECT COUNT(*) FROM t a INNER JOIN t b ON b.id = a.g");
}
BENCHMARK(BM_WindowJoinLookup)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_WindowCorrelated(benchmark::State& state) {
  Run(state, "SELECT COUNT(*) FROM t a WHERE a.val < 50 AND a.id IN (SELECT b.id FROM t b WHERE b.val < 50)");
}
BENCHMARK(BM_WindowCorrelated)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
