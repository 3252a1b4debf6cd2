// The text and spin editors' view per frame, beside QStyle painting the
// same kind of control with its text (aim: within 1.5x):
// - BM_TextEditView_CalculateAndPaint vs BM_QStyle_LineEditWithText: a 121
//   by 21 text editor lays itself out (view data Calculate with the display
//   text) and paints frame, background and text into an image; the peer
//   draws a line-edit panel and the text.
// - BM_SpinEditView_CalculateAndPaint vs BM_QStyle_SpinBoxWithText: the
//   same with the spin editor's two buttons (the mouse sweeping them); the
//   peer draws a spin box complex control and the text.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionFrame>
#include <QStyleOptionSpinBox>
#include <memory>

#include "bench/ui_bench_support.h"
#include "platform/gui/canvas.h"
#include "ui/editors/spin_edit_view.h"
#include "ui/editors/text_edit_properties.h"
#include "ui/editors/units.h"

namespace {

namespace pg = platform::gui;
namespace ed = ui::editors;
using platform::classlib::TypedVariant;

// The mouse position in the loops below runs from 0 to 127, so it crosses the full width and then
// spends 7 frames beyond the right edge.
constexpr int kWidth = 121, kHeight = 21;
const char kText[] = "12345.5 text";

// The application is ensured first on each call; the static makes the editor units start only
// once, however many benchmarks run.
void EnsureEditors() {
  bench::EnsureApplication();
  static bool started = [] {
    ed::StartEditorUnits();
    return true;
  }();
  (void)started;
}

// Create returns a pointer that has to be cast to the custom edit style before the border can be
// set; the unique_ptr then owns it for the length of the benchmark.
std::unique_ptr<ed::TcxCustomEditStyle> SingleBorderStyle() {
  std::unique_ptr<ed::TcxCustomEditStyle> style(
      static_cast<ed::TcxCustomEditStyle*>(ed::TcxEditStyle::Create(nullptr, false)));
  style->SetBorderStyle(ui::core::cbsSingle);
  style->SetTransparentBorder(false);
  return style;
}

// The shared loop of both editor benchmarks; only the view data and view info types differ. `data`
// is built on a raw pointer to the style, so the style is declared first and destroyed last. The
// layout is calculated anew each frame, so the result covers layout and painting together.
template <class Data, class ViewInfo>
void CalculateAndPaint(benchmark::State& state, ed::TcxCustomTextEditProperties& props) {
  auto style = SingleBorderStyle();
  Data data(&props, style.get(), false);
  data.EditValue = TypedVariant::String(kText);
  ViewInfo vi;
  pg::TBitmap bitmap(kWidth, kHeight);
  ui::core::TcxCanvas canvas(bitmap.Canvas());
  int i = 0;
  for (auto _ : state) {
    // i & 127 wraps after 128 frames, moving the mouse one pixel right per frame at a height of
    // 10. The hover state thus changes over a sweep instead of staying the same.
    data.Calculate(&canvas, {0, 0, kWidth, kHeight}, {i & 127, 10}, pg::mbLeft, 0, &vi, false);
    vi.Paint(&canvas);
    // Flushing before the pixels are read keeps the drawing of a frame inside its own iteration.
    bitmap.Canvas()->Handle()->Flush();
    benchmark::DoNotOptimize(bitmap.Image().constBits());
    ++i;
  }
}

void BM_TextEditView_CalculateAndPaint(benchmark::State& state) {
  EnsureEditors();
  ed::TcxTextEditProperties props(nullptr);
  CalculateAndPaint<ed::TcxCustomTextEditViewData, ed::TcxCustomTextEditViewInfo>(state, props);
}
BENCHMARK(BM_TextEditView_CalculateAndPaint);

void BM_SpinEditView_CalculateAndPaint(benchmark::State& state) {
  EnsureEditors();
  // These are the text editor's properties, so the two buttons of the spin editor have to be added
  // by hand before its view data is built on them.
  ed::TcxTextEditProperties props(nullptr);
  props.Buttons()->Add();
  props.Buttons()->Add();
  CalculateAndPaint<ed::TcxSpinEditViewData, ed::TcxSpinEditViewInfo>(state, props);
}
BENCHMARK(BM_SpinEditView_CalculateAndPaint);

// Style, option and text are prepared outside the loop. A frame opens a painter, draws the panel,
// asks the style for the text area and draws the text, so the peer also works out a small layout
// each time.
void BM_QStyle_LineEditWithText(benchmark::State& state) {
  bench::EnsureApplication();
  QImage image(kWidth, kHeight, QImage::Format_ARGB32_Premultiplied);
  QStyle* style = QApplication::style();
  QStyleOptionFrame option;
  option.rect = QRect(0, 0, kWidth, kHeight);
  option.palette = QApplication::palette();
  option.lineWidth = 1;
  option.state = QStyle::State_Enabled;
  const QString text = QString::fromLatin1(kText);
  for (auto _ : state) {
    QPainter painter(&image);
    style->drawPrimitive(QStyle::PE_PanelLineEdit, &option, &painter);
    // The text area is drawn in by 2 pixels at the left and right and by 1 at the top and bottom.
    const QRect r = style->subElementRect(QStyle::SE_LineEditContents, &option).adjusted(2, 1, -2, -1);
    painter.setPen(option.palette.color(QPalette::Text));
    painter.drawText(r, Qt::AlignLeft | Qt::AlignVCenter, text);
    painter.end();
    benchmark::DoNotOptimize(image.constBits());
  }
}
BENCHMARK(BM_QStyle_LineEditWithText);

void BM_QStyle_SpinBoxWithText(benchmark::State& state) {
  bench::EnsureApplication();
  QImage image(kWidth, kHeight, QImage::Format_ARGB32_Premultiplied);
  QStyle* style = QApplication::style();
  QStyleOptionSpinBox option;
  option.rect = QRect(0, 0, kWidth, kHeight);
  option.palette = QApplication::palette();
  option.frame = true;
  option.subControls = QStyle::SC_SpinBoxFrame | QStyle::SC_SpinBoxUp | QStyle::SC_SpinBoxDown;
  option.stepEnabled = QAbstractSpinBox::StepUpEnabled | QAbstractSpinBox::StepDownEnabled;
  const QString text = QString::fromLatin1(kText);
  int i = 0;
  for (auto _ : state) {
    // State and active part are set back each frame, because the |= below would otherwise leave
    // the hover on once the mouse had reached a button.
    option.state = QStyle::State_Enabled;
    option.activeSubControls = QStyle::SC_None;
    // Hover is on for positions 101 to 120, the last 20 pixels of the 121, so 20 of every 128
    // frames draw the up button as active. Positions 121 to 127 lie outside the control and draw
    // it plain.
    if ((i & 127) >= kWidth - 20 && (i & 127) < kWidth) {
      option.state |= QStyle::State_MouseOver;
      option.activeSubControls = QStyle::SC_SpinBoxUp;
    }
    QPainter painter(&image);
    style->drawComplexControl(QStyle::CC_SpinBox, &option, &painter);
    const QRect r = style->subControlRect(QStyle::CC_SpinBox, &option, QStyle::SC_SpinBoxEditField);
    painter.setPen(option.palette.color(QPalette::Text));
    painter.drawText(r, Qt::AlignLeft | Qt::AlignVCenter, text);
    // The painter is ended before the image is read, so its drawing is complete by then.
    painter.end();
    benchmark::DoNotOptimize(image.constBits());
    ++i;
  }
}
BENCHMARK(BM_QStyle_SpinBoxWithText);

}  // namespace
