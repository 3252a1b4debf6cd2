/*
 * Describes fonts, brushes and pens by their properties, builds their drawing handles on first
 * demand, and draws through a canvas that selects them into a device context. A change to a tool
 * notifies the canvas, which clears that tool's valid bit in state_. The next drawing call passes
 * the bits it needs to RequiredState, which obtains the context and reselects just the tools whose
 * bits are missing. A drawing method must therefore call RequiredState or EnsureHandle before it
 * uses dc_.
 */
#include "platform/gui/canvas.h"

#include <array>

#include "platform/classlib/exceptions.h"

namespace platform::gui {

// ---- TFont ----

TFont::TFont() : color_(clWindowText) {
  log_.height = -11;
  log_.face_name = "Tahoma";
}

// For setters that alter log_: the old handle no longer matches, and Handle() builds another when
// next asked. The colour is not part of the handle, so SetColor calls Changed alone.
void TFont::Modified() {
  handle_.reset();
  Changed();
}

const HFONT& TFont::Handle() const {
  if (!handle_) handle_ = CreateFontIndirect(log_);
  return handle_;
}

// A null handle is ignored. Otherwise the description is read back from the handle, so later
// setters start from its values, and the colour stays as it was.
void TFont::SetHandle(HFONT handle) {
  if (!handle) return;
  log_ = handle->Log();
  handle_ = std::move(handle);
  Changed();
}

void TFont::Assign(TPersistent* source) {
  if (auto* other = dynamic_cast<TFont*>(source)) {
    if (other == this) return;
    log_ = other->log_;
    color_ = other->color_;
    // The handle is shared with the source; when either font changes later, it drops only its own
    // reference.
    handle_ = other->handle_;
    Changed();
    return;
  }
  TGraphicsObject::Assign(source);
}

void TFont::SetName(const std::string& name) {
  if (name.empty() || name == log_.face_name) return;
  // The classic Windows font record has room for 31 characters and a terminator.
  log_.face_name = name.substr(0, 31);
  Modified();
}

void TFont::SetHeight(int32_t height) {
  if (height == log_.height) return;
  log_.height = height;
  Modified();
}

// A negative height measures the characters without the leading above them. At 96 pixels per inch,
// -11 gives 8 points (8.25 rounded), and SetSize(8) leads back to -11 (10.67 rounded).
int32_t TFont::Size() const { return -MulDiv(log_.height, 72, kPixelsPerInch); }

void TFont::SetSize(int32_t points) { SetHeight(-MulDiv(points, kPixelsPerInch, 72)); }

TFontStyles TFont::Style() const {
  TFontStyles s = 0;
  if (log_.weight >= FW_BOLD) s |= fsBold;
  if (log_.italic) s |= fsItalic;
  if (log_.underline) s |= fsUnderline;
  if (log_.strike_out) s |= fsStrikeOut;
  return s;
}

void TFont::SetStyle(TFontStyles style) {
  // Style() reports any weight from FW_BOLD up as bold, so this early return preserves a weight of
  // 800 when bold is set again. A real change of style reduces the weight to FW_BOLD or FW_NORMAL.
  if (style == Style()) return;
  log_.weight = (style & fsBold) ? FW_BOLD : FW_NORMAL;
  log_.italic = (style & fsItalic) ? 1 : 0;
  log_.underline = (style & fsUnderline) ? 1 : 0;
  log_.strike_out = (style & fsStrikeOut) ? 1 : 0;
  Modified();
}

void TFont::SetColor(TColor color) {
  if (color == color_) return;
  color_ = color;
  Changed();
}

void TFont::SetCharset(uint8_t charset) {
  if (charset == log_.char_set) return;
  log_.char_set = charset;
  Modified();
}

void TFont::SetOrientation(int32_t tenths_of_degrees) {
  if (tenths_of_degrees == log_.escapement) return;
  log_.escapement = tenths_of_degrees;
  log_.orientation = tenths_of_degrees;
  Modified();
}

// ---- TBrush ----

void TBrush::Modified() {
  handle_.reset();
  Changed();
}

// A bitmap that is not empty takes precedence over style and colour. It is read when the handle is
// built, so it must still exist then.
const HBRUSH& TBrush::Handle() const {
  if (handle_) return handle_;
  if (bitmap_ != nullptr && !bitmap_->Empty()) {
    if (bitmap_->Monochrome()) {
      std::array<uint8_t, 8> rows{};
      const QImage& image = bitmap_->Image();
      for (int y = 0; y < 8; ++y) {
        for (int x = 0; x < 8; ++x) {
          // The remainders repeat a bitmap smaller than 8 by 8; of a larger one only the top left
          // corner is used. White pixels set bits, the leftmost in the highest.
          if ((image.pixel(x % image.width(), y % image.height()) & 0x00FFFFFFu) == 0x00FFFFFFu) {
            rows[static_cast<size_t>(y)] |= static_cast<uint8_t>(0x80 >> x);
          }
        }
      }
      handle_ = CreateMonoPatternBrush(rows);
    } else {
      handle_ = CreatePatternBrush(bitmap_->Image());
    }
    return handle_;
  }
  const COLORREF color = ColorToRGB(color_);
  switch (style_) {
    case TBrushStyle::bsSolid:
      handle_ = CreateSolidBrush(color);
      break;
    case TBrushStyle::bsClear:
      handle_ = NullBrush();
      break;
    default:
      // Relies on the hatch styles following bsHorizontal in the order of the hatch numbers;
      // SetHandle reverses the same sum.
      handle_ = CreateHatchBrush(static_cast<uint32_t>(style_) - static_cast<uint32_t>(TBrushStyle::bsHorizontal), color);
  }
  return handle_;
}

void TBrush::SetHandle(HBRUSH handle) {
  if (!handle) return;
  const LogBrush& log = handle->Log();
  switch (log.style) {
    case BS_NULL:
      style_ = TBrushStyle::bsClear;
      break;
    case BS_HATCHED:
      style_ = static_cast<TBrushStyle>(static_cast<uint32_t>(TBrushStyle::bsHorizontal) + std::min<uint32_t>(log.hatch, 5));
      break;
    default:
      // Other kinds, pattern brushes included, are recorded as solid, but the given handle itself
      // goes on being used until a setter drops it.
      style_ = TBrushStyle::bsSolid;
  }
  color_ = static_cast<TColor>(log.color);
  bitmap_ = nullptr;
  handle_ = std::move(handle);
  Changed();
}

void TBrush::Assign(TPersistent* source) {
  if (auto* other = dynamic_cast<TBrush*>(source)) {
    if (other == this) return;
    color_ = other->color_;
    style_ = other->style_;
    bitmap_ = other->bitmap_;
    handle_ = other->handle_;
    Changed();
    return;
  }
  TGraphicsObject::Assign(source);
}

void TBrush::SetColor(TColor color) {
  // Giving a clear brush a colour makes it solid, even if the colour is the one it already has.
  if (color == color_ && style_ != TBrushStyle::bsClear) return;
  color_ = color;
  if (style_ == TBrushStyle::bsClear) style_ = TBrushStyle::bsSolid;
  Modified();
}

void TBrush::SetStyle(TBrushStyle style) {
  if (style == style_) return;
  style_ = style;
  Modified();
}

void TBrush::SetBitmap(TBitmap* bitmap) {
  if (bitmap == bitmap_) return;
  bitmap_ = bitmap;
  Modified();
}

// ---- TPen ----

std::span<const int, 16> PenModes() {
  // RequiredState indexes this table with the pen's mode, so the order must match the TPenMode
  // enumerators.
  static constexpr std::array<int, 16> kModes = {
      R2_BLACK,       R2_WHITE,       R2_NOP,        R2_NOT,         R2_COPYPEN,    R2_NOTCOPYPEN,
      R2_MERGEPENNOT, R2_MASKPENNOT,  R2_MERGENOTPEN, R2_MASKNOTPEN, R2_MERGEPEN,   R2_NOTMERGEPEN,
      R2_MASKPEN,     R2_NOTMASKPEN,  R2_XORPEN,     R2_NOTXORPEN};
  return kModes;
}

void TPen::Modified() {
  handle_.reset();
  Changed();
}

const HPEN& TPen::Handle() const {
  if (!handle_) {
    // Indexed by TPenStyle, so the order must match its enumerators.
    static constexpr uint32_t kStyles[] = {PS_SOLID, PS_DASH, PS_DOT, PS_DASHDOT, PS_DASHDOTDOT, PS_NULL, PS_INSIDEFRAME};
    handle_ = CreatePen(kStyles[static_cast<int>(style_)], width_, ColorToRGB(color_));
  }
  return handle_;
}

void TPen::SetHandle(HPEN handle) {
  if (!handle) return;
  const LogPen& log = handle->Log();
  color_ = static_cast<TColor>(log.color);
  width_ = log.width;
  // A style past PS_INSIDEFRAME has no TPenStyle and is recorded as solid.
  style_ = log.style <= PS_INSIDEFRAME ? static_cast<TPenStyle>(log.style) : TPenStyle::psSolid;
  handle_ = std::move(handle);
  Changed();
}

void TPen::Assign(TPersistent* source) {
  if (auto* other = dynamic_cast<TPen*>(source)) {
    if (other == this) return;
    color_ = other->color_;
    width_ = other->width_;
    style_ = other->style_;
    mode_ = other->mode_;
    handle_ = other->handle_;
    Changed();
    return;
  }
  TGraphicsObject::Assign(source);
}

void TPen::SetColor(TColor color) {
  if (color == color_) return;
  color_ = color;
  Modified();
}
void TPen::SetWidth(int32_t width) {
  if (width == width_ || width < 0) return;
  width_ = width;
  Modified();
}
void TPen::SetStyle(TPenStyle style) {
  if (style == style_) return;
  style_ = style;
  Modified();
}
void TPen::SetMode(TPenMode mode) {
  if (mode == mode_) return;
  mode_ = mode;
  // The mode is set on the device context and is not part of the pen handle, so the handle is
  // kept.
  Changed();
}

// ---- TCanvas ----

TCanvas::TCanvas() {
  // A change only marks the tool as stale; selecting it waits for the next drawing call. Putting
  // another handler in OnChange would cut the canvas off from these changes.
  font_.OnChange = [this](platform::classlib::TObject*) { state_ &= static_cast<uint8_t>(~csFontValid); };
  brush_.OnChange = [this](platform::classlib::TObject*) { state_ &= static_cast<uint8_t>(~csBrushValid); };
  pen_.OnChange = [this](platform::classlib::TObject*) { state_ &= static_cast<uint8_t>(~csPenValid); };
}

TCanvas::~TCanvas() = default;

// CreateHandle is expected to call SetHandle; if dc_ is still null afterwards, the canvas cannot
// be drawn on and this throws.
DeviceContext* TCanvas::EnsureHandle() {
  if (dc_ == nullptr) CreateHandle();
  if (dc_ == nullptr) throw platform::classlib::Exception("Canvas does not allow drawing");
  return dc_;
}

DeviceContext* TCanvas::Handle() {
  // Selects all three tools, since the caller may draw on the context directly.
  RequiredState(csFontValid | csBrushValid | csPenValid);
  return dc_;
}

void TCanvas::SetHandle(DeviceContext* dc) {
  if (dc == dc_) return;
  dc_ = dc;
  // Nothing has been selected into the new context yet, so each tool must be selected again.
  state_ = 0;
}

void TCanvas::RequiredState(uint8_t needed) {
  // Must come before missing is computed: creating the context goes through SetHandle, which
  // clears state_.
  DeviceContext* dc = EnsureHandle();
  const uint8_t missing = needed & static_cast<uint8_t>(~state_);
  if (missing & csFontValid) {
    dc->SelectObject(font_.Handle());
    dc->SetTextColor(ColorToRGB(font_.Color()));
  }
  if (missing & csBrushValid) {
    dc->SelectObject(brush_.Handle());
    // The brush also governs the background: a solid one fills behind text, others let what is
    // there show through.
    if (brush_.Style() == TBrushStyle::bsSolid) {
      dc->SetBkColor(ColorToRGB(brush_.Color()));
      dc->SetBkMode(OPAQUE);
    } else {
      dc->SetBkColor(~ColorToRGB(brush_.Color()));
      dc->SetBkMode(TRANSPARENT);
    }
  }
  if (missing & csPenValid) {
    dc->SelectObject(pen_.Handle());
    dc->SetROP2(PenModes()[static_cast<size_t>(pen_.Mode())]);
  }
  // Set last, so an exception during selection leaves the bits missing and the next call tries
  // again.
  state_ |= missing;
}

TColor TCanvas::Pixels(int32_t x, int32_t y) {
  return static_cast<TColor>(EnsureHandle()->GetPixel(x, y));
}

void TCanvas::SetPixels(int32_t x, int32_t y, TColor color) {
  RequiredState(csPenValid | csBrushValid);
  dc_->SetPixel(x, y, ColorToRGB(color));
}

void TCanvas::Lock() {
  lock_.lock();
  ++lock_count_;
}

void TCanvas::Unlock() {
  // The count changes only while the lock is held, hence before the release.
  --lock_count_;
  lock_.unlock();
}

void TCanvas::MoveTo(int32_t x, int32_t y) { EnsureHandle()->MoveToEx(x, y); }

void TCanvas::LineTo(int32_t x, int32_t y) {
  // The brush is needed as well because it sets the background colour and mode, which in GDI
  // decide how the gaps of a dashed line look.
  RequiredState(csPenValid | csBrushValid);
  dc_->LineTo(x, y);
}

void TCanvas::Polygon(std::span<const TPoint> points) {
  RequiredState(csPenValid | csBrushValid);
  dc_->Polygon(points);
}

void TCanvas::Polyline(std::span<const TPoint> points) {
  RequiredState(csPenValid | csBrushValid);
  dc_->Polyline(points);
}

void TCanvas::FillRect(const TRect& r) {
  RequiredState(csBrushValid);
  dc_->FillRect(r, brush_.Handle());
}

void TCanvas::FrameRect(const TRect& r) {
  RequiredState(csBrushValid);
  dc_->FrameRect(r, brush_.Handle());
}

void TCanvas::CopyRect(const TRect& dest, TCanvas* source, const TRect& source_rect) {
  RequiredState(csBrushValid);
  // The source needs its own context and background colour too; the copy mode is the
  // destination's.
  source->RequiredState(csBrushValid);
  dc_->StretchBlt(dest.Left, dest.Top, dest.Width(), dest.Height(), source->EnsureHandle(), source_rect.Left,
                       source_rect.Top, source_rect.Width(), source_rect.Height(), copy_mode_);
}

void TCanvas::Draw(int32_t x, int32_t y, TGraphic* graphic) {
  if (graphic == nullptr || graphic->Empty()) return;
  // The graphic draws itself at its own size; a TBitmap comes back through CopyRect.
  graphic->Draw(this, Bounds(x, y, graphic->Width(), graphic->Height()));
}

void TCanvas::StretchDraw(const TRect& r, TGraphic* graphic) {
  if (graphic == nullptr || graphic->Empty()) return;
  graphic->Draw(this, r);
}

void TCanvas::TextOut(int32_t x, int32_t y, const std::string& text) {
  RequiredState(csFontValid | csBrushValid);
  dc_->TextOut(x, y, text);
  TSize extent;
  dc_->GetTextExtentPoint32(text, &extent);
  // Leaves the pen position at the right end of the text. The sum is 64-bit and then limited, so x
  // = 2147483600 with a width of 100 stops at 2147483647.
  dc_->MoveToEx(SaturateToInt32(int64_t{x} + extent.cx), y);
}

TSize TCanvas::TextExtent(const std::string& text) {
  RequiredState(csFontValid);
  TSize size;
  dc_->GetTextExtentPoint32(text, &size);
  return size;
}

}  // namespace platform::gui
