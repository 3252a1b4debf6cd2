// Text comparison on the index and sort paths: LocaleCompareText under
// locale 0 (bytes) and under a collating locale (German, 1031), with and
// without case, plus name comparison and single-character comparison.
// Items per second are comparisons per second.
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "engine/foundation/text/collation.h"

namespace {

// Pairs of realistic texts (names and words of 4..24 characters, some
// accented) that share a prefix of random length, as neighbouring keys do.
std::vector<std::pair<std::string, std::string>> MakePairs() {
  const std::string letters = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ \xE4\xF6\xFC\xDF\xE9-";
  std::mt19937 rng(5);
  std::vector<std::pair<std::string, std::string>> pairs;
  for (int n = 0; n < 1024; ++n) {
    std::string a;
    for (size_t i = 4 + rng() % 21; i > 0; --i) a.push_back(letters[rng() % letters.size()]);
    std::string b = a.substr(0, rng() % a.size());
    for (size_t i = 1 + rng() % 10; i > 0; --i) b.push_back(letters[rng() % letters.size()]);
    pairs.emplace_back(std::move(a), std::move(b));
  }
  return pairs;
}

void BM_LocaleCompareText(benchmark::State& state) {
  const auto pairs = MakePairs();
  const auto locale = static_cast<uint32_t>(state.range(0));
  const bool ignore_case = state.range(1) != 0;
  size_t i = 0;
  for (auto _ : state) {
    const auto& p = pairs[i++ & 1023];
    benchmark::DoNotOptimize(engine::LocaleCompareText(locale, p.first.c_str(), p.second.c_str(), 0, ignore_case));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LocaleCompareText)->ArgNames({"locale", "ignore_case"})->ArgsProduct({{0, 1031}, {0, 1}});

void BM_CompareShortText(benchmark::State& state) {
  const auto pairs = MakePairs();
  size_t i = 0;
  for (auto _ : state) {
    const auto& p = pairs[i++ & 1023];
    benchmark::DoNotOptimize(engine::CompareShortText(p.first, p.second));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CompareShortText);

void BM_LocaleCharCompare(benchmark::State& state) {
  const auto locale = static_cast<uint32_t>(state.range(0));
  uint8_t a = 0, b = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(engine::LocaleCharCompare(locale, static_cast<char>(a), static_cast<char>(b)));
    a += 7;
    b += 13;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LocaleCharCompare)->Arg(0)->Arg(1031);

}  // namespace
