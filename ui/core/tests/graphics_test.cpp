// Graphics routines: colours, pixel access, blending, resampling, rotation,
// text on a context, the cursor's size and the unit's state.
#include "ui/core/graphics.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "platform/classlib/class_registry.h"

#include "platform/gui/testing/pixel_grid.h"
#include "ui/core/bitmaps.h"

namespace ui::core {
namespace {

namespace gui = platform::gui;
using Rows = std::vector<std::string>;

// Reads a pixel as one 0xAARRGGBB word, blue in the lowest byte. This holds for 32-bit rows only,
// and x and y must lie inside the bitmap.
uint32_t Raw(const TBitmap& b, int x, int y) { return reinterpret_cast<const uint32_t*>(b.Image().constScanLine(y))[x]; }
void SetRaw(TBitmap& b, int x, int y, uint32_t v) { reinterpret_cast<uint32_t*>(b.Image().scanLine(y))[x] = v; }

TEST(GraphicsColors, ChannelValuesClamp) {
  const int cases[][2] = {{-5, 0}, {0, 0}, {128, 128}, {255, 255}, {300, 255}};
  for (const auto& c : cases) EXPECT_EQ(GetChannelValue(c[0]), c[1]) << c[0];
}

TEST(GraphicsColors, SelectionColoursMixFaceHighlightAndWindow) {
  // Classic scheme: face (212, 208, 200), highlight (10, 36, 106), window white.
  EXPECT_EQ(GetLightSelColor(), static_cast<TColor>(gui::RGB(136, 147, 177)));
  EXPECT_EQ(GetLightDownedSelColor(), static_cast<TColor>(gui::RGB(183, 191, 212)));
  // With a black or a white button face both mixes fall back to the plain highlight colour. The
  // system colours are shared state, so the reset after the loop is needed to keep the changed
  // face out of later tests.
  for (COLORREF face : {COLORREF{0}, COLORREF{0xFFFFFF}}) {
    const int index = gui::COLOR_BTNFACE;
    gui::SetSysColors({&index, 1}, {&face, 1});
    EXPECT_EQ(GetLightSelColor(), static_cast<TColor>(gui::GetSysColor(gui::COLOR_HIGHLIGHT)));
    EXPECT_EQ(GetLightDownedSelColor(), static_cast<TColor>(gui::GetSysColor(gui::COLOR_HIGHLIGHT)));
  }
  gui::ResetSysColors();
  EXPECT_EQ(GetRealColor(gui::clBtnFace), static_cast<TColor>(gui::RGB(212, 208, 200)));
}

TEST(GraphicsPixels, BitsInBothRowOrdersAndBackAgain) {
  TcxBitmap32 b(2, 2);
  SetRaw(b, 0, 0, 0x01010101u);
  SetRaw(b, 1, 0, 0x02020202u);
  SetRaw(b, 0, 1, 0x03030303u);
  SetRaw(b, 1, 1, 0x04040404u);
  TRGBColors colors;
  ASSERT_TRUE(GetBitmapBits(&b, colors, true));
  ASSERT_EQ(colors.size(), 4u);
  EXPECT_EQ(colors[1].rgbBlue, 2);
  ASSERT_TRUE(GetBitmapBits(&b, colors, false));
  EXPECT_EQ(colors[0].rgbBlue, 3);  // bottom row first
  // Blue 9, green 8, red 7 and reserved 6 make the word 0x06070809. In bottom-up order entry 0
  // belongs to the last row, so it lands at (0, 1). Writing the bits back also empties the array,
  // so it can't be used again without another read.
  colors[0] = {9, 8, 7, 6};
  SetBitmapBits(&b, colors, false);
  EXPECT_TRUE(colors.empty());
  EXPECT_EQ(Raw(b, 0, 1), 0x06070809u);
  TBitmap empty;
  EXPECT_FALSE(GetBitmapBits(&empty, colors, true));
}

TEST(GraphicsPixels, CreatedBitmapsReportTheirDepth) {
  struct Case {
    TPixelFormat format;
    int bits;
  };
  const Case cases[] = {{TPixelFormat::pf1bit, 1},   {TPixelFormat::pf4bit, 4},   {TPixelFormat::pf8bit, 8},
                        {TPixelFormat::pf15bit, 15}, {TPixelFormat::pf16bit, 16}, {TPixelFormat::pf24bit, 24},
                        {TPixelFormat::pf32bit, 32}, {TPixelFormat::pfDevice, 32}};
  // The rectangle gives just the size: 7 - 2 = 5 wide and 5 - 3 = 2 high, whatever its origin. The
  // 15-bit format must report 15 rather than 16, and the device format 32.
  for (const Case& c : cases) {
    auto b = CreateBitmap(gui::Rect(2, 3, 7, 5), c.format);
    EXPECT_EQ(b->Width(), 5);
    EXPECT_EQ(b->Height(), 2);
    EXPECT_EQ(GetBitmapBitsPerPixel(b.get()), c.bits);
  }
}

TEST(GraphicsPixels, CopyFromAContextGivesA32BitBitmap) {
  gui::TBitmap source(4, 4);
  source.Canvas()->SetPixels(2, 1, gui::RGB(1, 2, 3));
  // The copied area starts at (1, 1), so source pixel (2, 1) arrives at (1, 0). Red moves from the
  // low byte of the COLORREF to bits 16 to 23 of the pixel word, and the alpha byte is 0.
  auto copy = CopyBitmapFromDC(source.Canvas()->Handle(), gui::Rect(1, 1, 4, 3));
  EXPECT_EQ(copy->PixelFormat(), TPixelFormat::pf32bit);
  EXPECT_EQ(copy->Width(), 3);
  EXPECT_EQ(Raw(*copy, 1, 0), 0x00010203u);
  EXPECT_EQ(Raw(*copy, 0, 0), 0x00FFFFFFu);
}

// Blends one channel, picked by shift, of a premultiplied source: s * a + d * (1 - sa * a / 255),
// with a the constant alpha from 0 to 1 and sa the source's own alpha from 0 to 255. The source
// channel isn't multiplied by sa again. The result may exceed 255, so the caller clamps it. The
// alpha byte goes through the same formula.
double ReferenceBlend(uint32_t s, uint32_t d, int alpha, int shift) {
  const double a = alpha / 255.0;
  const double sa = s >> 24;
  return std::round(((s >> shift) & 0xFF) * a + ((d >> shift) & 0xFF) * (1 - sa * a / 255));
}

TEST(GraphicsBlend, PixelBlendMatchesTheFormulaExactly) {
  std::mt19937 random(3);
  for (int i = 0; i < 20000; ++i) {
    uint32_t s = random();
    const uint32_t d = random();
    const int alpha = static_cast<int>(random() % 256);
    // Premultiplied sources never exceed their alpha; others may (clamped).
    if (i % 2 == 0) {
      const uint32_t a = s >> 24;
      s = (a << 24) | (std::min((s >> 16) & 0xFF, a) << 16) | (std::min((s >> 8) & 0xFF, a) << 8) | std::min(s & 0xFF, a);
    }
    // The fixed seed makes a failure repeatable. Even rounds use valid premultiplied sources; odd
    // rounds keep raw ones, whose sums can pass 255 and so exercise the clamping. The comparison
    // allows no rounding difference in any of the four bytes.
    const uint32_t got = BlendPixel(s, d, static_cast<uint8_t>(alpha));
    for (int shift = 0; shift < 32; shift += 8) {
      const double expected = std::clamp(ReferenceBlend(s, d, alpha, shift), 0.0, 255.0);
      ASSERT_EQ((got >> shift) & 0xFF, static_cast<uint32_t>(expected)) << std::hex << s << " " << d << " " << alpha;
    }
  }
}

TEST(GraphicsBlend, DirectAndCopiedBlendsAgree) {
  // Straight between the surfaces, or (with a clip region on the
  // destination) through copies: the same pixels either way.
  std::mt19937 random(9);
  TcxBitmap32 source(16, 8);
  for (int y = 0; y < 8; ++y) {
    for (int x = 0; x < 16; ++x) SetRaw(source, x, y, static_cast<uint32_t>(random()));
  }
  for (TPixelFormat format : {TPixelFormat::pf32bit, TPixelFormat::pfDevice}) {
    gui::TBitmap direct, copied;
    for (gui::TBitmap* b : {&direct, &copied}) {
      b->SetPixelFormat(format);
      b->SetSize(20, 10);
      // Restarted for each bitmap, so both destinations begin with identical pixels. Device format
      // pixels get a full alpha byte.
      std::mt19937 same(4);
      for (int y = 0; y < 10; ++y) {
        for (int x = 0; x < 20; ++x) SetRaw(*b, x, y, static_cast<uint32_t>(same()) | (format == TPixelFormat::pfDevice ? 0xFF000000u : 0u));
      }
    }
    // The clip covers the whole 20 by 10 bitmap and so hides nothing; it is there to send this
    // blend down the copying path.
    copied.Canvas()->Handle()->IntersectClipRect(0, 0, 20, 10);
    const TRect to = gui::Rect(2, 1, 18, 9);
    cxAlphaBlend(direct.Canvas()->Handle(), source.Canvas()->Handle(), to, source.ClientRect(), false, 180);
    cxAlphaBlend(copied.Canvas()->Handle(), source.Canvas()->Handle(), to, source.ClientRect(), false, 180);
    for (int y = 0; y < 10; ++y) {
      for (int x = 0; x < 20; ++x) ASSERT_EQ(Raw(direct, x, y), Raw(copied, x, y)) << x << "," << y;
    }
  }
}

TEST(GraphicsBlend, SoftwarePathBlendsAndStretches) {
  // The expected values below are those of the software path, so the test stops here if a system
  // blend is available.
  ASSERT_FALSE(IsAlphaBlendAvailable());
  TcxBitmap32 source(1, 1);
  SetRaw(source, 0, 0, 0x80400000u);  // premultiplied half red (alpha 128)
  gui::TBitmap dest(2, 2);
  dest.Canvas()->Brush()->SetColor(gui::RGB(0, 0, 255));
  dest.Canvas()->FillRect(gui::Rect(0, 0, 2, 2));
  cxAlphaBlend(dest.Canvas()->Handle(), source.Canvas()->Handle(), gui::Rect(0, 0, 2, 2), gui::Rect(0, 0, 1, 1));
  // red 64, blue 255 x (1 - 128/255) = 127.
  for (int y = 0; y < 2; ++y) {
    for (int x = 0; x < 2; ++x) EXPECT_EQ(dest.Canvas()->Handle()->GetPixel(x, y), gui::RGB(64, 0, 127));
  }
  // Half the constant alpha halves the source's part.
  dest.Canvas()->FillRect(gui::Rect(0, 0, 2, 2));
  // Red is 64 * 128 / 255 = 32. The source's effective alpha is 128 * 128 / 255, about 64, which
  // leaves 255 - 64 = 191 of the blue. Pixel (1, 1) lies outside the one-pixel target and must
  // keep its colour.
  cxAlphaBlend(dest.Canvas()->Handle(), source.Canvas()->Handle(), gui::Rect(0, 0, 1, 1), gui::Rect(0, 0, 1, 1), false,
               128);
  EXPECT_EQ(dest.Canvas()->Handle()->GetPixel(0, 0), gui::RGB(32, 0, 191));
  EXPECT_EQ(dest.Canvas()->Handle()->GetPixel(1, 1), gui::RGB(0, 0, 255));
}

// One pass in doubles with the same kernel, window and mirroring, its
// results clamped and rounded to bytes as the resampler's are. With
// `fixed_point` the weights are those of the kernel in 1/256 (each rounded,
// the residue on the largest), else exact (normalised).
std::vector<double> ReferencePass(const std::vector<double>& in, int sw, int sh, int tw, bool horizontal,
                                  bool fixed_point) {
  // The pass resizes one axis to tw and leaves the other alone. For a vertical pass sw must
  // already be the width produced by the horizontal one, since it is used as the row length.
  const int src = horizontal ? sw : sh;
  const int dst = tw;
  // Maps the first and last pixels of the source onto those of the target: 7 to 13 gives 12 / 6 =
  // 2, so target 12 is centred on source 6. With a single pixel on either side that would divide
  // by zero or give a zero scale, so the plain ratio is used.
  const double scale = (src == 1 || dst == 1) ? double(dst) / src : double(dst - 1) / (src - 1);
  // When shrinking, the kernel widens so that it covers the source pixels merged into one: 16 to 9
  // gives a scale of 8 / 15 and a radius of 5.625.
  const double radius = scale < 1 ? 3 / scale : 3;
  auto lanczos = [](double x) {
    auto sinc = [](double v) { return v == 0 ? 1.0 : std::sin(M_PI * v) / (M_PI * v); };
    return std::fabs(x) < 3 ? sinc(x) * sinc(x / 3) : 0.0;
  };
  const int ow = horizontal ? dst : sw, oh = horizontal ? sh : dst;
  std::vector<double> out(static_cast<size_t>(ow * oh * 4), 0);
  for (int i = 0; i < dst; ++i) {
    const double center = i / scale;
    std::vector<std::pair<int, double>> weights;
    double sum = 0;
    for (int j = int(std::floor(center - radius)); j <= int(std::ceil(center + radius)); ++j) {
      double w = scale < 1 ? lanczos((center - j) * scale) * scale : lanczos(center - j);
      if (fixed_point) {
        w = std::round(w * 256);
        if (w == 0) continue;
      }
      // Mirrors indices that fall outside the source, differently at the two ends: with 5 pixels,
      // -1 reads 1 and skips the edge pixel, while 5 reads 4 and repeats it. The clamp catches
      // windows wider than the mirrored image: with 3 pixels, 7 becomes -2 and then 0.
      int n = j < 0 ? -j : j;
      if (n >= src) n = 2 * src - n - 1;
      n = std::clamp(n, 0, src - 1);
      weights.emplace_back(n, w);
      sum += w;
    }
    if (fixed_point) {
      // Rounded weights may not add up to 256: with a sum of 254, the largest entry gains 2.
      // Without this a constant image would drift in brightness. Mirrored pixels remain separate
      // entries, so the largest is sought among single weights, not among totals per source pixel.
      auto largest = std::max_element(weights.begin(), weights.end(),
                                       [](const auto& a, const auto& b) { return a.second < b.second; });
      largest->second += 256 - sum;
      sum = 256;
    }
    for (int k = 0; k < (horizontal ? sh : sw); ++k) {
      for (int c = 0; c < 4; ++c) {
        double v = 0;
        for (auto [n, w] : weights) v += w / sum * in[static_cast<size_t>(((horizontal ? k * sw + n : n * sw + k)) * 4 + c)];
        // The kernel has negative lobes, so sharp edges can overshoot below 0 or above 255.
        // Clamping and rounding here, before the next pass reads the values, gives the reference
        // the same byte-sized intermediate image as the resampler.
        out[static_cast<size_t>(((horizontal ? k * ow + i : i * ow + k)) * 4 + c)] = std::round(std::clamp(v, 0.0, 255.0));
      }
    }
  }
  return out;
}

// Returns the largest channel difference over the image. The reference holds four values per pixel
// in the order blue, green, red, reserved, and they are already whole numbers, so the cast to int
// loses nothing.
int WorstDifference(const TRGBColors& out, const std::vector<double>& ref) {
  int worst = 0;
  for (size_t i = 0; i < out.size(); ++i) {
    const uint8_t got[4] = {out[i].rgbBlue, out[i].rgbGreen, out[i].rgbRed, out[i].rgbReserved};
    for (int c = 0; c < 4; ++c) worst = std::max(worst, int(std::fabs(got[c] - ref[i * 4 + static_cast<size_t>(c)])));
  }
  return worst;
}

TEST(GraphicsResample, ForcedResamplerAgainstAReferenceAndItsEdgeCases) {
  // One pixel wide to ten: ten equal pixels.
  TcxBitmap32 one(1, 1);
  SetRaw(one, 0, 0, 0x80112233u);
  TcxBitmap32 ten(10, 1);
  cxStretchBitmapSmoothly(&one, &ten, true);
  for (int x = 0; x < 10; ++x) EXPECT_EQ(Raw(ten, x, 0), 0x80112233u) << x;
  std::mt19937 random(5);
  // Source width and height, then target width and height: growing, shrinking, one axis unchanged,
  // a single target row, and a source smaller than the kernel's window.
  const int sizes[][4] = {{7, 5, 13, 11}, {16, 16, 9, 7}, {5, 9, 5, 20}, {12, 3, 4, 1}, {3, 3, 8, 8}};
  for (const auto& s : sizes) {
    const int sw = s[0], sh = s[1], dw = s[2], dh = s[3];
    // A constant image stays constant.
    TRGBColors constant(static_cast<size_t>(sw * sh), TRGBQuad{200, 17, 99, 255});
    TRGBColors out;
    ResampleLanczos3(constant, sw, sh, out, dw, dh);
    for (const TRGBQuad& q : out) ASSERT_EQ(q, (TRGBQuad{200, 17, 99, 255}));
    // A random image stays within 1 of a double-precision reference with the
    // same fixed-point kernel.
    TRGBColors image(static_cast<size_t>(sw * sh));
    std::vector<double> ref_in;
    for (TRGBQuad& q : image) {
      q = {uint8_t(random()), uint8_t(random()), uint8_t(random()), uint8_t(random())};
      ref_in.insert(ref_in.end(), {double(q.rgbBlue), double(q.rgbGreen), double(q.rgbRed), double(q.rgbReserved)});
    }
    ResampleLanczos3(image, sw, sh, out, dw, dh);
    // Width first, then height. The second pass takes dw as its row length because the first has
    // already resized the rows.
    const auto fixed = ReferencePass(ReferencePass(ref_in, sw, sh, dw, true, true), dw, sh, dh, false, true);
    EXPECT_LE(WorstDifference(out, fixed), 1) << sw << "x" << sh << " -> " << dw << "x" << dh;
    // Weights in 1/256 stay close to the exact kernel too.
    const auto exact = ReferencePass(ReferencePass(ref_in, sw, sh, dw, true, false), dw, sh, dh, false, false);
    EXPECT_LE(WorstDifference(out, exact), 3) << sw << "x" << sh << " -> " << dw << "x" << dh;
  }
}

TEST(GraphicsRotate, QuarterTurnsHalfTurnAndFlip) {
  // A 3 by 2 bitmap with distinct letters.
  auto make = [] {
    // Each letter sits in the lowest byte of its pixel, which the picture lambda reads back as a
    // character; 'e', number 4, is at column 1, row 1.
    auto b = std::make_unique<TcxBitmap32>(3, 2);
    const uint32_t letters[6] = {'a', 'b', 'c', 'd', 'e', 'f'};
    for (int i = 0; i < 6; ++i) SetRaw(*b, i % 3, i / 3, letters[i]);
    return b;
  };
  auto picture = [](const TBitmap& b) {
    Rows rows;
    for (int y = 0; y < b.Height(); ++y) {
      std::string row;
      for (int x = 0; x < b.Width(); ++x) row.push_back(static_cast<char>(Raw(b, x, y)));
      rows.push_back(row);
    }
    return rows;
  };
  struct Case {
    TcxRotationAngle angle;
    bool flip;
    Rows rows;
  };
  const Case cases[] = {
      {TcxRotationAngle::ra0, false, {"abc", "def"}},
      {TcxRotationAngle::raPlus90, false, {"cf", "be", "ad"}},  // counter-clockwise
      {TcxRotationAngle::raMinus90, false, {"da", "eb", "fc"}},
      {TcxRotationAngle::ra180, false, {"fed", "cba"}},
      {TcxRotationAngle::ra0, true, {"cba", "fed"}},
      {TcxRotationAngle::raPlus90, true, {"fc", "eb", "da"}},
  };
  for (const Case& c : cases) {
    // The rotation works in place and a quarter turn changes the size from 3 by 2 to 2 by 3, so
    // each case needs a fresh bitmap. The flip mirrors the rows after the turn: "cf", "be", "ad"
    // become "fc", "eb", "da".
    auto b = make();
    cxRotateBitmap(b.get(), c.angle, c.flip);
    EXPECT_EQ(picture(*b), c.rows) << static_cast<int>(c.angle) << " " << c.flip;
  }
}

TEST(GraphicsText, DrawTextKeepsTheContextAndRotatedTextStaysInItsRectangle) {
  gui::TBitmap b(60, 60);
  DeviceContext* dc = b.Canvas()->Handle();
  const int level = dc->SaveLevel();
  dc->SetTextColor(gui::RGB(1, 1, 1));
  TRect r = gui::Rect(0, 0, 60, 20);
  EXPECT_GT(cxDrawText(dc, "Abc", r, gui::DT_SINGLELINE, gui::clDefault), 0);
  EXPECT_EQ(dc->SaveLevel(), level);
  EXPECT_EQ(dc->GetTextColor(), gui::RGB(1, 1, 1));
  TSize size;
  // The count limits the measurement to the first three characters, so the result must equal that
  // of "Abc" alone.
  EXPECT_TRUE(cxGetTextExtentPoint32(dc, "Abcdef", size, 3));
  TSize whole;
  cxGetTextExtentPoint32(dc, "Abc", whole);
  EXPECT_EQ(size, whole);

  gui::TBitmap canvas_bitmap(60, 60);
  TcxCanvas canvas(canvas_bitmap.Canvas());
  const TRect place = gui::Rect(20, 5, 36, 55);
  cxDrawRotatedText(&canvas, "Rotated", place, TcxRotationAngle::raPlus90, 0, cxAlignLeft | cxAlignTop | cxSingleLine);
  // Finds the bounding box of the pixels that aren't white. The start values lie outside the
  // bitmap, so if nothing was drawn right stays -1 and the assertion after the loop stops the
  // test.
  int left = 99, right = -1, top = 99, bottom = -1;
  for (int y = 0; y < 60; ++y) {
    for (int x = 0; x < 60; ++x) {
      if (canvas_bitmap.Canvas()->Handle()->GetPixel(x, y) == 0xFFFFFFu) continue;
      left = std::min(left, x), right = std::max(right, x), top = std::min(top, y), bottom = std::max(bottom, y);
    }
  }
  ASSERT_GE(right, 0);
  EXPECT_GE(left, place.Left);
  EXPECT_LT(right, place.Right);
  EXPECT_GE(top, place.Top);
  EXPECT_LT(bottom, place.Bottom);
  EXPECT_GT(bottom - top, right - left);  // the text runs upwards
  EXPECT_GT(bottom, place.Bottom - 12);   // from the bottom of the rectangle
}

TEST(GraphicsText, FarEastCharsets) {
  struct Case {
    uint8_t charset;
    std::u16string text;
    bool expected;
  };
  const Case cases[] = {{134, u"\u4E2D", true}, {136, u"", true},     {178, u"\u0627", true}, {134, u"a\u4E2D", false},
                        {0, u"\u4E2D", false},  {1, u"\u4E2D", false}, {128, u"\u3042", false}};
  // Charset and text both matter: the same character passes under 134 but not under 0 or 1, and an
  // ASCII letter beside it makes the text fail. Empty text passes under 136. The byte string
  // overload likewise accepts a pair of high bytes and refuses plain letters.
  for (const Case& c : cases) EXPECT_EQ(IsFarEastCharsetText(c.charset, c.text), c.expected) << int{c.charset};
  EXPECT_TRUE(IsFarEastCharsetText(134, std::string("\xC4\xE3")));
  EXPECT_FALSE(IsFarEastCharsetText(134, std::string("ab")));
}

TEST(GraphicsCursor, SizeFromTheMonochromeMask) {
  // Builds a 32 by 32 cursor. A monochrome mask is twice as high, with the AND half above the XOR
  // half; a colour cursor has the AND half alone. One black AND pixel marks the lowest opaque row
  // and one white XOR pixel the lowest inverted row; 0 leaves that half blank.
  auto shape_of = [](int rows_of_and, int lowest_xor, bool color, int hot_y) {
    CursorShape s;
    s.hot_spot = {0, hot_y};
    s.has_color = color;
    const int h = 32;
    s.mask = QImage(32, color ? h : 2 * h, QImage::Format_ARGB32);
    s.mask.fill(0xFFFFFFFFu);  // AND all transparent
    if (!color) {
      for (int y = h; y < 2 * h; ++y) {
        for (int x = 0; x < 32; ++x) s.mask.setPixel(x, y, 0xFF000000u);  // XOR all 0
      }
    }
    if (rows_of_and > 0) s.mask.setPixel(3, rows_of_and - 1, 0xFF000000u);
    if (lowest_xor > 0) s.mask.setPixel(5, h + lowest_xor - 1, 0xFFFFFFFFu);
    return s;
  };
  EXPECT_EQ(GetCursorSize(CursorShape{}), (TSize{32, 32}));
  EXPECT_EQ(GetCursorSize(shape_of(20, 0, false, 0)), (TSize{32, 20}));
  // The height runs from the hot spot to the lowest used row: 20 - 4 = 16, and below 11 - 1 = 10.
  // The width stays 32 in each case.
  EXPECT_EQ(GetCursorSize(shape_of(20, 0, false, 4)), (TSize{32, 16}));
  EXPECT_EQ(GetCursorSize(shape_of(0, 11, false, 1)), (TSize{32, 10}));  // the XOR half decides
  EXPECT_EQ(GetCursorSize(shape_of(17, 0, true, 0)), (TSize{32, 17}));
  EXPECT_EQ(GetCursorSize().cx, 32);
}

TEST(GraphicsUnit, BrushesPatternAndCachedBitmaps) {
  for (int i = 0; i < gui::kSysColorCount; ++i) {
    EXPECT_EQ(cxSystemBrush(i)->Log().color, gui::GetSysColor(i)) << i;
  }
  ASSERT_TRUE(cxHalftoneBrush()->IsMono());
  EXPECT_TRUE(cxHalftoneBrush()->PatternBit(0, 0));
  EXPECT_FALSE(cxHalftoneBrush()->PatternBit(1, 0));
  EXPECT_FALSE(cxHalftoneBrush()->PatternBit(0, 1));
  EXPECT_EQ(ScreenPixelsPerInchX(), 96);
  TcxAlphaBitmap* a = cxGetCachedAlphaBitmap(1, 4, 3);
  ASSERT_NE(a, nullptr);
  a->TransparentPixels().Add(0x0000FF);
  // Asking for the same index again returns the same object, resized and with its transparent
  // pixels cleared. A caller therefore can't keep using an earlier result after such a call. Index
  // 3 gives null, so the result needs a check.
  TcxAlphaBitmap* again = cxGetCachedAlphaBitmap(1, 2, 2);
  EXPECT_EQ(again, a);
  EXPECT_EQ(again->Width(), 2);
  EXPECT_EQ(again->TransparentPixels().Count(), 0);
  EXPECT_EQ(cxGetCachedAlphaBitmap(3, 1, 1), nullptr);
  EXPECT_TRUE(platform::classlib::GetClass("TcxBitmap32") != nullptr);
}

}  // namespace
}  // namespace ui::core
