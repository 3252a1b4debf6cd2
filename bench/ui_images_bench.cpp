// Header cells, PNG loading and the radio-button images:
// - BM_Painter_DrawHeaderEx/<w>/<h> beside BM_QStyle_HeaderSection/<w>/<h>:
//   one header cell captioned "Name" on the same kind of QImage (aim:
//   within 1.5x);
// - BM_PngLoad_TdxPNGImage/<side> beside BM_PngLoad_QImage/<side>: the same
//   PNG file (a side x side gradient with alpha, written by Qt) loaded from
//   memory (aim: within 1.2x);
// - BM_RadioImages_Build: the 128 radio-button images made again
//   (informative).
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QBuffer>
#include <QImage>
#include <QPainter>
#include <QStyle>
#include <QStyleOption>

#include "bench/ui_bench_support.h"
#include "platform/classlib/stream.h"
#include "platform/gui/canvas.h"
#include "ui/core/button_images.h"
#include "ui/core/painter.h"
#include "ui/core/png_image.h"
#include "ui/core/units.h"

namespace {

namespace gui = platform::gui;
using namespace ui::core;

using bench::EnsureApplication;

void BM_Painter_DrawHeaderEx(benchmark::State& state) {
  EnsureApplication();
  // The two ranges are the width and height from Args. BM_QStyle_HeaderSection must list the same
  // pairs for the results to line up.
  const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
  gui::TBitmap bitmap(w, h);
  bitmap.SetPixelFormat(gui::TPixelFormat::pf32bit);
  TcxCanvas canvas(bitmap.Canvas());
  const auto* painter = TcxCustomLookAndFeelPainter::Instance();
  const TRect r{0, 0, w, h};
  for (auto _ : state) {
    painter->DrawHeaderEx(&canvas, r, r, 0, cxBordersAll, cxbsNormal, phaLeft, pvaCenter, false, true, "Name", nullptr,
                          gui::clBtnText, gui::clBtnFace, nullptr);
    // Kept inside the loop so that any drawing the context still holds back is counted in the pass
    // that asked for it.
    bitmap.Canvas()->Handle()->Flush();
  }
}
BENCHMARK(BM_Painter_DrawHeaderEx)->Args({100, 19})->Args({200, 24});

void BM_QStyle_HeaderSection(benchmark::State& state) {
  EnsureApplication();
  const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
  QImage image(w, h, QImage::Format_ARGB32);
  QStyleOptionHeader option;
  option.rect = QRect(0, 0, w, h);
  option.text = "Name";
  option.state = QStyle::State_Enabled;
  for (auto _ : state) {
    // Begun in each pass and ended by its destructor at the end of the loop body, so that cost is
    // part of the time.
    QPainter painter(&image);
    QApplication::style()->drawControl(QStyle::CE_Header, &option, &painter);
  }
}
BENCHMARK(BM_QStyle_HeaderSection)->Args({100, 19})->Args({200, 24});

// Encodes the test picture once, before any timing. The masks wrap values at 256, which matters
// for side 512: x = 300 gives red 44. Alpha comes from the product, so x = 20, y = 30 gives 600 &
// 255 = 88, and the first row and column are fully transparent.
QByteArray PngFile(int side) {
  QImage image(side, side, QImage::Format_ARGB32);
  for (int y = 0; y < side; ++y)
    for (int x = 0; x < side; ++x) image.setPixel(x, y, qRgba(x & 255, y & 255, (x + y) & 255, (x * y) & 255));
  QByteArray data;
  QBuffer buffer(&data);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return data;
}

void BM_PngLoad_TdxPNGImage(benchmark::State& state) {
  EnsureApplication();
  const QByteArray file = PngFile(static_cast<int>(state.range(0)));
  platform::classlib::TMemoryStream stream;
  stream.WriteBuffer(file.constData(), file.size());
  for (auto _ : state) {
    // Writing the file left the position at its end, and each load moves it too. Going back to the
    // first byte lets every pass decode the whole file.
    stream.SetPosition(0);
    TdxPNGImage png;
    png.LoadFromStream(stream);
    benchmark::DoNotOptimize(png.Width());
  }
}
BENCHMARK(BM_PngLoad_TdxPNGImage)->Arg(64)->Arg(512);

void BM_PngLoad_QImage(benchmark::State& state) {
  EnsureApplication();
  const QByteArray file = PngFile(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    QImage image;
    // Naming the format points Qt straight at its PNG reader, so the time is not spent on working
    // out the file type.
    image.loadFromData(file, "PNG");
    benchmark::DoNotOptimize(image.width());
  }
}
BENCHMARK(BM_PngLoad_QImage)->Arg(64)->Arg(512);

void BM_RadioImages_Build(benchmark::State& state) {
  EnsureApplication();
  // Nothing reads the images between passes, so only the work done by Reset itself is timed.
  for (auto _ : state) RadioButtonImageList()->Reset();
}
BENCHMARK(BM_RadioImages_Build);

}  // namespace
