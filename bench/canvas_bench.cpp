// The library canvas (TcxCanvas over the drawing surface) against raw
// QPainter calls on a 256 by 256 image of the bitmaps' format
// (ARGB32_Premultiplied; on plain ARGB32 QPainter's pen drawing converts the
// image and is a hundred times slower): rectangle fills,
// one-pixel frames, lines and single-line text. Each pair draws the same
// shapes at the same places; compare the pairs' times (the aim is the canvas
// within 1.5 times QPainter).
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>
#include <QPainter>

#include "platform/gui/canvas.h"
#include "ui/core/canvas.h"
#include "ui/core/units.h"

namespace {

namespace gui = platform::gui;

// Fonts need an application object; it and the units stay for the run.
void EnsureApplication() {
  static bool started = [] {
    // Other benchmarks of the run may have made the application object.
    if (QGuiApplication::instance() == nullptr) {
      qputenv("QT_QPA_PLATFORM", "offscreen");
      static int argc = 1;
      static char name[] = "qvd_bench";
      static char* argv[] = {name, nullptr};
      new QApplication(argc, argv);
    }
    ui::core::StartUnits();
    return true;
  }();
  (void)started;
}

constexpr int kSize = 256;

// The i-th rectangle of a walk over the image.
QRect Place(int i, int w, int h) { return QRect((i * 37) % (kSize - w), (i * 53) % (kSize - h), w, h); }
gui::TRect ToRect(const QRect& q) { return gui::Bounds(q.x(), q.y(), q.width(), q.height()); }

void BM_Canvas_FillRect(benchmark::State& state) {
  EnsureApplication();
  gui::TBitmap bitmap(kSize, kSize);
  ui::core::TcxCanvas canvas(bitmap.Canvas());
  int i = 0;
  for (auto _ : state) {
    canvas.FillRect(ToRect(Place(i, 64, 48)), (i & 1) ? 0x0000FF : 0xFF8000);
    ++i;
  }
  benchmark::DoNotOptimize(bitmap.Image().constBits());
}
BENCHMARK(BM_Canvas_FillRect);

void BM_QPainter_FillRect(benchmark::State& state) {
  EnsureApplication();
  QImage image(kSize, kSize, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::white);
  QPainter painter(&image);
  int i = 0;
  for (auto _ : state) {
    painter.fillRect(Place(i, 64, 48), (i & 1) ? QColor(255, 0, 0) : QColor(0, 128, 255));
    ++i;
  }
}
BENCHMARK(BM_QPainter_FillRect);

void BM_Canvas_FrameRect(benchmark::State& state) {
  EnsureApplication();
  gui::TBitmap bitmap(kSize, kSize);
  ui::core::TcxCanvas canvas(bitmap.Canvas());
  int i = 0;
  for (auto _ : state) {
    canvas.FrameRect(ToRect(Place(i, 64, 48)), (i & 1) ? 0x0000FF : 0xFF8000);
    ++i;
  }
}
BENCHMARK(BM_Canvas_FrameRect);

void BM_QPainter_FrameRect(benchmark::State& state) {
  EnsureApplication();
  QImage image(kSize, kSize, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::white);
  QPainter painter(&image);
  painter.setBrush(Qt::NoBrush);
  int i = 0;
  for (auto _ : state) {
    painter.setPen((i & 1) ? QColor(255, 0, 0) : QColor(0, 128, 255));
    const QRect r = Place(i, 64, 48);
    painter.drawRect(r.adjusted(0, 0, -1, -1));  // an aliased outline inside r
    ++i;
  }
}
BENCHMARK(BM_QPainter_FrameRect);

void BM_Canvas_Line(benchmark::State& state) {
  EnsureApplication();
  gui::TBitmap bitmap(kSize, kSize);
  ui::core::TcxCanvas canvas(bitmap.Canvas());
  int i = 0;
  for (auto _ : state) {
    const QRect r = Place(i, 100, 60);
    canvas.MoveTo(r.left(), r.top());
    canvas.LineTo(r.right(), r.bottom());
    ++i;
  }
}
BENCHMARK(BM_Canvas_Line);

void BM_QPainter_Line(benchmark::State& state) {
  EnsureApplication();
  QImage image(kSize, kSize, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::white);
  QPainter painter(&image);
  painter.setPen(QColor(0, 0, 0));
  int i = 0;
  for (auto _ : state) {
    const QRect r = Place(i, 100, 60);
    painter.drawLine(r.topLeft(), r.bottomRight());
    ++i;
  }
}
BENCHMARK(BM_QPainter_Line);

void BM_Canvas_DrawText(benchmark::State& state) {
  EnsureApplication();
  gui::TBitmap bitmap(kSize, kSize);
  ui::core::TcxCanvas canvas(bitmap.Canvas());
  canvas.Brush()->SetStyle(gui::TBrushStyle::bsClear);
  int i = 0;
  for (auto _ : state) {
    canvas.DrawText("Scan interval (s)", ToRect(Place(i, 120, 16)),
                    ui::core::cxAlignLeft | ui::core::cxAlignTop | ui::core::cxSingleLine);
    ++i;
  }
}
BENCHMARK(BM_Canvas_DrawText);

void BM_QPainter_DrawText(benchmark::State& state) {
  EnsureApplication();
  QImage image(kSize, kSize, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::white);
  QPainter painter(&image);
  QFont font(QStringLiteral("DejaVu Sans"));
  font.setPixelSize(11);
  painter.setFont(font);
  painter.setPen(Qt::black);
  int i = 0;
  for (auto _ : state) {
    painter.drawText(Place(i, 120, 16), Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine,
                     QStringLiteral("Scan interval (s)"));
    ++i;
  }
}
BENCHMARK(BM_QPainter_DrawText);

}  // namespace
