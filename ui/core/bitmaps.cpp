#include "ui/core/bitmaps.h"

#include <cmath>

#include "platform/byte_order.h"
#include "ui/core/bitmap_stream.h"
#include "ui/core/resource_strings.h"

namespace ui::core {

namespace gui = platform::gui;

// ---- TcxBitmap ----

TcxBitmap::TcxBitmap() { Initialize(0, 0, TPixelFormat::pf24bit); }
TcxBitmap::TcxBitmap(int32_t width, int32_t height) { Initialize(width, height, TPixelFormat::pf24bit); }
TcxBitmap::TcxBitmap(const TRect& r) { Initialize(r.Width(), r.Height(), TPixelFormat::pf24bit); }
TcxBitmap::TcxBitmap(int32_t width, int32_t height, TPixelFormat format) { Initialize(width, height, format); }
TcxBitmap::TcxBitmap(const TRect& r, TPixelFormat format) { Initialize(r.Width(), r.Height(), format); }

TcxBitmap::~TcxBitmap() = default;

void TcxBitmap::Initialize(int32_t width, int32_t height, TPixelFormat format) {
  cx_canvas_ = std::make_unique<TcxCanvas>(Canvas());
  BeginUpdate();
  SetPixelFormat(format);
  SetSize(width, height);
  EndUpdate(true);
}

void TcxBitmap::EndUpdate(bool force) {
  if (lock_count_ > 0) --lock_count_;
  if (lock_count_ == 0 && (force || changed_while_locked_)) Changed(this);
}

void TcxBitmap::Changed(platform::classlib::TObject* sender) {
  if (lock_count_ > 0) {
    changed_while_locked_ = true;
    return;
  }
  TBitmap::Changed(sender);
  Update();
  changed_while_locked_ = false;
}

void TcxBitmap::SetSize(int32_t width, int32_t height) {
  width = std::max(0, width);
  height = std::max(0, height);
  if (width == Width() && height == Height()) return;
  BeginUpdate();
  TBitmap::SetSize(width, height);
  EndUpdate(false);
}

void TcxBitmap::CopyBitmap(TBitmap* source, uint32_t rop) { CopyBitmap(source, ClientRect(), {0, 0}, rop); }

void TcxBitmap::CopyBitmap(TBitmap* source, const TRect& dest_rect, const TPoint& source_point, uint32_t rop) {
  if (source == nullptr || source->Empty() || Empty()) return;
  cxBitBlt(Canvas()->Handle(), source->Canvas()->Handle(), dest_rect, source_point, rop);
}

void TcxBitmap::Rotate(TcxRotationAngle angle, bool flip) { cxRotateBitmap(this, angle, flip); }

void TcxBitmap::WriteData(platform::classlib::TStream& stream) const {
  if (!compress_data_) {
    TBitmap::WriteData(stream);
    return;
  }
  platform::classlib::TMemoryStream plain;
  TBitmap::WriteData(plain);
  const std::vector<uint8_t> data(plain.Memory(), plain.Memory() + plain.Size());
  WriteCompressedData(stream, data, std::max(1, GetBitmapBitsPerPixel(this) / 8));
}

namespace {
// The largest form data a compressed stream may declare: a bitmap of the
// largest size the platform reads at 32 bits per pixel is far beyond what
// the library stores; this bound keeps a forged count from allocating
// without end.
constexpr size_t kMaxFormData = size_t{256} << 20;
}  // namespace

void TcxBitmap::ReadData(platform::classlib::TStream& stream) {
  // The form data starts with its own byte count: the output stops there.
  const OutputLimit limit = [](const std::vector<uint8_t>& out) -> size_t {
    if (out.size() < 4) return kMaxFormData;
    return std::min<size_t>(kMaxFormData, size_t{4} + platform::LoadLE32(out.data()));
  };
  std::optional<std::vector<uint8_t>> data = ReadCompressedData(stream, limit);
  if (!data.has_value()) {
    TBitmap::ReadData(stream);
    return;
  }
  platform::classlib::TMemoryStream plain;
  plain.WriteBuffer(data->data(), static_cast<int64_t>(data->size()));
  plain.SetPosition(0);
  if (data->size() < 4) throw gui::EInvalidGraphic();
  TBitmap::ReadData(plain);
}

// ---- TcxBitmap32 ----

TcxBitmap32::TcxBitmap32() : TcxBitmap(0, 0, TPixelFormat::pf32bit) {}
TcxBitmap32::TcxBitmap32(int32_t width, int32_t height) : TcxBitmap(width, height, TPixelFormat::pf32bit) {}
TcxBitmap32::TcxBitmap32(const TRect& r) : TcxBitmap(r, TPixelFormat::pf32bit) {}

void TcxBitmap32::Clear() {
  if (Empty()) return;
  Canvas()->Handle()->FillRect(ClientRect(), gui::BlackBrush());
}

void TcxBitmap32::GetBitmapColors(TRGBColors& colors) { GetBitmapBits(this, colors, false); }

void TcxBitmap32::SetBitmapColors(const TRGBColors& colors) {
  TRGBColors copy = colors;
  SetBitmapBits(this, copy, false);
  Changed(this);
}

bool TcxBitmap32::IsAlphaUsed() const {
  const QImage& image = Image();
  for (int y = 0; y < image.height(); ++y) {
    const auto* row = reinterpret_cast<const uint32_t*>(image.constScanLine(y));
    for (int x = 0; x < image.width(); ++x) {
      if (row[x] >> 24) return true;
    }
  }
  return false;
}

void TcxBitmap32::AlphaDraw(DeviceContext* dest, const TRect& dest_rect, uint8_t constant_alpha, bool smooth) {
  if (Empty()) return;
  cxAlphaBlend(dest, Canvas()->Handle(), dest_rect, ClientRect(), smooth, constant_alpha);
}

void TcxBitmap32::LoadFromStream(platform::classlib::TStream& stream) {
  BeginUpdate();
  try {
    TcxBitmap::LoadFromStream(stream);
    SetPixelFormat(TPixelFormat::pf32bit);
  } catch (...) {
    SetPixelFormat(TPixelFormat::pf32bit);
    EndUpdate(true);
    throw;
  }
  EndUpdate(true);
}

void TcxBitmap32::Update() {
  static const TResStringRec kWrongPixelFormat = {"Wrong PixelFormat"};
  if (PixelFormat() != TPixelFormat::pf32bit) throw EdxException(GetLocalizedResString(&kWrongPixelFormat));
}

// ---- TcxColorList ----

int TcxColorList::Add(TColor color) {
  colors_.push_back(QuadValue(ColorToRGBQuad(color)) & 0xFFFFFFu);
  return Count() - 1;
}

bool TcxColorList::Contains(uint32_t rgb) const {
  rgb &= 0xFFFFFFu;
  for (uint32_t c : colors_) {
    if (c == rgb) return true;
  }
  return false;
}

// ---- TcxAlphaBitmap ----

TcxAlphaBitmap::TcxAlphaBitmap() = default;
TcxAlphaBitmap::TcxAlphaBitmap(int32_t width, int32_t height) : TcxBitmap32(width, height) {}
TcxAlphaBitmap::TcxAlphaBitmap(int32_t width, int32_t height, const TRGBQuad& transparent_bk_color)
    : TcxBitmap32(width, height), transparent_bk_color_(QuadValue(transparent_bk_color)) {}
TcxAlphaBitmap::TcxAlphaBitmap(const TRect& r, bool clear) : TcxBitmap32(r) {
  if (clear) Clear();
}

bool TcxAlphaBitmap::IsColorTransparent(uint32_t pixel) const {
  if (transparent_bk_color_ != kNoTransparentColor && pixel == transparent_bk_color_) return true;
  return transparent_pixels_.Contains(pixel);
}

void TcxAlphaBitmap::Clear() {
  if (Empty()) return;
  if ((transparent_bk_color_ >> 24) == 0) {
    TcxBitmap32::Clear();
    return;
  }
  Image().fill(transparent_bk_color_);
}

void TcxAlphaBitmap::Reset(int32_t width, int32_t height) {
  SetSize(width, height);
  transparent_pixels_.Clear();
  Clear();
}

void TcxAlphaBitmap::SetHatchParams(TColor color1, uint8_t alpha1, TColor color2, uint8_t alpha2, int step) {
  hatch_color1_ = QuadValue(ColorToRGBQuad(color1)) & 0xFFFFFFu;
  hatch_alpha1_ = alpha1;
  hatch_color2_ = QuadValue(ColorToRGBQuad(color2)) & 0xFFFFFFu;
  hatch_alpha2_ = alpha2;
  hatch_step_ = step;
}

namespace {

uint32_t PixelChannel(uint32_t p, int shift) { return (p >> shift) & 0xFF; }
uint32_t Compose(uint32_t b, uint32_t g, uint32_t r, uint32_t a) { return b | g << 8 | r << 16 | a << 24; }

// A grey of the weights (red, green, blue), rounded, over the colour
// channels; the alpha byte stays.
uint32_t Grey(uint32_t p, double wr, double wg, double wb) {
  const auto v = static_cast<uint32_t>(
      std::clamp<long>(std::lround(wr * PixelChannel(p, 16) + wg * PixelChannel(p, 8) + wb * PixelChannel(p, 0)), 0, 255));
  return Compose(v, v, v, p >> 24);
}

}  // namespace

// Filter rules (transparent pixels are left alone by kinds 0, 1, 2, 5, 6
// and 7; the others touch every pixel):
//   0 fade: a pixel with alpha below 255 has every byte scaled by 200/255;
//     an opaque one has every colour channel c raised by (255 - c) x 3/10
//   1 disabled: grey by 0.299/0.587/0.114, then the button-shadow colour
//     (alpha 192) blended over it at constant alpha 238 (BlendPixel)
//   2 grey: each colour channel becomes the rounded mean of the three
//   3 opaque: alpha 255            4 mask: transparent 0xFFFFFFFF, else 0
//   5 grey by 0.299/0.587/0.114    6 grey by 0.0729/0.7146/0.2125
//   7 recover alpha: alpha 0 becomes 255
//   8 hatch: the first colour over the pixel at its alpha where
//     (x div step + y div step) is even, else the second (a step below 1
//     counts as 1)
//   9 fill: the transparent colour  10 clear alpha: alpha 0
void TcxAlphaBitmap::Filter(int kind) {
  if (Empty() || kind < afFade || kind > afClearAlpha) return;
  const bool keeps_transparent = kind == afFade || kind == afDisabled || kind == afGrey || kind == afGreyLight ||
                                 kind == afGreyShadow || kind == afRecoverAlpha;
  const uint32_t shadow = QuadValue(ColorToRGBQuad(gui::clBtnShadow, 192));
  const int step = std::max(1, hatch_step_);
  QImage& image = Image();
  for (int x = 0; x < image.width(); ++x) {
    current_x_ = x;
    for (int y = 0; y < image.height(); ++y) {
      current_y_ = y;
      uint32_t& p = reinterpret_cast<uint32_t*>(image.scanLine(y))[x];
      const bool transparent = IsColorTransparent(p);
      if (keeps_transparent && transparent) continue;
      switch (kind) {
        case afFade:
          if ((p >> 24) < 255) {
            p = Compose(gui::MulDiv(PixelChannel(p, 0), 200, 255), gui::MulDiv(PixelChannel(p, 8), 200, 255),
                        gui::MulDiv(PixelChannel(p, 16), 200, 255), gui::MulDiv(PixelChannel(p, 24), 200, 255));
          } else {
            auto up = [](uint32_t c) { return c + gui::MulDiv(255 - static_cast<int>(c), 3, 10); };
            p = Compose(up(PixelChannel(p, 0)), up(PixelChannel(p, 8)), up(PixelChannel(p, 16)), 255);
          }
          break;
        case afDisabled:
          p = BlendPixel(shadow, Grey(p, 0.299, 0.587, 0.114), 238);
          break;
        case afGrey: {
          const auto v = static_cast<uint32_t>(std::lround((PixelChannel(p, 0) + PixelChannel(p, 8) + PixelChannel(p, 16)) / 3.0));
          p = Compose(v, v, v, p >> 24);
          break;
        }
        case afOpaque: p |= 0xFF000000u; break;
        case afMask: p = transparent ? 0xFFFFFFFFu : 0u; break;
        case afGreyLight: p = Grey(p, 0.299, 0.587, 0.114); break;
        case afGreyShadow: p = Grey(p, 0.0729, 0.7146, 0.2125); break;
        case afRecoverAlpha:
          if ((p >> 24) == 0) p |= 0xFF000000u;
          break;
        case afHatch: {
          const bool first = ((x / step + y / step) % 2) == 0;
          const uint32_t color = first ? hatch_color1_ : hatch_color2_;
          const uint8_t alpha = first ? hatch_alpha1_ : hatch_alpha2_;
          p = BlendPixel(color | 0xFF000000u, p, alpha);
          break;
        }
        case afFill: p = transparent_bk_color_; break;
        case afClearAlpha: p &= 0x00FFFFFFu; break;
        default: break;
      }
    }
  }
  Changed(this);
}

// The shadow is built in a bitmap larger by twice its size, filled with
// all bits set: the mask copied at (size, size) through 0x200F09 (pattern
// and not source and destination) leaves the shadow colour where the mask
// shows and 0 where it is transparent; filter 7 (transparent colour 0) makes
// the shadow opaque. The result bitmap, larger by the size, takes the
// shadow at (size, size) (SRCCOPY), loses it again where the image itself
// shows (SRCAND with the mask at (0, 0)) and gets the image over it
// (SRCPAINT), so the image stays as it was and the shadow shows only beside
// it.
void TcxAlphaBitmap::DrawShadow(TcxAlphaBitmap* mask, int size, TColor color, bool grow) {
  if (Empty() || mask == nullptr || mask->Empty() || size <= 0) return;
  size = std::min(size, TBitmap::kMaxDimension);
  const int w = Width(), h = Height();
  TcxAlphaBitmap shadow(w + 2 * size, h + 2 * size);
  shadow.Clear();  // no transparent colour: every bit set
  shadow.Canvas()->Brush()->SetColor(color);
  shadow.Canvas()->SetCopyMode(0x00200F09);
  shadow.Canvas()->CopyRect(gui::Bounds(size, size, w, h), mask->Canvas(), mask->ClientRect());
  shadow.SetTransparentBkColor(0);
  shadow.Filter(afRecoverAlpha);
  TcxAlphaBitmap result(w + size, h + size);
  result.SetTransparentBkColor(0);
  result.Clear();
  result.CopyBitmap(&shadow, gui::Bounds(size, size, w, h), {size, size}, gui::SRCCOPY);
  result.CopyBitmap(mask, gui::Bounds(0, 0, w, h), {0, 0}, gui::SRCAND);
  result.CopyBitmap(this, gui::Bounds(0, 0, w, h), {0, 0}, gui::SRCPAINT);
  BeginUpdate();
  if (grow) SetSize(w + size, h + size);
  CopyBitmap(&result, ClientRect(), {0, 0}, gui::SRCCOPY);
  EndUpdate(true);
}

}  // namespace ui::core
