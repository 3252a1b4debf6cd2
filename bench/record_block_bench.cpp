// A full scan of the stock list (rows 1..100,000, table_bench_support.h) in
// the order of its unique primary index, through record blocks of 1, 10,
// 100 and 1,000 records (argument: the block size) on a shared cursor (it
// takes the table's read lock), each record's Count summed. Every
// iteration also scans with GetNextRecord one record at a time on the same
// cursor and SELECTs the same rows from SQLite (both read once before).
//
// The reported time is an iteration's (the three scans); "x_walk" is the
// block scan's time over the record-by-record walk's, "sqlite_ms" SQLite's
// time per iteration and "ratio" the block scan's over it.
//
// BM_RemoteBlockScan/block/level: the same scan by a remote session against
// a server of this process on loopback TCP (session compression `level`, 0
// or 6), beside the same blocks read by a local cursor of the server's
// engine. The reported time is the remote scan's (manual time); "ratio" is
// it over the local one's, "peer_us" the local one's per iteration.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <memory>
#include <string>
#include <vector>

#include "bench/beside_bench_support.h"
#include "bench/running_server.h"
#include "bench/table_bench_support.h"
#include "engine/cursors/data_cursor.h"
#include "engine/cursors/remote/remote_cursor_client.h"
#include "engine/server/data_server.h"
#include "engine/server/server_session.h"
#include "engine/storage/data_directory.h"

namespace {

constexpr int32_t kBlockRows = 100000;

class BlockTables : public bench::BesideWorld {
 public:
  BlockTables() : BesideWorld("qvd_block_bench") {
    bench::CreateStockTable(Directory(), "Parts");
    {
      engine::TDataCursor filler(Directory(), false);
      filler.SetTableName("Parts");
      filler.Exclusive = true;
      filler.OpenCursor(false);
      bench::AppendStockRecords(filler, kBlockRows);
      filler.FlushBuffers(true, true, true, true);
      filler.CloseCursor(false);
    }
    cursor_ = std::make_unique<engine::TDataCursor>(Directory(), false);
    cursor_->SetTableName("Parts");
    cursor_->OpenCursor(false);
    const std::string path = (Path() / "stock.sqlite").string();
    bench::AppendStockSqlite(path, false, kBlockRows);
    db_ = bench::OpenBesideSqlite(path);
    // Both read once.
    std::vector<uint8_t> record;
    bench::ReadAll(cursor_.get(), record);
    sqlite3_exec(db_, "SELECT sum(count), max(name) FROM parts", nullptr, nullptr, nullptr);
  }
  ~BlockTables() {
    sqlite3_close(db_);
    cursor_.reset();
  }

  engine::TDataCursor& Cursor() { return *cursor_; }
  sqlite3* Stock() { return db_; }

 private:
  std::unique_ptr<engine::TDataCursor> cursor_;
  sqlite3* db_ = nullptr;
};

BlockTables& Tables() {
  static BlockTables tables;
  tables.MakeCurrent();
  return tables;
}

uint64_t CountOf(const uint8_t* record) { return platform::LoadLE32(record + bench::StockLayout().count + 1); }

void BM_BlockScan(benchmark::State& state) {
  BlockTables& tables = Tables();
  engine::TDataCursor& cursor = tables.Cursor();
  const uint32_t block = static_cast<uint32_t>(state.range(0));
  const size_t record_size = cursor.RecordSize();
  std::vector<uint8_t> records(block * record_size);
  std::vector<uint8_t> bookmarks(size_t{block} * cursor.GetKeyLength());
  std::vector<uint8_t> record(record_size);
  sqlite3_stmt* select = nullptr;
  sqlite3_prepare_v2(tables.Stock(), "SELECT name, count, price FROM parts ORDER BY id", -1, &select, nullptr);
  double ours = 0;
  double walk = 0;
  double peer = 0;
  // The two scans take turns at going first: the second finds the first's
  // records in the processor's caches.
  bool blocks_first = true;
  for (auto _ : state) {
    uint64_t sum = 0;
    uint64_t walk_sum = 0;
    auto scan_blocks = [&] {
      const auto start = bench::Clock::now();
      uint32_t filled = 0;
      engine::TEngineErrorCode code = cursor.ReadFirstRecordBlock(block, records.data(), bookmarks.data(), filled);
      for (;;) {
        for (uint32_t i = 0; i < filled; ++i) sum += CountOf(records.data() + i * record_size);
        if (code != 0) break;
        code = cursor.ReadNextRecordBlock(block, records.data(), bookmarks.data(), filled);
      }
      ours += bench::Seconds(start);
    };
    auto scan_walk = [&] {
      const auto start = bench::Clock::now();
      cursor.SetToBegin();
      while (cursor.GetNextRecord(record.data()) == 0) walk_sum += CountOf(record.data());
      walk += bench::Seconds(start);
    };
    if (blocks_first) {
      scan_blocks();
      scan_walk();
    } else {
      scan_walk();
      scan_blocks();
    }
    blocks_first = !blocks_first;
    if (sum != walk_sum || sum != uint64_t{kBlockRows} * (kBlockRows + 1) / 2) state.SkipWithError("wrong scan");
    const auto start = bench::Clock::now();
    uint64_t peer_sum = 0;
    sqlite3_exec(tables.Stock(), "BEGIN", nullptr, nullptr, nullptr);
    while (sqlite3_step(select) == SQLITE_ROW) {
      benchmark::DoNotOptimize(sqlite3_column_text(select, 0));
      peer_sum += static_cast<uint64_t>(sqlite3_column_int(select, 1));
    }
    sqlite3_reset(select);
    sqlite3_exec(tables.Stock(), "COMMIT", nullptr, nullptr, nullptr);
    peer += bench::Seconds(start);
    benchmark::DoNotOptimize(peer_sum);
  }
  sqlite3_finalize(select);
  const double runs = static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1));
  state.counters["x_walk"] = walk > 0 ? ours / walk : 0;
  state.counters["sqlite_ms"] = peer * 1e3 / runs;
  state.counters["ratio"] = peer > 0 ? ours / peer : 0;
}
BENCHMARK(BM_BlockScan)->ArgName("block")->Arg(1)->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond);

// A server engine on 127.0.0.1 serving the stock list as database "Stock",
// with a local session of its own beside it.
class BlockServer {
 public:
  BlockServer() {
    const std::string folder = server_.AddDatabase("Stock", "stock");
    engine::TDataDirectory& directory =
        server_.Engine().AddSession().OpenDirectory("Stock", folder, false, false, false);
    bench::CreateStockTable(directory, "Parts");
    local_ = std::make_unique<engine::TDataCursor>(directory, false);
    local_->SetTableName("Parts");
    local_->OpenCursor(false);
    bench::AppendStockRecords(*local_, kBlockRows);
  }
  engine::TDataCursor& Local() { return *local_; }
  engine::TDataSession& LoggedInSession(engine::TDataEngine& client, uint8_t compression) const {
    return server_.LoggedInSession(client, compression);
  }

 private:
  bench::RunningServer server_;
  std::unique_ptr<engine::TDataCursor> local_;
};

// The sum of Count over a scan of `cursor` in blocks of `block`.
uint64_t ScanInBlocks(engine::TDataCursor& cursor, uint32_t block, std::vector<uint8_t>& records,
                      std::vector<uint8_t>& bookmarks) {
  const size_t record_size = cursor.RecordSize();
  uint64_t sum = 0;
  uint32_t filled = 0;
  engine::TEngineErrorCode code = cursor.ReadFirstRecordBlock(block, records.data(), bookmarks.data(), filled);
  for (;;) {
    for (uint32_t i = 0; i < filled; ++i) sum += CountOf(records.data() + i * record_size);
    if (code != 0) return sum;
    code = cursor.ReadNextRecordBlock(block, records.data(), bookmarks.data(), filled);
  }
}

void BM_RemoteBlockScan(benchmark::State& state) {
  const uint32_t block = static_cast<uint32_t>(state.range(0));
  BlockServer server;
  engine::TDataEngine client;
  engine::UseDataSessions(client);
  client.Startup("duveze.lck");
  engine::InstallRemoteCursorCalls();
  {
    engine::TDataSession& session = server.LoggedInSession(client, static_cast<uint8_t>(state.range(1)));
    engine::TDataDirectory& directory = session.OpenDirectory("Stock", "", false, false, false);
    auto remote_cursor = std::make_unique<engine::TDataCursor>(directory, false);
    engine::TDataCursor& remote = *remote_cursor;
    remote.SetTableName("Parts");
    remote.OpenCursor(false);
    std::vector<uint8_t> records(size_t{block} * remote.RecordSize());
    std::vector<uint8_t> bookmarks(size_t{block} * remote.BookmarkLength());
    const uint64_t expected = uint64_t{kBlockRows} * (kBlockRows + 1) / 2;
    // Both read once.
    ScanInBlocks(server.Local(), block, records, bookmarks);
    ScanInBlocks(remote, block, records, bookmarks);
    bench::Beside(
        state,
        [&] {
          if (ScanInBlocks(remote, block, records, bookmarks) != expected) state.SkipWithError("wrong remote scan");
        },
        [&] {
          if (ScanInBlocks(server.Local(), block, records, bookmarks) != expected) {
            state.SkipWithError("wrong local scan");
          }
        });
    // The cursor goes before its directory.
    remote_cursor.reset();
    session.CloseDirectory(&directory, false);
    session.Logout();
  }
  client.Shutdown();
}
BENCHMARK(BM_RemoteBlockScan)
    ->ArgNames({"block", "level"})
    ->ArgsProduct({{1, 10, 100, 1000}, {0, 6}})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
