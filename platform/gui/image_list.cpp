/*
 * Cuts bitmaps into tiles of one size, keeps them as ARGB32 pixels plus a byte-per-pixel mask,
 * draws them pixel by pixel, and converts a list to and from a byte stream. The component at the
 * end owns one ImageList through handle_, forwards edits to it and then calls Change. It resizes
 * and loads by replacing handle_, so a reference taken earlier from Handle() does not survive
 * either step. Masks are indexed as y * width_ + x, so pixels and mask must both keep the list's
 * size.
 */
#include "platform/gui/image_list.h"

#include <algorithm>
#include <cstring>

#include "platform/byte_order.h"
#include "platform/classlib/filer.h"
#include "platform/gui/dib.h"

namespace platform::gui {

using platform::classlib::TStream;

namespace {

constexpr uint32_t kVersion = 1;
// The constructor clamps sides to this limit and Read rejects larger ones. It also keeps width_ *
// height_ within an int.
constexpr int kMaxSide = 4096;
constexpr int kMaxImages = 1 << 16;

// The bitmap's pixels as data (ARGB32, alpha 0 for an opaque format).
QImage PixelsOf(const TBitmap& bitmap) {
  // copy() gives the result its own pixels, so relabelling the format and clearing alpha leave the
  // bitmap untouched. reinterpretAsFormat changes only the label, where a conversion could
  // recompute colours from alpha.
  QImage image = bitmap.Image().copy();
  if (image.isNull()) return image;
  image.reinterpretAsFormat(QImage::Format_ARGB32);
  if (bitmap.PixelFormat() != TPixelFormat::pf32bit) {
    for (int y = 0; y < image.height(); ++y) {
      auto* row = reinterpret_cast<uint32_t*>(image.scanLine(y));
      for (int x = 0; x < image.width(); ++x) row[x] &= 0x00FFFFFFu;
    }
  }
  return image;
}

// Stops at the first pixel with a non-zero top byte. One such pixel makes Draw blend the whole
// image instead of using its mask.
bool AlphaUsed(const QImage& image) {
  for (int y = 0; y < image.height(); ++y) {
    const auto* row = reinterpret_cast<const uint32_t*>(image.constScanLine(y));
    for (int x = 0; x < image.width(); ++x) {
      if (row[x] >> 24) return true;
    }
  }
  return false;
}

}  // namespace

ImageList::ImageList(int width, int height, uint32_t flags)
    : width_(std::clamp(width, 1, kMaxSide)), height_(std::clamp(height, 1, kMaxSide)), flags_(flags) {}

int ImageList::Add(const TBitmap& image, const TBitmap* mask) {
  if (image.Empty() || image.Width() < width_ || Count() >= kMaxImages) return -1;
  const QImage pixels = PixelsOf(image);
  // A null QImage stands for no mask; the entry's mask bytes then stay 0, which means shown.
  const QImage mask_pixels = mask != nullptr && !mask->Empty() ? mask->Image() : QImage();
  const int first = Count();
  // A 50-pixel image in a 16-pixel list gives 50 / 16 = 3 tiles. The image limit is tested again
  // for each tile, so a wide image can be added in part and still return its first index.
  for (int tile = 0; tile + 1 <= image.Width() / width_ && Count() < kMaxImages; ++tile) {
    Entry e;
    e.image = QImage(width_, height_, QImage::Format_ARGB32);
    // QImage does not initialise its pixels, so rows the source lacks would otherwise hold
    // arbitrary data.
    e.image.fill(0u);
    e.mask.assign(static_cast<size_t>(width_ * height_), 0);
    for (int y = 0; y < std::min(height_, pixels.height()); ++y) {
      const auto* src = reinterpret_cast<const uint32_t*>(pixels.constScanLine(y)) + tile * width_;
      std::memcpy(e.image.scanLine(y), src, static_cast<size_t>(width_) * 4);
    }
    if (HasMask() && !mask_pixels.isNull()) {
      for (int y = 0; y < std::min(height_, mask_pixels.height()); ++y) {
        for (int x = 0; x < width_ && tile * width_ + x < mask_pixels.width(); ++x) {
          // Only pure white means transparent; a near-white such as 0xFEFEFE counts as shown. The
          // alpha byte is removed first because pixel() returns it too.
          const uint32_t m = mask_pixels.pixel(tile * width_ + x, y) & 0x00FFFFFFu;
          e.mask[static_cast<size_t>(y * width_ + x)] = m == 0x00FFFFFFu ? 1 : 0;
        }
      }
    }
    images_.push_back(std::move(e));
  }
  return Count() > first ? first : -1;
}

// Adds the tiles without a mask, then edits only those from first on, so earlier images keep their
// pixels of that colour. Without ILC_MASK the matching pixels still become 0, but no mask byte is
// set.
int ImageList::AddMasked(const TBitmap& image, COLORREF mask_color) {
  const int first = Add(image, nullptr);
  if (first < 0) return first;
  // Both sides of the comparison drop the top byte, so a pixel matches whatever its alpha is.
  const uint32_t key = ColorToPixel(mask_color) & 0x00FFFFFFu;
  for (int i = first; i < Count(); ++i) {
    Entry& e = images_[static_cast<size_t>(i)];
    for (int y = 0; y < height_; ++y) {
      auto* row = reinterpret_cast<uint32_t*>(e.image.scanLine(y));
      for (int x = 0; x < width_; ++x) {
        if ((row[x] & 0x00FFFFFFu) != key) continue;
        row[x] = 0;
        if (HasMask()) e.mask[static_cast<size_t>(y * width_ + x)] = 1;
      }
    }
  }
  return first;
}

// For -1 the result is true even when the list is already empty. Removing one image moves the
// later ones down: after Remove(2), image 5 is image 4.
bool ImageList::Remove(int index) {
  if (index == -1) {
    images_.clear();
    return true;
  }
  if (index < 0 || index >= Count()) return false;
  images_.erase(images_.begin() + index);
  return true;
}

bool ImageList::GetImageInfo(int index, TBitmap* image, TBitmap* mask) const {
  if (index < 0 || index >= Count()) return false;
  const Entry& e = images_[static_cast<size_t>(index)];
  if (image != nullptr) {
    image->SetPixelFormat(TPixelFormat::pf32bit);
    image->SetSize(width_, height_);
    for (int y = 0; y < height_; ++y) {
      std::memcpy(image->Image().scanLine(y), e.image.constScanLine(y), static_cast<size_t>(width_) * 4);
    }
  }
  if (mask != nullptr) {
    mask->SetPixelFormat(TPixelFormat::pf1bit);
    mask->SetSize(width_, height_);
    // The pf1bit bitmap is written through 32-bit pixels, opaque white or opaque black. Entries
    // carry a zero-filled mask even without ILC_MASK, so that case needs no branch.
    for (int y = 0; y < height_; ++y) {
      auto* row = reinterpret_cast<uint32_t*>(mask->Image().scanLine(y));
      for (int x = 0; x < width_; ++x) {
        row[x] = e.mask[static_cast<size_t>(y * width_ + x)] ? 0xFFFFFFFFu : 0xFF000000u;
      }
    }
  }
  return true;
}

bool ImageList::Draw(int index, DeviceContext* dc, int32_t x, int32_t y, uint32_t style) const {
  if (index < 0 || index >= Count() || dc == nullptr) return false;
  const Entry& e = images_[static_cast<size_t>(index)];
  // Alpha wins over the mask: when this is true, the loop below blends without looking at
  // transparent.
  const bool alpha = !(style & ILD_MASK) && AlphaUsed(e.image);
  for (int py = 0; py < height_; ++py) {
    const auto* row = reinterpret_cast<const uint32_t*>(e.image.constScanLine(py));
    for (int px = 0; px < width_; ++px) {
      const bool transparent = HasMask() && e.mask[static_cast<size_t>(py * width_ + px)] != 0;
      const uint32_t p = row[px];
      COLORREF color;
      if (style & ILD_MASK) {
        color = transparent ? 0xFFFFFFu : 0u;
      } else if (alpha) {
        const uint32_t a = p >> 24;
        if (a == 0) continue;
        const COLORREF d = dc->GetPixel(SaturateToInt32(int64_t{x} + px), SaturateToInt32(int64_t{y} + py));
        // Without a destination colour there is nothing to blend with, so the pixel is left alone.
        if (d == CLR_INVALID) continue;
        // Adding 127 rounds the division to nearest. With s = 200, t = 100 and a = 128: (25600 +
        // 12700 + 127) / 255 = 150.
        auto mix = [a](uint32_t s, uint32_t t) { return static_cast<uint8_t>((s * a + t * (255 - a) + 127) / 255); };
        color = RGB(mix((p >> 16) & 0xFF, GetRValue(d)), mix((p >> 8) & 0xFF, GetGValue(d)), mix(p & 0xFF, GetBValue(d)));
      } else {
        if (transparent) continue;
        color = RGB(static_cast<uint8_t>(p >> 16), static_cast<uint8_t>(p >> 8), static_cast<uint8_t>(p));
      }
      dc->SetPixel(SaturateToInt32(int64_t{x} + px), SaturateToInt32(int64_t{y} + py), color);
    }
  }
  return true;
}

// Builds the complete form in memory and hands it over in one WriteBuffer call. Read expects
// exactly this layout and compares kVersion for equality, so the two must change together.
void ImageList::Write(TStream& stream) const {
  // Rounds up to whole bytes: a 17-pixel row takes (17 + 7) / 8 = 3.
  const size_t mask_row = static_cast<size_t>((width_ + 7) / 8);
  std::vector<uint8_t> out(24, 0);
  std::memcpy(out.data(), "QVIL", 4);
  StoreLE32(&out[4], kVersion);
  StoreLE32(&out[8], static_cast<uint32_t>(width_));
  StoreLE32(&out[12], static_cast<uint32_t>(height_));
  StoreLE32(&out[16], flags_);
  StoreLE32(&out[20], static_cast<uint32_t>(Count()));
  for (const Entry& e : images_) {
    for (int y = 0; y < height_; ++y) {
      const auto* row = reinterpret_cast<const uint32_t*>(e.image.constScanLine(y));
      for (int x = 0; x < width_; ++x) {
        uint8_t quad[4];
        StoreLE32(quad, row[x]);
        out.insert(out.end(), quad, quad + 4);
      }
    }
    if (!HasMask()) continue;
    for (int y = 0; y < height_; ++y) {
      std::vector<uint8_t> bits(mask_row, 0);
      for (int x = 0; x < width_; ++x) {
        // Pixel 10 goes to byte 10 / 8 = 1 as 0x80 >> 2 = 0x20; Read gets it back with a shift by
        // 7 - 2 = 5.
        if (e.mask[static_cast<size_t>(y * width_ + x)]) bits[static_cast<size_t>(x / 8)] |= static_cast<uint8_t>(0x80 >> (x % 8));
      }
      out.insert(out.end(), bits.begin(), bits.end());
    }
  }
  stream.WriteBuffer(out.data(), static_cast<int64_t>(out.size()));
}

std::unique_ptr<ImageList> ImageList::Read(TStream& stream) {
  uint8_t head[24];
  if (stream.Read(head, 24) != 24 || std::memcmp(head, "QVIL", 4) != 0 || LoadLE32(head + 4) != kVersion) {
    throw EInvalidGraphic();
  }
  const uint32_t width = LoadLE32(head + 8);
  const uint32_t height = LoadLE32(head + 12);
  const uint32_t flags = LoadLE32(head + 16);
  const uint32_t count = LoadLE32(head + 20);
  // Checked while still unsigned, so a huge value is refused instead of turning negative in the
  // casts below.
  if (width == 0 || width > kMaxSide || height == 0 || height > kMaxSide || count > kMaxImages) throw EInvalidGraphic();
  auto list = std::make_unique<ImageList>(static_cast<int>(width), static_cast<int>(height), flags);
  const size_t mask_row = (width + 7) / 8;
  // For 16 x 16 with a mask this is 16 * 16 * 4 + 2 * 16 = 1056 bytes.
  const int64_t per_image = int64_t{width} * height * 4 + (list->HasMask() ? int64_t(mask_row) * height : 0);
  // Refuses a count the stream cannot hold before pixel memory is allocated. The limits above keep
  // the product well inside 64 bits. Bytes after the last image are accepted and stay unread.
  if (per_image * count > stream.Size() - stream.Position()) throw EInvalidGraphic();
  // One image's bytes at a time, and only when the stream holds an image.
  std::vector<uint8_t> buffer(count > 0 ? static_cast<size_t>(per_image) : 0);
  for (uint32_t i = 0; i < count; ++i) {
    stream.ReadBuffer(buffer.data(), per_image);
    Entry e;
    e.image = QImage(static_cast<int>(width), static_cast<int>(height), QImage::Format_ARGB32);
    e.mask.assign(size_t{width} * height, 0);
    size_t at = 0;
    for (uint32_t y = 0; y < height; ++y) {
      auto* row = reinterpret_cast<uint32_t*>(e.image.scanLine(static_cast<int>(y)));
      for (uint32_t x = 0; x < width; ++x, at += 4) row[x] = LoadLE32(&buffer[at]);
    }
    if (list->HasMask()) {
      for (uint32_t y = 0; y < height; ++y, at += mask_row) {
        for (uint32_t x = 0; x < width; ++x) e.mask[y * width + x] = (buffer[at + x / 8] >> (7 - x % 8)) & 1;
      }
    }
    list->images_.push_back(std::move(e));
  }
  return list;
}

// ---- TCustomImageList ----

TCustomImageList::TCustomImageList(TComponent* owner, int width, int height)
    : TComponent(owner), handle_(std::make_unique<ImageList>(width, height, ILC_COLOR32 | ILC_MASK)) {}

// The same size returns early and keeps the images; a new size starts an empty list with the old
// flags.
void TCustomImageList::SetSize(int width, int height) {
  if (width == Width() && height == Height()) return;
  handle_ = std::make_unique<ImageList>(width, height, handle_->Flags());
  Change();
}

// Change runs even when nothing was added and the result is -1; only a null image skips it.
int TCustomImageList::Add(TBitmap* image, TBitmap* mask) {
  if (image == nullptr) return -1;
  const int index = handle_->Add(*image, mask);
  Change();
  return index;
}

int TCustomImageList::AddMasked(TBitmap* image, TColor mask_color) {
  if (image == nullptr) return -1;
  const int index = handle_->AddMasked(*image, ColorToRGB(mask_color));
  Change();
  return index;
}

void TCustomImageList::Delete(int index) {
  if (handle_->Remove(index)) Change();
}

void TCustomImageList::Draw(TCanvas* canvas, int32_t x, int32_t y, int index) const {
  handle_->Draw(index, canvas->Handle(), x, y, ILD_NORMAL);
}

// Each setter passes the other side's current value, so reading 24 and 32 goes from 16 x 16
// through 24 x 16 to 24 x 32.
void TCustomImageList::DefineSizeProperties(platform::classlib::TFiler* filer) {
  filer->DefineInteger(
      "Width", [this] { return Width(); }, [this](int32_t v) { SetSize(v, Height()); }, Width() != 16);
  filer->DefineInteger(
      "Height", [this] { return Height(); }, [this](int32_t v) { SetSize(Width(), v); }, Height() != 16);
}

// handle_ is assigned only after Read returns, so a stream that raises leaves the old images in
// place. Size and flags come from the stream as well.
void TCustomImageList::ReadBitmapProperty(platform::classlib::TStream& stream) {
  handle_ = ImageList::Read(stream);
  Change();
}

void TCustomImageList::DefineProperties(platform::classlib::TFiler* filer) {
  // The sizes go before the bitmap: a size change empties the list, so applying one afterwards
  // could discard images just read.
  DefineSizeProperties(filer);
  filer->DefineBinaryProperty(
      "Bitmap", [this](TStream& s) { ReadBitmapProperty(s); }, [this](TStream& s) { handle_->Write(s); },
      Count() > 0);
}

void TCustomImageList::Change() {
  if (OnChange) OnChange(this);
}

}  // namespace platform::gui
