// Typing into an editor: one character through the control adapter, the
// inner text edit, the editor's key road (KeyDown, KeyPress, OnEditing and
// the change handler) and the native edit's model into the shown
// QLineEdit, against the same key events into a bare QLineEdit. 1,000
// characters per iteration; report Editor over Bare.
#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QWidget>
#include <benchmark/benchmark.h>

#include "bench/edit_typing_bench_support.h"
#include "bench/ui_bench_support.h"
#include "ui/editors/edit_control.h"
#include "ui/editors/inner_text_edit.h"
#include "ui/editors/units.h"

namespace {

constexpr int kChars = bench::kTypedChars;

class BenchEdit : public ui::editors::TcxCustomEdit {
 public:
  BenchEdit() : TcxCustomEdit(nullptr) { Initialize(); }
  ui::editors::TcxInnerEditClass GetInnerEditClass() override {
    return &ui::editors::TcxCustomInnerTextEdit::Create;
  }
  std::string GetDisplayValue() override {
    return static_cast<platform::gui::TCustomEdit*>(InnerEdit()->GetControl())->Text();
  }
};

using bench::TypeInto;

void EnsureEditors() {
  bench::EnsureApplication();
  static bool started = [] {
    ui::editors::StartEditorUnits();
    return true;
  }();
  (void)started;
}

void BM_EditControl_Type1000(benchmark::State& state) {
  EnsureEditors();
  QWidget host;
  host.resize(400, 40);
  host.show();
  BenchEdit edit;
  edit.SetAutoSize(false);
  edit.SetBounds(4, 4, 300, 22);
  edit.SetParentWindow(&host);
  int changes = 0;
  edit.Properties()->OnChange = [&](platform::classlib::TObject*) { ++changes; };
  auto* inner = static_cast<platform::gui::TCustomEdit*>(edit.InnerEdit()->GetControl());
  inner->SetFocus();
  for (auto _ : state) {
    inner->SetText("");
    TypeInto(inner->Widget());
    benchmark::DoNotOptimize(inner->Text().size());
  }
  if (inner->Text().size() != kChars) state.SkipWithError("typing lost characters");
  if (changes == 0) state.SkipWithError("no change events");
  state.SetItemsProcessed(state.iterations() * kChars);
}
BENCHMARK(BM_EditControl_Type1000)->Unit(benchmark::kMillisecond);

void BM_EditControlBareQLineEdit_Type1000(benchmark::State& state) { bench::TypeIntoBareLineEdit(state); }
BENCHMARK(BM_EditControlBareQLineEdit_Type1000)->Unit(benchmark::kMillisecond);

}  // namespace
