// The styled container and the editors' brush cache:
// - BM_Container_CalculateAndPaint beside BM_QStyle_LineEditFrame: a
//   121 by 21 container recomputes its view info and paints its frame and
//   background into an image, against QStyle drawing a line-edit panel of
//   the same size (aim: within 1.5x);
// - BM_GetSolidBrush_100Colours beside BM_HashMap_100Colours: the cached
//   brushes of 100 colours, against an unordered_map lookup of the same
//   keys (informative).
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionFrame>
#include <unordered_map>

#include "bench/ui_bench_support.h"
#include "platform/gui/canvas.h"
#include "ui/core/container.h"
#include "ui/editors/edit_paint_utils.h"

namespace {

namespace pg = platform::gui;

constexpr int kWidth = 121, kHeight = 21;

void BM_Container_CalculateAndPaint(benchmark::State& state) {
  bench::EnsureApplication();
  ui::core::TcxContainer c(nullptr);
  c.SetBounds(0, 0, kWidth, kHeight);
  c.Style()->SetBorderStyle(ui::core::cbs3D);
  c.Style()->SetTransparentBorder(false);
  pg::TBitmap bitmap(kWidth, kHeight);
  ui::core::TcxCanvas canvas(bitmap.Canvas());
  int i = 0;
  for (auto _ : state) {
    c.CalculateViewInfo({i & 127, 10}, true);  // the hot state comes and goes
    c.ViewInfo()->Paint(&canvas);
    bitmap.Canvas()->Handle()->Flush();
    benchmark::DoNotOptimize(bitmap.Image().constBits());
    ++i;
  }
}
BENCHMARK(BM_Container_CalculateAndPaint);

void BM_QStyle_LineEditFrame(benchmark::State& state) {
  bench::EnsureApplication();
  QImage image(kWidth, kHeight, QImage::Format_ARGB32_Premultiplied);
  QStyle* style = QApplication::style();
  QStyleOptionFrame option;
  option.rect = QRect(0, 0, kWidth, kHeight);
  option.lineWidth = style->pixelMetric(QStyle::PM_DefaultFrameWidth);
  option.midLineWidth = 0;
  option.palette = QApplication::palette();
  int i = 0;
  for (auto _ : state) {
    option.state = QStyle::State_Enabled | QStyle::State_Sunken;
    if ((i & 127) < kWidth) option.state |= QStyle::State_MouseOver;
    QPainter painter(&image);
    style->drawPrimitive(QStyle::PE_PanelLineEdit, &option, &painter, nullptr);
    painter.end();
    benchmark::DoNotOptimize(image.constBits());
    ++i;
  }
}
BENCHMARK(BM_QStyle_LineEditFrame);

void BM_GetSolidBrush_100Colours(benchmark::State& state) {
  bench::EnsureApplication();
  ui::editors::StartEditPaintUnit();
  uint32_t i = 0;
  for (auto _ : state) {
    const pg::TColor color = static_cast<pg::TColor>((i % 100) * 0x010203u);
    benchmark::DoNotOptimize(ui::editors::GetSolidBrush(color).get());
    ++i;
  }
}
BENCHMARK(BM_GetSolidBrush_100Colours);

void BM_HashMap_100Colours(benchmark::State& state) {
  std::unordered_map<uint32_t, pg::HBRUSH> map;
  for (uint32_t k = 0; k < 100; ++k) map.emplace(k * 0x010203u, pg::CreateSolidBrush(k * 0x010203u));
  uint32_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(map.find((i % 100) * 0x010203u)->second.get());
    ++i;
  }
}
BENCHMARK(BM_HashMap_100Colours);

}  // namespace
