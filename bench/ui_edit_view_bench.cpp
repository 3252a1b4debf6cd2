// An editor's view data and view info per frame:
// - BM_EditViewData_CalculateAndPaint beside BM_QStyle_SpinBox: a 121 by
//   21 editor with two buttons lays itself out (view data Calculate, the
//   mouse moving over its buttons) and paints its frame, background and
//   buttons into an image, against QStyle drawing a spin box complex
//   control of the same size (aim: within 1.5x).
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionSpinBox>
#include <memory>

#include "bench/ui_bench_support.h"
#include "platform/gui/canvas.h"
#include "ui/editors/edit_properties.h"
#include "ui/editors/edit_view_data.h"
#include "ui/editors/edit_view_info.h"
#include "ui/editors/units.h"

namespace {

namespace pg = platform::gui;
namespace ed = ui::editors;

constexpr int kEditWidth = 121, kEditHeight = 21;

void EnsureEditorUnits() {
  bench::EnsureApplication();
  static bool started = [] {
    ed::StartEditorUnits();
    return true;
  }();
  (void)started;
}

void BM_EditViewData_CalculateAndPaint(benchmark::State& state) {
  EnsureEditorUnits();
  ed::TcxCustomEditProperties props(nullptr);
  props.Buttons()->Add()->SetKind(ed::bkEllipsis);
  props.Buttons()->Add()->SetKind(ed::bkDown);
  std::unique_ptr<ed::TcxCustomEditStyle> style(
      static_cast<ed::TcxCustomEditStyle*>(ed::TcxEditStyle::Create(nullptr, false)));
  style->SetBorderStyle(ui::core::cbs3D);
  style->SetTransparentBorder(false);
  auto data = props.CreateViewData(style.get(), false);
  ed::TcxCustomEditViewInfo vi;
  pg::TBitmap bitmap(kEditWidth, kEditHeight);
  ui::core::TcxCanvas canvas(bitmap.Canvas());
  int i = 0;
  for (auto _ : state) {
    // The mouse sweeps the editor: hot buttons come and go.
    data->Calculate(&canvas, {0, 0, kEditWidth, kEditHeight}, {i & 127, 10}, pg::mbLeft, 0, &vi, false);
    vi.Paint(&canvas);
    bitmap.Canvas()->Handle()->Flush();
    benchmark::DoNotOptimize(bitmap.Image().constBits());
    ++i;
  }
}
BENCHMARK(BM_EditViewData_CalculateAndPaint);



void BM_QStyle_SpinBox(benchmark::State& state) {
  bench::EnsureApplication();
  QImage image(kEditWidth, kEditHeight, QImage::Format_ARGB32_Premultiplied);
  QStyle* style = QApplication::style();
  QStyleOptionSpinBox option;
  option.rect = QRect(0, 0, kEditWidth, kEditHeight);
  option.palette = QApplication::palette();
  option.frame = true;
  option.subControls = QStyle::SC_SpinBoxFrame | QStyle::SC_SpinBoxUp | QStyle::SC_SpinBoxDown;
  option.stepEnabled = QAbstractSpinBox::StepUpEnabled | QAbstractSpinBox::StepDownEnabled;
  int i = 0;
  for (auto _ : state) {
    option.state = QStyle::State_Enabled;
    option.activeSubControls = QStyle::SC_None;
    if ((i & 127) >= kEditWidth - 40 && (i & 127) < kEditWidth) {
      option.state |= QStyle::State_MouseOver;
      option.activeSubControls = QStyle::SC_SpinBoxUp;
    }
    QPainter painter(&image);
    style->drawComplexControl(QStyle::CC_SpinBox, &option, &painter);
    painter.end();
    benchmark::DoNotOptimize(image.constBits());
    ++i;
  }
}
BENCHMARK(BM_QStyle_SpinBox);

}  // namespace
