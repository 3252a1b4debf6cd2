#include "platform/gui/dib.h"

#include <bit>
#include <cstdlib>
#include <cstring>

#include "platform/byte_order.h"

namespace platform::gui {

// Signed fields keep their bits through the cast to uint32_t, so a top-down height of -10 comes
// back from Load as -10.
void BitmapInfoHeader::Store(uint8_t* out) const {
  StoreLE32(out + 0, kSize);
  StoreLE32(out + 4, static_cast<uint32_t>(biWidth));
  StoreLE32(out + 8, static_cast<uint32_t>(biHeight));
  StoreLE16(out + 12, biPlanes);
  StoreLE16(out + 14, biBitCount);
  StoreLE32(out + 16, biCompression);
  StoreLE32(out + 20, biSizeImage);
  StoreLE32(out + 24, static_cast<uint32_t>(biXPelsPerMeter));
  StoreLE32(out + 28, static_cast<uint32_t>(biYPelsPerMeter));
  StoreLE32(out + 32, biClrUsed);
  StoreLE32(out + 36, biClrImportant);
}

// Bytes 0 to 3, the header's size, are not read, so a caller that must tell header sizes apart has
// to look at them itself.
BitmapInfoHeader BitmapInfoHeader::Load(const uint8_t* in) {
  BitmapInfoHeader h;
  h.biWidth = static_cast<int32_t>(LoadLE32(in + 4));
  h.biHeight = static_cast<int32_t>(LoadLE32(in + 8));
  h.biPlanes = LoadLE16(in + 12);
  h.biBitCount = LoadLE16(in + 14);
  h.biCompression = LoadLE32(in + 16);
  h.biSizeImage = LoadLE32(in + 20);
  h.biXPelsPerMeter = static_cast<int32_t>(LoadLE32(in + 24));
  h.biYPelsPerMeter = static_cast<int32_t>(LoadLE32(in + 28));
  h.biClrUsed = LoadLE32(in + 32);
  h.biClrImportant = LoadLE32(in + 36);
  return h;
}

int64_t BitmapInfoHeader::RowBytes() const {
  if (biWidth <= 0 || biBitCount == 0 || biBitCount > 32) return 0;
  // Rounds up to whole 32-bit units: 5 pixels of 24 bits are 120 bits, (120 + 31) / 32 = 4 units,
  // so 16 bytes with 1 of padding. The 64-bit product keeps wide rows from overflowing.
  return ((int64_t{biWidth} * biBitCount + 31) / 32) * 4;
}

namespace {

// The image row holding DIB row `line` and whether the layout fits.
bool Layout(const TBitmap& bitmap, const BitmapInfoHeader& info, uint32_t start, uint32_t lines, int* first,
            int* count) {
  if (info.biCompression != BI_RGB || (info.biBitCount != 32 && info.biBitCount != 24)) return false;
  if (info.biWidth != bitmap.Width() || bitmap.Empty()) return false;
  const int64_t height = bitmap.Height();
  // Widened first, because the absolute value of INT32_MIN does not fit in 32 bits.
  if (info.biHeight == 0 || std::llabs(int64_t{info.biHeight}) != height) return false;
  if (start >= height) return false;
  *first = static_cast<int>(start);
  *count = static_cast<int>(std::min<int64_t>(lines, height - start));
  return *count > 0;
}

// The image row of DIB row `i` (0 = first row in the buffer).
int ImageRow(const BitmapInfoHeader& info, int height, int i) { return info.biHeight < 0 ? i : height - 1 - i; }

}  // namespace

int GetDIBits(const TBitmap& bitmap, uint32_t start, uint32_t lines, void* bits, BitmapInfoHeader* info) {
  if (info == nullptr) return 0;
  // The size query reports a positive biHeight, so passing the same header back with a buffer
  // yields bottom-up rows. The resolution and colour-count fields stay as the caller had them.
  if (bits == nullptr) {
    info->biWidth = bitmap.Width();
    info->biHeight = bitmap.Height();
    info->biPlanes = 1;
    info->biBitCount = 32;
    info->biCompression = BI_RGB;
    info->biSizeImage = static_cast<uint32_t>(int64_t{bitmap.Width()} * bitmap.Height() * 4);
    return bitmap.Height();
  }
  int first = 0;
  int count = 0;
  if (!Layout(bitmap, *info, start, lines, &first, &count)) return 0;
  const QImage& image = bitmap.Image();
  const int width = image.width();
  const int64_t row_bytes = info->RowBytes();
  const uint32_t alpha_mask = bitmap.PixelFormat() == TPixelFormat::pf32bit ? 0xFFFFFFFFu : 0x00FFFFFFu;
  auto* out = static_cast<uint8_t*>(bits);
  for (int i = 0; i < count; ++i) {
    // With 10 rows and first = 8, a positive biHeight reads image rows 1 and then 0, a negative
    // one rows 8 and then 9.
    const auto* src = reinterpret_cast<const uint32_t*>(image.constScanLine(ImageRow(*info, image.height(), first + i)));
    uint8_t* row = out + i * row_bytes;
    if (info->biBitCount == 32 && alpha_mask == 0xFFFFFFFFu && std::endian::native == std::endian::little) {
      std::memcpy(row, src, static_cast<size_t>(width) * 4);  // the pixels are the quads already
    } else if (info->biBitCount == 32) {
      for (int x = 0; x < width; ++x) StoreLE32(row + 4 * x, src[x] & alpha_mask);
    } else {
      for (int x = 0; x < width; ++x) {
        row[3 * x] = static_cast<uint8_t>(src[x]);
        row[3 * x + 1] = static_cast<uint8_t>(src[x] >> 8);
        row[3 * x + 2] = static_cast<uint8_t>(src[x] >> 16);
      }
      // Clears the padding so that the buffer's old bytes do not remain in it.
      for (int64_t pad = 3 * width; pad < row_bytes; ++pad) row[pad] = 0;
    }
  }
  return count;
}

int SetDIBits(TBitmap& bitmap, uint32_t start, uint32_t lines, const void* bits, const BitmapInfoHeader& info) {
  int first = 0;
  int count = 0;
  if (bits == nullptr || !Layout(bitmap, info, start, lines, &first, &count)) return 0;
  QImage& image = bitmap.Image();
  const int width = image.width();
  const int64_t row_bytes = info.RowBytes();
  const TPixelFormat format = bitmap.PixelFormat();
  const auto* in = static_cast<const uint8_t*>(bits);
  for (int i = 0; i < count; ++i) {
    auto* dst = reinterpret_cast<uint32_t*>(image.scanLine(ImageRow(info, image.height(), first + i)));
    const uint8_t* row = in + i * row_bytes;
    if (info.biBitCount == 32 && format == TPixelFormat::pf32bit && std::endian::native == std::endian::little) {
      std::memcpy(dst, row, static_cast<size_t>(width) * 4);
      continue;
    }
    for (int x = 0; x < width; ++x) {
      uint32_t p = info.biBitCount == 32
                       ? LoadLE32(row + 4 * x)
                       : (uint32_t{row[3 * x]} | uint32_t{row[3 * x + 1]} << 8 | uint32_t{row[3 * x + 2]} << 16);
      if (format == TPixelFormat::pf1bit) {
        // Compares the channels' mean with 128 without dividing: 200 + 100 + 84 = 384 becomes
        // white, 383 black. The fourth byte plays no part.
        const int sum = int(p & 0xFF) + int((p >> 8) & 0xFF) + int((p >> 16) & 0xFF);
        p = sum >= 3 * 128 ? 0xFFFFFFFFu : 0xFF000000u;
      } else if (format != TPixelFormat::pf32bit || info.biBitCount == 24) {
        p |= format == TPixelFormat::pf32bit ? 0u : 0xFF000000u;
      }
      dst[x] = p;
    }
  }
  return count;
}

}  // namespace platform::gui
