// Full scans of a shared table with a memo field, reading every field of
// every row, at the engine's default settings (the lax change check).
//
// The table: Id (integer, unique primary index), Name (string 20), Qty
// (integer) and Notes, a memo of 300 bytes in each of 20,000 rows (one
// BLOB block each at the default block size).
//
//   MemoScanCursor  a cursor walks the table in natural order and reads Id,
//                   Name and Qty from the record and the memo through
//                   OpenBlob / GetBlob / FreeBlob, as the dataset layer
//                   and the server's clone do.
//   MemoScanSelect  SELECT Id, Name, Qty, LENGTH(Notes): a statement's
//                   walk in its read window, the memo read as an
//                   expression's column.
//
// Both check the rows read and the memo bytes seen. Every memo read checks
// that its record and its chain are of one commit, so these measure that
// check's cost in a scan.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "bench/table_bench_support.h"
#include "engine/cursors/data_cursor.h"
#include "engine/sql/query_statement.h"
#include "engine/storage/blob_buffer.h"
#include "engine/storage/data_directory.h"
#include "engine/storage/data_session.h"
#include "engine/storage/data_table.h"
#include "platform/testing/temp_dir.h"

namespace {

using bench::Clock;
using bench::Seconds;
using engine::TDataCursor;

constexpr int32_t kRows = 20000;
constexpr size_t kMemoSize = 300;
constexpr const char* kTable = "Memos";
constexpr uint16_t kNotes = 4;

std::string MemoOf(int32_t id) {
  std::string memo(kMemoSize, 'm');
  const std::string tag = std::to_string(id);
  memo.replace(0, tag.size(), tag);
  return memo;
}

// The table filled once, at the default settings, shared by the benchmarks.
class MemoWorld {
 public:
  MemoWorld() : engine_(bench::StartDefaultEngine()) {
    directory_ = &engine_->AddSession().OpenDirectory("Bench", dir_.path(), false, false, false);
    std::vector<engine::TFieldDefinition> fields = {bench::SizedField("Id", 6), bench::SizedField("Name", 1, 20),
                                                    bench::SizedField("Qty", 6), bench::SizedField("Notes", 3)};
    fields[3].SetSubType(22);
    uint16_t offset = 25;
    for (size_t i = 0; i < fields.size(); ++i) {
      fields[i].SetNumber(static_cast<uint16_t>(i + 1));
      fields[i].SetOffset(offset);
      offset = static_cast<uint16_t>(offset + fields[i].PhysicalSize() + 1);
    }
    engine::TTableIndexes indexes;
    indexes.Places[engine::kPrimaryIndex] = bench::UniqueFieldIndex(fields, 1);
    indexes.Places[engine::kTextIndex] = engine::TIndexDefinition::TextIndex();
    engine::TDataTable& table = directory_->CreateTable(kTable, false, fields, indexes, {});
    directory_->CloseTable(&table, false, false, false, false);
    auto cursor = Cursor();
    std::vector<uint8_t> record(cursor->RecordSize());
    directory_->StartTransaction(false);
    for (int32_t id = 1; id <= kRows; ++id) {
      cursor->InitNewRecord(record.data());
      const std::string name = "row " + std::to_string(id % 1000);
      const int32_t count = id % 97;
      cursor->SetFieldData(1, record.data(), &id, false);
      cursor->SetFieldData(2, record.data(), name.c_str(), false);
      cursor->SetFieldData(3, record.data(), &count, false);
      cursor->OpenBlob(kNotes, record.data(), false, engine::kBlobOpenWrite, false);
      const std::string memo = MemoOf(id);
      cursor->PutBlob(kNotes, record.data(), 0, static_cast<uint32_t>(memo.size()), memo.data());
      cursor->AppendRecord(record.data());
    }
    directory_->Commit(true, true, false);
  }

  engine::TDataDirectory& Directory() { return *directory_; }

  std::unique_ptr<TDataCursor> Cursor() {
    auto cursor = std::make_unique<TDataCursor>(*directory_, false);
    cursor->SetTableName(kTable);
    cursor->OpenCursor(false);
    return cursor;
  }

 private:
  platform::testing::TempDir dir_;
  std::unique_ptr<engine::TDataEngine> engine_;
  engine::TDataDirectory* directory_ = nullptr;
};

MemoWorld& World() {
  static MemoWorld world;
  return world;
}

void BM_MemoScanCursor(benchmark::State& state) {
  MemoWorld& world = World();
  std::string memo;
  for (auto _ : state) {
    const auto start = Clock::now();
    auto cursor = world.Cursor();
    cursor->SwitchIndex(engine::kNaturalOrder);
    std::vector<uint8_t> record(cursor->RecordSize());
    int32_t rows = 0;
    uint64_t sum = 0;
    uint64_t bytes = 0;
    cursor->SetToBegin();
    while (cursor->GetNextRecord(record.data()) == 0) {
      bool null = true;
      int32_t id = 0;
      int32_t count = 0;
      char name[21] = {};
      cursor->GetFieldData(1, record.data(), null, &id);
      cursor->GetFieldData(2, record.data(), null, name);
      cursor->GetFieldData(3, record.data(), null, &count);
      cursor->OpenBlob(kNotes, record.data(), false, 0, false);
      memo.resize(cursor->GetBlobSize(kNotes, record.data()));
      bytes += cursor->GetBlob(kNotes, record.data(), 0, static_cast<uint32_t>(memo.size()), memo.data());
      cursor->FreeBlob(kNotes, record.data(), false);
      sum += static_cast<uint64_t>(id) + static_cast<uint64_t>(count) + static_cast<uint8_t>(name[0]);
      ++rows;
    }
    cursor.reset();
    state.SetIterationTime(Seconds(start));
    benchmark::DoNotOptimize(sum);
    if (rows != kRows || bytes != uint64_t{kRows} * kMemoSize) state.SkipWithError("rows or memo bytes");
  }
  state.counters["rows"] = kRows;
}
BENCHMARK(BM_MemoScanCursor)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_MemoScanSelect(benchmark::State& state) {
  MemoWorld& world = World();
  engine::TQueryStatement statement(world.Directory());
  statement.Prepare(std::string("SELECT Id, Name, Qty, LENGTH(Notes) FROM ") + kTable);
  std::vector<uint8_t> record;
  for (auto _ : state) {
    const auto start = Clock::now();
    TDataCursor* result = nullptr;
    std::string plan;
    statement.Execute(result, {}, {}, {}, false, plan);
    int64_t bytes = 0;
    int64_t rows = 0;
    if (result != nullptr) {
      record.resize(result->RecordSize());
      result->SetToBegin();
      while (result->GetNextRecord(record.data()) == 0) {
        bool null = true;
        int32_t length = 0;
        result->GetFieldData(4, record.data(), null, &length);
        bytes += length;
        ++rows;
      }
    }
    state.SetIterationTime(Seconds(start));
    if (rows != kRows || bytes != int64_t{kRows} * static_cast<int64_t>(kMemoSize)) {
      state.SkipWithError("rows or memo bytes");
    }
  }
  state.counters["rows"] = kRows;
}
BENCHMARK(BM_MemoScanSelect)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
