// A remote cursor's BLOBs and filters against a server in this process on
// loopback TCP, each beside the same work on a local cursor of the same
// table in the same iterations (a table of 10,000 rows: Key, Count = Key
// modulo 100, Notes a BLOB of 4 KiB):
//
//   BM_RemoteBlobRead  one record's BLOB opened, read whole and freed (one
//       round trip to open, one to free; the value travels with the open)
//   BM_RemoteExprFilter  an expression filter ("Count" < 10) added,
//       activated, counted and dropped (three round trips; the server
//       evaluates)
//   BM_RemoteCallbackFilter/rows  a callback filter over the first `rows`
//       rows (a key range filter first), activated: one round trip per row
//
// The reported time is ours (the remote cursor's, manual time). Counters:
// "ratio" our time over the local cursor's, "peer_us" the local time per
// iteration.
#include <benchmark/benchmark.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench/beside_bench_support.h"
#include "bench/running_server.h"
#include "bench/table_bench_support.h"
#include "engine/cursors/cursor_filters.h"
#include "engine/cursors/data_cursor.h"
#include "engine/cursors/remote/remote_cursor_client.h"
#include "engine/expressions/data_types.h"
#include "engine/server/server_session.h"
#include "engine/storage/blob_buffer.h"
#include "engine/storage/data_directory.h"
#include "engine/storage/data_session.h"
#include "engine/storage/data_table.h"

namespace {

constexpr int32_t kRows = 10000;
constexpr uint32_t kNotesSize = 4096;

// The server with database Bench and its table Items; a local cursor and
// a remote one on Items.
class BlobFilterBench {
 public:
  BlobFilterBench() {
    const std::string folder = server_.AddDatabase("Bench", "bench");
    engine::TDataSession& local = server_.Engine().AddSession();
    engine::TDataDirectory& directory = local.OpenDirectory("Bench", folder, false, false, false);
    std::vector<engine::TFieldDefinition> fields = bench::LaidOutFields(
        {{"Key", engine::kTypeInteger, 0}, {"Count", engine::kTypeInteger, 0}, {"Notes", engine::kTypeBlob, 0}});
    fields[2].SetSubType(engine::kSubTypeMemo);
    engine::TTableIndexes indexes;
    indexes.Places[engine::kTextIndex] = engine::TIndexDefinition::TextIndex();
    directory.CloseTable(&directory.CreateTable("Items", false, fields, indexes, {}), false, false, false, false);
    local_ = Open(directory);
    std::vector<uint8_t> record(local_->RecordSize());
    const std::vector<uint8_t> notes(kNotesSize, 0x5A);
    for (int32_t key = 1; key <= kRows; ++key) {
      local_->InitNewRecord(record.data());
      const int32_t count = key % 100;
      local_->SetFieldData(1, record.data(), &key, false);
      local_->SetFieldData(2, record.data(), &count, false);
      local_->OpenBlob(3, record.data(), false, engine::kBlobOpenWrite, false);
      local_->PutBlob(3, record.data(), 0, kNotesSize, notes.data());
      local_->AppendRecord(record.data());
    }
    local_->SetToBegin();
    record_.resize(local_->RecordSize());
    local_->GetNextRecord(record_.data());

    engine::UseDataSessions(client_);
    client_.Startup("duveze.lck");
    engine::InstallRemoteCursorCalls();
    remote_ = Open(server_.LoggedInSession(client_).OpenDirectory("Bench", "", false, false, false));
  }
  ~BlobFilterBench() {
    remote_.reset();
    local_.reset();
    client_.Shutdown();
  }

  engine::TDataCursor& Local() { return *local_; }
  engine::TDataCursor& Remote() { return *remote_; }
  std::vector<uint8_t>& Record() { return record_; }

 private:
  static std::unique_ptr<engine::TDataCursor> Open(engine::TDataDirectory& directory) {
    auto cursor = std::make_unique<engine::TDataCursor>(directory, false);
    cursor->SetTableName("Items");
    cursor->OpenCursor(false);
    return cursor;
  }

  bench::RunningServer server_;
  engine::TDataEngine client_;
  std::unique_ptr<engine::TDataCursor> local_;
  std::unique_ptr<engine::TDataCursor> remote_;
  std::vector<uint8_t> record_;
};

void ReadBlob(engine::TDataCursor& cursor, std::vector<uint8_t>& record, std::vector<uint8_t>& value) {
  cursor.OpenBlob(3, record.data(), false, 0, false);
  value.resize(cursor.GetBlobSize(3, record.data()));
  cursor.GetBlob(3, record.data(), 0, static_cast<uint32_t>(value.size()), value.data());
  cursor.FreeBlob(3, record.data(), false);
}

void BM_RemoteBlobRead(benchmark::State& state) {
  BlobFilterBench bench;
  std::vector<uint8_t> value;
  bench::Beside(
      state, [&] { ReadBlob(bench.Remote(), bench.Record(), value); },
      [&] { ReadBlob(bench.Local(), bench.Record(), value); });
  state.SetBytesProcessed(state.iterations() * kNotesSize);
}
BENCHMARK(BM_RemoteBlobRead)->UseManualTime();

uint32_t ExprFilter(engine::TDataCursor& cursor) {
  engine::TFilter* filter = cursor.AddFilter(0, "\"Count\" < 10", false, false, true, false, nullptr, false, nullptr);
  cursor.ActivateFilter(filter);
  const uint32_t count = cursor.GetRecordCount();
  cursor.DropFilter(filter);
  return count;
}

void BM_RemoteExprFilter(benchmark::State& state) {
  BlobFilterBench bench;
  bench::Beside(
      state, [&] { benchmark::DoNotOptimize(ExprFilter(bench.Remote())); },
      [&] { benchmark::DoNotOptimize(ExprFilter(bench.Local())); });
}
BENCHMARK(BM_RemoteExprFilter)->UseManualTime();

bool EvenKey(uintptr_t, uint32_t, const uint8_t* record, uint32_t) {
  int32_t key = 0;
  std::memcpy(&key, record + 26, sizeof key);
  return key % 2 == 0;
}

uint32_t CallbackFilter(engine::TDataCursor& cursor, int64_t rows) {
  const std::string range = "Key <= " + std::to_string(rows);
  engine::TFilter* first = cursor.AddFilter(0, range, false, false, true, false, nullptr, false, nullptr);
  engine::TFilter* test = cursor.AddFilter(0, {}, false, false, true, true, &EvenKey, false, nullptr);
  cursor.ActivateFilter(first);
  cursor.ActivateFilter(test);
  const uint32_t count = cursor.GetRecordCount();
  cursor.DropFilter(nullptr);
  return count;
}

void BM_RemoteCallbackFilter(benchmark::State& state) {
  BlobFilterBench bench;
  bench::Beside(
      state, [&] { benchmark::DoNotOptimize(CallbackFilter(bench.Remote(), state.range(0))); },
      [&] { benchmark::DoNotOptimize(CallbackFilter(bench.Local(), state.range(0))); });
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_RemoteCallbackFilter)->Arg(100)->Arg(1000)->UseManualTime();

}  // namespace
