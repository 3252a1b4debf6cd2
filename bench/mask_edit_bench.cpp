// One keystroke in a masked editor against QLineEdit with an equivalent
// input mask, both driven keystroke by keystroke in the same run:
// - BM_MaskModeKeystroke_Phone / BM_QLineEditKeystroke_Phone: the number
//   5551234567 typed into the standard mask (999) 000-0000;1;_ (the
//   QLineEdit mask "(999) 000-0000;_"), the caret skipping the literals;
// - BM_MaskModeKeystroke_Date / BM_QLineEditKeystroke_Date: 1231 typed
//   into the completing expression \d\d/\d\d (the separator put in by
//   completion), against the QLineEdit mask "99/99;_".
// The mode runs over the test suite's fake single-line edit; QLineEdit gets
// its key events from QTest. Items processed are keystrokes (aim: the
// mode within 3x of QLineEdit).
#include <benchmark/benchmark.h>

// GCC 12 sees std::string::replace, inlined from the fake edit's Replace,
// copy a length it cannot bound and reports an overlap that cannot happen.
#if defined(__GNUC__) && !defined(__clang__) && __GNUC__ == 12
#pragma GCC diagnostic ignored "-Wrestrict"
#endif

#include <QLineEdit>
#include <QTest>

#include <string>

#include "bench/ui_bench_support.h"
#include "ui/editors/format_settings.h"
#include "ui/editors/mask_edit_keys.h"
#include "ui/editors/mask_edit_modes.h"
#include "ui/editors/tests/mask_edit_fake_host.h"

namespace {

namespace ed = ui::editors;

void RunMode(benchmark::State& state, ed::TcxEditMaskKind kind, const char* mask, const std::string& empty,
             const std::string& keys, const std::string& expected) {
  bench::EnsureApplication();
  ed::TcxFormatSettings settings = ed::cxFormatSettings();
  settings.DateSeparator = '/';
  ed::SetFormatSettings(settings);
  ed::testing::FakeMaskEditHost host;
  ed::testing::FakeMaskEditProperties props;
  auto mode = ed::CreateMaskEditMode(kind, &host, &props);
  mode->SetEditMask(mask);
  for (auto _ : state) {
    host.text = empty;
    host.SetSelStart(0);
    for (char c : keys) {
      char key = c;
      if (ed::MaskEditKeyPress(*mode, host, key)) host.CarryOutChar(key);
    }
    benchmark::DoNotOptimize(host.text.data());
  }
  if (host.text != expected) state.SkipWithError(("mode typed " + host.text).c_str());
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(keys.size()));
}

void RunLineEdit(benchmark::State& state, const char* mask, const char* keys, const char* expected) {
  bench::EnsureApplication();
  QLineEdit edit;
  edit.setInputMask(mask);
  for (auto _ : state) {
    edit.clear();
    edit.setCursorPosition(0);
    QTest::keyClicks(&edit, keys);
    benchmark::DoNotOptimize(edit.text().size());
  }
  if (edit.text() != QString::fromLatin1(expected)) {
    state.SkipWithError(("QLineEdit typed " + edit.text().toStdString()).c_str());
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(std::string(keys).size()));
}

void BM_MaskModeKeystroke_Phone(benchmark::State& state) {
  RunMode(state, ed::emkStandard, "(999) 000-0000;1;_", "(___) ___-____", "5551234567", "(555) 123-4567");
}
void BM_QLineEditKeystroke_Phone(benchmark::State& state) {
  RunLineEdit(state, "(999) 000-0000;_", "5551234567", "(555) 123-4567");
}
void BM_MaskModeKeystroke_Date(benchmark::State& state) {
  RunMode(state, ed::emkRegExprEx, "\\d\\d/\\d\\d", "", "1231", "12/31");
}
void BM_QLineEditKeystroke_Date(benchmark::State& state) { RunLineEdit(state, "99/99;_", "1231", "12/31"); }

BENCHMARK(BM_MaskModeKeystroke_Phone);
BENCHMARK(BM_QLineEditKeystroke_Phone);
BENCHMARK(BM_MaskModeKeystroke_Date);
BENCHMARK(BM_QLineEditKeystroke_Date);

}  // namespace
