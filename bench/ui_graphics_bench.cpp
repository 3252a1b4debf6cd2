// The UI library's text layout, resampling and software blending against
// Qt doing the same job in the same run:
// - BM_LayoutTextRows_20KB / BM_QTextLayout_20KB: a 20 KB paragraph laid out
//   in rows 400 pixels wide (DrawMultilineText's layout step; aim: within 2x);
// - BM_DrawMultilineText_20KB / BM_QTextLayoutDraw_20KB: laid out and drawn;
// - BM_StretchSmoothly_256 / BM_QImageSmoothScale_256: 256 by 256 resampled
//   to 384 by 384, the library's forced Lanczos-3 against QImage's smooth
//   scaling (aim: within 3x);
// - BM_AlphaBlend_256 / BM_QPainterSourceOver_256: a 256 by 256 32-bit image
//   blended over another, the software blend against QPainter composition
//   (aim: within 3x).
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QTextLayout>

#include <random>
#include <string>

#include "bench/ui_bench_support.h"
#include "platform/gui/text_convert.h"
#include "ui/core/bitmaps.h"
#include "ui/core/text_drawing.h"
#include "ui/core/units.h"

namespace {

namespace gui = platform::gui;

using bench::EnsureApplication;

// Both layout benchmarks break rows at this width, and both drawing benchmarks also use it as
// their image width. Keep it shared, or the two sides of a pair stop doing the same job.
constexpr int kTextWidth = 400;

// Builds the same text on every call, because the generator starts from a fixed seed. The length
// is tested only before a word is added, so the result ends in a space and can overshoot: from
// 20479 characters, "consectetur" and its space give 20491. Sizes are in char16_t units, not
// bytes.
std::u16string Paragraph() {
  static const char16_t* kWords[] = {u"lorem", u"ipsum", u"dolor", u"sit", u"amet", u"consectetur", u"adipiscing",
                                     u"elit", u"sed", u"do", u"eiusmod", u"tempor", u"incididunt", u"ut", u"labore"};
  std::mt19937 random(1);
  std::u16string text;
  while (text.size() < 20 * 1024) {
    // The 15 must equal the number of entries in kWords: a larger value would read past the array,
    // a smaller one would leave words unused.
    text += kWords[random() % 15];
    text += u' ';
  }
  return text;
}

// The cast relies on QChar being a single 16-bit code unit like char16_t. The length is passed
// explicitly, and the QString takes its own copy, so it may outlive s.
QString ToQ(const std::u16string& s) {
  return QString(reinterpret_cast<const QChar*>(s.data()), static_cast<qsizetype>(s.size()));
}

void BM_LayoutTextRows_20KB(benchmark::State& state) {
  EnsureApplication();
  const std::u16string text = Paragraph();
  gui::DeviceContext* dc = gui::ScreenDC();
  ui::core::TcxTextOutputSettings s;
  // The settings are worked out once, ahead of the loop, so that only the row layout itself is
  // timed.
  ui::core::CalcTextOutputSettings(dc, ui::core::CXTO_WORDBREAK | ui::core::CXTO_CALCROWCOUNT, s);
  ui::core::TcxTextRows rows;
  int count = 0;
  for (auto _ : state) {
    ui::core::LayoutTextRows(dc, text.data(), static_cast<int>(text.size()), ui::core::GetTextRowExtent, 0, count,
                             rows, s, gui::Rect(0, 0, kTextWidth, 0));
    benchmark::DoNotOptimize(count);
  }
  // Reported by both layout benchmarks, so that a reader can check that the two sides broke the
  // text into a similar number of rows before comparing times.
  state.counters["rows"] = count;
}
BENCHMARK(BM_LayoutTextRows_20KB)->Unit(benchmark::kMillisecond);

void BM_QTextLayout_20KB(benchmark::State& state) {
  EnsureApplication();
  const QString text = ToQ(Paragraph());
  const QFont font = gui::DefaultGuiFont()->Font();
  int count = 0;
  for (auto _ : state) {
    // Made anew in each pass, so that shaping the text is timed as well and not reused from the
    // pass before.
    QTextLayout layout(text, font);
    layout.beginLayout();
    // Without this reset the counter would add up over all passes instead of giving the rows of
    // one.
    count = 0;
    qreal y = 0;
    while (true) {
      QTextLine line = layout.createLine();
      // createLine gives an invalid line once the text is used up, which is the only way out of
      // this loop.
      if (!line.isValid()) break;
      // Setting the width is what fills the line with text, so it has to come before height() is
      // read. Each line is then placed at y, and its height moves y down for the next one.
      line.setLineWidth(kTextWidth);
      line.setPosition(QPointF(0, y));
      y += line.height();
      ++count;
    }
    layout.endLayout();
    benchmark::DoNotOptimize(count);
  }
  state.counters["rows"] = count;
}
BENCHMARK(BM_QTextLayout_20KB)->Unit(benchmark::kMillisecond);

void BM_DrawMultilineText_20KB(benchmark::State& state) {
  EnsureApplication();
  const std::u16string text = Paragraph();
  QImage image(kTextWidth, 5000, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::white);
  gui::DeviceContext dc(&image);
  for (auto _ : state) {
    // Made again in each pass, so that any change the call makes to its rectangle cannot carry
    // over into the next.
    gui::TRect r = gui::Rect(0, 0, kTextWidth, 5000);
    benchmark::DoNotOptimize(ui::core::DrawMultilineText(&dc, text, r, ui::core::CXTO_WORDBREAK));
  }
}
BENCHMARK(BM_DrawMultilineText_20KB)->Unit(benchmark::kMillisecond);

void BM_QTextLayoutDraw_20KB(benchmark::State& state) {
  EnsureApplication();
  const QString text = ToQ(Paragraph());
  const QFont font = gui::DefaultGuiFont()->Font();
  QImage image(kTextWidth, 5000, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::white);
  // Opened once and kept for all passes, so starting and ending a painter is not part of the time.
  // Later passes draw over the text of earlier ones.
  QPainter painter(&image);
  painter.setPen(Qt::black);
  for (auto _ : state) {
    QTextLayout layout(text, font);
    layout.beginLayout();
    qreal y = 0;
    while (true) {
      QTextLine line = layout.createLine();
      if (!line.isValid()) break;
      line.setLineWidth(kTextWidth);
      line.setPosition(QPointF(0, y));
      y += line.height();
    }
    layout.endLayout();
    layout.draw(&painter, QPointF(0, 0));
  }
}
BENCHMARK(BM_QTextLayoutDraw_20KB)->Unit(benchmark::kMillisecond);

// Fills a 32-bit image with repeatable noise. Both halves of a pair pass the same seeds, 3 for
// scaling and 5 and 6 for blending, so they work on equal pixels.
void Fill(QImage& image, uint32_t seed) {
  std::mt19937 random(seed);
  for (int y = 0; y < image.height(); ++y) {
    auto* row = reinterpret_cast<uint32_t*>(image.scanLine(y));
    for (int x = 0; x < image.width(); ++x) {
      // Two draws make one pixel: the alpha, then the three colours. With a = 0x80 and v =
      // 0x00FF4090, red is cut from 0xFF to 0x80, green stays 0x40, blue is cut from 0x90 to 0x80,
      // and the pixel is 0x80804080.
      const uint32_t a = random() & 0xFF;
      const uint32_t v = random();
      // Premultiplied: no channel above the alpha.
      row[x] = (a << 24) | (std::min((v >> 16) & 0xFF, a) << 16) | (std::min((v >> 8) & 0xFF, a) << 8) |
               std::min(v & 0xFF, a);
    }
  }
}

void BM_StretchSmoothly_256(benchmark::State& state) {
  EnsureApplication();
  ui::core::TcxBitmap32 source(256, 256);
  Fill(source.Image(), 3);
  ui::core::TcxBitmap32 dest(384, 384);
  for (auto _ : state) {
    ui::core::cxStretchBitmapSmoothly(&source, &dest, true);
    benchmark::DoNotOptimize(dest.Image().constBits());
  }
}
BENCHMARK(BM_StretchSmoothly_256)->Unit(benchmark::kMillisecond);

void BM_QImageSmoothScale_256(benchmark::State& state) {
  EnsureApplication();
  QImage source(256, 256, QImage::Format_ARGB32_Premultiplied);
  Fill(source, 3);
  for (auto _ : state) {
    // scaled returns a new image, so its allocation is timed here, while the library's benchmark
    // writes into one destination made before its loop.
    QImage dest = source.scaled(384, 384, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    benchmark::DoNotOptimize(dest.constBits());
  }
}
BENCHMARK(BM_QImageSmoothScale_256)->Unit(benchmark::kMillisecond);

void BM_AlphaBlend_256(benchmark::State& state) {
  EnsureApplication();
  ui::core::TcxBitmap32 source(256, 256);
  Fill(source.Image(), 5);
  ui::core::TcxBitmap32 dest(256, 256);
  Fill(dest.Image(), 6);
  for (auto _ : state) {
    // The destination is not refilled between passes, so each one blends over the result of the
    // last. The QPainter benchmark does the same.
    source.AlphaDraw(dest.Canvas()->Handle(), dest.ClientRect(), 200);
    benchmark::DoNotOptimize(dest.Image().constBits());
  }
}
BENCHMARK(BM_AlphaBlend_256)->Unit(benchmark::kMillisecond);

void BM_QPainterSourceOver_256(benchmark::State& state) {
  EnsureApplication();
  QImage source(256, 256, QImage::Format_ARGB32_Premultiplied);
  Fill(source, 5);
  QImage dest(256, 256, QImage::Format_ARGB32_Premultiplied);
  Fill(dest, 6);
  QPainter painter(&dest);
  // The 200 handed to AlphaDraw, put on Qt's scale of 0 to 1, about 0.78. The composition mode is
  // left alone because source-over is QPainter's default.
  painter.setOpacity(200 / 255.0);
  for (auto _ : state) {
    painter.drawImage(0, 0, source);
    benchmark::DoNotOptimize(dest.constBits());
  }
}
BENCHMARK(BM_QPainterSourceOver_256)->Unit(benchmark::kMillisecond);

}  // namespace
