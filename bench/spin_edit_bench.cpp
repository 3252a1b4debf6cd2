// One spin step of a real TcxSpinEdit through its key road (control
// adapter, inner box, the editor's key handling, the new value, the text
// and the change event) against a QSpinBox, both in the same run:
// - BM_SpinEditKeyStep: Up pressed and released in the focused editor;
// - BM_QSpinBoxStepBy: QSpinBox::stepBy(1), the step the key ends in;
// - BM_QSpinBoxKeyStep: Up pressed and released in a focused QSpinBox.
// Items processed are steps (aim: within 1.5x of stepBy).
#include <benchmark/benchmark.h>

#include <QSpinBox>
#include <QTest>
#include <QWidget>

#include "bench/ui_bench_support.h"
#include "ui/editors/spin_edit.h"
#include "ui/editors/units.h"

namespace {

namespace ed = ui::editors;

void EnsureSpinEditors() {
  bench::EnsureApplication();
  static bool started = [] {
    ed::StartEditorUnits();
    return true;
  }();
  (void)started;
}

void BM_SpinEditKeyStep(benchmark::State& state) {
  EnsureSpinEditors();
  QWidget host;
  host.resize(200, 40);
  host.show();
  ed::TcxSpinEdit edit;
  edit.SetAutoSize(false);
  edit.SetBounds(4, 4, 73, 21);
  edit.SetParentWindow(&host);
  edit.Properties()->SetMinValue(10);
  edit.SetValue(platform::classlib::TypedVariant::Double(60));
  int changes = 0;
  edit.Properties()->OnChange = [&changes](platform::classlib::TObject*) { ++changes; };
  edit.InnerTextEdit()->SetFocus();
  QWidget* w = edit.InnerTextEdit()->Widget();
  for (auto _ : state) QTest::keyClick(w, Qt::Key_Up);
  if (changes != static_cast<int>(state.iterations())) state.SkipWithError("not one change per step");
  state.SetItemsProcessed(state.iterations());
}

void BM_QSpinBoxStepBy(benchmark::State& state) {
  bench::EnsureApplication();
  QWidget host;
  host.resize(200, 40);
  host.show();
  QSpinBox spin(&host);
  spin.setGeometry(4, 4, 73, 21);
  spin.setRange(10, 2147483647);
  spin.setValue(60);
  int changes = 0;
  QObject::connect(&spin, &QSpinBox::valueChanged, [&changes](int) { ++changes; });
  for (auto _ : state) spin.stepBy(1);
  if (changes != static_cast<int>(state.iterations())) state.SkipWithError("not one change per step");
  state.SetItemsProcessed(state.iterations());
}

void BM_QSpinBoxKeyStep(benchmark::State& state) {
  bench::EnsureApplication();
  QWidget host;
  host.resize(200, 40);
  host.show();
  QSpinBox spin(&host);
  spin.setGeometry(4, 4, 73, 21);
  spin.setRange(10, 2147483647);
  spin.setValue(60);
  spin.setFocus();
  for (auto _ : state) QTest::keyClick(&spin, Qt::Key_Up);
  state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_SpinEditKeyStep);
BENCHMARK(BM_QSpinBoxStepBy);
BENCHMARK(BM_QSpinBoxKeyStep);

}  // namespace
