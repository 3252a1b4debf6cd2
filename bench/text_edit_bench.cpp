// Typing into the text editor: 1,000 characters through the inner box, the
// editor's key road (KeyDown, KeyPress with the lookup search and the text
// check) and its change handler, against the same key events into a bare
// QLineEdit. Report TextEdit over Bare (aim 1.5x).
#include <benchmark/benchmark.h>

#include <QWidget>

#include "bench/edit_typing_bench_support.h"
#include "bench/ui_bench_support.h"
#include "ui/editors/text_edit.h"
#include "ui/editors/units.h"

namespace {

void EnsureTextEditors() {
  bench::EnsureApplication();
  static bool started = [] {
    ui::editors::StartEditorUnits();
    return true;
  }();
  (void)started;
}

void BM_TextEdit_Type1000(benchmark::State& state) {
  EnsureTextEditors();
  QWidget host;
  host.resize(400, 40);
  host.show();
  ui::editors::TcxTextEdit edit;
  edit.SetAutoSize(false);
  edit.SetBounds(4, 4, 300, 22);
  edit.SetParentWindow(&host);
  int changes = 0;
  edit.Properties()->OnChange = [&](platform::classlib::TObject*) { ++changes; };
  platform::gui::TCustomEdit* inner = edit.InnerTextEdit();
  inner->SetFocus();
  for (auto _ : state) {
    inner->SetText("");
    bench::TypeInto(inner->Widget());
    benchmark::DoNotOptimize(inner->Text().size());
  }
  if (inner->Text().size() != bench::kTypedChars) state.SkipWithError("typing lost characters");
  if (changes == 0) state.SkipWithError("no change events");
  state.SetItemsProcessed(state.iterations() * bench::kTypedChars);
}
BENCHMARK(BM_TextEdit_Type1000)->Unit(benchmark::kMillisecond);

void BM_TextEditBareQLineEdit_Type1000(benchmark::State& state) { bench::TypeIntoBareLineEdit(state); }
BENCHMARK(BM_TextEditBareQLineEdit_Type1000)->Unit(benchmark::kMillisecond);

}  // namespace
