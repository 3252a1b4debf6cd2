// The look-and-feel painters against Qt's own style drawing the same parts
// on the same QImage in the same run:
// - BM_Painter_DrawButton/<look>/<size> beside BM_QStyle_PushButton/<size>:
//   a normal push button captioned "OK" (aim: within 1.5x);
// - BM_Painter_ScrollBarPart/<look>/<size> beside BM_QStyle_ScrollBar/<size>:
//   a scroll-bar arrow button against a whole scroll bar of that size
//   (aim: within 1.5x);
// sizes 17 by 17 and 75 by 21; looks 0 standard, 1 flat, 2 ultra-flat,
// 3 Office 11, 4 Windows XP (its classic fall-back here);
// - BM_Office11ColorsRefresh: the colour scheme recomputed with its users'
//   brushes remade (informative).
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QStyle>
#include <QStyleOption>

#include "bench/ui_bench_support.h"
#include "platform/gui/canvas.h"
#include "ui/core/office11.h"
#include "ui/core/painters.h"
#include "ui/core/units.h"

namespace {

namespace gui = platform::gui;
using namespace ui::core;

using bench::EnsureApplication;

// Gives null when there is no application object or when it is not a QApplication, for instance a
// plain QCoreApplication. Callers have to test the result before drawing.
QStyle* Style() {
  auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
  return app != nullptr ? QApplication::style() : nullptr;
}

// Gives each painter benchmark ten runs, five looks in two sizes. The order look, width, height is
// fixed by the readers, which take them as range 0, 1 and 2. The QStyle benchmarks have no look,
// so their width and height are range 0 and 1.
void PainterArgs(benchmark::internal::Benchmark* b) {
  for (int look = 0; look < 5; ++look) {
    b->Args({look, 17, 17});
    b->Args({look, 75, 21});
  }
}

void BM_Painter_DrawButton(benchmark::State& state) {
  EnsureApplication();
  const auto* painter = bench::LookPainter(state.range(0));
  const auto w = static_cast<int32_t>(state.range(1));
  const auto h = static_cast<int32_t>(state.range(2));
  gui::TBitmap bitmap(w, h);
  TcxCanvas canvas(bitmap.Canvas());
  for (auto _ : state) {
    painter->DrawButton(&canvas, gui::Rect(0, 0, w, h), "OK", cxbsNormal);
    // Flushed before the pixels are looked at, and inside the loop, so that a pass includes all of
    // its own drawing.
    canvas.Handle()->Flush();
    benchmark::DoNotOptimize(bitmap.Image().constBits());
  }
}
BENCHMARK(BM_Painter_DrawButton)->Apply(PainterArgs);

void BM_QStyle_PushButton(benchmark::State& state) {
  EnsureApplication();
  QStyle* style = Style();
  if (style == nullptr) {
    // SkipWithError only marks the run as failed and does not leave the function, so the return is
    // needed to keep the null style from being used.
    state.SkipWithError("no widget application");
    return;
  }
  const auto w = static_cast<int>(state.range(0));
  const auto h = static_cast<int>(state.range(1));
  QImage image(w, h, QImage::Format_ARGB32_Premultiplied);
  QStyleOptionButton option;
  option.rect = QRect(0, 0, w, h);
  // Enabled and raised, without sunken or mouse-over, is the counterpart of cxbsNormal in the
  // painter's benchmark.
  option.state = QStyle::State_Enabled | QStyle::State_Raised;
  option.text = QStringLiteral("OK");
  for (auto _ : state) {
    QPainter painter(&image);
    style->drawControl(QStyle::CE_PushButton, &option, &painter);
    // Ends the painting before the image is read, and makes the painter's start and finish part of
    // every pass.
    painter.end();
    benchmark::DoNotOptimize(image.constBits());
  }
}
BENCHMARK(BM_QStyle_PushButton)->Args({17, 17})->Args({75, 21});

void BM_Painter_ScrollBarPart(benchmark::State& state) {
  EnsureApplication();
  const auto* painter = bench::LookPainter(state.range(0));
  const auto w = static_cast<int32_t>(state.range(1));
  const auto h = static_cast<int32_t>(state.range(2));
  gui::TBitmap bitmap(w, h);
  TcxCanvas canvas(bitmap.Canvas());
  for (auto _ : state) {
    // The single part fills the whole rectangle, so the 75 by 21 run draws one arrow button of
    // that size, not a bar with several parts.
    painter->DrawScrollBarPart(&canvas, true, gui::Rect(0, 0, w, h), sbpLineUp, cxbsNormal);
    canvas.Handle()->Flush();
    benchmark::DoNotOptimize(bitmap.Image().constBits());
  }
}
BENCHMARK(BM_Painter_ScrollBarPart)->Apply(PainterArgs);

void BM_QStyle_ScrollBar(benchmark::State& state) {
  EnsureApplication();
  QStyle* style = Style();
  if (style == nullptr) {
    state.SkipWithError("no widget application");
    return;
  }
  const auto w = static_cast<int>(state.range(0));
  const auto h = static_cast<int>(state.range(1));
  QImage image(w, h, QImage::Format_ARGB32_Premultiplied);
  QStyleOptionSlider option;
  option.rect = QRect(0, 0, w, h);
  // The orientation and the State_Horizontal flag below say the same thing in two places, and a
  // style may look at either, so change them together.
  option.orientation = Qt::Horizontal;
  option.state = QStyle::State_Enabled | QStyle::State_Horizontal;
  option.minimum = 0;
  option.maximum = 100;
  option.pageStep = 10;
  // The position is where the handle is drawn and the value is what the bar stands for. They are
  // equal, as in a bar that is not being dragged.
  option.sliderPosition = 30;
  option.sliderValue = 30;
  option.subControls = QStyle::SC_All;
  for (auto _ : state) {
    QPainter painter(&image);
    style->drawComplexControl(QStyle::CC_ScrollBar, &option, &painter);
    painter.end();
    benchmark::DoNotOptimize(image.constBits());
  }
}
BENCHMARK(BM_QStyle_ScrollBar)->Args({17, 17})->Args({75, 21});

void BM_Office11ColorsRefresh(benchmark::State& state) {
  EnsureApplication();
  for (auto _ : state) {
    Office11ColorsRefresh();
    // The refresh changes shared state and returns nothing used here, so reading the palette gives
    // each pass a visible result.
    benchmark::DoNotOptimize(Office11Palette().data());
  }
}
BENCHMARK(BM_Office11ColorsRefresh);

}  // namespace
