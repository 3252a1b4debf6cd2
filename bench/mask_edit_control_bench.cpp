// One keystroke in a real TcxMaskEdit (control adapter, inner box, the
// editor's key road and the mask mode) against QLineEdit with an
// equivalent input mask, both driven by QTest in the same run:
// - BM_MaskEditKeystroke_Phone: 5551234567 into (999) 000-0000;1;_;
// - BM_MaskEditKeystroke_Date: 1231 into the completing \d\d/\d\d.
// The QLineEdit baselines are mask_edit_bench.cpp's BM_QLineEditKeystroke_*.
// Items processed are keystrokes (aim: within 3x of QLineEdit).
#include <benchmark/benchmark.h>

#include <QTest>
#include <QWidget>
#include <string>

#include "bench/ui_bench_support.h"
#include "ui/editors/format_settings.h"
#include "ui/editors/mask_edit.h"
#include "ui/editors/units.h"

namespace {

namespace ed = ui::editors;

void EnsureMaskEditors() {
  bench::EnsureApplication();
  static bool started = [] {
    ed::StartEditorUnits();
    return true;
  }();
  (void)started;
}

void RunControl(benchmark::State& state, ed::TcxEditMaskKind kind, const char* mask, const char* keys,
                const std::string& expected) {
  EnsureMaskEditors();
  ed::TcxFormatSettings settings = ed::cxFormatSettings();
  settings.DateSeparator = '/';
  ed::SetFormatSettings(settings);
  QWidget host;
  host.resize(400, 40);
  host.show();
  ed::TcxMaskEdit edit;
  edit.SetAutoSize(false);
  edit.SetBounds(4, 4, 300, 22);
  edit.SetParentWindow(&host);
  edit.Properties()->SetMaskKind(kind);
  edit.Properties()->SetEditMask(mask);
  edit.Properties()->SetIgnoreMaskBlank(true);
  edit.InnerTextEdit()->SetFocus();
  const std::string empty = edit.Mode()->GetEmptyString();
  for (auto _ : state) {
    edit.SetInnerText(empty);
    edit.Mode()->SetText(empty);
    edit.SetSelStart(0);
    QTest::keyClicks(edit.InnerTextEdit()->Widget(), keys);
    benchmark::DoNotOptimize(edit.InnerText().size());
  }
  if (edit.InnerText() != expected) state.SkipWithError(("control typed " + edit.InnerText()).c_str());
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(std::string(keys).size()));
}

void BM_MaskEditKeystroke_Phone(benchmark::State& state) {
  RunControl(state, ed::emkStandard, "(999) 000-0000;1;_", "5551234567", "(555) 123-4567");
}
void BM_MaskEditKeystroke_Date(benchmark::State& state) {
  RunControl(state, ed::emkRegExprEx, "\\d\\d/\\d\\d", "1231", "12/31");
}

BENCHMARK(BM_MaskEditKeystroke_Phone);
BENCHMARK(BM_MaskEditKeystroke_Date);

}  // namespace
