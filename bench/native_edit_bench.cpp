// Typing into the single-line edit: one character through the control
// adapter, the control's key handlers and the edit's model into the shown
// QLineEdit, against the same key events into a bare QLineEdit. 1,000
// characters per iteration; report Native over Bare.
#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QWidget>
#include <benchmark/benchmark.h>

#include "bench/ui_bench_support.h"
#include "platform/gui/custom_edit.h"

namespace {

constexpr int kChars = 1000;

void TypeInto(QWidget* w) {
  for (int i = 0; i < kChars; ++i) {
    const QChar c(static_cast<char16_t>('a' + i % 26));
    QKeyEvent press(QEvent::KeyPress, Qt::Key_A + i % 26, Qt::NoModifier, QString(c));
    QApplication::sendEvent(w, &press);
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_A + i % 26, Qt::NoModifier, QString(c));
    QApplication::sendEvent(w, &release);
  }
}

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

void BM_BareQLineEdit_Type1000(benchmark::State& state) {
  bench::EnsureApplication();
  QWidget host;
  host.resize(400, 40);
  host.show();
  auto* edit = new QLineEdit(&host);
  edit->setFrame(false);
  edit->setGeometry(4, 4, 300, 20);
  edit->show();
  for (auto _ : state) {
    edit->clear();
    TypeInto(edit);
    benchmark::DoNotOptimize(edit->text().size());
  }
  if (edit->text().size() != kChars) state.SkipWithError("typing lost characters");
  state.SetItemsProcessed(state.iterations() * kChars);
}
BENCHMARK(BM_BareQLineEdit_Type1000)->Unit(benchmark::kMillisecond);

}  // namespace
