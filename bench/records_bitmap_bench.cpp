// Record bitmaps on the cursor navigation path: counting the members of a
// large set and stepping through it one member or many members at a time, at
// the densities filters produce (sparse, half, nearly all).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>

#include "engine/foundation/values/records_bitmap.h"

namespace {

constexpr int32_t kRecords = 10'000'000;

// state.range(0): percentage of records that are members.
engine::TRecordsBitmap MakeBitmap(int percent) {
  engine::TRecordsBitmap b;
  b.SetSize(kRecords);
  if (percent >= 100) {
    b.SetAll();
    return b;
  }
  std::mt19937 rng(7);
  for (int32_t n = 1; n <= kRecords; ++n)
    if (static_cast<int>(rng() % 100) < percent) b.SetBit(n);
  return b;
}

void BM_RecordsBitmapCountSet(benchmark::State& state) {
  const auto b = MakeBitmap(static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(b.CountSet());
  state.SetItemsProcessed(state.iterations() * kRecords);  // records examined
}
BENCHMARK(BM_RecordsBitmapCountSet)->Arg(1)->Arg(50)->Arg(100);

// Visits every member in order, as a cursor scan does.
void BM_RecordsBitmapFindNextEach(benchmark::State& state) {
  const auto b = MakeBitmap(static_cast<int>(state.range(0)));
  int64_t steps = 0;
  for (auto _ : state) {
    int32_t n = 0;
    while (b.FindNext(n)) ++steps;
    benchmark::DoNotOptimize(n);
  }
  state.SetItemsProcessed(steps);  // members visited
}
BENCHMARK(BM_RecordsBitmapFindNextEach)->Arg(1)->Arg(50)->Arg(100);

void BM_RecordsBitmapFindPriorEach(benchmark::State& state) {
  const auto b = MakeBitmap(static_cast<int>(state.range(0)));
  int64_t steps = 0;
  for (auto _ : state) {
    int32_t n = kRecords + 1;
    while (b.FindPrior(n)) ++steps;
    benchmark::DoNotOptimize(n);
  }
  state.SetItemsProcessed(steps);
}
BENCHMARK(BM_RecordsBitmapFindPriorEach)->Arg(1)->Arg(50)->Arg(100);

// Moves of 1000 members at once (a page-down or a MoveBy over a filter).
void BM_RecordsBitmapFindNextBy1000(benchmark::State& state) {
  const auto b = MakeBitmap(static_cast<int>(state.range(0)));
  int64_t moves = 0;
  for (auto _ : state) {
    int32_t n = 0;
    while (b.FindNext(n, 1000)) ++moves;
    benchmark::DoNotOptimize(n);
  }
  state.SetItemsProcessed(moves);  // moves made
}
BENCHMARK(BM_RecordsBitmapFindNextBy1000)->Arg(1)->Arg(50)->Arg(100);

void BM_RecordsBitmapAndOr(benchmark::State& state) {
  auto a = MakeBitmap(50);
  const auto other = MakeBitmap(30);
  for (auto _ : state) {
    a.AndWith(other);
    a.OrWith(other);
    benchmark::DoNotOptimize(a.Words());
  }
  state.SetBytesProcessed(state.iterations() * 2 * (kRecords / 8));
}
BENCHMARK(BM_RecordsBitmapAndOr);

}  // namespace
