// Scan and repair of a repository data file of 20,000 agent records.
//
// BM_ScanAndRepair and BM_PlainHeadReads work on a local file, 5% of its
// records faulty (spread evenly): the scan against a plain loop that only
// reads the same record heads ("x_head_reads" is the scan's time over the
// loop's on the same file).
//
// BM_ShareScan runs the scan on a stand-in for a network share: a file
// system that makes every call on an open file (read, write, size,
// truncation, flush) wait a fixed round trip before it is carried out.
// Positioning is no call of its own here (every read and write carries its
// offset), so a seek costs nothing. Each iteration also reads the whole file
// once, front to back in 1 MiB pieces, through the same share; "x_sequential_read"
// is the scan's time over that read's, "share_calls" the calls the scan made.
// Argument: the share's round trip in microseconds, and 0 for a clean file or
// N for one whose every N-th record is faulty.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "app/agent_record.h"
#include "app/data_file_scan.h"
#include "null_scan_sink.h"
#include "platform/file.h"
#include "platform/testing/temp_dir.h"

namespace {

constexpr int64_t kRecords = 20000;
constexpr int64_t kFaultyEvery = 20;  // 5%

// `faulty_every` 0: every record valid; N: records N/2, N/2 + N, ... faulty.
std::vector<uint8_t> MakeRecords(int64_t faulty_every = kFaultyEvery) {
  std::vector<uint8_t> all(static_cast<size_t>(kRecords * app::kRecordSize), 0);
  for (int64_t i = 0; i < kRecords; ++i) {
    uint8_t* r = all.data() + i * app::kRecordSize;
    for (int64_t b = 200; b < app::kRecordSize; ++b) r[b] = static_cast<uint8_t>((b + i) % 251 + 1);
    const std::string name = "PC" + std::to_string(i);
    const bool faulty = faulty_every > 0 && i % faulty_every == faulty_every / 2;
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
  auto file = platform::FileSystem::Posix()->Open(
      path, {platform::FileAccess::kReadWrite, platform::FileShare::kShared, platform::FileCreation::kCreateAlways});
  file->WriteAt(0, bytes.data(), static_cast<int64_t>(bytes.size()));
  file->Flush();  // no write-back of the fresh copy while the scan is timed
}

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

// Installs itself as the default file system for its life; every call on a
// file it opened first waits out the round trip (a busy wait: sleeping
// overshoots a fraction of a millisecond by too much to stand for it).
class ShareFileSystem : public platform::FileSystemWrapper {
 public:
  explicit ShareFileSystem(std::chrono::microseconds round_trip)
      : FileSystemWrapper(platform::FileSystem::Posix()), round_trip_(round_trip) {
    previous_ = platform::FileSystem::SetDefault(this);
  }
  ~ShareFileSystem() override { platform::FileSystem::SetDefault(previous_); }

  std::unique_ptr<platform::File> Open(std::string_view path, const platform::FileOpenOptions& options) override {
    std::unique_ptr<platform::File> file = FileSystemWrapper::Open(path, options);
    if (!file) return nullptr;
    return std::make_unique<RemoteFile>(std::move(file), *this);
  }

  int64_t calls() const { return calls_.load(std::memory_order_relaxed); }

 private:
  class RemoteFile : public platform::FileWrapper {
   public:
    RemoteFile(std::unique_ptr<platform::File> target, ShareFileSystem& share)
        : FileWrapper(std::move(target)), share_(share) {}
    int64_t ReadAt(int64_t offset, void* buffer, int64_t count) override {
      share_.RoundTrip();
      return FileWrapper::ReadAt(offset, buffer, count);
    }
    int64_t WriteAt(int64_t offset, const void* buffer, int64_t count) override {
      share_.RoundTrip();
      return FileWrapper::WriteAt(offset, buffer, count);
    }
    int64_t Size() override {
      share_.RoundTrip();
      return FileWrapper::Size();
    }
    bool Truncate(int64_t size) override {
      share_.RoundTrip();
      return FileWrapper::Truncate(size);
    }
    bool Flush() override {
      share_.RoundTrip();
      return FileWrapper::Flush();
    }

   private:
    ShareFileSystem& share_;
  };

  void RoundTrip() {
    calls_.fetch_add(1, std::memory_order_relaxed);
    const auto until = std::chrono::steady_clock::now() + round_trip_;
    while (std::chrono::steady_clock::now() < until) {
    }
  }

  std::chrono::microseconds round_trip_;
  std::atomic<int64_t> calls_{0};
  platform::FileSystem* previous_ = nullptr;
};

// The whole file, front to back in 1 MiB reads: what any reader of every
// byte pays on the share.
void ReadWholeFile(const std::string& path) {
  auto file = platform::FileSystem::Default()->Open(
      path, {platform::FileAccess::kRead, platform::FileShare::kShared, platform::FileCreation::kOpenExisting});
  std::vector<uint8_t> piece(size_t{1} << 20);
  const int64_t size = file->Size();
  for (int64_t position = 0; position < size; position += static_cast<int64_t>(piece.size())) {
    benchmark::DoNotOptimize(file->ReadAt(position, piece.data(), static_cast<int64_t>(piece.size())));
  }
}

void BM_ShareScan(benchmark::State& state) {
  platform::testing::TempDir dir;
  const std::string path = dir / "TolmData.dat";
  const std::vector<uint8_t> records = MakeRecords(state.range(1));
  NullSink sink;
  app::FreeSlots slots;
  app::DataFileScan scan(sink, slots);
  ShareFileSystem share{std::chrono::microseconds(state.range(0))};
  double scan_seconds = 0, read_seconds = 0;
  int64_t scan_calls = 0;
  for (auto _ : state) {
    state.PauseTiming();
    WriteFile(path, records);
    auto start = std::chrono::steady_clock::now();
    ReadWholeFile(path);
    read_seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const int64_t calls_before = share.calls();
    start = std::chrono::steady_clock::now();
    state.ResumeTiming();
    scan.ScanDatFile(dir.path() + "/");
    state.PauseTiming();
    scan_seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    scan_calls += share.calls() - calls_before;
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kRecords);
  state.counters["x_sequential_read"] = read_seconds > 0 ? scan_seconds / read_seconds : 0;
  state.counters["read_ms"] = read_seconds * 1000 / static_cast<double>(state.iterations());
  state.counters["share_calls"] = static_cast<double>(scan_calls) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_ShareScan)
    ->ArgNames({"round_trip_us", "faulty_every"})
    ->Args({200, 0})
    ->Args({200, kFaultyEvery})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
