// Pixel access by the device-independent layout and the BMP stream form of
// bitmaps, with byte fixtures and mutated streams.
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <vector>

#include "platform/byte_order.h"
#include "platform/classlib/stream.h"
#include "platform/gui/dib.h"
#include "platform/gui/testing/raw_pixels.h"

namespace platform::gui {
namespace {

using platform::classlib::TMemoryStream;

using testing::Raw;
using testing::SetRaw;

// Sets only three fields, so the expected bytes also pin the defaults: size 40, one plane, 32 bits
// per pixel and no compression. The height -2 is stored in two's complement as FE FF FF FF.
TEST(DibTest, HeaderIsFortyLittleEndianBytes) {
  BitmapInfoHeader h;
  h.biWidth = 3;
  h.biHeight = -2;
  h.biSizeImage = 24;
  uint8_t bytes[40];
  h.Store(bytes);
  const uint8_t expected[40] = {40, 0, 0, 0, 3, 0, 0, 0, 0xFE, 0xFF, 0xFF, 0xFF, 1, 0, 32, 0, 0, 0, 0, 0,
                                24, 0, 0, 0, 0, 0, 0, 0, 0,    0,    0,    0,    0, 0, 0,  0, 0, 0, 0, 0};
  EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + 40), std::vector<uint8_t>(expected, expected + 40));
  const BitmapInfoHeader back = BitmapInfoHeader::Load(bytes);
  EXPECT_EQ(back.biHeight, -2);
  EXPECT_EQ(back.biBitCount, 32);
  h.biBitCount = 24;
  // Three pixels of three bytes make 9, and rows are padded to a multiple of 4.
  EXPECT_EQ(h.RowBytes(), 12);  // 9 bytes padded to 12
}

// Each pixel has its own alpha and low byte, so a swapped row, a swapped column or a lost alpha
// shows up in the comparison. The steps build on each other: later reads expect the pixels that
// earlier writes left in the bitmap.
TEST(DibTest, RowsTopDownOrBottomUpAndAlphaByFormat) {
  TBitmap b;
  b.SetPixelFormat(TPixelFormat::pf32bit);
  b.SetSize(2, 2);
  SetRaw(b, 0, 0, 0x11000001u);
  SetRaw(b, 1, 0, 0x22000002u);
  SetRaw(b, 0, 1, 0x33000003u);
  SetRaw(b, 1, 1, 0x44000004u);
  BitmapInfoHeader info;
  info.biWidth = 2;
  info.biHeight = -2;  // top-down
  std::vector<uint32_t> bits(4);
  ASSERT_EQ(GetDIBits(b, 0, 2, bits.data(), &info), 2);
  EXPECT_EQ(bits, (std::vector<uint32_t>{0x11000001u, 0x22000002u, 0x33000003u, 0x44000004u}));
  info.biHeight = 2;  // bottom-up: the buffer starts with the bottom row
  ASSERT_EQ(GetDIBits(b, 0, 2, bits.data(), &info), 2);
  EXPECT_EQ(bits, (std::vector<uint32_t>{0x33000003u, 0x44000004u, 0x11000001u, 0x22000002u}));
  // Writing back bottom-up with other values, then reading one scan line.
  bits = {0xA0000010u, 0xB0000020u, 0xC0000030u, 0xD0000040u};
  // The first two values go to the bottom row, y = 1, and the last two to y = 0.
  ASSERT_EQ(SetDIBits(b, 0, 2, bits.data(), info), 2);
  EXPECT_EQ(Raw(b, 0, 1), 0xA0000010u);
  EXPECT_EQ(Raw(b, 1, 0), 0xD0000040u);
  std::vector<uint32_t> one(2);
  ASSERT_EQ(GetDIBits(b, 1, 5, one.data(), &info), 1);  // scan line 1 from the bottom, cut at the top
  EXPECT_EQ(one, (std::vector<uint32_t>{0xC0000030u, 0xD0000040u}));
  // An opaque bitmap gives alpha 0 and takes pixels as opaque.
  b.SetPixelFormat(TPixelFormat::pf24bit);
  // The bitmap keeps its colours through the format change: the bottom-left pixel 0xA0000010 now
  // reads as 0x00000010.
  ASSERT_EQ(GetDIBits(b, 0, 2, bits.data(), &info), 2);
  EXPECT_EQ(bits[0], 0x00000010u);
  bits[0] = 0x12345678u;
  SetDIBits(b, 0, 1, bits.data(), info);
  // The alpha byte 0x12 of the source is replaced by 0xFF.
  EXPECT_EQ(Raw(b, 0, 1), 0xFF345678u);
  // Mismatched widths, depths and compressions copy nothing.
  info.biWidth = 3;
  EXPECT_EQ(GetDIBits(b, 0, 2, bits.data(), &info), 0);
  info.biWidth = 2;
  info.biBitCount = 8;
  EXPECT_EQ(GetDIBits(b, 0, 2, bits.data(), &info), 0);
}

// The size 62 is 14 bytes of file header, 40 of info header and 8 of pixels, which start at offset
// 54. Pixels are stored as blue, green, red, alpha, so 0x80112233 becomes 33 22 11 80 and its
// alpha is kept.
TEST(BmpTest, TwoPixelFileBytes) {
  TBitmap b;
  b.SetPixelFormat(TPixelFormat::pf32bit);
  b.SetSize(2, 1);
  SetRaw(b, 0, 0, 0x80112233u);
  SetRaw(b, 1, 0, 0x00445566u);
  TMemoryStream s;
  b.SaveToStream(s);
  const uint8_t expected[] = {'B', 'M', 62, 0, 0, 0, 0, 0, 0, 0, 54, 0, 0, 0,                 // file header
                              40, 0, 0, 0, 2, 0, 0, 0, 1, 0, 0, 0, 1, 0, 32, 0, 0, 0, 0, 0,  // info header
                              8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                              0x33, 0x22, 0x11, 0x80, 0x66, 0x55, 0x44, 0x00};
  ASSERT_EQ(s.Size(), static_cast<int64_t>(sizeof expected));
  EXPECT_EQ(std::vector<uint8_t>(s.Memory(), s.Memory() + s.Size()), std::vector<uint8_t>(expected, std::end(expected)));
}

TEST(BmpTest, RoundTripsKeepPixelsAndFormat) {
  // A fixed seed makes a failure repeatable.
  std::mt19937 random(7);
  const TPixelFormat formats[] = {TPixelFormat::pf32bit, TPixelFormat::pf24bit, TPixelFormat::pf1bit,
                                  TPixelFormat::pfDevice};
  for (TPixelFormat format : formats) {
    TBitmap b;
    b.SetPixelFormat(format);
    // At 24 bits a row of 13 pixels takes 39 bytes padded to 40; at 1 bit it takes 2 bytes padded
    // to 4.
    b.SetSize(13, 5);  // odd widths exercise the row padding
    for (int y = 0; y < 5; ++y) {
      for (int x = 0; x < 13; ++x) {
        uint32_t v = random();
        // Only black and white are planted, as one bit per pixel cannot tell more colours apart.
        if (format == TPixelFormat::pf1bit) v = (v & 1) ? 0xFFFFFFFFu : 0xFF000000u;
        // Only the 32-bit format carries alpha through the stream; the others are read back as
        // opaque, so the source must be opaque to compare equal.
        if (format != TPixelFormat::pf32bit) v |= 0xFF000000u;
        SetRaw(b, x, y, v);
      }
    }
    TMemoryStream s;
    b.WriteData(s);
    // Foreign bytes after the bitmap show whether the reader takes more than its own data.
    s.WriteBuffer("tail", 4);
    s.SetPosition(0);
    TBitmap back;
    back.ReadData(s);
    EXPECT_EQ(s.Position(), s.Size() - 4);  // the reader stops at the bitmap's end
    // A device-format bitmap comes back as 24-bit; the other formats return unchanged.
    const TPixelFormat expected = format == TPixelFormat::pfDevice ? TPixelFormat::pf24bit : format;
    EXPECT_EQ(back.PixelFormat(), expected);
    ASSERT_EQ(back.Width(), 13);
    for (int y = 0; y < 5; ++y) {
      for (int x = 0; x < 13; ++x) EXPECT_EQ(Raw(back, x, y), Raw(b, x, y)) << x << "," << y;
    }
  }
  TBitmap empty;
  TMemoryStream s;
  empty.WriteData(s);
  // An empty bitmap still writes four bytes, and reading them must clear a target that already has
  // a size.
  EXPECT_EQ(s.Size(), 4);
  s.SetPosition(0);
  TBitmap back(3, 3);
  back.ReadData(s);
  EXPECT_TRUE(back.Empty());
}

// A top-down 8-bit palette file of 2 by 2 pixels.
std::vector<uint8_t> PaletteFile() {
  // File header, info header, three palette entries of 4 bytes and two rows of 4 bytes: 74 bytes
  // in all, with the pixels at offset 66.
  std::vector<uint8_t> f(14 + 40 + 3 * 4 + 8, 0);
  f[0] = 'B';
  f[1] = 'M';
  StoreLE32(&f[2], static_cast<uint32_t>(f.size()));
  StoreLE32(&f[10], 14 + 40 + 12);
  BitmapInfoHeader h;
  h.biWidth = 2;
  h.biHeight = -2;
  h.biBitCount = 8;
  h.biClrUsed = 3;
  h.Store(&f[14]);
  StoreLE32(&f[54], 0x000000FFu);  // blue
  StoreLE32(&f[58], 0x0000FF00u);  // green
  StoreLE32(&f[62], 0x00FF0000u);  // red
  // One index per byte, two per row, then two bytes of padding. The top row is blue, green and the
  // bottom row red, blue.
  const uint8_t pixels[8] = {0, 1, 0, 0, 2, 0, 0, 0};
  std::copy(pixels, pixels + 8, f.begin() + 66);
  return f;
}

TEST(BmpTest, ReadsPaletteFilesTopDown) {
  const std::vector<uint8_t> f = PaletteFile();
  TMemoryStream s;
  s.WriteBuffer(f.data(), static_cast<int64_t>(f.size()));
  s.SetPosition(0);
  TBitmap b;
  b.LoadFromStream(s);
  EXPECT_EQ(b.PixelFormat(), TPixelFormat::pf8bit);
  EXPECT_EQ(Raw(b, 0, 0), 0xFF0000FFu);
  EXPECT_EQ(Raw(b, 1, 0), 0xFF00FF00u);
  EXPECT_EQ(Raw(b, 0, 1), 0xFFFF0000u);
}

TEST(BmpTest, BadFilesRaiseAndMutatedFilesNeverReadOutOfBounds) {
  std::vector<uint8_t> good = PaletteFile();
  struct Case {
    size_t offset;
    uint32_t value;
  };
  // Offsets count from the start of the file, where the info header begins at 14. The patch writes
  // four bytes: at the 2-byte depth field it also covers the low half of the compression field,
  // which is zero already.
  const Case bad[] = {{14 + 4, 0},            // zero width
                      {14 + 4, 40000},        // too wide
                      {14 + 14, 7},           // 7 bits per pixel
                      {14 + 16, 1},           // compressed
                      {10, 5000},             // pixels beyond the file
                      {14 + 32, 0}};          // 256 palette entries do not fit
  for (const Case& c : bad) {
    std::vector<uint8_t> f = good;
    StoreLE32(&f[c.offset], c.value);
    TMemoryStream s;
    s.WriteBuffer(f.data(), static_cast<int64_t>(f.size()));
    s.SetPosition(0);
    TBitmap b;
    EXPECT_THROW(b.LoadFromStream(s), EInvalidGraphic) << c.offset;
  }
  // Every proper prefix must raise, from the empty stream to 73 bytes, where only the last padding
  // byte is missing.
  for (size_t cut = 0; cut < good.size(); ++cut) {
    TMemoryStream s;
    s.WriteBuffer(good.data(), static_cast<int64_t>(cut));
    s.SetPosition(0);
    TBitmap b;
    EXPECT_THROW(b.LoadFromStream(s), EInvalidGraphic) << cut;
  }
  std::mt19937 random(11);
  for (int round = 0; round < 2000; ++round) {
    std::vector<uint8_t> f = good;
    // The three positions may coincide, and a byte may get its old value, so some rounds change
    // less than three bytes.
    for (int k = 0; k < 3; ++k) f[random() % f.size()] = static_cast<uint8_t>(random());
    TMemoryStream s;
    s.WriteBuffer(f.data(), static_cast<int64_t>(f.size()));
    s.SetPosition(0);
    TBitmap b;
    // A mutated file may load or raise EInvalidGraphic, and both are accepted; any other exception
    // escapes and fails the test.
    try {
      b.LoadFromStream(s);
    } catch (const EInvalidGraphic&) {
    }
  }
}

}  // namespace
}  // namespace platform::gui
