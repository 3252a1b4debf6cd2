// Full-text word splitting as the cursor runs it: once per record and
// indexed field, in count mode, into one reused word list.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "engine/foundation/text/char_set.h"
#include "engine/foundation/core/data_engine.h"
#include "engine/foundation/text/fulltext_words.h"

namespace {

// Deterministic for a given count, so runs time the same text; zero words gives an empty string.
std::string SampleMemo(int words) {
  static const char* const kWords[] = {"inventory", "agent", "Computer", "the", "network", "software",
                                       "report",    "and",   "Server",   "of",  "licence", "hardware"};
  std::string text;
  for (int i = 0; i < words; ++i) {
    // The i / 3 term shifts the cycle: i = 0, 1, 2, 3 picks entries 0, 7, 2, 10, and the sequence
    // repeats only after 36 words.
    text += kWords[(i * 7 + i / 3) % 12];
    text += (i % 9 == 8) ? ". " : " ";
  }
  return text;
}

void BM_ExtractTextIndexWordsCounted(benchmark::State& state) {
  engine::TDataEngine engine;
  std::vector<std::string> stop_words;
  engine::TCharSet spaces, include;
  engine::TDataEngine::GetDefaultTextIndexParameters(stop_words, spaces, include);
  const std::string text = SampleMemo(static_cast<int>(state.range(0)));
  // Declared outside the loop so iterations share one list and its construction stays untimed.
  engine::TTextIndexWordList words;
  for (auto _ : state) {
    engine.ExtractTextIndexWords("customer", "notes", text, words, spaces, include, true, false);
    benchmark::DoNotOptimize(words.Count());
  }
  // Counts the memo's bytes once per iteration, which makes throughput comparable across the three
  // word counts.
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_ExtractTextIndexWordsCounted)->Arg(32)->Arg(232)->Arg(2000);

}  // namespace
