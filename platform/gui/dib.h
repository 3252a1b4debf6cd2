// Pixel access to bitmaps in the platform's device-independent layout.
//
// The bitmap information header (BITMAPINFOHEADER) is 40 bytes, all fields
// little-endian:
//   0 biSize (4, = 40)      4 biWidth (4)        8 biHeight (4, negative:
//   rows top-down)          12 biPlanes (2, = 1) 14 biBitCount (2)
//   16 biCompression (4, 0 = BI_RGB)             20 biSizeImage (4)
//   24 biXPelsPerMeter (4)  28 biYPelsPerMeter (4)
//   32 biClrUsed (4)        36 biClrImportant (4)
// Pixel rows are padded to a multiple of 4 bytes. A 32-bit pixel is the
// quad blue, green, red, reserved (alpha) in memory order; a 24-bit pixel
// the first three.
#pragma once

#include <cstdint>

#include "platform/gui/canvas.h"

namespace platform::gui {

enum : uint32_t { BI_RGB = 0 };

struct BitmapInfoHeader {
  static constexpr int kSize = 40;
  int32_t biWidth = 0;
  int32_t biHeight = 0;
  uint16_t biPlanes = 1;
  uint16_t biBitCount = 32;
  uint32_t biCompression = BI_RGB;
  uint32_t biSizeImage = 0;
  int32_t biXPelsPerMeter = 0;
  int32_t biYPelsPerMeter = 0;
  uint32_t biClrUsed = 0;
  uint32_t biClrImportant = 0;

  void Store(uint8_t* out) const;  // kSize bytes
  static BitmapInfoHeader Load(const uint8_t* in);
  // Bytes of one row of pixels, padded to 4; 0 for a bad width or depth.
  int64_t RowBytes() const;
};

// Copies `lines` rows starting at scan line `start` (counted from the
// bottom row when biHeight is positive, from the top when negative) out of
// the bitmap into `bits`, as 32 or 24 bits per pixel by biBitCount. A 32-bit
// pixel's fourth byte is the bitmap's alpha for pf32bit and 0 otherwise.
// With `bits` null only the header is filled (the bitmap's size, 32 bits).
// Returns the number of rows copied; 0 when the header does not match the
// bitmap's width or asks for another depth or a compression.
int GetDIBits(const TBitmap& bitmap, uint32_t start, uint32_t lines, void* bits, BitmapInfoHeader* info);
// Writes rows the same way into the bitmap: a pf32bit bitmap takes the
// fourth byte as its alpha, an opaque one becomes opaque, a monochrome one
// takes the nearer of black and white. Does not change the bitmap's size
// and sends no change notification.
int SetDIBits(TBitmap& bitmap, uint32_t start, uint32_t lines, const void* bits, const BitmapInfoHeader& info);

}  // namespace platform::gui
