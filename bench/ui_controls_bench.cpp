// Library controls against bare Qt widgets in the same run:
// - BM_Adapter_MouseMove beside BM_QWidget_MouseMove: a mouse-move event
//   sent to a control's widget and turned into WM_MOUSEMOVE for its
//   handler, against a QWidget subclass whose mouseMoveEvent does the same
//   work (aim: within 2x);
// - BM_ScrollBar_Paint beside BM_QScrollBar_Grab: a 200 by 17 TcxScrollBar
//   painted into an image, against grabbing a QScrollBar of that size
//   (aim: within 2x).
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>
#include <QMouseEvent>
#include <QScrollBar>
#include <QWidget>

#include "platform/gui/device_context.h"
#include "ui/core/scroll_bar.h"
#include "ui/core/units.h"

namespace {

namespace pg = platform::gui;
using namespace ui::core;

void EnsureApplication() {
  if (QApplication::instance() == nullptr) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static int argc = 1;
    static char name[] = "qvd_bench";
    static char* argv[] = {name, nullptr};
    new QApplication(argc, argv);
  }
  static bool started = [] {
    StartUnits();
    return true;
  }();
  (void)started;
}

class MoveCounter : public pg::TWinControl {
 public:
  using TWinControl::TWinControl;
  int64_t sum = 0;

 protected:
  void MouseMove(pg::TShiftState shift, int x, int y) override { sum += x + y + shift; }
};

class BareWidget : public QWidget {
 public:
  int64_t sum = 0;

 protected:
  void mouseMoveEvent(QMouseEvent* e) override {
    const QPoint p = e->position().toPoint();
    sum += p.x() + p.y() + static_cast<int>(e->modifiers() != Qt::NoModifier);
  }
};

void BM_Adapter_MouseMove(benchmark::State& state) {
  EnsureApplication();
  QWidget host;
  MoveCounter control(nullptr);
  control.SetBounds(0, 0, 100, 100);
  control.SetParentWindow(&host);
  QWidget* w = control.Widget();
  int i = 0;
  for (auto _ : state) {
    QMouseEvent e(QEvent::MouseMove, QPointF(i & 63, 7), QPointF(i & 63, 7), Qt::NoButton, Qt::NoButton,
                  Qt::NoModifier);
    QApplication::sendEvent(w, &e);
    ++i;
  }
  benchmark::DoNotOptimize(control.sum);
}
BENCHMARK(BM_Adapter_MouseMove);

void BM_QWidget_MouseMove(benchmark::State& state) {
  EnsureApplication();
  QWidget host;
  auto* w = new BareWidget;
  w->setParent(&host);
  w->setMouseTracking(true);
  w->setGeometry(0, 0, 100, 100);
  int i = 0;
  for (auto _ : state) {
    QMouseEvent e(QEvent::MouseMove, QPointF(i & 63, 7), QPointF(i & 63, 7), Qt::NoButton, Qt::NoButton,
                  Qt::NoModifier);
    QApplication::sendEvent(w, &e);
    ++i;
  }
  benchmark::DoNotOptimize(w->sum);
}
BENCHMARK(BM_QWidget_MouseMove);

void BM_ScrollBar_Paint(benchmark::State& state) {
  EnsureApplication();
  TcxScrollBar bar(nullptr);
  bar.SetBounds(0, 0, 200, 17);
  bar.SetScrollParameters(0, 100, false, 10, 40);
  QImage img(200, 17, QImage::Format_RGB32);
  pg::DeviceContext dc(&img);
  for (auto _ : state) {
    bar.PaintTo(&dc);
    dc.Flush();
    benchmark::DoNotOptimize(img.constBits());
  }
}
BENCHMARK(BM_ScrollBar_Paint);

void BM_QScrollBar_Grab(benchmark::State& state) {
  EnsureApplication();
  QScrollBar bar(Qt::Horizontal);
  bar.setRange(0, 90);
  bar.setPageStep(10);
  bar.setValue(40);
  bar.resize(200, 17);
  for (auto _ : state) {
    QPixmap p = bar.grab();
    benchmark::DoNotOptimize(p.cacheKey());
  }
}
BENCHMARK(BM_QScrollBar_Grab);

}  // namespace
