// Typing benchmarks of the single-line edits: the key events they send and
// the bare QLineEdit baseline they are reported against.
#pragma once

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QWidget>
#include <benchmark/benchmark.h>

#include "bench/ui_bench_support.h"

namespace bench {

// Characters typed per iteration.
inline constexpr int kTypedChars = 1000;

// Sends kTypedChars key presses and releases ('a' to 'z' over and over) to `w`.
inline void TypeInto(QWidget* w) {
  for (int i = 0; i < kTypedChars; ++i) {
    const QChar c(static_cast<char16_t>('a' + i % 26));
    QKeyEvent press(QEvent::KeyPress, Qt::Key_A + i % 26, Qt::NoModifier, QString(c));
    QApplication::sendEvent(w, &press);
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_A + i % 26, Qt::NoModifier, QString(c));
    QApplication::sendEvent(w, &release);
  }
}

// The baseline: the same typing into a frameless QLineEdit on a shown host.
inline void TypeIntoBareLineEdit(benchmark::State& state) {
  EnsureApplication();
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
  if (edit->text().size() != kTypedChars) state.SkipWithError("typing lost characters");
  state.SetItemsProcessed(state.iterations() * kTypedChars);
}

}  // namespace bench
