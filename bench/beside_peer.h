// Timing our operation beside a peer doing the same job in the same
// iterations, for the benchmarks whose peer is not SQLite.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>

namespace bench_support {

// Times `ours` and `peer` in each iteration; the iteration's (manual) time
// is ours. Counters: "ratio" our time over the peer's, "peer_us" the peer's
// time per iteration.
template <typename Ours, typename Peer>
void Beside(benchmark::State& state, Ours&& ours, Peer&& peer) {
  using Clock = std::chrono::steady_clock;
  double ours_seconds = 0;
  double peer_seconds = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    ours();
    const auto middle = Clock::now();
    peer();
    const auto end = Clock::now();
    const double ours_time = std::chrono::duration<double>(middle - start).count();
    state.SetIterationTime(ours_time);
    ours_seconds += ours_time;
    peer_seconds += std::chrono::duration<double>(end - middle).count();
  }
  if (peer_seconds > 0) state.counters["ratio"] = ours_seconds / peer_seconds;
  state.counters["peer_us"] = peer_seconds * 1e6 / static_cast<double>(std::max<int64_t>(state.iterations(), 1));
}

}  // namespace bench_support
