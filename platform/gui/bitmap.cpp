// TBitmap: storage by pixel format, format conversion and the BMP stream
// form (see canvas.h).
#include <cstring>
#include <vector>

#include "platform/byte_order.h"
#include "platform/gui/canvas.h"
#include "platform/gui/dib.h"

namespace platform::gui {

using platform::classlib::TSeekOrigin;
using platform::classlib::TStream;

namespace {

constexpr int kFileHeaderSize = 14;

// Both layouts hold one 32-bit ARGB word per pixel, so the code here can walk rows as uint32_t
// whatever the format. Opaque formats are written with alpha 0xFF, where premultiplied and plain
// colours are equal.
QImage::Format Storage(TPixelFormat format) {
  return format == TPixelFormat::pf32bit ? QImage::Format_ARGB32 : QImage::Format_ARGB32_Premultiplied;
}

// White when the three channels average at least 128, that is, sum to 384. 0xFF8000 sums to 255 +
// 128 + 0 = 383 and turns black; 0xFF8001 reaches 384 and turns white. Alpha has no say.
uint32_t MonoPixel(uint32_t p) {
  const int sum = int(p & 0xFF) + int((p >> 8) & 0xFF) + int((p >> 16) & 0xFF);
  return sum >= 3 * 128 ? 0xFFFFFFFFu : 0xFF000000u;
}

// Re-encodes raw 32-bit pixels for `format`: opaque formats force the alpha
// byte, pf32bit takes it as 0 when coming from an opaque format, monochrome
// maps to black and white.
void Convert(QImage& image, TPixelFormat from, TPixelFormat to) {
  for (int y = 0; y < image.height(); ++y) {
    auto* row = reinterpret_cast<uint32_t*>(image.scanLine(y));
    for (int x = 0; x < image.width(); ++x) {
      uint32_t p = row[x];
      if (to == TPixelFormat::pf1bit) {
        p = MonoPixel(p);
      } else if (to == TPixelFormat::pf32bit) {
        if (from != TPixelFormat::pf32bit) p &= 0x00FFFFFFu;
      } else {
        p |= 0xFF000000u;
      }
      row[x] = p;
    }
  }
}

}  // namespace

// These are the depths of the formats themselves; in memory a pixel takes 32 bits in each case. A
// format not listed gives 0.
int BitsPerPixel(TPixelFormat format) {
  switch (format) {
    case TPixelFormat::pf1bit: return 1;
    case TPixelFormat::pf4bit: return 4;
    case TPixelFormat::pf8bit: return 8;
    case TPixelFormat::pf15bit: return 15;
    case TPixelFormat::pf16bit: return 16;
    case TPixelFormat::pf24bit: return 24;
    case TPixelFormat::pf32bit: return 32;
    case TPixelFormat::pfDevice: return 32;
    default: return 0;
  }
}

TBitmap::TBitmap() : canvas_(this) {}

TBitmap::TBitmap(int32_t width, int32_t height) : canvas_(this) { SetSize(width, height); }

// Clears the canvas's pointer while the device context it refers to still exists.
TBitmap::~TBitmap() { canvas_.SetHandle(nullptr); }

SurfaceKind TBitmap::Kind() const {
  switch (format_) {
    case TPixelFormat::pf32bit: return SurfaceKind::kAlpha;
    case TPixelFormat::pf1bit: return SurfaceKind::kMono;
    default: return SurfaceKind::kOpaque;
  }
}

// Without an explicit colour, the bottom left pixel decides. The pixel has red in its high colour
// byte and RGB puts it in the low one, so 0xFFFF0000 becomes 0x000000FF; alpha is dropped.
TColor TBitmap::TransparentColor() const {
  if (transparent_color_ != clDefault) return transparent_color_;
  if (image_.isNull()) return clDefault;
  const uint32_t p = reinterpret_cast<const uint32_t*>(image_.constScanLine(image_.height() - 1))[0];
  return static_cast<TColor>(RGB(static_cast<uint8_t>(p >> 16), static_cast<uint8_t>(p >> 8), static_cast<uint8_t>(p)));
}

// Reached through TCanvas::EnsureHandle on first use. The bitmap owns the context, which keeps a
// pointer to image_, so later changes of image_ must go through Replace.
void TBitmap::BitmapCanvas::CreateHandle() {
  if (!owner_->dc_) owner_->dc_ = std::make_unique<DeviceContext>(&owner_->image_, owner_->Kind());
  SetHandle(owner_->dc_.get());
}

// Swaps in new pixels under a live device context: the context is taken off image_ before the
// assignment and put back after it. format_ must be set before that, because Kind() reads it. The
// width and height arguments count only for a null image, so a size such as 0 by 5 is remembered.
void TBitmap::Replace(QImage image, TPixelFormat format, int32_t width, int32_t height) {
  if (dc_) dc_->SetSurface(nullptr);
  image_ = std::move(image);
  width_ = image_.isNull() ? width : image_.width();
  height_ = image_.isNull() ? height : image_.height();
  format_ = format;
  if (dc_) dc_->SetSurface(&image_, Kind());
}

// A new size discards the old pixels and starts white, with alpha 0 for pf32bit and 0xFF
// otherwise. Asking for the present size, after clamping, keeps the pixels and notifies nobody.
void TBitmap::SetSize(int32_t width, int32_t height) {
  width = std::clamp(width, 0, kMaxDimension);
  height = std::clamp(height, 0, kMaxDimension);
  if (width == Width() && height == Height()) return;
  QImage image;
  if (width > 0 && height > 0) {
    image = QImage(width, height, Storage(format_));
    image.fill(format_ == TPixelFormat::pf32bit ? 0x00FFFFFFu : 0xFFFFFFFFu);
  }
  Replace(std::move(image), format_, width, height);
  Changed(this);
}

void TBitmap::SetPixelFormat(TPixelFormat format) {
  if (format == format_) return;
  // Works on a deep copy, so image_ stays intact until Replace. reinterpretAsFormat keeps the raw
  // bits for Convert; a converting call would multiply colours by alpha and turn pixels with alpha
  // 0 black.
  QImage image = image_.copy();
  if (!image.isNull()) {
    image.reinterpretAsFormat(Storage(format));
    Convert(image, format_, format);
  }
  Replace(std::move(image), format, width_, height_);
  Changed(this);
}

void TBitmap::Assign(TPersistent* source) {
  if (auto* other = dynamic_cast<TBitmap*>(source)) {
    if (other == this) return;
    // The deep copy keeps later drawing on either bitmap out of the other.
    Replace(other->image_.copy(), other->format_, other->width_, other->height_);
    Changed(this);
    return;
  }
  TGraphic::Assign(source);
}

// Goes through the target canvas, so its copy mode applies and the bitmap is stretched to fill r.
void TBitmap::Draw(TCanvas* canvas, const TRect& r) {
  canvas->CopyRect(r, &canvas_, Bounds(0, 0, Width(), Height()));
}

// ---- the BMP file ----

void TBitmap::SaveToStream(TStream& stream) const {
  // Formats other than pf1bit and pf32bit are written as 24 bits, because their pixels are held in
  // full colour and no palette is kept for them.
  const int bits = format_ == TPixelFormat::pf1bit ? 1 : format_ == TPixelFormat::pf32bit ? 32 : 24;
  BitmapInfoHeader info;
  info.biWidth = Width();
  info.biHeight = Height();
  info.biBitCount = static_cast<uint16_t>(bits);
  const int64_t row_bytes = Empty() ? 0 : info.RowBytes();
  const int palette = bits == 1 ? 2 : 0;
  info.biSizeImage = static_cast<uint32_t>(row_bytes * Height());
  info.biClrUsed = static_cast<uint32_t>(palette);
  // With the 40-byte info header the pixels start at 14 + 40 + 8 = 62 for monochrome and at 54
  // otherwise.
  const uint32_t offset = kFileHeaderSize + BitmapInfoHeader::kSize + 4 * palette;
  // The zero fill also supplies the row padding, the reserved header fields and the black palette
  // entry, none of which is stored below.
  std::vector<uint8_t> out(offset + info.biSizeImage, 0);
  out[0] = 'B';
  out[1] = 'M';
  StoreLE32(&out[2], static_cast<uint32_t>(out.size()));
  StoreLE32(&out[10], offset);
  info.Store(&out[kFileHeaderSize]);
  if (palette == 2) StoreLE32(&out[kFileHeaderSize + BitmapInfoHeader::kSize + 4], 0x00FFFFFFu);  // 0 black, 1 white
  for (int y = 0; y < Height(); ++y) {
    // A positive biHeight means bottom-up rows, so the first row in the file is the last of the
    // image.
    const auto* src = reinterpret_cast<const uint32_t*>(image_.constScanLine(Height() - 1 - y));
    uint8_t* row = &out[offset + static_cast<size_t>(y * row_bytes)];
    for (int x = 0; x < Width(); ++x) {
      const uint32_t p = src[x];
      if (bits == 32) {
        StoreLE32(row + 4 * x, p);
      } else if (bits == 24) {
        row[3 * x] = static_cast<uint8_t>(p);
        row[3 * x + 1] = static_cast<uint8_t>(p >> 8);
        row[3 * x + 2] = static_cast<uint8_t>(p >> 16);
      } else if ((p & 0x00FFFFFFu) == 0x00FFFFFFu) {
        // The leftmost pixel is the highest bit: x = 10 sets 0x80 >> 2 = 0x20 in byte 1.
        row[x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
      }
    }
  }
  stream.WriteBuffer(out.data(), static_cast<int64_t>(out.size()));
}

// Reads one BMP from the current position. Everything is checked and decoded into locals first,
// and the bitmap changes only at the final Replace, so an exception before it leaves the old
// picture in place, though the stream may have moved.
void TBitmap::LoadFromStream(TStream& stream) {
  const int64_t start = stream.Position();
  const int64_t available = stream.Size() - start;
  uint8_t head[kFileHeaderSize + BitmapInfoHeader::kSize];
  if (available < static_cast<int64_t>(sizeof head) || stream.Read(head, sizeof head) != sizeof head) {
    throw EInvalidGraphic();
  }
  if (head[0] != 'B' || head[1] != 'M') throw EInvalidGraphic();
  const uint32_t file_size = LoadLE32(head + 2);
  const uint32_t offset = LoadLE32(head + 10);
  const uint32_t header_size = LoadLE32(head + kFileHeaderSize);
  const BitmapInfoHeader info = BitmapInfoHeader::Load(head + kFileHeaderSize);
  const int bits = info.biBitCount;
  if (header_size < BitmapInfoHeader::kSize || header_size > 1024 || info.biCompression != BI_RGB ||
      info.biPlanes != 1 || (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32)) {
    throw EInvalidGraphic();
  }
  const int32_t width = info.biWidth;
  // A negative height marks top-down rows. Widening before llabs keeps INT32_MIN from overflowing.
  const int64_t height = std::llabs(int64_t{info.biHeight});
  if (width <= 0 || width > kMaxDimension || height == 0 || height > kMaxDimension) throw EInvalidGraphic();
  // The file's extent: its declared size when that covers the pixels,
  // never beyond the stream.
  const int64_t row_bytes = info.RowBytes();
  const int64_t pixel_bytes = row_bytes * height;
  const int64_t palette_offset = kFileHeaderSize + int64_t{header_size};
  int palette_count = 0;
  if (bits <= 8) {
    // A count of 0 means a full palette, 16 entries at 4 bits. Larger counts are capped, so 300 at
    // 8 bits becomes 256 and fits the table below.
    palette_count = info.biClrUsed == 0 ? (1 << bits) : static_cast<int>(std::min<uint32_t>(info.biClrUsed, 1u << bits));
  }
  // The pixels must start after the palette and end within the stream. The sums are 64-bit, so a
  // huge offset cannot wrap around and pass.
  if (offset < palette_offset + 4 * palette_count || offset + pixel_bytes > available) throw EInvalidGraphic();
  // For pixels ending at 66 in a stream of 200 bytes, a declared size of 0 gives 66 and one of 500
  // gives 200.
  const int64_t extent = std::max<int64_t>(std::min<int64_t>(file_size, available), offset + pixel_bytes);
  std::vector<uint8_t> data(static_cast<size_t>(extent));
  std::memcpy(data.data(), head, sizeof head);
  stream.ReadBuffer(data.data() + sizeof head, extent - static_cast<int64_t>(sizeof head));
  // All 256 entries exist whatever the file declares, so an index beyond its palette reads black
  // instead of leaving the table.
  std::vector<uint32_t> palette(256, 0);
  for (int i = 0; i < palette_count; ++i) {
    palette[static_cast<size_t>(i)] = LoadLE32(&data[static_cast<size_t>(palette_offset + 4 * i)]) & 0x00FFFFFFu;
  }
  TPixelFormat format = TPixelFormat::pf24bit;
  switch (bits) {
    case 1: format = TPixelFormat::pf1bit; break;
    case 4: format = TPixelFormat::pf4bit; break;
    case 8: format = TPixelFormat::pf8bit; break;
    case 16: format = TPixelFormat::pf15bit; break;
    case 32: format = TPixelFormat::pf32bit; break;
    default: break;
  }
  QImage image(width, static_cast<int>(height), Storage(format));
  if (image.isNull()) throw EInvalidGraphic();
  for (int64_t y = 0; y < height; ++y) {
    const uint8_t* row = &data[static_cast<size_t>(offset + y * row_bytes)];
    const int image_row = static_cast<int>(info.biHeight < 0 ? y : height - 1 - y);
    auto* dst = reinterpret_cast<uint32_t*>(image.scanLine(image_row));
    for (int x = 0; x < width; ++x) {
      uint32_t p = 0;
      switch (bits) {
        case 1: p = palette[(row[x / 8] >> (7 - x % 8)) & 1]; break;
        // Two pixels share a byte, the even x in the high half.
        case 4: p = palette[(row[x / 2] >> (x % 2 == 0 ? 4 : 0)) & 0x0F]; break;
        case 8: p = palette[row[x]]; break;
        case 16: {
          const uint16_t v = LoadLE16(row + 2 * x);
          const uint32_t r = (v >> 10) & 0x1F, g = (v >> 5) & 0x1F, b = v & 0x1F;
          // Widens 5 bits to 8 by repeating the top bits, so that 31 becomes 248 | 7 = 255 and 16
          // becomes 128 | 4 = 132.
          p = ((r << 3 | r >> 2) << 16) | ((g << 3 | g >> 2) << 8) | (b << 3 | b >> 2);
          break;
        }
        case 24: p = uint32_t{row[3 * x]} | uint32_t{row[3 * x + 1]} << 8 | uint32_t{row[3 * x + 2]} << 16; break;
        default: p = LoadLE32(row + 4 * x); break;
      }
      if (format == TPixelFormat::pf1bit) {
        p = MonoPixel(p);
      } else if (format != TPixelFormat::pf32bit) {
        p |= 0xFF000000u;
      }
      dst[x] = p;
    }
  }
  Replace(std::move(image), format);
  Changed(this);
}

// The byte count precedes the file, so the BMP is built in memory first to learn its length.
void TBitmap::WriteData(TStream& stream) const {
  platform::classlib::TMemoryStream file;
  if (!Empty()) SaveToStream(file);  // an empty bitmap is a zero count
  uint8_t size[4];
  StoreLE32(size, static_cast<uint32_t>(file.Size()));
  stream.WriteBuffer(size, 4);
  stream.WriteBuffer(file.Memory(), file.Size());
}

void TBitmap::ReadData(TStream& stream) {
  uint8_t size_bytes[4];
  stream.ReadBuffer(size_bytes, 4);
  const uint32_t size = LoadLE32(size_bytes);
  const int64_t start = stream.Position();
  // Checked before copying, so a false count cannot ask for more than the stream holds.
  if (int64_t{size} > stream.Size() - start) throw EInvalidGraphic();
  if (size == 0) {
    Replace(QImage(), format_);
    Changed(this);
    return;
  }
  // The file is read from its own bytes, so it cannot reach past them.
  platform::classlib::TMemoryStream file;
  file.CopyFrom(stream, size);
  // The copy leaves the position at the end, while LoadFromStream measures from the current
  // position.
  file.SetPosition(0);
  LoadFromStream(file);
}

}  // namespace platform::gui
