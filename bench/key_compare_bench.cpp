// Key compare of B-tree descent and float key encoding.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "engine/foundation/values/key_encoding.h"

namespace {

// Two keys equal up to their last byte: the compare reads the whole length,
// as it does for keys that share a long prefix on an index page.
void BM_CompareBytes(benchmark::State& state) {
  const auto length = static_cast<uint16_t>(state.range(0));
  std::vector<uint8_t> a(length, 0x41), b(length, 0x41);
  b[length - 1] = 0x42;
  for (auto _ : state) {
    benchmark::DoNotOptimize(a.data());
    benchmark::DoNotOptimize(b.data());
    benchmark::DoNotOptimize(engine::CompareBytes(a.data(), b.data(), length, false));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * length);
}
BENCHMARK(BM_CompareBytes)->Arg(8)->Arg(32)->Arg(255);

// Keys that differ early, the usual case in descent past the first levels.
void BM_CompareBytesEarlyDifference(benchmark::State& state) {
  const auto length = static_cast<uint16_t>(state.range(0));
  std::vector<uint8_t> a(length, 0x41), b(length, 0x41);
  b[1] = 0x42;
  for (auto _ : state) {
    benchmark::DoNotOptimize(a.data());
    benchmark::DoNotOptimize(b.data());
    benchmark::DoNotOptimize(engine::CompareBytes(a.data(), b.data(), length, true));
  }
}
BENCHMARK(BM_CompareBytesEarlyDifference)->Arg(8)->Arg(32)->Arg(255);

void BM_EncodeFloatKey(benchmark::State& state) {
  std::mt19937_64 random(1);
  std::uniform_real_distribution<double> values(-1e6, 1e6);
  std::vector<double> input(1024);
  for (double& v : input) v = values(random);
  uint8_t key[engine::kFloatKeySize];
  size_t i = 0;
  for (auto _ : state) {
    engine::EncodeFloatKey(key, input[i++ & 1023]);
    benchmark::DoNotOptimize(key);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_EncodeFloatKey);

}  // namespace
