// Verify and forced index rebuild of the stock list beside SQLite (rows
// 1..100,000: Name, Count = n, Price = n / 4; Count the unique primary
// index, Name a secondary index; SQLite's parts table with an index on each
// of the two).
//
//   Verify    RepairTable verifying (headers, every record's RecordID and
//             RecordHash, the record's key in each index, every index page,
//             the counters) vs PRAGMA integrity_check
//   Rebuild   RepairTable repairing with a forced index rebuild (the three
//             files copied to their backups and synced first) vs REINDEX,
//             synchronous=FULL
//
// Both sides run at their default settings (buffer and page caches) and
// start from files in the OS cache. The reported time is ours;
// counters give SQLite's in milliseconds per iteration, both per record in
// microseconds, and our time over SQLite's ("ratio").
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench/table_bench_support.h"
#include "engine/cursors/data_cursor.h"
#include "engine/storage/data_directory.h"
#include "engine/storage/data_session.h"
#include "engine/storage/data_table.h"
#include "engine/storage/index_definition.h"

namespace {

constexpr int32_t kRepairRows = 100000;

class RepairTables : public bench::BesideWorld {
 public:
  RepairTables() : BesideWorld("qvd_repair_bench") {
    engine::TIndexDefinition by_name;
    by_name.SetName("ByName");
    by_name.SetFieldNumber(0, 1);
    by_name.SetFieldCount(1);
    by_name.SetKeyLength(static_cast<uint16_t>(engine::FieldKeySize(bench::StockFields()[0]) + 1 + 4));
    bench::CreateStockTable(Directory(), "Parts", {by_name});
    {
      engine::TDataCursor cursor(Directory(), false);
      cursor.SetTableName("Parts");
      cursor.Exclusive = true;
      cursor.OpenCursor(false);
      bench::AppendStockRecords(cursor, kRepairRows);
      cursor.CloseCursor(false);
    }
    const std::string path = (Path() / "stock.sqlite").string();
    bench::AppendStockSqlite(path, true, kRepairRows);
    db_ = bench::OpenStockSqlite(path, true);
    sqlite3_exec(db_, "CREATE UNIQUE INDEX parts_count ON parts(count); CREATE INDEX parts_name ON parts(name)",
                 nullptr, nullptr, nullptr);
  }
  ~RepairTables() { sqlite3_close(db_); }

  bool Run(bool verify_only, bool force) {
    engine::TDataCursor cursor(Directory(), false);
    cursor.SetTableName("Parts");
    cursor.Exclusive = true;
    return cursor.RepairTable(verify_only, false, false, false, force);
  }
  sqlite3* Stock() { return db_; }

 private:
  sqlite3* db_ = nullptr;
};

RepairTables& Repairs() {
  static RepairTables tables;
  tables.MakeCurrent();
  return tables;
}

void ReportPerRecord(benchmark::State& state, double ours, double peer) {
  const double runs = static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1));
  state.counters["sqlite_ms"] = peer * 1e3 / runs;
  state.counters["ours_us_per_record"] = ours * 1e6 / runs / kRepairRows;
  state.counters["sqlite_us_per_record"] = peer * 1e6 / runs / kRepairRows;
  state.counters["ratio"] = peer > 0 ? ours / peer : 0;
}

void RepairPeer(benchmark::State& state, bool verify_only, const char* sql) {
  RepairTables& tables = Repairs();
  tables.Run(true, false);  // files into the OS cache
  sqlite3_exec(tables.Stock(), "PRAGMA integrity_check", nullptr, nullptr, nullptr);
  double ours = 0;
  double peer = 0;
  for (auto _ : state) {
    auto start = bench::Clock::now();
    const bool sound = tables.Run(verify_only, !verify_only);
    ours += bench::Seconds(start);
    if (!sound) state.SkipWithError("the table did not verify");
    start = bench::Clock::now();
    sqlite3_exec(tables.Stock(), sql, [](void*, int, char**, char**) { return 0; }, nullptr, nullptr);
    peer += bench::Seconds(start);
  }
  ReportPerRecord(state, ours, peer);
}

void BM_VerifyTable(benchmark::State& state) { RepairPeer(state, true, "PRAGMA integrity_check"); }
BENCHMARK(BM_VerifyTable)->Unit(benchmark::kMillisecond);

void BM_ForcedIndexRebuild(benchmark::State& state) { RepairPeer(state, false, "REINDEX"); }
BENCHMARK(BM_ForcedIndexRebuild)->Unit(benchmark::kMillisecond);

}  // namespace
