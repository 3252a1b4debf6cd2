// Typing into the single-line edit: one character through the control
// adapter, the control's key handlers and the edit's model into the shown
// QLineEdit, against the same key events into a bare QLineEdit. 1,000
// characters per iteration; report Native over Bare.
#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QWidget>
#include <benchmark/benchmark.h>

#include "bench/edit_typing_bench_support.h"
#include "bench/ui_bench_support.h"
#include "platform/gui/custom_edit.h"

namespace {

constexpr int kChars = bench::kTypedChars;

using bench::TypeInto;

void BM_NativeEdit_Type1000(benchmark::State& state) {
  bench::EnsureApplication();
  QWidget host;
  host.resize(400, 40);
  host.show();
  platform::gui::TCustomEdit edit(nullptr);
  edit.SetBounds(4, 4, 300, 20);
  edit.SetParentWindow(&host);
  for (auto _ : state) {
    edit.SetText("");
    TypeInto(edit.Widget());
    benchmark::DoNotOptimize(edit.Text().size());
  }
  if (edit.Text().size() != kChars) state.SkipWithError("typing lost characters");
  state.SetItemsProcessed(state.iterations() * kChars);
}
BENCHMARK(BM_NativeEdit_Type1000)->Unit(benchmark::kMillisecond);

void BM_BareQLineEdit_Type1000(benchmark::State& state) { bench::TypeIntoBareLineEdit(state); }
BENCHMARK(BM_BareQLineEdit_Type1000)->Unit(benchmark::kMillisecond);

}  // namespace
