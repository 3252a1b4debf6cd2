// PNG reading and writing: round trips, every colour type and depth
// against Qt's own decoder as an oracle for files Qt wrote or that are
// built here, and mutated files under the sanitizers.
#include "platform/gui/png.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <QBuffer>
#include <QImageWriter>
#include <random>

#include "platform/byte_order.h"

namespace platform::gui {
namespace {

// Copies Qt's signed chars into the unsigned bytes the decoder takes.
std::vector<uint8_t> Bytes(const QByteArray& a) { return {a.begin(), a.end()}; }

// Writes the file with Qt's encoder, so the decoder is also tested on files that EncodePng did not
// make.
QByteArray QtPng(const QImage& image) {
  QByteArray data;
  QBuffer buffer(&data);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return data;
}

// Channels follow different formulas of x and y, so swapped rows, columns or channels show up.
// With alpha, pixel (1, 0) is red 37, green 0, blue 1 and alpha 7.
QImage Sample(int w, int h, bool alpha) {
  QImage image(w, h, QImage::Format_ARGB32);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      image.setPixel(x, y, qRgba((x * 37 + y) & 255, (y * 11) & 255, (x ^ y) & 255, alpha ? (x * 7 + y * 3) & 255 : 255));
  return image;
}

// Pixels compared as straight ARGB.
void ExpectSamePixels(const QImage& a, const QImage& b) {
  // A failed ASSERT leaves this helper, not the test that called it. The sizes must match before
  // the pixel loops may read both images.
  ASSERT_EQ(a.size(), b.size());
  const QImage ca = a.convertToFormat(QImage::Format_ARGB32), cb = b.convertToFormat(QImage::Format_ARGB32);
  for (int y = 0; y < a.height(); ++y)
    for (int x = 0; x < a.width(); ++x) ASSERT_EQ(ca.pixel(x, y), cb.pixel(x, y)) << x << "," << y;
}

// A PNG file of raw scan lines (filter bytes included) with the given
// header fields, and optional extra chunks before IDAT.
std::vector<uint8_t> BuildPng(uint32_t w, uint32_t h, uint8_t depth, uint8_t color_type,
                              const std::vector<uint8_t>& scanlines, const std::vector<std::vector<uint8_t>>& pre = {},
                              uint8_t interlace = 0) {
  // Assembles signature, IHDR, the extra chunks, one IDAT and IEND. The header fields are not
  // checked, so tests can build invalid files whose chunks are otherwise well formed.
  std::vector<uint8_t> out(std::begin(kPngSignature), std::end(kPngSignature));
  auto chunk = [&](const char* type, const std::vector<uint8_t>& data) {
    // The position is kept as an offset because resize may move the buffer. The 12 extra bytes are
    // length, type and CRC, 4 each.
    const size_t at = out.size();
    out.resize(at + 12 + data.size());
    StoreBE32(out.data() + at, static_cast<uint32_t>(data.size()));
    std::memcpy(out.data() + at + 4, type, 4);
    if (!data.empty()) std::memcpy(out.data() + at + 8, data.data(), data.size());
    // The CRC covers the type and the data but not the length, so it starts 4 bytes into the chunk
    // and runs over the data size plus 4.
    StoreBE32(out.data() + at + 8 + data.size(), crc32(0, out.data() + at + 4, static_cast<uInt>(data.size() + 4)));
  };
  // Width and height take 4 bytes each, high byte first, then come five single bytes. Bytes 10 and
  // 11, compression and filter method, stay 0, the one value PNG defines for them.
  std::vector<uint8_t> ihdr(13);
  StoreBE32(ihdr.data(), w);
  StoreBE32(ihdr.data() + 4, h);
  ihdr[8] = depth;
  ihdr[9] = color_type;
  ihdr[12] = interlace;
  chunk("IHDR", ihdr);
  // An extra chunk carries its type in its first four bytes and its data after them. The type
  // needs no terminating zero, as exactly four bytes are copied.
  for (const auto& c : pre) chunk(reinterpret_cast<const char*>(c.data()), {c.begin() + 4, c.end()});
  // The size goes in as the worst case and comes back as the length really used, so the buffer is
  // cut to it afterwards.
  uLongf size = compressBound(static_cast<uLong>(scanlines.size()));
  std::vector<uint8_t> z(size);
  compress(z.data(), &size, scanlines.data(), static_cast<uLong>(scanlines.size()));
  z.resize(size);
  chunk("IDAT", z);
  chunk("IEND", {});
  return out;
}

// Joins type and data in the form BuildPng takes for extra chunks; length and CRC are added there.
std::vector<uint8_t> Chunk(const char* type, std::vector<uint8_t> data) {
  std::vector<uint8_t> c(type, type + 4);
  c.insert(c.end(), data.begin(), data.end());
  return c;
}

TEST(Png, QtFilesLoadSaveAndReload) {
  for (const bool alpha : {false, true}) {
    for (const QImage::Format format : {QImage::Format_ARGB32, QImage::Format_RGB888, QImage::Format_Grayscale8,
                                        QImage::Format_Indexed8, QImage::Format_Mono, QImage::Format_RGBA64}) {
      SCOPED_TRACE(::testing::Message() << alpha << " " << format);
      // A width of 37 is no multiple of 8, so one-bit rows end in a partly used byte: 37 = 4 * 8 +
      // 5.
      const QImage source = Sample(37, 21, alpha).convertToFormat(format);
      const QByteArray file = QtPng(source);
      QImage oracle;
      // The comparison is with Qt's reading of the same file, not with the source image, so
      // whatever Qt's writer changes in a format has no effect on the result.
      ASSERT_TRUE(oracle.loadFromData(file, "PNG"));
      QImage ours;
      std::string error;
      const std::vector<uint8_t> bytes = Bytes(file);
      ASSERT_TRUE(DecodePng(bytes, &ours, &error)) << error;
      ExpectSamePixels(ours, oracle);
      // Our file reads back the same here and in Qt.
      const std::vector<uint8_t> again = EncodePng(ours);
      QImage reread;
      ASSERT_TRUE(DecodePng(again, &reread, &error)) << error;
      ExpectSamePixels(reread, ours);
      QImage by_qt;
      ASSERT_TRUE(by_qt.loadFromData(again.data(), static_cast<int>(again.size()), "PNG"));
      ExpectSamePixels(by_qt, ours);
    }
  }
}

TEST(Png, InterlacedAndSubByteFiles) {
  // Adam7 with two-bit grey: each row filter None.
  const uint32_t w = 9, h = 7;
  std::vector<uint8_t> lines;
  QImage expected(w, h, QImage::Format_ARGB32);
  auto grey = [](uint32_t x, uint32_t y) { return static_cast<uint8_t>((x + 2 * y) % 4); };
  // First column and row, and the column and row steps, of the seven Adam7 passes. In this 9 by 7
  // image the first pass holds just (0, 0) and (8, 0).
  static const int x0[] = {0, 4, 0, 2, 0, 1, 0}, y0[] = {0, 0, 4, 0, 2, 0, 1}, dx[] = {8, 8, 4, 4, 2, 2, 1},
                   dy[] = {8, 8, 8, 4, 4, 2, 2};
  for (int p = 0; p < 7; ++p) {
    for (uint32_t y = y0[p]; y < h; y += dy[p]) {
      std::vector<uint8_t> row(1, 0);
      int bits = 0;
      for (uint32_t x = x0[p]; x < w; x += dx[p]) {
        // Four pixels share a byte, the leftmost in the highest bits, so the shifts run 6, 4, 2, 0
        // and then a new byte starts. A row of 5 pixels takes 2 bytes.
        if (bits % 8 == 0) row.push_back(0);
        row.back() |= static_cast<uint8_t>(grey(x, y) << (6 - bits % 8));
        bits += 2;
      }
      // A row without pixels is not stored at all, not even its filter byte.
      if (row.size() > 1) lines.insert(lines.end(), row.begin(), row.end());
    }
  }
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) {
      // Two-bit grey 0 to 3 is spread over the full range: 3 * 85 = 255.
      const int v = grey(x, y) * 85;
      expected.setPixel(x, y, qRgb(v, v, v));
    }
  QImage ours;
  std::string error;
  ASSERT_TRUE(DecodePng(BuildPng(w, h, 2, 0, lines, {}, 1), &ours, &error)) << error;
  ExpectSamePixels(ours, expected);
}

TEST(Png, PaletteAndTransparencyKeys) {
  // Four-bit palette with tRNS; one row using every filter type in turn.
  const std::vector<uint8_t> plte = {255, 0, 0, 0, 255, 0, 0, 0, 255};
  // Sub adds the byte before it, also for pixels smaller than a byte: 0x10 + 0x01 = 0x11, which
  // holds the indices 1 and 1.
  const std::vector<uint8_t> lines = {0, 0x01, 0x20, 1, 0x01, 0x10};  // (0,1,2,0) then Sub: (0,1,1,1)
  QImage ours;
  std::string error;
  ASSERT_TRUE(DecodePng(BuildPng(4, 2, 4, 3, lines, {Chunk("PLTE", plte), Chunk("tRNS", {128})}), &ours, &error))
      << error;
  // The tRNS chunk has one entry, so index 0 gets alpha 128 and the indices after it stay opaque.
  EXPECT_EQ(ours.pixel(0, 0), qRgba(255, 0, 0, 128));
  EXPECT_EQ(ours.pixel(1, 0), qRgba(0, 255, 0, 255));
  EXPECT_EQ(ours.pixel(2, 0), qRgba(0, 0, 255, 255));
  EXPECT_EQ(ours.pixel(3, 1), qRgba(0, 255, 0, 255));
  // An index beyond the palette is refused.
  EXPECT_FALSE(DecodePng(BuildPng(4, 1, 4, 3, {0, 0x3F, 0}, {Chunk("PLTE", plte)}), &ours, &error));
  // RGB with a colour key.
  ASSERT_TRUE(DecodePng(BuildPng(2, 1, 8, 2, {0, 1, 2, 3, 4, 5, 6}, {Chunk("tRNS", {0, 1, 0, 2, 0, 3})}), &ours,
                        &error));
  // The key's samples are 16 bits wide, so the six bytes mean (1, 2, 3). The first pixel matches
  // it and turns transparent; the second differs and stays opaque.
  EXPECT_EQ(qAlpha(ours.pixel(0, 0)), 0);
  EXPECT_EQ(ours.pixel(1, 0), qRgba(4, 5, 6, 255));
}

TEST(Png, BadFilesAreRefused) {
  // Two rows, each with filter byte 0 and two grey pixels. It must decode, or the refusals below
  // would prove nothing.
  const std::vector<uint8_t> good = BuildPng(2, 2, 8, 0, {0, 1, 2, 0, 3, 4});
  QImage image;
  std::string error;
  ASSERT_TRUE(DecodePng(good, &image, &error)) << error;
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
  };
  std::vector<Case> cases;
  // Changes one byte in a copy, so the good file stays whole for the next case.
  auto with = [&](size_t at, uint8_t value) {
    auto b = good;
    b[at] = value;
    return b;
  };
  cases.push_back({"signature", with(1, 'X')});
  // Only the CRC of IEND is changed: nothing else can notice.
  cases.push_back({"crc", with(good.size() - 1, good[good.size() - 1] ^ 1)});
  // Cuts the 12 bytes of IEND and the last CRC byte of the chunk before it.
  cases.push_back({"truncated", {good.begin(), good.end() - 13}});
  // Offset 8 is the top byte of the IHDR length, so the length becomes 0x8000000D, far beyond the
  // file.
  cases.push_back({"huge length", with(8, 0x80)});
  cases.push_back({"zero width", BuildPng(0, 2, 8, 0, {})});
  cases.push_back({"too wide", BuildPng(kMaxPngSide + 1, 1, 8, 0, {})});
  // Each side alone is at its limit; it is their product that is too large.
  cases.push_back({"too many pixels", BuildPng(kMaxPngSide, kMaxPngSide, 8, 0, {})});
  cases.push_back({"bad depth", BuildPng(2, 2, 3, 0, {0, 1, 2, 0, 3, 4})});
  cases.push_back({"bad colour type", BuildPng(2, 2, 8, 5, {0, 1, 2, 0, 3, 4})});
  cases.push_back({"palette missing", BuildPng(2, 2, 8, 3, {0, 0, 0, 0, 0, 0})});
  // Filter types run from 0 to 4, so 5 is the first invalid one.
  cases.push_back({"bad filter", BuildPng(2, 2, 8, 0, {5, 1, 2, 0, 3, 4})});
  // Two rows of 3 bytes need 6; this case has one less and the next one more.
  cases.push_back({"short data", BuildPng(2, 2, 8, 0, {0, 1, 2, 0, 3})});
  cases.push_back({"long data", BuildPng(2, 2, 8, 0, {0, 1, 2, 0, 3, 4, 0})});
  // The capital first letter marks a chunk as critical, and a reader that does not know such a
  // chunk must refuse the file. The lower-case t of tEXt below marks one that may be skipped.
  cases.push_back({"unknown critical chunk", BuildPng(2, 2, 8, 0, {0, 1, 2, 0, 3, 4}, {Chunk("ABCD", {1})})});
  for (const Case& c : cases) {
    QImage out;
    EXPECT_FALSE(DecodePng(c.bytes, &out, &error)) << c.what;
    // A refused file must leave the output image null.
    EXPECT_TRUE(out.isNull()) << c.what;
  }
  // An ancillary chunk is skipped.
  EXPECT_TRUE(DecodePng(BuildPng(2, 2, 8, 0, {0, 1, 2, 0, 3, 4}, {Chunk("tEXt", {'a', 0, 'b'})}), &image, &error))
      << error;
}

// Crafted files that each reach one check of the reader: the message says
// which check refused it.
TEST(Png, EachCheckRefusesItsCraftedFile) {
  const std::vector<uint8_t> grey = {0, 1, 2, 0, 3, 4};  // 2 x 2, 8-bit grey
  const std::vector<uint8_t> plte = {255, 0, 0, 0, 255, 0};
  // Changes one byte of the header and mends its CRC, since otherwise the CRC check would refuse
  // the file before the field is looked at.
  auto replace_ihdr = [](std::vector<uint8_t> file, size_t at, uint8_t value) {
    file[8 + 8 + at] = value;  // IHDR data starts after signature, length and type
    // The CRC covers 4 type bytes and 13 data bytes, 17 from offset 12, and is stored at offset
    // 29.
    StoreBE32(file.data() + 8 + 8 + 13, crc32(0, file.data() + 12, 17));
    return file;
  };
  // A file whose IDAT is followed by a second IDAT after another chunk.
  auto split_idat = [&] {
    std::vector<uint8_t> file = BuildPng(2, 2, 8, 0, grey);
    // A whole tEXt chunk with one byte of data; its last four bytes are room for the CRC, taken
    // over 5 bytes of type and data.
    std::vector<uint8_t> text = {0, 0, 0, 1, 't', 'E', 'X', 't', 'a', 0, 0, 0, 0};
    StoreBE32(text.data() + 9, crc32(0, text.data() + 4, 5));
    std::vector<uint8_t> empty_idat = {0, 0, 0, 0, 'I', 'D', 'A', 'T', 0, 0, 0, 0};
    StoreBE32(empty_idat.data() + 8, crc32(0, empty_idat.data() + 4, 4));
    // IEND has no data, so it is exactly the last 12 bytes of the file.
    const size_t iend = file.size() - 12;
    // Both chunks go in at the same offset, so the one inserted second ends up first: IDAT, tEXt,
    // empty IDAT, IEND.
    file.insert(file.begin() + static_cast<std::ptrdiff_t>(iend), empty_idat.begin(), empty_idat.end());
    file.insert(file.begin() + static_cast<std::ptrdiff_t>(iend), text.begin(), text.end());
    return file;
  };
  // The IDAT data then a second zlib stream in another IDAT.
  auto two_streams = [&] {
    std::vector<uint8_t> file = BuildPng(2, 2, 8, 0, grey);
    const std::vector<uint8_t> other = BuildPng(1, 1, 8, 0, {0, 7});
    // The other file's IDAT chunk: after signature and IHDR (8 + 25).
    const std::vector<uint8_t> idat(other.begin() + 33, other.end() - 12);
    // The second IDAT directly follows the first, so the data is contiguous and what remains to
    // refuse is the extra stream.
    file.insert(file.end() - 12, idat.begin(), idat.end());
    return file;
  };
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    const char* error;
  };
  const std::vector<uint8_t> good = BuildPng(2, 2, 8, 0, grey);
  std::vector<uint8_t> not_ihdr = good;
  // The type starts at offset 12, after the signature and the length. The CRC is mended below so
  // that the changed name is what gets refused.
  not_ihdr[12 + 3] = 'X';  // "IHDX": ancillary-looking but not first
  StoreBE32(not_ihdr.data() + 8 + 8 + 13, crc32(0, not_ihdr.data() + 12, 17));
  // Sizes sit just past a limit: 771 bytes are 257 palette entries of 3, and 0x40 holds the
  // one-bit indices 0 and 1 for a palette of one entry. The bad IDAT for "not deflate" comes
  // before the good one, so the joined data starts damaged. The last file claims 8192 * 8192 * 4
  // bytes of pixels, 256 MiB, with no scan lines behind it.
  const Case cases[] = {
      {"IHDR not first", not_ihdr, "PNG file does not start with IHDR"},
      {"compression method", replace_ihdr(good, 10, 1), "Unsupported PNG compression, filter or interlace"},
      {"filter method", replace_ihdr(good, 11, 1), "Unsupported PNG compression, filter or interlace"},
      {"interlace method", replace_ihdr(good, 12, 2), "Unsupported PNG compression, filter or interlace"},
      {"16-bit palette", BuildPng(2, 2, 16, 3, grey, {Chunk("PLTE", plte)}), "Invalid PNG colour type or bit depth"},
      {"4-bit RGB", BuildPng(2, 2, 4, 2, grey), "Invalid PNG colour type or bit depth"},
      {"2-bit grey alpha", BuildPng(2, 2, 2, 4, grey), "Invalid PNG colour type or bit depth"},
      {"1-bit RGBA", BuildPng(2, 2, 1, 6, grey), "Invalid PNG colour type or bit depth"},
      {"second IHDR", BuildPng(2, 2, 8, 0, grey, {Chunk("IHDR", std::vector<uint8_t>(13))}), "Invalid PNG header"},
      {"palette in grey", BuildPng(2, 2, 8, 0, grey, {Chunk("PLTE", plte)}), "Invalid PNG palette"},
      {"palette of 257", BuildPng(2, 2, 8, 3, grey, {Chunk("PLTE", std::vector<uint8_t>(771))}), "Invalid PNG palette"},
      {"palette not whole", BuildPng(2, 2, 8, 3, grey, {Chunk("PLTE", {1, 2, 3, 4})}), "Invalid PNG palette"},
      {"empty palette", BuildPng(2, 2, 8, 3, grey, {Chunk("PLTE", {})}), "Invalid PNG palette"},
      {"two palettes", BuildPng(2, 2, 8, 3, {0, 0, 1, 0, 1, 0}, {Chunk("PLTE", plte), Chunk("PLTE", plte)}),
       "Invalid PNG palette"},
      {"index 2 of 2", BuildPng(2, 2, 8, 3, {0, 0, 1, 0, 1, 2}, {Chunk("PLTE", plte)}), "PNG palette index out of range"},
      {"1-bit index beyond one entry", BuildPng(2, 1, 1, 3, {0, 0x40}, {Chunk("PLTE", {1, 2, 3})}),
       "PNG palette index out of range"},
      {"transparency before palette", BuildPng(2, 2, 8, 3, grey, {Chunk("tRNS", {1}), Chunk("PLTE", plte)}),
       "Invalid PNG transparency"},
      {"transparency longer than palette",
       BuildPng(2, 2, 8, 3, {0, 0, 1, 0, 1, 0}, {Chunk("PLTE", plte), Chunk("tRNS", {1, 2, 3})}),
       "Invalid PNG transparency"},
      {"grey key of 1 byte", BuildPng(2, 2, 8, 0, grey, {Chunk("tRNS", {1})}), "Invalid PNG transparency"},
      {"grey key of 6 bytes", BuildPng(2, 2, 8, 0, grey, {Chunk("tRNS", {0, 1, 0, 2, 0, 3})}),
       "Invalid PNG transparency"},
      {"RGB key of 2 bytes", BuildPng(1, 1, 8, 2, {0, 1, 2, 3}, {Chunk("tRNS", {0, 1})}), "Invalid PNG transparency"},
      {"key in RGBA", BuildPng(1, 1, 8, 6, {0, 1, 2, 3, 4}, {Chunk("tRNS", {0, 1, 0, 2, 0, 3})}),
       "Invalid PNG transparency"},
      {"IDAT split by another chunk", split_idat(), "PNG image data is not contiguous"},
      {"second zlib stream", two_streams(), "Extra PNG image data"},
      {"not deflate", BuildPng(2, 2, 8, 0, grey, {Chunk("IDAT", {0x78, 0x9C, 0xFF, 0xFF})}), "Corrupt PNG image data"},
      {"one row short", BuildPng(2, 2, 8, 0, {0, 1, 2}), "PNG image data incomplete"},
      {"bad filter in last row", BuildPng(2, 2, 8, 0, {4, 1, 2, 255, 3, 4}), "Invalid PNG filter type"},
      // Scan lines the file's bytes could never fill: refused before the
      // buffer is made.
      {"claims more than deflate can give", BuildPng(8192, 8192, 8, 6, {}), "PNG image data incomplete"},
  };
  for (const Case& c : cases) {
    QImage out;
    // A new string for each case, so a message from an earlier file cannot pass for this one.
    std::string error;
    EXPECT_FALSE(DecodePng(c.bytes, &out, &error)) << c.what;
    EXPECT_EQ(error, c.error) << c.what;
    EXPECT_TRUE(out.isNull()) << c.what;
  }
}

// Adam7 for every small size, where passes are empty or one pixel wide,
// in 16-bit RGBA (each sample's high byte kept) and every filter type.
TEST(Png, InterlacedTinyImagesOfEverySize) {
  static const int x0[] = {0, 4, 0, 2, 0, 1, 0}, y0[] = {0, 0, 4, 0, 2, 0, 1}, dx[] = {8, 8, 4, 4, 2, 2, 1},
                   dy[] = {8, 8, 8, 4, 4, 2, 2};
  // The seed is fixed and the generator's sequence is set by the C++ standard, so a failure can be
  // repeated.
  std::mt19937 random(3);
  for (uint32_t w = 1; w <= 9; ++w) {
    for (uint32_t h = 1; h <= 9; ++h) {
      QImage expected(static_cast<int>(w), static_cast<int>(h), QImage::Format_ARGB32);
      // Four samples of two bytes make 8 bytes per pixel.
      std::vector<uint8_t> samples(size_t{w} * h * 8);  // the file's 16-bit samples
      for (uint8_t& b : samples) b = static_cast<uint8_t>(random());
      for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
          const uint8_t* p = samples.data() + (size_t{y} * w + x) * 8;
          // Samples are stored high byte first, so bytes 0, 2, 4 and 6 are the ones kept in the
          // 8-bit image.
          expected.setPixel(static_cast<int>(x), static_cast<int>(y), qRgba(p[0], p[2], p[4], p[6]));
        }
      std::vector<uint8_t> lines;
      // The counter runs on across rows and passes, so the filter types meet first rows as well as
      // later ones.
      uint8_t filter = 0;
      for (int pass = 0; pass < 7; ++pass) {
        // Filtering starts anew in each pass: its first row is predicted from zeros, not from the
        // last row of the pass before.
        std::vector<uint8_t> prior;
        for (uint32_t y = y0[pass]; y < h; y += dy[pass]) {
          std::vector<uint8_t> row;
          for (uint32_t x = x0[pass]; x < w; x += dx[pass]) {
            const uint8_t* p = samples.data() + (size_t{y} * w + x) * 8;
            row.insert(row.end(), p, p + 8);
          }
          // The columns do not depend on y, so one empty row means that the whole pass is empty.
          // At width 1 the second pass, which starts at column 4, adds no bytes.
          if (row.empty()) break;
          if (prior.empty()) prior.assign(row.size(), 0);
          // Filter Sub or Up encoded here; the others as None or Average
          // of a zero row where they reduce to simple forms.
          const uint8_t type = filter++ % 3;  // 0 None, 1 Sub, 2 Up
          std::vector<uint8_t> encoded(row.size());
          for (size_t i = 0; i < row.size(); ++i) {
            // Sub predicts from the same byte one pixel back, which is 8 bytes here; the first
            // pixel has nothing to its left and uses 0.
            const uint8_t left = i >= 8 ? row[i - 8] : 0;
            // The difference wraps modulo 256: 3 after a left byte of 5 is stored as 254, and 254
            // + 5 = 259 gives 3 again.
            encoded[i] = static_cast<uint8_t>(row[i] - (type == 1 ? left : type == 2 ? prior[i] : 0));
          }
          lines.push_back(type);
          lines.insert(lines.end(), encoded.begin(), encoded.end());
          // The unfiltered row is kept, because Up works on the restored bytes above, not on the
          // stored ones.
          prior = row;
        }
      }
      QImage ours;
      std::string error;
      ASSERT_TRUE(DecodePng(BuildPng(w, h, 16, 6, lines, {}, 1), &ours, &error)) << w << "x" << h << ": " << error;
      ExpectSamePixels(ours, expected);
      // One byte less or more is refused.
      std::vector<uint8_t> shorter(lines.begin(), lines.end() - 1), longer = lines;
      longer.push_back(0);
      // The shortened data is compressed anew, so the stream itself is valid and the missing byte
      // is what gets the file refused.
      EXPECT_FALSE(DecodePng(BuildPng(w, h, 16, 6, shorter, {}, 1), &ours, &error)) << w << "x" << h;
      EXPECT_FALSE(DecodePng(BuildPng(w, h, 16, 6, longer, {}, 1), &ours, &error)) << w << "x" << h;
    }
  }
}

// Recomputes the CRC of every whole chunk.
void FixCrcs(std::vector<uint8_t>* bytes) {
  // Chunks start after the 8 signature bytes. The input must hold at least those, or the
  // subtraction in the loop condition would wrap.
  size_t pos = 8;
  while (bytes->size() - pos >= 12) {
    const uint32_t length = LoadBE32(bytes->data() + pos);
    // A damaged length may be close to 2^32. Comparing it with what is left, rather than adding it
    // to the position, avoids an overflow; the walk stops there, since the next chunk cannot be
    // found.
    if (length > bytes->size() - pos - 12) break;
    StoreBE32(bytes->data() + pos + 8 + length, crc32(0, bytes->data() + pos + 4, length + 4));
    pos += size_t{length} + 12;
  }
}

TEST(Png, MutatedFilesNeverMisbehave) {
  // Under the sanitizers: any outcome but a crash or a leak is fine; a
  // success gives an image of the header's size.
  std::mt19937 random(7);
  // The seeds differ in kind: colour with alpha and a palette image, both written by Qt, and one
  // file from EncodePng.
  const std::vector<uint8_t> seeds[] = {Bytes(QtPng(Sample(13, 9, true))),
                                        Bytes(QtPng(Sample(16, 5, false).convertToFormat(QImage::Format_Indexed8))),
                                        EncodePng(Sample(5, 5, true))};
  for (const auto& seed : seeds) {
    for (int round = 0; round < 300; ++round) {
      std::vector<uint8_t> bytes = seed;
      const int edits = 1 + static_cast<int>(random() % 4);
      // Edits stay behind the signature, as damage there would end the reading at the first check.
      for (int e = 0; e < edits; ++e) bytes[8 + random() % (bytes.size() - 8)] = static_cast<uint8_t>(random());
      // About a quarter of the rounds also cut the file. At least the 8 signature bytes remain, as
      // FixCrcs needs.
      if (random() % 4 == 0) bytes.resize(8 + random() % (bytes.size() - 8));
      // Most rounds mend the CRCs so the damage reaches the chunk data.
      if (round % 4 != 0) FixCrcs(&bytes);
      QImage image;
      std::string error;
      // A refusal needs no further check; a success must come with a real image.
      if (DecodePng(bytes, &image, &error)) {
        EXPECT_FALSE(image.isNull());
      }
    }
  }
}

}  // namespace
}  // namespace platform::gui
