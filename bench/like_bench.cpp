// LIKE matching: the name matcher (server name patterns, file registry) and
// the LIKE operator of filters and SQL, on the patterns queries usually hold
// and on adversarial ones full of wildcards, whose cost must stay about
// value length x pattern length.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "engine/foundation/text/like_match.h"

namespace {

const std::vector<std::string>& Names() {
  static const std::vector<std::string> names = [] {
    std::vector<std::string> out;
    const char* stems[] = {"WKS-ACCOUNTING-", "LAPTOP-SALES-", "SRV-DATA-", "WKS-HELPDESK-"};
    for (int i = 0; i < 1000; ++i) out.push_back(stems[i % 4] + std::to_string(1000 + i));
    return out;
  }();
  return names;
}

// state.range(0): 0 prefix, 1 contains, 2 one-character wildcards.
const char* TypicalPattern(int64_t kind) {
  switch (kind) {
    case 0: return "WKS-%";
    case 1: return "%SALES%";
    default: return "SRV-DATA-1__7";
  }
}

void BM_LikeCompareTypical(benchmark::State& state) {
  const char* pattern = TypicalPattern(state.range(0));
  for (auto _ : state)
    for (const std::string& name : Names())
      benchmark::DoNotOptimize(engine::LikeCompare(name, pattern, true, "", false));
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(Names().size()));
}
BENCHMARK(BM_LikeCompareTypical)->Arg(0)->Arg(1)->Arg(2);

// state.range(1): the locale (0 bytes, 1031 German collation by character).
void BM_LocaleLikeMatchTypical(benchmark::State& state) {
  const char* pattern = TypicalPattern(state.range(0));
  const auto locale = static_cast<uint32_t>(state.range(1));
  for (auto _ : state)
    for (const std::string& name : Names())
      benchmark::DoNotOptimize(engine::LocaleLikeMatch(locale, name.c_str(), pattern, 0));
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(Names().size()));
}
BENCHMARK(BM_LocaleLikeMatchTypical)->ArgsProduct({{0, 1, 2}, {0, 1031}});

// state.range(0): length of the run of "a" in the value; the pattern is 30
// times "%a" and the value ends in "b", so no match exists.
std::string Adversarial(int repeats) {
  std::string p;
  for (int i = 0; i < repeats; ++i) p += "%a";
  return p;
}

void BM_LikeCompareAdversarial(benchmark::State& state) {
  const std::string value = std::string(static_cast<size_t>(state.range(0)), 'a') + "b";
  const std::string pattern = Adversarial(30);
  for (auto _ : state) benchmark::DoNotOptimize(engine::LikeCompare(value, pattern, true, "", true));
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(value.size()));
}
BENCHMARK(BM_LikeCompareAdversarial)->Arg(64)->Arg(1024)->Arg(16384);

void BM_LocaleLikeMatchAdversarial(benchmark::State& state) {
  const std::string value = std::string(static_cast<size_t>(state.range(0)), 'a') + "b";
  const std::string pattern = Adversarial(30);
  for (auto _ : state) benchmark::DoNotOptimize(engine::LocaleLikeMatch(0, value.c_str(), pattern.c_str(), 0));
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(value.size()));
}
BENCHMARK(BM_LocaleLikeMatchAdversarial)->Arg(64)->Arg(1024)->Arg(16384);

}  // namespace
