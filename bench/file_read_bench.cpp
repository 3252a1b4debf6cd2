// Cost of the file layer on the record-scan path: positioned reads of one
// agent record (5731 bytes) at a time through platform::File, against the
// raw pread(2) loop underneath it.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/file.h"
#include "platform/testing/temp_dir.h"

namespace {

// The 64-bit type carries over to the offsets computed as i * kRecord.
constexpr int64_t kRecord = 5731;
constexpr int64_t kRecords = 2000;

// Writes the whole file, 5731 * 2000 = 11,462,000 bytes, so every later read finds a full record.
// Freshly written data is normally still in the page cache, so the loops mostly time the calls,
// not the disk.
std::string MakeFile(const platform::testing::TempDir& dir) {
  std::string path = dir / "TolmData.dat";
  auto file = platform::FileSystem::Default()->Open(
      path, {platform::FileAccess::kReadWrite, platform::FileShare::kShared, platform::FileCreation::kCreateAlways});
  std::vector<char> data(kRecord * kRecords, 'x');
  file->WriteAt(0, data.data(), static_cast<int64_t>(data.size()));
  return path;
}

void BM_FileLayerRecordReads(benchmark::State& state) {
  // Declared before the file so that it is destroyed after it.
  platform::testing::TempDir dir;
  std::string path = MakeFile(dir);
  auto file = platform::FileSystem::Default()->Open(
      path, {platform::FileAccess::kRead, platform::FileShare::kShared, platform::FileCreation::kOpenExisting});
  std::vector<char> record(kRecord);
  for (auto _ : state) {
    // Offsets run from 0 to 1999 * 5731 = 11,456,269, and the last read ends exactly at the end of
    // the file.
    for (int64_t i = 0; i < kRecords; ++i) benchmark::DoNotOptimize(file->ReadAt(i * kRecord, record.data(), kRecord));
  }
  state.SetItemsProcessed(state.iterations() * kRecords);
}
BENCHMARK(BM_FileLayerRecordReads);

void BM_RawPreadRecordReads(benchmark::State& state) {
  platform::testing::TempDir dir;
  std::string path = MakeFile(dir);
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  std::vector<char> record(kRecord);
  for (auto _ : state) {
    // Same offsets, size and reused buffer as the loop through platform::File, so the difference
    // between the two times is the cost of the layer.
    for (int64_t i = 0; i < kRecords; ++i) benchmark::DoNotOptimize(pread(fd, record.data(), kRecord, i * kRecord));
  }
  close(fd);
  state.SetItemsProcessed(state.iterations() * kRecords);
}
BENCHMARK(BM_RawPreadRecordReads);

}  // namespace
