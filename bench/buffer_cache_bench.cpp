// The buffer cache of table files: the cost of a hit, the reads of a cold
// forward scan with read-ahead, a miss that reads one unit from a disk file,
// appends inside and outside a transaction (in memory and on disk) and
// changes of every unit inside one (time per unit stays flat as the file
// grows).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/foundation/io/buffer.h"
#include "engine/foundation/io/buffered_file.h"
#include "engine/foundation/core/data_engine.h"
#include "platform/testing/temp_dir.h"

namespace {

using engine::TBuffer;
using engine::TBufferedFile;
using engine::TDataCursor;

class BenchTable : public engine::TBufferedFileOwner {
 public:
  bool IsRemote() const override { return false; }
  bool InTransaction() const override { return in_transaction; }
  bool Changed() const override { return changed; }
  void MarkChanged() override { changed = true; }
  bool StrictChangeDetection(TDataCursor*) override { return true; }
  bool BeginRead(TDataCursor*) override { return false; }
  bool ForceBufferFlush() const override { return false; }
  std::string GetTableName() const override { return "Bench"; }
  std::string GetDirectoryPath() const override { return ""; }
  bool in_transaction = false;
  bool changed = false;
};

// Units of a data file's shape: a 512-byte header, 128-byte records, the
// engine's default data buffer limit.
class BenchFile : public TBufferedFile {
 public:
  BenchFile(engine::TDataEngine& engine, BenchTable& table) : TBufferedFile(engine, &table) {}
  std::unique_ptr<TBuffer> NewBuffer() override { return std::make_unique<TBuffer>(*this); }
  void RaiseBuffersCorrupt() override { Services().RaiseError(engine::DUVEZE_FILECORRUPT); }
  void CheckCanAppend() override {}
  void BufferAppended() override { ++last; }
  int32_t GetMaxBufferCount() override { return 32768 / (kUnit + engine::kBufferObjectSize); }
  int32_t GetReadAheadLimit() override { return GetMaxBufferCount() / 2; }
  uint32_t GetDiskBufferSize() override { return kUnit; }
  uint32_t GetBufferSize() override { return kUnit; }
  uint64_t GetBufferAreaOffset() override { return 512; }
  int32_t GetLastBufferNumber() override { return last; }
  uint32_t GetChangeCount() override { return 0; }
  uint8_t GetRecentCheckCount() override { return 4; }
  uint8_t GetCapacityStep() override { return 64; }
  int32_t GetReadAheadCount(TDataCursor*, uint8_t) override { return ReadAheadLimit(); }
  void ReadHeader() override {}
  bool WriteHeader(bool) override { return false; }
  void MarkHeaderChanged() override {}
  void VerifyHeader() override {}
  bool RepairHeader(TDataCursor*, bool) override { return true; }
  bool RefreshHeader() override { return false; }

  static constexpr uint16_t kUnit = 128;
  int32_t last = 0;
};

void FillUnits(BenchFile& file, int32_t units) {
  const std::vector<uint8_t> record(BenchFile::kUnit, 0x5A);
  for (int32_t n = 1; n <= units; ++n) {
    TBuffer* buffer = nullptr;
    file.GetBuffer(nullptr, 0, n, false, 0, buffer);
    buffer->PutData(record.data());
    file.ReleaseBuffer(buffer);
  }
  file.FlushBuffers(false);
}

void BM_CacheHit(benchmark::State& state) {
  engine::TDataEngine engine;
  BenchTable table;
  BenchFile file(engine, table);
  file.FileName = "MEM\\hit.dat";
  file.InMemory = true;
  file.CreateFile();
  file.ResetBuffers();
  FillUnits(file, 64);
  // Alternating between units keeps the recent check and the binary search
  // both in play.
  int32_t number = 1;
  for (auto _ : state) {
    TBuffer* buffer = nullptr;
    file.GetBuffer(nullptr, 0, number, false, 0, buffer);
    benchmark::DoNotOptimize(buffer->Data());
    file.ReleaseBuffer(buffer);
    number = number % 64 + 1;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CacheHit);

void BM_ColdForwardScan(benchmark::State& state) {
  platform::testing::TempDir dir;
  engine::TDataEngine engine;
  BenchTable table;
  const int32_t units = static_cast<int32_t>(state.range(0));
  {
    BenchFile writer(engine, table);
    writer.FileName = dir / "scan.dat";
    writer.CreateFile();
    writer.ResetBuffers();
    FillUnits(writer, units);
  }
  int64_t reads = 0;
  for (auto _ : state) {
    BenchFile file(engine, table);
    file.FileName = dir / "scan.dat";
    file.Open();
    file.last = units;
    file.ResetBuffers();
    for (int32_t n = 1; n <= units; ++n) {
      TBuffer* buffer = nullptr;
      file.GetBuffer(nullptr, 0, n, true, 1, buffer);
      benchmark::DoNotOptimize(buffer->Data());
      file.ReleaseBuffer(buffer);
    }
    reads += file.Reads();
  }
  state.SetItemsProcessed(state.iterations() * units);
  state.counters["reads_per_unit"] =
      static_cast<double>(reads) / static_cast<double>(state.iterations() * static_cast<int64_t>(units));
}
BENCHMARK(BM_ColdForwardScan)->Arg(20000);

// Appends of n units to an empty file; the time per append (items/s) stays
// the same from 1,000 to 64,000 units when nothing is quadratic.
void Appends(benchmark::State& state, bool in_transaction) {
  engine::TDataEngine engine;
  const int32_t units = static_cast<int32_t>(state.range(0));
  for (auto _ : state) {
    BenchTable table;
    table.in_transaction = in_transaction;
    BenchFile file(engine, table);
    file.FileName = "MEM\\append.dat";
    file.InMemory = true;
    file.CreateFile();
    file.ResetBuffers();
    const std::vector<uint8_t> record(BenchFile::kUnit, 0x33);
    for (int32_t n = 1; n <= units; ++n) {
      TBuffer* buffer = nullptr;
      file.GetBuffer(nullptr, 0, n, false, 0, buffer);
      buffer->PutData(record.data());
      file.ReleaseBuffer(buffer);
    }
    table.in_transaction = false;  // the commit
    file.FlushBuffers(false);
    file.Close();
    engine.DeleteFile(file.FileName, true);
  }
  state.SetItemsProcessed(state.iterations() * units);
  state.SetComplexityN(units);
}

void BM_AppendOutsideTransaction(benchmark::State& state) { Appends(state, false); }
void BM_AppendInsideTransaction(benchmark::State& state) { Appends(state, true); }
BENCHMARK(BM_AppendOutsideTransaction)->Arg(1000)->Arg(4000)->Arg(16000)->Arg(64000)->Complexity(benchmark::oN);
BENCHMARK(BM_AppendInsideTransaction)->Arg(1000)->Arg(4000)->Arg(16000)->Arg(64000)->Complexity(benchmark::oN);

// Appends to a disk file outside a transaction: every time the cache is
// full of changed units they go to the disk in runs, through the file layer
// and the OS.
void BM_AppendToDiskFile(benchmark::State& state) {
  platform::testing::TempDir dir;
  engine::TDataEngine engine;
  const int32_t units = static_cast<int32_t>(state.range(0));
  const std::vector<uint8_t> record(BenchFile::kUnit, 0x66);
  for (auto _ : state) {
    BenchTable table;
    BenchFile file(engine, table);
    file.FileName = dir / "append.dat";
    file.CreateFile();
    file.ResetBuffers();
    for (int32_t n = 1; n <= units; ++n) {
      TBuffer* buffer = nullptr;
      file.GetBuffer(nullptr, 0, n, false, 0, buffer);
      buffer->PutData(record.data());
      file.ReleaseBuffer(buffer);
    }
    file.FlushBuffers(false);
    file.Close();
  }
  state.SetItemsProcessed(state.iterations() * units);
}
BENCHMARK(BM_AppendToDiskFile)->Arg(16000);

// Single-unit misses on a disk file far larger than the cache, in random
// order and without read-ahead: nearly every request is one read through the
// file layer.
void BM_MissOnDisk(benchmark::State& state) {
  platform::testing::TempDir dir;
  engine::TDataEngine engine;
  BenchTable table;
  constexpr int32_t kUnits = 8192;
  {
    BenchFile writer(engine, table);
    writer.FileName = dir / "miss.dat";
    writer.CreateFile();
    writer.ResetBuffers();
    FillUnits(writer, kUnits);
    writer.Close();
  }
  BenchFile file(engine, table);
  file.FileName = dir / "miss.dat";
  file.Open();
  file.last = kUnits;
  file.ResetBuffers();
  std::mt19937 random(7);
  for (auto _ : state) {
    TBuffer* buffer = nullptr;
    file.GetBuffer(nullptr, 0, 1 + static_cast<int32_t>(random() % kUnits), false, 0, buffer);
    benchmark::DoNotOptimize(buffer->Data());
    file.ReleaseBuffer(buffer);
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["reads_per_request"] =
      static_cast<double>(file.Reads()) / static_cast<double>(std::max<int64_t>(state.iterations(), 1));
}
BENCHMARK(BM_MissOnDisk);

// Every unit of a file changed in one transaction, read forward with
// read-ahead: the changed buffers pile up in memory (nothing may be
// written before the commit) while the clean ones read ahead are reused.
// The time per unit stays flat as the file grows when finding a reusable
// buffer does not walk past every changed one.
void BM_UpdateInsideTransaction(benchmark::State& state) {
  engine::TDataEngine engine;
  const int32_t units = static_cast<int32_t>(state.range(0));
  BenchTable table;
  {
    BenchFile writer(engine, table);
    writer.FileName = "MEM\\update.dat";
    writer.InMemory = true;
    writer.CreateFile();
    writer.ResetBuffers();
    FillUnits(writer, units);
  }
  const std::vector<uint8_t> record(BenchFile::kUnit, 0x44);
  for (auto _ : state) {
    BenchFile file(engine, table);
    file.FileName = "MEM\\update.dat";
    file.InMemory = true;
    file.Open();
    file.last = units;
    file.ResetBuffers();
    table.in_transaction = true;
    for (int32_t n = 1; n <= units; ++n) {
      TBuffer* buffer = nullptr;
      file.GetBuffer(nullptr, 0, n, true, 1, buffer);
      buffer->PutData(record.data());
      file.ReleaseBuffer(buffer);
    }
    table.in_transaction = false;
    file.DiscardBuffers();  // rolled back: the file stays as it was
  }
  state.SetItemsProcessed(state.iterations() * units);
  state.SetComplexityN(units);
}
BENCHMARK(BM_UpdateInsideTransaction)->Arg(1000)->Arg(4000)->Arg(16000)->Arg(64000)->Complexity(benchmark::oN);

}  // namespace
