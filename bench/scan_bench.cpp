// Scan and repair of a repository data file of 20,000 agent records, 5% of
// them faulty (spread evenly), against a plain loop that only reads the same
// record heads. Both report records per second; the scan also reports
// "x_head_reads", its time over the plain loop's on the same file.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "app/agent_record.h"
#include "app/data_file_scan.h"
#include "platform/file.h"
#include "platform/testing/temp_dir.h"

namespace {

constexpr int64_t kRecords = 20000;
constexpr int64_t kFaultyEvery = 20;  // 5%

std::vector<uint8_t> MakeRecords() {
  std::vector<uint8_t> all(static_cast<size_t>(kRecords * app::kRecordSize), 0);
  for (int64_t i = 0; i < kRecords; ++i) {
    uint8_t* r = all.data() + i * app::kRecordSize;
    for (int64_t b = 200; b < app::kRecordSize; ++b) r[b] = static_cast<uint8_t>((b + i) % 251 + 1);
    const std::string name = "PC" + std::to_string(i);
    const bool faulty = i % kFaultyEvery == kFaultyEvery / 2;
    const std::string user = faulty ? std::string(40, 'u') : "user";
    r[0] = static_cast<uint8_t>(name.size());
    std::memcpy(r + 1, name.data(), name.size());
    r[app::kUserNameOffset] = static_cast<uint8_t>(user.size());
    std::memcpy(r + app::kUserNameOffset + 1, user.data(), user.size());
    const uint32_t version = 0x04020064;
    std::memcpy(r + app::kVersionOffset, &version, 4);  // little-endian host
    r[app::kIPAddressOffset] = 8;
    std::memcpy(r + app::kIPAddressOffset + 1, "10.0.0.7", 8);
  }
  return all;
}

void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  auto file = platform::FileSystem::Default()->Open(
      path, {platform::FileAccess::kReadWrite, platform::FileShare::kShared, platform::FileCreation::kCreateAlways});
  file->WriteAt(0, bytes.data(), static_cast<int64_t>(bytes.size()));
  file->Flush();  // no write-back of the fresh copy while the scan is timed
}

class NullSink : public app::ScanSink {
 public:
  void LogLine(std::string_view) override {}
  void ClearRows() override { rows_ = 0; }
  int64_t RowCount() const override { return rows_; }
  void AddRow(const app::RecordRow&) override { ++rows_; }
  void AddDumpLine(std::string_view) override {}
  bool ShowAllRecords() const override { return false; }
  void LetOthersRun() override {}

 private:
  int64_t rows_ = 0;
};

// Reads every record head once, the least any scan must do.
void ReadHeads(const std::string& path) {
  auto file = platform::FileSystem::Default()->Open(
      path, {platform::FileAccess::kReadWrite, platform::FileShare::kShared, platform::FileCreation::kOpenExisting});
  uint8_t head[app::kHeadSize];
  const int64_t size = file->Size();
  for (int64_t position = 0; position < size; position += app::kRecordSize) {
    benchmark::DoNotOptimize(file->ReadAt(position, head, app::kHeadSize));
  }
}

void BM_ScanAndRepair(benchmark::State& state) {
  platform::testing::TempDir dir;
  const std::string path = dir / "TolmData.dat";
  const std::vector<uint8_t> records = MakeRecords();
  NullSink sink;
  app::FreeSlots slots;
  app::DataFileScan scan(sink, slots);
  double scan_seconds = 0, plain_seconds = 0;
  for (auto _ : state) {
    state.PauseTiming();
    WriteFile(path, records);
    auto start = std::chrono::steady_clock::now();
    ReadHeads(path);
    plain_seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    start = std::chrono::steady_clock::now();
    state.ResumeTiming();
    scan.ScanDatFile(dir.path() + "/");
    state.PauseTiming();
    scan_seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kRecords);
  state.counters["x_head_reads"] = plain_seconds > 0 ? scan_seconds / plain_seconds : 0;
}
BENCHMARK(BM_ScanAndRepair)->Unit(benchmark::kMillisecond);

void BM_PlainHeadReads(benchmark::State& state) {
  platform::testing::TempDir dir;
  const std::string path = dir / "TolmData.dat";
  WriteFile(path, MakeRecords());
  for (auto _ : state) ReadHeads(path);
  state.SetItemsProcessed(state.iterations() * kRecords);
}
BENCHMARK(BM_PlainHeadReads)->Unit(benchmark::kMillisecond);

}  // namespace
