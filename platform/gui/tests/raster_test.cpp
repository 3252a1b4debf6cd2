// Raster operations, surface kinds, stretching and nearest colours of the
// device context, on small bitmaps.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/gui/canvas.h"
#include "platform/gui/testing/pixel_grid.h"
#include "platform/gui/testing/raw_pixels.h"

namespace platform::gui {
namespace {

using testing::Raw;
using testing::SetRaw;

std::unique_ptr<TBitmap> Make(TPixelFormat format, int w, int h) {
  auto b = std::make_unique<TBitmap>();
  b->SetPixelFormat(format);
  b->SetSize(w, h);
  return b;
}

TEST(RasterTest, TernaryOperationsCombineAllBitsOfAlphaBitmaps) {
  // One pixel each: destination D, source S, brush P (as data, alpha 0).
  const uint32_t d = 0x80C0A0F0u, s = 0x11FF0F33u;
  const COLORREF brush = RGB(0x12, 0x34, 0x56);
  const uint32_t p = 0x00123456u;
  struct Case {
    uint32_t rop;
    uint32_t expected;
  };
  const Case cases[] = {
      {0x00CC0020, s},               // SRCCOPY
      {0x00EE0086, s | d},           // SRCPAINT
      {0x00550009, ~d},              // DSTINVERT
      {0x00220326, d & ~s},          // mask cut
      {0x00200F09, p & ~s & d},      // pattern where the source is clear
      {0x008800C6, s & d},           // SRCAND
      {0x00B8074A, (p & ~s) | (d & s)},  // PSDPxax: pattern through a source mask
      {0x00F00021, p},               // PATCOPY
  };
  for (const Case& c : cases) {
    auto dest_owned = Make(TPixelFormat::pf32bit, 1, 1);
    TBitmap& dest = *dest_owned;
    auto source_owned = Make(TPixelFormat::pf32bit, 1, 1);
    TBitmap& source = *source_owned;
    SetRaw(dest, 0, 0, d);
    SetRaw(source, 0, 0, s);
    dest.Canvas()->Brush()->SetColor(static_cast<TColor>(brush));
    DeviceContext* dc = dest.Canvas()->Handle();
    EXPECT_TRUE(dc->BitBlt(0, 0, 1, 1, source.Canvas()->Handle(), 0, 0, c.rop));
    EXPECT_EQ(Raw(dest, 0, 0), c.expected) << std::hex << c.rop;
  }
}

TEST(RasterTest, OpaqueSurfacesWriteOpaqueAndReadAsAlphaZero) {
  TBitmap opaque(1, 1);
  opaque.Canvas()->Brush()->SetColor(RGB(1, 2, 3));
  opaque.Canvas()->FillRect(Rect(0, 0, 1, 1));
  EXPECT_EQ(Raw(opaque, 0, 0), 0xFF010203u);
  // Copied into an alpha bitmap, the opaque pixel's fourth byte is 0.
  auto alpha_owned = Make(TPixelFormat::pf32bit, 1, 1);
    TBitmap& alpha = *alpha_owned;
  alpha.Canvas()->CopyRect(Rect(0, 0, 1, 1), opaque.Canvas(), Rect(0, 0, 1, 1));
  EXPECT_EQ(Raw(alpha, 0, 0), 0x00010203u);
  // Fills on an alpha bitmap write alpha 0 (the black stock brush clears to 0).
  SetRaw(alpha, 0, 0, 0xFF777777u);
  alpha.Canvas()->Handle()->FillRect(Rect(0, 0, 1, 1), BlackBrush());
  EXPECT_EQ(Raw(alpha, 0, 0), 0u);
  // An alpha source copied onto an opaque surface comes out opaque.
  SetRaw(alpha, 0, 0, 0x40ABCDEFu);
  opaque.Canvas()->CopyRect(Rect(0, 0, 1, 1), alpha.Canvas(), Rect(0, 0, 1, 1));
  EXPECT_EQ(Raw(opaque, 0, 0), 0xFFABCDEFu);
}

TEST(RasterTest, TextOnAnAlphaBitmapClearsTheAlphaOfTouchedPixelsOnly) {
  auto alpha_owned = Make(TPixelFormat::pf32bit, 40, 16);
    TBitmap& alpha = *alpha_owned;
  alpha.Image().fill(0x80FFFFFFu);
  DeviceContext* dc = alpha.Canvas()->Handle();
  dc->SetBkMode(TRANSPARENT);
  dc->TextOut(2, 1, "W");
  int touched = 0, kept = 0;
  for (int y = 0; y < 16; ++y) {
    for (int x = 0; x < 40; ++x) {
      const uint32_t p = Raw(alpha, x, y);
      if ((p & 0x00FFFFFFu) != 0x00FFFFFFu) {
        EXPECT_EQ(p >> 24, 0u);
        ++touched;
      } else if (p == 0x80FFFFFFu) {
        ++kept;
      }
    }
  }
  EXPECT_GT(touched, 0);
  EXPECT_EQ(touched + kept, 40 * 16);
}

TEST(RasterTest, MonochromeConversionsFollowTheContextColours) {
  // Colour to monochrome: the source context's background colour becomes white.
  TBitmap color(3, 1);
  color.Canvas()->SetPixels(0, 0, RGB(255, 0, 255));
  color.Canvas()->SetPixels(1, 0, RGB(255, 255, 255));
  color.Canvas()->SetPixels(2, 0, RGB(10, 10, 10));
  auto mono_owned = Make(TPixelFormat::pf1bit, 3, 1);
    TBitmap& mono = *mono_owned;
  color.Canvas()->Handle()->SetBkColor(RGB(255, 0, 255));
  mono.Canvas()->Handle()->BitBlt(0, 0, 3, 1, color.Canvas()->Handle(), 0, 0, SRCCOPY);
  EXPECT_EQ(Raw(mono, 0, 0), 0xFFFFFFFFu);
  EXPECT_EQ(Raw(mono, 1, 0), 0xFF000000u);
  EXPECT_EQ(Raw(mono, 2, 0), 0xFF000000u);
  // Monochrome to colour: white takes the background colour, black the text colour.
  TBitmap out(3, 1);
  DeviceContext* dc = out.Canvas()->Handle();
  dc->SetBkColor(RGB(0, 0, 255));
  dc->SetTextColor(RGB(0, 255, 0));
  dc->BitBlt(0, 0, 3, 1, mono.Canvas()->Handle(), 0, 0, SRCCOPY);
  EXPECT_EQ(dc->GetPixel(0, 0), RGB(0, 0, 255));
  EXPECT_EQ(dc->GetPixel(1, 0), RGB(0, 255, 0));
  // Colours drawn on a monochrome surface become the nearer of black and white.
  EXPECT_EQ(mono.Canvas()->Handle()->GetNearestColor(RGB(200, 200, 100)), 0xFFFFFFu);
  EXPECT_EQ(mono.Canvas()->Handle()->GetNearestColor(RGB(20, 200, 100)), 0u);
  EXPECT_EQ(dc->GetNearestColor(0x12345678u), 0x345678u);
}

TEST(RasterTest, MonochromePatternBrushesPaintInTheContextColours) {
  static constexpr uint8_t kChecker[8] = {0xAA, 0x55, 0xAA, 0x55, 0xAA, 0x55, 0xAA, 0x55};
  TBitmap b(4, 2);
  DeviceContext* dc = b.Canvas()->Handle();
  dc->SetBkColor(RGB(255, 0, 0));
  dc->SetTextColor(RGB(0, 0, 255));
  dc->FillRect(Rect(0, 0, 4, 2), CreateMonoPatternBrush(kChecker));
  const testing::Legend legend = {{RGB(255, 0, 0), 'r'}, {RGB(0, 0, 255), 'b'}};
  EXPECT_EQ(testing::Grid(b.Image(), legend), (std::vector<std::string>{"rbrb", "brbr"}));
}

TEST(RasterTest, StretchModesNearestAndHalftone) {
  TBitmap source(2, 1);
  source.Canvas()->SetPixels(0, 0, RGB(0, 0, 0));
  source.Canvas()->SetPixels(1, 0, RGB(255, 255, 255));
  TBitmap dest(8, 1);
  DeviceContext* dc = dest.Canvas()->Handle();
  dc->StretchBlt(0, 0, 8, 1, source.Canvas()->Handle(), 0, 0, 2, 1, SRCCOPY);
  const testing::Legend legend = {{RGB(0, 0, 0), '#'}, {RGB(255, 255, 255), '.'}};
  EXPECT_EQ(testing::Grid(dest.Image(), legend), std::vector<std::string>{"####...."});
  EXPECT_EQ(dc->SetStretchBltMode(HALFTONE), COLORONCOLOR);
  dc->StretchBlt(0, 0, 8, 1, source.Canvas()->Handle(), 0, 0, 2, 1, SRCCOPY);
  // Smooth: a ramp from dark to light with grey in the middle.
  EXPECT_LT(GetRValue(dc->GetPixel(0, 0)), GetRValue(dc->GetPixel(3, 0)));
  EXPECT_LT(GetRValue(dc->GetPixel(3, 0)), GetRValue(dc->GetPixel(4, 0)));
  EXPECT_LT(GetRValue(dc->GetPixel(4, 0)), GetRValue(dc->GetPixel(7, 0)));
  EXPECT_GT(GetRValue(dc->GetPixel(3, 0)), 0);
  EXPECT_LT(GetRValue(dc->GetPixel(4, 0)), 255);
  EXPECT_EQ(dc->SetStretchBltMode(9), 0);
}

TEST(RasterTest, PixelFormatsConvertTheirPixels) {
  TBitmap b(2, 1);
  b.Canvas()->SetPixels(0, 0, RGB(200, 200, 200));
  b.Canvas()->SetPixels(1, 0, RGB(10, 20, 30));
  EXPECT_EQ(b.Kind(), SurfaceKind::kOpaque);
  b.SetPixelFormat(TPixelFormat::pf32bit);
  EXPECT_EQ(b.Kind(), SurfaceKind::kAlpha);
  EXPECT_EQ(Raw(b, 1, 0), 0x000A141Eu);  // alpha 0 as data
  SetRaw(b, 1, 0, 0x7F0A141Eu);
  b.SetPixelFormat(TPixelFormat::pf24bit);
  EXPECT_EQ(Raw(b, 1, 0), 0xFF0A141Eu);
  b.SetPixelFormat(TPixelFormat::pf1bit);
  EXPECT_TRUE(b.Monochrome());
  EXPECT_EQ(Raw(b, 0, 0), 0xFFFFFFFFu);
  EXPECT_EQ(Raw(b, 1, 0), 0xFF000000u);
  // Drawing keeps to the surface: a red fill on a monochrome bitmap is black.
  b.Canvas()->Brush()->SetColor(RGB(255, 0, 0));
  b.Canvas()->FillRect(Rect(0, 0, 2, 1));
  EXPECT_EQ(Raw(b, 0, 0), 0xFF000000u);
  EXPECT_EQ(BitsPerPixel(TPixelFormat::pfDevice), 32);
  EXPECT_EQ(BitsPerPixel(TPixelFormat::pf15bit), 15);
}

TEST(RasterTest, ChangeNotificationsForSizeFormatAndContent) {
  TBitmap b;
  int changes = 0;
  b.OnChange = [&](platform::classlib::TObject*) { ++changes; };
  b.SetSize(2, 2);
  b.SetSize(2, 2);  // unchanged: nothing
  b.SetPixelFormat(TPixelFormat::pf32bit);
  TBitmap other(1, 1);
  b.Assign(&other);
  EXPECT_EQ(changes, 3);
  EXPECT_EQ(b.PixelFormat(), TPixelFormat::pfDevice);
}

}  // namespace
}  // namespace platform::gui
