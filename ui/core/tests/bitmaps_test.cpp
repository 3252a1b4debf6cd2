// The library's bitmaps: update locking, 32-bit pixel access, filters,
// shadows and the compressed stream form.
#include "ui/core/bitmaps.h"

#include <gtest/gtest.h>

#include <random>

#include "platform/byte_order.h"
#include "ui/core/bitmap_stream.h"
#include "ui/core/resource_strings.h"

namespace ui::core {
namespace {

namespace gui = platform::gui;
using platform::classlib::TMemoryStream;
using Bytes = std::vector<uint8_t>;

// Raw and SetRaw index a row in four-byte steps without checking, so they fit only 32-bit bitmaps
// and coordinates inside them. The word reads as alpha, red, green, blue from the high byte down.
uint32_t Raw(const TBitmap& b, int x, int y) { return reinterpret_cast<const uint32_t*>(b.Image().constScanLine(y))[x]; }
void SetRaw(TBitmap& b, int x, int y, uint32_t v) { reinterpret_cast<uint32_t*>(b.Image().scanLine(y))[x] = v; }
Bytes Content(TMemoryStream& s) { return Bytes(s.Memory(), s.Memory() + s.Size()); }

// Counts calls of the virtual Update hook, so the test can check that it runs as often as OnChange
// fires.
class CountingBitmap : public TcxBitmap {
 public:
  int updates = 0;

 protected:
  void Update() override { ++updates; }
};

TEST(CxBitmap, SizeLockingAndNotifications) {
  CountingBitmap b;
  int changes = 0;
  b.OnChange = [&](platform::classlib::TObject*) { ++changes; };
  b.SetSize(-5, 10);
  EXPECT_EQ(b.Width(), 0);
  EXPECT_EQ(b.Height(), 10);
  EXPECT_EQ(changes, 1);  // both sides, one notification
  EXPECT_EQ(b.updates, 1);
  b.SetSize(0, 10);  // unchanged
  EXPECT_EQ(changes, 1);
  // Two different changes under one lock, size and pixel format, must come out as a single
  // notification when the lock ends.
  b.BeginUpdate();
  b.SetSize(3, 3);
  b.SetPixelFormat(TPixelFormat::pf32bit);
  EXPECT_EQ(changes, 1);  // suppressed while locked
  b.EndUpdate(false);
  EXPECT_EQ(changes, 2);  // one for what changed
  b.BeginUpdate();
  b.EndUpdate(false);
  EXPECT_EQ(changes, 2);  // nothing changed, not forced
  b.BeginUpdate();
  b.BeginUpdate();
  b.EndUpdate(true);
  EXPECT_EQ(changes, 2);  // not the outermost level
  // This outermost call is itself forced, so it notifies although nothing changed inside the
  // nested locks.
  b.EndUpdate(true);
  EXPECT_EQ(changes, 3);
  EXPECT_EQ(b.updates, 3);
  EXPECT_EQ(TcxBitmap(4, 2).PixelFormat(), TPixelFormat::pf24bit);
  EXPECT_EQ(TcxBitmap(gui::Rect(1, 1, 4, 3), TPixelFormat::pf8bit).Width(), 3);
}

TEST(CxBitmap, Bitmap32ClearsToZeroAndRefusesOtherFormats) {
  TcxBitmap32 b(2, 2);
  EXPECT_EQ(b.PixelFormat(), TPixelFormat::pf32bit);
  SetRaw(b, 1, 1, 0x12345678u);
  EXPECT_TRUE(b.IsAlphaUsed());
  b.Clear();
  for (int y = 0; y < 2; ++y) {
    for (int x = 0; x < 2; ++x) EXPECT_EQ(Raw(b, x, y), 0u);
  }
  EXPECT_FALSE(b.IsAlphaUsed());
  TRGBColors colors;
  // The word 0x01020304 splits into blue 4, green 3, red 2 and alpha 1, the order of TRGBQuad's
  // fields. Rows count from the bottom, so in this 2 by 2 bitmap index 0 is pixel (0, 1) and index
  // 3, written below, is pixel (1, 0).
  SetRaw(b, 0, 1, 0x01020304u);
  b.GetBitmapColors(colors);
  EXPECT_EQ(colors[0], (TRGBQuad{4, 3, 2, 1}));  // bottom-up: the bottom-left pixel first
  colors[3] = {1, 1, 1, 1};
  b.SetBitmapColors(colors);
  EXPECT_EQ(Raw(b, 1, 0), 0x01010101u);
  try {
    b.SetPixelFormat(TPixelFormat::pf24bit);
    FAIL() << "no exception";
  } catch (const EdxException& e) {
    EXPECT_STREQ(e.what(), "Wrong PixelFormat");
  }
}

TEST(CxBitmap, LoadingKeepsThirtyTwoBitsAndMaskCutsClearPixels) {
  TcxBitmap source(2, 1);  // 24 bits
  source.Canvas()->SetPixels(0, 0, gui::RGB(9, 8, 7));
  TMemoryStream s;
  source.SaveToStream(s);
  s.SetPosition(0);
  TcxBitmap32 b;
  int changes = 0;
  b.OnChange = [&](platform::classlib::TObject*) { ++changes; };
  b.LoadFromStream(s);
  EXPECT_EQ(b.PixelFormat(), TPixelFormat::pf32bit);
  // A 24-bit source carries no alpha, so the loaded pixel has alpha 0. Red 9 lands in bits 16 to
  // 23.
  EXPECT_EQ(Raw(b, 0, 0), 0x00090807u);
  EXPECT_EQ(changes, 1);
  // A mask (all bits where transparent) cut out with 0x220326.
  TcxBitmap32 mask(2, 1);
  mask.Clear();
  SetRaw(mask, 1, 0, 0xFFFFFFFFu);
  SetRaw(b, 1, 0, 0xFF123456u);
  // The operation keeps the destination bits where the mask bits are clear, alpha included:
  // 0x00090807 under mask 0 stays, and 0xFF123456 under 0xFFFFFFFF becomes 0.
  b.CopyBitmap(&mask, 0x00220326);
  EXPECT_EQ(Raw(b, 0, 0), 0x00090807u);
  EXPECT_EQ(Raw(b, 1, 0), 0u);
}

TEST(CxAlphaBitmap, FiltersOnAThreeByThreeFixture) {
  // Pixels (x, y) row by row; (2, 0) is the transparent colour and (0, 1)'s
  // RGB part a further transparent colour.
  const uint32_t fixture[9] = {0xFF102030u, 0x80402010u, 0x00FF00FFu, 0xFFFF0000u, 0x00000000u,
                               0xFFFFFFFFu, 0xFF808080u, 0x40101010u, 0xFF000000u};
  // The kind goes to Filter as it is, and expected[i] belongs to pixel (i % 3, i / 3). Kinds 0, 1,
  // 2, 5, 6 and 7 leave both transparent pixels, indexes 2 and 3, untouched, while 3, 4, 8, 9 and
  // 10 write them too. For kind 2, 0x102030 gives the plain mean (16 + 32 + 48) / 3 = 32, hence
  // 0x202020; kind 5 weights the channels and gives 0x1D1D1D for the same pixel.
  struct Case {
    int kind;
    uint32_t expected[9];
  };
  const Case cases[] = {
      {0, {0xFF58636Eu, 0x6432190Du, 0x00FF00FFu, 0xFFFF0000u, 0x00000000u, 0xFFFFFFFFu, 0xFFA6A6A6u, 0x320D0D0Du, 0xFF4D4D4Du}},
      {1, {0xFF808080u, 0xD9838383u, 0x00FF00FFu, 0xFFFF0000u, 0xB3777777u, 0xFFC3C3C3u, 0xFF9E9E9Eu, 0xC67C7C7Cu, 0xFF777777u}},
      {2, {0xFF202020u, 0x80252525u, 0x00FF00FFu, 0xFFFF0000u, 0x00000000u, 0xFFFFFFFFu, 0xFF808080u, 0x40101010u, 0xFF000000u}},
      {3, {0xFF102030u, 0xFF402010u, 0xFFFF00FFu, 0xFFFF0000u, 0xFF000000u, 0xFFFFFFFFu, 0xFF808080u, 0xFF101010u, 0xFF000000u}},
      {4, {0x00000000u, 0x00000000u, 0xFFFFFFFFu, 0xFFFFFFFFu, 0x00000000u, 0x00000000u, 0x00000000u, 0x00000000u, 0x00000000u}},
      {5, {0xFF1D1D1Du, 0x80282828u, 0x00FF00FFu, 0xFFFF0000u, 0x00000000u, 0xFFFFFFFFu, 0xFF808080u, 0x40101010u, 0xFF000000u}},
      {6, {0xFF222222u, 0x801F1F1Fu, 0x00FF00FFu, 0xFFFF0000u, 0x00000000u, 0xFFFFFFFFu, 0xFF808080u, 0x40101010u, 0xFF000000u}},
      {7, {0xFF102030u, 0x80402010u, 0x00FF00FFu, 0xFFFF0000u, 0xFF000000u, 0xFFFFFFFFu, 0xFF808080u, 0x40101010u, 0xFF000000u}},
      // Hatch: white at full alpha on even cells, black at 128 on odd ones;
      // the step was never set (0) and counts as 1.
      {8, {0xFFFFFFFFu, 0xC0201008u, 0xFFFFFFFFu, 0xFF7F0000u, 0xFFFFFFFFu, 0xFF7F7F7Fu, 0xFFFFFFFFu, 0xA0080808u, 0xFFFFFFFFu}},
      {9, {0x00FF00FFu, 0x00FF00FFu, 0x00FF00FFu, 0x00FF00FFu, 0x00FF00FFu, 0x00FF00FFu, 0x00FF00FFu, 0x00FF00FFu, 0x00FF00FFu}},
      {10, {0x00102030u, 0x00402010u, 0x00FF00FFu, 0x00FF0000u, 0x00000000u, 0x00FFFFFFu, 0x00808080u, 0x00101010u, 0x00000000u}},
  };
  for (const Case& c : cases) {
    // Filter works in place, so each case starts from a fresh bitmap. The quad's blue 0xFF and red
    // 0xFF make the transparent pixel 0x00FF00FF. The colour added next holds red in its low byte,
    // unlike the raw pixel 0xFFFF0000 that it matches.
    TcxAlphaBitmap b(3, 3, TRGBQuad{0xFF, 0x00, 0xFF, 0x00});
    b.TransparentPixels().Add(0x0000FF);  // red
    b.SetHatchParams(gui::clWhite, 255, gui::clBlack, 128, 0);
    for (int i = 0; i < 9; ++i) SetRaw(b, i % 3, i / 3, fixture[i]);
    b.Filter(c.kind);
    for (int i = 0; i < 9; ++i) EXPECT_EQ(Raw(b, i % 3, i / 3), c.expected[i]) << "kind " << c.kind << " pixel " << i;
  }
}

TEST(CxAlphaBitmap, ClearResetAndTransparency) {
  TcxAlphaBitmap none(2, 1);
  none.Clear();
  EXPECT_EQ(Raw(none, 0, 0), 0xFFFFFFFFu);  // no transparent colour: every bit set
  EXPECT_FALSE(none.IsColorTransparent(0xFFFFFFFFu));
  TcxAlphaBitmap plain(2, 1, TRGBQuad{1, 2, 3, 0});
  SetRaw(plain, 0, 0, 0x55555555u);
  plain.Clear();
  // With a transparent colour set, Clear writes 0 and not that colour, which would read 0x00030201
  // here.
  EXPECT_EQ(Raw(plain, 0, 0), 0u);
  EXPECT_TRUE(plain.IsColorTransparent(0x00030201u));
  plain.TransparentPixels().Add(gui::RGB(9, 9, 9));
  EXPECT_TRUE(plain.IsColorTransparent(0x80090909u));  // the RGB part counts
  plain.Reset(4, 4);
  EXPECT_EQ(plain.Width(), 4);
  // Reset drops the further transparent colours as well as changing the size, so the colour added
  // above is gone.
  EXPECT_EQ(plain.TransparentPixels().Count(), 0);
  TcxAlphaBitmap cleared(gui::Rect(0, 0, 1, 1), true);
  EXPECT_EQ(Raw(cleared, 0, 0), 0xFFFFFFFFu);
}

TEST(CxAlphaBitmap, ShadowLiesUnderTheImage) {
  // A 2 by 2 red square in a 4 by 3 image; its mask by filter 4.
  TcxAlphaBitmap image(4, 3, TRGBQuad{0, 0, 0, 0});
  image.Clear();
  for (int y = 0; y < 2; ++y) {
    for (int x = 0; x < 2; ++x) SetRaw(image, x, y, 0xFFFF0000u);
  }
  TcxAlphaBitmap mask(4, 3, TRGBQuad{0, 0, 0, 0});
  mask.CopyBitmap(&image);
  // The mask gets all bits set where the image is transparent and 0 where the red square lies, so
  // the shadow takes the shape of the zero pixels.
  mask.Filter(afMask);
  auto picture = [](const TBitmap& b) {
    std::vector<std::string> rows;
    for (int y = 0; y < b.Height(); ++y) {
      std::string row;
      for (int x = 0; x < b.Width(); ++x) {
        const uint32_t p = Raw(b, x, y);
        // Anything but pure red, pure blue or zero shows as '?', so a blended or half-transparent
        // pixel fails the comparison.
        row.push_back(p == 0xFFFF0000u ? 'R' : p == 0xFF0000FFu ? 'S' : p == 0 ? '.' : '?');
      }
      rows.push_back(row);
    }
    return rows;
  };
  TcxAlphaBitmap grown(4, 3);
  grown.Assign(&image);
  // With true as the last argument the bitmap grows by the offset, from 4 by 3 to 5 by 4. The
  // shadow moves one pixel right and down, and the red square hides it at (1, 1).
  grown.DrawShadow(&mask, 1, 0xFF0000, true);  // the shadow in blue
  EXPECT_EQ(picture(grown), (std::vector<std::string>{"RR...", "RRS..", ".SS..", "....."}));
  TcxAlphaBitmap cut(4, 3);
  cut.Assign(&image);
  // With false the size stays 4 by 3. A shadow moved by 2 would cover rows 2 and 3, and only row 2
  // exists.
  cut.DrawShadow(&mask, 2, 0xFF0000, false);
  EXPECT_EQ(picture(cut), (std::vector<std::string>{"RR..", "RR..", "..SS"}));
}

TEST(BitmapStream, TwoEqualPixelsGoldenBytes) {
  TcxBitmap32 b(2, 1);
  SetRaw(b, 0, 0, 0x80112233u);
  SetRaw(b, 1, 0, 0x80112233u);
  b.SetCompressData(true);
  TMemoryStream s;
  b.WriteData(s);
  // The form data is a four-byte count, 62, and the bitmap file it counts: 14 + 40 header bytes
  // and 8 pixel bytes. Those 66 bytes leave two over when split into four-byte elements, so two go
  // uncompressed as the prefix and 16 elements follow in runs of 10, 4 and 2. The leading 55 is 4
  // + 41 + 5 + 5, everything after the ten header bytes.
  const Bytes expected = {
      55, 0, 0, 0, 'X', 'D', 'B', 'M', 2, 0,  // bytes after the header, signature, method
      4, 2,                                   // E = 32 / 8, P = 66 mod 4
      62, 0,                                  // the prefix: the low half of the form data's count
      0x8A,                                   // a literal run of ten elements:
      0, 0, 'B', 'M', 62, 0, 0, 0, 0, 0, 0, 0, 54, 0, 0, 0, 40, 0, 0, 0, 2, 0, 0, 0, 1, 0, 0, 0, 1, 0, 32, 0,
      0, 0, 0, 0, 8, 0, 0, 0,
      0x04, 0, 0, 0, 0,                       // resolution and colour counts: four zero elements
      0x02, 0x33, 0x22, 0x11, 0x80,           // the two equal pixels
  };
  EXPECT_EQ(Content(s), expected);
  s.SetPosition(0);
  TcxBitmap32 back;
  back.ReadData(s);
  EXPECT_EQ(Raw(back, 1, 0), 0x80112233u);
}

TEST(BitmapStream, RunsAreAtMost125Elements) {
  const Bytes equal(200, 7);
  Bytes out;
  CompressRuns(equal.data(), equal.size(), 1, out);
  // A control byte with the high bit clear repeats the next element that many times, so 200 equal
  // bytes split into 125 and 75.
  EXPECT_EQ(out, (Bytes{125, 7, 75, 7}));
  const Bytes mixed = {1, 2, 3, 3, 3, 4, 5, 5};
  out.clear();
  CompressRuns(mixed.data(), mixed.size(), 1, out);
  // The high bit marks a literal run whose length is in the low seven bits: 0x82 is followed by
  // the two elements 1 and 2. A pair of equal elements is enough to end a literal, as the closing
  // 2, 5 shows.
  EXPECT_EQ(out, (Bytes{0x82, 1, 2, 3, 3, 0x81, 4, 2, 5}));
  Bytes literal(300);
  for (size_t i = 0; i < literal.size(); ++i) literal[i] = static_cast<uint8_t>(i);
  out.clear();
  CompressRuns(literal.data(), literal.size(), 2, out);
  EXPECT_EQ(out[0], 0x80 | 125);
  // In two-byte elements the 300 bytes are 150 elements, and no neighbours are equal. The first
  // run takes one control byte and 250 data bytes, which puts the second control byte, for the
  // remaining 25, at index 251.
  EXPECT_EQ(out[1 + 250], 0x80 | 25);
  Bytes back;
  DecompressRuns(out.data(), out.size(), 2, [](const Bytes&) { return size_t{1000}; }, back);
  EXPECT_EQ(back, literal);
  // The output stops at the limit however much the runs claim.
  const Bytes huge = {125, 1, 125, 1, 125, 1};
  back.clear();
  DecompressRuns(huge.data(), huge.size(), 1, [](const Bytes&) { return size_t{10}; }, back);
  EXPECT_EQ(back.size(), 10u);
}

void RandomBitmap(TcxBitmap32& b, std::mt19937& random, int w, int h) {
  b.SetSize(w, h);
  for (int y = 0; y < h; ++y) {
    // About a third of the pixels share one colour, so equal neighbours turn up among the noise
    // and the compressor gets both repeats and literals to write.
    for (int x = 0; x < w; ++x) SetRaw(b, x, y, (random() % 3 == 0) ? 0xFF00FF00u : static_cast<uint32_t>(random()));
  }
}

TEST(BitmapStream, RoundTripsAtAnyPositionLeaveTheStreamAfterThePayload) {
  std::mt19937 random(17);
  // Starting at 37 as well as 0 shows up code that takes stream positions as absolute instead of
  // relative to where the data begins.
  for (int offset : {0, 37}) {
    for (int round = 0; round < 20; ++round) {
      TcxBitmap32 b;
      RandomBitmap(b, random, 1 + static_cast<int>(random() % 20), 1 + static_cast<int>(random() % 20));
      b.SetCompressData(true);
      TMemoryStream s;
      const Bytes before(static_cast<size_t>(offset), 0xAB);
      s.WriteBuffer(before.data(), offset);
      b.WriteData(s);
      const int64_t end = s.Position();
      EXPECT_EQ(platform::LoadLE32(s.Memory() + offset), static_cast<uint32_t>(end - offset - 10));
      // Bytes behind the payload make sure the reader stops at its own end and not at the end of
      // the stream.
      s.WriteBuffer("after", 5);
      s.SetPosition(offset);
      TcxBitmap32 back;
      back.ReadData(s);
      EXPECT_EQ(s.Position(), end);
      ASSERT_EQ(back.Width(), b.Width());
      ASSERT_EQ(back.Height(), b.Height());
      for (int y = 0; y < b.Height(); ++y) {
        for (int x = 0; x < b.Width(); ++x) ASSERT_EQ(Raw(back, x, y), Raw(b, x, y));
      }
    }
  }
}

TEST(BitmapStream, PlainFormDataReadsAsItIs) {
  TcxBitmap b(3, 2);
  b.Canvas()->SetPixels(2, 1, gui::RGB(4, 5, 6));
  TMemoryStream s;
  b.WriteData(s);  // CompressData off
  // Offset 4, after the count, is where the compressed form has its signature; plain form data has
  // the bitmap file's own first bytes there.
  EXPECT_NE(Bytes(s.Memory() + 4, s.Memory() + 8), (Bytes{'X', 'D', 'B', 'M'}));
  s.SetPosition(0);
  TcxBitmap back;
  back.ReadData(s);
  EXPECT_EQ(back.Canvas()->Pixels(2, 1), static_cast<TColor>(gui::RGB(4, 5, 6)));
  EXPECT_EQ(s.Position(), s.Size());
}

TEST(BitmapStream, TruncatedAndMutatedStreamsFailCleanly) {
  std::mt19937 random(23);
  TcxBitmap32 b;
  RandomBitmap(b, random, 9, 7);
  b.SetCompressData(true);
  TMemoryStream good;
  b.WriteData(good);
  const Bytes bytes = Content(good);
  // Returns false only for the library's own exception type. Any other exception escapes and fails
  // the test, and a successful read must not leave the position past the end.
  auto read = [](const Bytes& data) {
    TMemoryStream s;
    s.WriteBuffer(data.data(), static_cast<int64_t>(data.size()));
    s.SetPosition(0);
    TcxBitmap32 back;
    try {
      back.ReadData(s);
    } catch (const platform::classlib::Exception&) {
      return false;
    }
    EXPECT_LE(s.Position(), s.Size());
    return true;
  };
  // Each proper prefix, from the empty stream to one byte short, has to be refused with that
  // exception.
  for (size_t cut = 0; cut < bytes.size(); ++cut) EXPECT_FALSE(read(Bytes(bytes.begin(), bytes.begin() + cut))) << cut;
  for (int round = 0; round < 3000; ++round) {
    Bytes m = bytes;
    const int edits = 1 + static_cast<int>(random() % 4);
    for (int k = 0; k < edits; ++k) m[random() % m.size()] = static_cast<uint8_t>(random());
    // The result is ignored because a changed byte may still give a readable bitmap; what counts
    // are the checks inside the lambda.
    read(m);
  }
  // A forged count far beyond the payload: the reader keeps to the stream.
  Bytes forged = bytes;
  platform::StoreLE32(forged.data(), 0x7FFFFFFFu);
  // Reading still succeeds because the payload itself is whole, unlike in the truncated cases
  // above.
  EXPECT_TRUE(read(forged));
}

}  // namespace
}  // namespace ui::core
