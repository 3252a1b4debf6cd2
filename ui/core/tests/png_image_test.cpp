// PNG pictures through the GDI+ image functions: loading Qt's files,
// saving and reloading, "BM" streams, bitmaps in and out, equality,
// drawing with alpha, the units loader and the unavailable path.
#include "ui/core/png_image.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <random>

#include "platform/classlib/class_registry.h"
#include "platform/gui/png.h"

namespace ui::core {
namespace {

namespace gui = platform::gui;
namespace classlib = platform::classlib;

QImage Sample(int w, int h) {
  QImage image(w, h, QImage::Format_ARGB32);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) image.setPixel(x, y, qRgba(x * 20, y * 30, 100, (x + y) % 2 ? 255 : 128));
  return image;
}

std::vector<uint8_t> QtPng(const QImage& image) {
  QByteArray data;
  QBuffer buffer(&data);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return {data.begin(), data.end()};
}

void Fill(classlib::TMemoryStream* stream, const std::vector<uint8_t>& bytes) {
  stream->Clear();
  if (!bytes.empty()) stream->WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
  stream->SetPosition(0);
}

TEST(PngImage, QtFileLoadsSavesAndReloads) {
  ASSERT_TRUE(CheckGdiPlusLoaded());
  ASSERT_TRUE(PngImagesAvailable());
  EXPECT_EQ(GraphicClassOfExtension("png"), TdxPNGImage::StaticClass());
  EXPECT_EQ(classlib::GetClass("TdxPNGImage"), TdxPNGImage::StaticClass());
  classlib::TMemoryStream stream;
  Fill(&stream, QtPng(Sample(7, 5)));
  TdxPNGImage first;
  first.LoadFromStream(stream);
  EXPECT_EQ(first.Width(), 7);
  EXPECT_EQ(first.Height(), 5);
  EXPECT_TRUE(first.Transparent());
  classlib::TMemoryStream saved;
  first.SaveToStream(saved);
  ASSERT_GT(saved.Size(), 8);
  EXPECT_TRUE(gui::HasPngSignature({saved.Memory(), static_cast<size_t>(saved.Size())}));
  saved.SetPosition(0);
  TdxPNGImage second;
  second.LoadFromStream(saved);
  EXPECT_TRUE(first.IsEqualImage(&second));
  EXPECT_TRUE(second.IsEqualImage(&first));
  // The bits are premultiplied: a half-transparent pixel's colour is halved.
  const uint32_t p = first.Image()->GetBits()[0];  // (0, 0): alpha 128
  EXPECT_EQ(p >> 24, 128u);
  EXPECT_EQ((p >> 8) & 0xFF, 0u);
  EXPECT_EQ(p & 0xFF, 50u);
  // A changed pixel makes them differ; a clone is equal.
  TdxPNGImage copy;
  copy.Assign(&first);
  EXPECT_TRUE(copy.IsEqualImage(&first));
  QImage changed = Sample(7, 5);
  changed.setPixel(3, 3, qRgba(1, 2, 3, 255));
  Fill(&stream, QtPng(changed));
  second.LoadFromStream(stream);
  EXPECT_FALSE(first.IsEqualImage(&second));
}

TEST(PngImage, EmptyImagesAreNeverEqual) {
  TdxPNGImage a, b;
  EXPECT_TRUE(a.Empty());
  EXPECT_FALSE(a.IsEqualImage(&b));
  classlib::TMemoryStream empty;
  a.LoadFromStream(empty);
  EXPECT_TRUE(a.Empty());
  classlib::TMemoryStream out;
  a.SaveToStream(out);
  EXPECT_EQ(out.Size(), 0);
}

TEST(PngImage, BitmapStreamsAndBitmapsInAndOut) {
  // A 24-bit bitmap comes out opaque; written as "BM" it loads through the
  // PNG picture as a bitmap.
  gui::TBitmap bitmap(4, 3);
  bitmap.SetPixelFormat(gui::TPixelFormat::pf24bit);
  bitmap.Canvas()->Brush()->SetColor(0x0000FF);
  bitmap.Canvas()->FillRect({0, 0, 4, 3});
  TdxPNGImage png;
  png.Assign(&bitmap);
  ASSERT_EQ(png.Width(), 4);
  for (uint32_t pixel : png.Image()->GetBits()) EXPECT_EQ(pixel, 0xFFFF0000u);
  classlib::TMemoryStream stream;
  bitmap.SaveToStream(stream);
  stream.SetPosition(0);
  TdxPNGImage from_bm;
  from_bm.LoadFromStream(stream);
  EXPECT_TRUE(from_bm.IsEqualImage(&png));
  // Out as a bitmap.
  gui::TBitmap out;
  out.Assign(&png);
  EXPECT_EQ(out.Width(), 4);
  EXPECT_EQ(out.Canvas()->Pixels(1, 1) & 0xFFFFFF, 0x0000FFu);
  // The clipboard form is drawn over white.
  const auto clip = png.SaveToClipboardFormat();
  EXPECT_EQ(clip->Canvas()->Pixels(0, 0) & 0xFFFFFF, 0x0000FFu);
}

TEST(PngImage, DrawsWithAlpha) {
  // A half-transparent black image over white gives grey.
  QImage half(2, 2, QImage::Format_ARGB32);
  half.fill(qRgba(0, 0, 0, 128));
  classlib::TMemoryStream stream;
  Fill(&stream, gui::EncodePng(half));
  TdxPNGImage png;
  png.LoadFromStream(stream);
  gui::TBitmap target(4, 4);
  target.SetPixelFormat(gui::TPixelFormat::pf32bit);
  target.Canvas()->Brush()->SetColor(0xFFFFFF);
  target.Canvas()->FillRect({0, 0, 4, 4});
  png.Draw(target.Canvas(), {1, 1, 3, 3});
  target.Canvas()->Handle()->Flush();
  const QRgb inside = target.Image().pixel(1, 1), outside = target.Image().pixel(0, 0);
  EXPECT_NEAR(qRed(inside), 127, 2);
  EXPECT_EQ(qRed(outside), 255);
  // An empty rectangle draws nothing.
  png.Draw(target.Canvas(), {3, 3, 3, 4});
  target.Canvas()->Handle()->Flush();
  EXPECT_EQ(qRed(target.Image().pixel(3, 3)), 255);
}

// Drawn larger or at its size, a picture shows every one of its pixels: the
// source narrowed by one pixel for stretching still reaches the last row
// and column.
TEST(PngImage, StretchedPictureKeepsItsLastRowAndColumn) {
  const QRgb colours[4] = {qRgb(255, 0, 0), qRgb(0, 255, 0), qRgb(0, 0, 255), qRgb(255, 255, 0)};
  QImage four(2, 2, QImage::Format_ARGB32);
  for (int i = 0; i < 4; ++i) four.setPixel(i % 2, i / 2, colours[i]);
  classlib::TMemoryStream stream;
  Fill(&stream, gui::EncodePng(four));
  TdxPNGImage png;
  png.LoadFromStream(stream);
  for (const int side : {2, 4, 6}) {
    gui::TBitmap target(side, side);
    target.SetPixelFormat(gui::TPixelFormat::pf32bit);
    png.Draw(target.Canvas(), {0, 0, side, side});
    target.Canvas()->Handle()->Flush();
    for (int y = 0; y < side; ++y)
      for (int x = 0; x < side; ++x)
        EXPECT_EQ(target.Image().pixel(x, y) & 0xFFFFFF, colours[(y * 2 / side) * 2 + x * 2 / side] & 0xFFFFFF)
            << side << ": " << x << "," << y;
  }
  // A single pixel (never narrowed) covers the whole rectangle.
  QImage one(1, 1, QImage::Format_ARGB32);
  one.setPixel(0, 0, colours[2]);
  Fill(&stream, gui::EncodePng(one));
  png.LoadFromStream(stream);
  gui::TBitmap target(3, 3);
  target.SetPixelFormat(gui::TPixelFormat::pf32bit);
  png.Draw(target.Canvas(), {0, 0, 3, 3});
  target.Canvas()->Handle()->Flush();
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 3; ++x) EXPECT_EQ(target.Image().pixel(x, y) & 0xFFFFFF, colours[2] & 0xFFFFFF) << x << "," << y;
}

TEST(PngImage, BindingAnswers) {
  std::array<uint8_t, 16> clsid{};
  EXPECT_EQ(GetEncoderClsid("IMAGE/PNG", &clsid), 0);
  EXPECT_EQ(GetEncoderClsid("image/jpeg", &clsid), 1);
  EXPECT_NO_THROW(CheckStatus(0));
  try {
    CheckStatus(2);
    FAIL() << "no exception";
  } catch (const classlib::EAssertionFailed& e) {
    EXPECT_NE(std::string(e.what()).find("Invalid operation in GDI+"), std::string::npos) << e.what();
  }
}

TEST(PngImage, LoaderFinalizesInReverseOrder) {
  std::string log;
  {
    TdxUnitsLoader loader;
    loader.Add([&] { log += "i1 "; }, [&] { log += "f1 "; });
    loader.Add([&] { log += "i2 "; }, [&] { log += "f2 "; });
    const int second = loader.LastId();
    loader.Add([&] { log += "i3 "; }, [&] { log += "f3 "; });
    loader.Remove(second);
    loader.Remove(second);  // no longer registered: nothing
  }
  EXPECT_EQ(log, "i1 i2 i3 f2 f3 f1 ");
}

TEST(PngImage, UnavailableGdiPlusLeavesPngUnregistered) {
  // A missing entry point in the middle of the table: GDI+ is unavailable.
  StopPngImageUnit();
  int looked_up = 0;
  SetGdiPlusLookupForTesting([&](std::string_view name) -> void* {
    ++looked_up;
    return name == "GdipDrawLineI" ? nullptr : gui::gdiplus::GdiplusProcAddress(name);
  });
  StartPngImageUnit();
  EXPECT_FALSE(CheckGdiPlusLoaded());
  EXPECT_EQ(looked_up, 50);  // stops at the first missing name
  EXPECT_FALSE(PngImagesAvailable());
  EXPECT_EQ(GraphicClassOfExtension("PNG"), nullptr);
  classlib::TMemoryStream stream;
  Fill(&stream, QtPng(Sample(3, 3)));
  TdxPNGImage png;
  png.LoadFromStream(stream);
  EXPECT_TRUE(png.Empty());
  EXPECT_NE(dynamic_cast<TdxGPNullImage*>(png.Image()), nullptr);
  std::array<uint8_t, 16> clsid{};
  EXPECT_EQ(GetEncoderClsid("image/png", &clsid), 1);
  StopPngImageUnit();
  SetGdiPlusLookupForTesting(nullptr);
  StartPngImageUnit();
  EXPECT_TRUE(PngImagesAvailable());
  EXPECT_EQ(GraphicClassOfExtension("PNG"), TdxPNGImage::StaticClass());
}

TEST(PngImage, MutatedStreamsLoadOrRaise) {
  // PNG and "BM" streams with damaged bytes: the picture loads or raises
  // the class library's exception, never anything worse.
  std::mt19937 random(11);
  gui::TBitmap bitmap(5, 4);
  bitmap.SetPixelFormat(gui::TPixelFormat::pf24bit);
  classlib::TMemoryStream bm;
  bitmap.SaveToStream(bm);
  const std::vector<uint8_t> seeds[] = {QtPng(Sample(6, 4)), {bm.Memory(), bm.Memory() + bm.Size()}};
  for (const auto& seed : seeds) {
    for (int round = 0; round < 200; ++round) {
      std::vector<uint8_t> bytes = seed;
      for (int e = 0; e < 3; ++e) bytes[2 + random() % (bytes.size() - 2)] = static_cast<uint8_t>(random());
      if (round % 3 == 0) bytes.resize(2 + random() % (bytes.size() - 2));
      classlib::TMemoryStream stream;
      Fill(&stream, bytes);
      TdxPNGImage png;
      try {
        png.LoadFromStream(stream);
      } catch (const classlib::Exception&) {
        continue;
      }
      EXPECT_GE(png.Width(), 0);
    }
  }
}

}  // namespace
}  // namespace ui::core
