/*
 * Draws on a 32-bit QImage in the manner of the classic device context: fills, blits, lines,
 * polygons, paths, edges and single pixels. Logical coordinates are moved by the window and
 * viewport origins, cut to the rectangles from ClipRects, combined with the old pixel by a raster
 * operation and written through Store, which fits the value to the kind of surface. Some opaque
 * fills go through a cached QPainter instead, so code that touches the pixels directly calls
 * EndPainter first. Colours, objects, origins and clip sit in state_, which SaveDC and RestoreDC
 * stack.
 */
#include "platform/gui/device_context.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace platform::gui {

namespace {

// The truth table `code` over pattern, source and destination, bit by bit
// over all 32 bits; bit i of the code is the result for
// (pattern << 2 | source << 1 | destination) == i.
inline uint32_t Rop3(uint8_t code, uint32_t p, uint32_t s, uint32_t d) {
  // The listed codes are shortcuts for the loop below, which would give the same results. For
  // example 0x5A has bits 1, 3, 4 and 6 set, the four cases where pattern and destination differ,
  // so it is p ^ d whatever the source.
  switch (code) {
    case 0xF0: return p;
    case 0xCC: return s;
    case 0x55: return ~d;
    case 0x00: return 0;
    case 0xFF: return 0xFFFFFFFFu;
    case 0x5A: return p ^ d;
    case 0x66: return s ^ d;
    case 0x88: return s & d;
    case 0xEE: return s | d;
    case 0x33: return ~s;
    case 0x22: return d & ~s;
    case 0xC0: return p & s;
    default: break;
  }
  uint32_t r = 0;
  for (int i = 0; i < 8; ++i) {
    // Each set bit adds the positions where the three inputs have exactly that combination: bit 5
    // (binary 101) adds p & ~s & d.
    if ((code >> i) & 1) r |= ((i & 4) ? p : ~p) & ((i & 2) ? s : ~s) & ((i & 1) ? d : ~d);
  }
  return r;
}

// The binary raster operation `code` (R2_*) over pen and destination.
inline uint32_t Rop2(int code, uint32_t p, uint32_t d) {
  // The R2 codes start at 1, so code minus one is the truth table itself, indexed by (pen << 1 |
  // destination). R2_XORPEN is 7, table 6: bits 1 and 2, the two cases where pen and destination
  // differ.
  const int table = code - 1;
  if (table == 12) return p;  // R2_COPYPEN
  uint32_t r = 0;
  if (table & 1) r |= ~p & ~d;
  if (table & 2) r |= ~p & d;
  if (table & 4) r |= p & ~d;
  if (table & 8) r |= p & d;
  return r;
}

// Black or white, whichever is nearer (by the sum of the channels).
inline COLORREF NearestMono(COLORREF c) {
  // The threshold is half of the channel sum: pure red (255) turns black, yellow (510) turns
  // white, and a grey of 128 (384) is just white.
  const int sum = GetRValue(c) + GetGValue(c) + GetBValue(c);
  return sum >= 3 * 128 ? 0xFFFFFFu : 0u;
}

// The high nibble holds the results for pattern bit 1, the low nibble those for pattern bit 0;
// when they are equal the pattern cannot matter. 0xCC has C in both, so it needs no brush.
inline bool UsesPattern(uint8_t code) { return ((code >> 4) & 0x0F) != (code & 0x0F); }
// Shifting by two lays the results for source bit 1 over those for source bit 0, and 0x33 keeps
// just those places. 0xF0 gives 0x30 on both sides, so it needs no source.
inline bool UsesSource(uint8_t code) { return ((code >> 2) & 0x33) != (code & 0x33); }

// On/off run lengths of the dashed cosmetic pens, in pixels.
std::span<const uint8_t> DashPattern(uint32_t style) {
  // Runs alternate on and off, beginning with on. The arrays are static because the returned span
  // only points at them; an empty span stands for a line without gaps.
  static constexpr uint8_t kDash[] = {18, 6};
  static constexpr uint8_t kDot[] = {3, 3};
  static constexpr uint8_t kDashDot[] = {9, 6, 3, 6};
  static constexpr uint8_t kDashDotDot[] = {9, 3, 3, 3, 3, 3};
  switch (style) {
    case PS_DASH: return kDash;
    case PS_DOT: return kDot;
    case PS_DASHDOT: return kDashDot;
    case PS_DASHDOTDOT: return kDashDotDot;
    default: return {};
  }
}

// The pattern must not be empty, since the phase is reduced modulo its total length. With {18, 6}
// the phase 44 becomes 20, passes the first run with 2 left and lands in the second, which is off.
bool DashOn(std::span<const uint8_t> pattern, uint32_t phase) {
  uint32_t total = 0;
  for (uint8_t run : pattern) total += run;
  phase %= total;
  for (size_t i = 0; i < pattern.size(); ++i) {
    if (phase < pattern[i]) return i % 2 == 0;
    phase -= pattern[i];
  }
  return true;
}

}  // namespace

// The context starts with a pen, a brush and a font selected, and SelectObject ignores null
// handles, so DrawLine can use the pen without a test.
DeviceContext::DeviceContext(QImage* surface, SurfaceKind kind) : surface_(surface), kind_(kind) {
  state_.pen = BlackPen();
  state_.brush = WhiteBrush();
  state_.font = DefaultGuiFont();
}

DeviceContext::~DeviceContext() { EndPainter(); }

void DeviceContext::SetSurface(QImage* surface, SurfaceKind kind) {
  // The painter is bound to the old image and has to end before the pointer changes. The clip is
  // marked as changed because ClipRects cuts it to the surface's bounds.
  EndPainter();
  surface_ = surface;
  kind_ = kind;
  ClipChanged();
}

int DeviceContext::GetDeviceCaps(int index) const {
  switch (index) {
    // A monochrome surface reports one bit per pixel although its pixels are stored in 32 bits
    // like the others.
    case BITSPIXEL: return kind_ == SurfaceKind::kMono ? 1 : 32;
    case PLANES: return 1;
    case LOGPIXELSX:
    case LOGPIXELSY: return kPixelsPerInch;
    default: return 0;
  }
}

// Turns a colour into the pixel value to draw with. On an alpha surface the alpha byte is 0,
// because a plain colour carries no alpha; on a monochrome one the colour becomes black or white
// first.
uint32_t DeviceContext::ColorPixel(COLORREF color) const {
  switch (kind_) {
    case SurfaceKind::kAlpha: return ColorToPixel(color) & 0x00FFFFFFu;
    case SurfaceKind::kMono: return ColorToPixel(NearestMono(color));
    default: return ColorToPixel(color);
  }
}

// The last step before a pixel is written. Raster operations work on all 32 bits and may leave
// anything in the top byte, so an opaque surface gets 0xFF there again, a monochrome one is
// brought back to black or white, and an alpha surface keeps the result as it is.
uint32_t DeviceContext::Store(uint32_t value) const {
  switch (kind_) {
    case SurfaceKind::kAlpha: return value;
    case SurfaceKind::kMono: return ColorToPixel(NearestMono(PixelToColor(value)));
    default: return value | 0xFF000000u;
  }
}

// Finds the brush's colour at a device pixel, with the alpha byte 0. False means the pixel must
// stay untouched, so callers skip it. The position counts from the surface's origin and not from
// the shape, so the patterns of adjoining fills line up.
bool DeviceContext::BrushPixel(const BrushObject* brush, int32_t x, int32_t y, uint32_t* pixel) const {
  const LogBrush& log = brush->Log();
  if (log.style == BS_HATCHED) {
    if (HatchBit(log.hatch, x, y)) {
      *pixel = ColorToPixel(log.color) & 0x00FFFFFFu;
    } else if (state_.bk_mode == OPAQUE) {
      *pixel = ColorToPixel(state_.bk_color) & 0x00FFFFFFu;
    } else {
      // The gaps between hatch lines let the old pixels show through unless the background mode is
      // OPAQUE.
      return false;
    }
  } else if (log.style == BS_PATTERN) {
    // A monochrome pattern has no colours of its own: set bits take the context's background
    // colour, clear bits its text colour.
    if (brush->IsMono()) {
      *pixel = ColorToPixel(brush->PatternBit(x, y) ? state_.bk_color : state_.text_color) & 0x00FFFFFFu;
    } else {
      *pixel = brush->PatternPixel(x, y) & 0x00FFFFFFu;
    }
  } else {
    *pixel = ColorToPixel(log.color) & 0x00FFFFFFu;
  }
  if (kind_ == SurfaceKind::kMono) *pixel = ColorToPixel(NearestMono(PixelToColor(*pixel))) & 0x00FFFFFFu;
  return true;
}

COLORREF DeviceContext::GetNearestColor(COLORREF color) const {
  return kind_ == SurfaceKind::kMono ? NearestMono(color) : color & 0xFFFFFFu;
}

// Returns the previous mode; 0 means the mode was refused and nothing changed. SetBkMode, SetROP2
// and SetPolyFillMode answer in the same way.
int DeviceContext::SetStretchBltMode(int mode) {
  if (mode < BLACKONWHITE || mode > HALFTONE) return 0;
  return std::exchange(state_.stretch_mode, mode);
}

// Must run before pixels are read or written directly, and before the surface is replaced. It may
// be called with no painter open.
void DeviceContext::EndPainter() {
  if (painter_.has_value()) {
    painter_->end();
    painter_.reset();
  }
  painter_font_.reset();
  painter_color_ = CLR_INVALID;
  // A new painter starts without a clip, so the remembered clip is made invalid; otherwise
  // ClippedPainter could take the new painter for one already clipped.
  painter_clip_serial_ = UINT64_MAX;
  painter_clip_rect_.reset();
}

QPainter& DeviceContext::Painter() {
  if (!painter_.has_value()) {
    painter_.emplace(surface_);
  }
  return *painter_;
}

// Returns the painter with the context's clip set, narrowed to `clip` (in logical coordinates)
// when there is one.
QPainter& DeviceContext::ClippedPainter(const std::optional<TRect>& clip) {
  QPainter& p = Painter();
  std::optional<TRect> device;
  if (clip.has_value()) device = ToDevice(*clip);
  // Setting a clip region is skipped when neither the context's clip nor the extra rectangle has
  // changed. The rectangle is compared in device coordinates, so a moved origin counts as a
  // change.
  if (painter_clip_serial_ == clip_serial_ && painter_clip_rect_ == device) return p;
  QRegion region;
  const auto& rects = ClipRects();
  if (rects.size() == 1) {
    region = QRegion(rects[0].Left, rects[0].Top, rects[0].Width(), rects[0].Height());
  } else {
    for (const TRect& r : rects) region += QRect(r.Left, r.Top, r.Width(), r.Height());
  }
  if (device.has_value()) {
    region &= IsRectEmpty(*device) ? QRegion() : QRegion(device->Left, device->Top, device->Width(), device->Height());
  }
  p.setClipRegion(region);
  painter_clip_serial_ = clip_serial_;
  painter_clip_rect_ = device;
  return p;
}

// ---- state ----

int DeviceContext::SaveDC() {
  saved_.push_back(state_);
  // The result is the new depth of the stack, which is also the number that brings this state back
  // through RestoreDC.
  return static_cast<int>(saved_.size());
}

bool DeviceContext::RestoreDC(int saved) {
  // A negative number counts back from the newest state: with 3 saved, -1 gives level 3 and -3
  // gives level 1. Zero, or a level beyond the stack, fails.
  const int level = saved < 0 ? static_cast<int>(saved_.size()) + 1 + saved : saved;
  if (level < 1 || level > static_cast<int>(saved_.size())) return false;
  state_ = std::move(saved_[static_cast<size_t>(level - 1)]);
  // The restored level leaves the stack together with all the newer ones, so each saved state can
  // be restored once. The path and the dash phase are not part of the state and stay as they are.
  saved_.resize(static_cast<size_t>(level - 1));
  ClipChanged();
  return true;
}

TPoint DeviceContext::SetWindowOrgEx(int32_t x, int32_t y) {
  const TPoint old = state_.window_org;
  state_.window_org = {x, y};
  return old;
}

TPoint DeviceContext::SetViewportOrgEx(int32_t x, int32_t y) {
  const TPoint old = state_.viewport_org;
  state_.viewport_org = {x, y};
  return old;
}

TPoint DeviceContext::Offset() const {
  const DeviceOffset o = Offset64();
  return {SaturateToInt32(o.X), SaturateToInt32(o.Y)};
}

// The distance from logical to device coordinates, exact in 64 bits, since the difference of two
// 32-bit origins may not fit in 32. With viewport origin 10 and window origin 3, logical 5 becomes
// device 12.
DeviceContext::DeviceOffset DeviceContext::Offset64() const {
  return {int64_t{state_.viewport_org.X} - state_.window_org.X, int64_t{state_.viewport_org.Y} - state_.window_org.Y};
}

TRect DeviceContext::ToDevice(const TRect& r) const {
  return DeviceRect(r.Left, r.Top, r.Right, r.Bottom);
}

// Takes 64-bit edges so that callers can add a position and a size without overflow; the clamping
// comes last, after the origin is added.
TRect DeviceContext::DeviceRect(int64_t left, int64_t top, int64_t right, int64_t bottom) const {
  const DeviceOffset o = Offset64();
  return {ClampCoord(left + o.X), ClampCoord(top + o.Y), ClampCoord(right + o.X), ClampCoord(bottom + o.Y)};
}

// A null handle selects nothing and just returns the present object. This keeps a pen, once
// selected, from being replaced by null; the brush and font versions work alike.
HPEN DeviceContext::SelectObject(HPEN pen) {
  HPEN old = state_.pen;
  if (pen) state_.pen = std::move(pen);
  return old;
}
HBRUSH DeviceContext::SelectObject(HBRUSH brush) {
  HBRUSH old = state_.brush;
  if (brush) state_.brush = std::move(brush);
  return old;
}
HFONT DeviceContext::SelectObject(HFONT font) {
  HFONT old = state_.font;
  if (font) state_.font = std::move(font);
  return old;
}

COLORREF DeviceContext::SetTextColor(COLORREF color) {
  return std::exchange(state_.text_color, color & 0xFFFFFF);
}
COLORREF DeviceContext::SetBkColor(COLORREF color) { return std::exchange(state_.bk_color, color & 0xFFFFFF); }
int DeviceContext::SetBkMode(int mode) {
  if (mode != TRANSPARENT && mode != OPAQUE) return 0;
  return std::exchange(state_.bk_mode, mode);
}
int DeviceContext::SetROP2(int rop2) {
  if (rop2 < R2_BLACK || rop2 > R2_WHITE) return 0;
  return std::exchange(state_.rop2, rop2);
}
int DeviceContext::SetPolyFillMode(int mode) {
  if (mode != ALTERNATE && mode != WINDING) return 0;
  return std::exchange(state_.poly_fill_mode, mode);
}

// ---- clipping ----

const std::vector<TRect>& DeviceContext::ClipRects() const {
  // Rebuilds the cached clip when it was marked as changed or the surface has another size. No
  // clip in the state means the whole surface, whereas an empty clip region means nothing is
  // drawn.
  const QSize size = surface_ != nullptr ? surface_->size() : QSize();
  if (!clip_dirty_ && size == clip_surface_size_) return clip_rects_;
  clip_rects_.clear();
  clip_surface_size_ = size;
  clip_dirty_ = false;
  if (surface_ == nullptr || size.isEmpty()) return clip_rects_;
  const TRect bounds{0, 0, size.width(), size.height()};
  if (!state_.clip.has_value()) {
    clip_rects_.push_back(bounds);
    return clip_rects_;
  }
  for (const TRect& r : state_.clip->Rects()) {
    // Each rectangle is cut to the image and empty ones are dropped. The pixel loops depend on
    // this: they do no bounds check of their own on the destination.
    const TRect c = IntersectRect(r, bounds);
    if (!IsRectEmpty(c)) clip_rects_.push_back(c);
  }
  return clip_rects_;
}

// The region is taken in device coordinates, so the origins do not move it, unlike the rectangles
// given to ExcludeClipRect and IntersectClipRect. Null removes the clip.
int DeviceContext::SelectClipRgn(const Region* region) {
  ClipChanged();
  if (region == nullptr) {
    state_.clip.reset();
    return SIMPLEREGION;
  }
  state_.clip = *region;
  return state_.clip->Kind();
}

// Returns 0 and leaves `out` untouched when no clip is set, 1 when the region was copied.
int DeviceContext::GetClipRgn(Region* out) const {
  if (!state_.clip.has_value()) return 0;
  *out = *state_.clip;
  return 1;
}

int DeviceContext::ExcludeClipRect(int32_t left, int32_t top, int32_t right, int32_t bottom) {
  // Cutting a piece out needs something to cut from, so without a clip the start is the rectangle
  // of the whole surface.
  Region base = state_.clip.has_value()
                    ? *state_.clip
                    : Region(TRect{0, 0, surface_ != nullptr ? surface_->width() : 0,
                                   surface_ != nullptr ? surface_->height() : 0});
  const Region cut(ToDevice({left, top, right, bottom}));
  base.Combine(base, cut, RGN_DIFF);
  state_.clip = std::move(base);
  ClipChanged();
  return state_.clip->Kind();
}

int DeviceContext::IntersectClipRect(int32_t left, int32_t top, int32_t right, int32_t bottom) {
  const Region keep(ToDevice({left, top, right, bottom}));
  if (!state_.clip.has_value()) {
    // With no clip yet the rectangle alone is the intersection; ClipRects later cuts it to the
    // surface.
    state_.clip = keep;
  } else {
    state_.clip->Combine(*state_.clip, keep, RGN_AND);
  }
  ClipChanged();
  return state_.clip->Kind();
}

// Gives the bounding box of the visible clip in logical coordinates. A clip that lies wholly off
// the surface has no rectangles left and so answers NULLREGION with an empty box.
int DeviceContext::GetClipBox(TRect* box) const {
  TRect b;
  for (const TRect& r : ClipRects()) {
    if (IsRectEmpty(b)) {
      b = r;
    } else {
      b = {std::min(b.Left, r.Left), std::min(b.Top, r.Top), std::max(b.Right, r.Right), std::max(b.Bottom, r.Bottom)};
    }
  }
  const DeviceOffset o = Offset64();
  *box = IsRectEmpty(b) ? TRect{}
                        : TRect{SaturateToInt32(b.Left - o.X), SaturateToInt32(b.Top - o.Y),
                                SaturateToInt32(b.Right - o.X), SaturateToInt32(b.Bottom - o.Y)};
  if (IsRectEmpty(b)) return NULLREGION;
  return ClipRects().size() == 1 ? SIMPLEREGION : COMPLEXREGION;
}

bool DeviceContext::RectVisible(const TRect& r) const {
  if (IsRectEmpty(r)) return false;
  const TRect d = ToDevice(r);
  for (const TRect& c : ClipRects()) {
    if (!IsRectEmpty(IntersectRect(d, c))) return true;
  }
  return false;
}

// ---- filling ----

void DeviceContext::PatternFill(const TRect& d, const BrushObject* brush, uint32_t rop) {
  // Bits 16 to 23 of a raster operation hold its truth table. The rectangle must already lie
  // inside the surface, as the callers ensure by intersecting it with ClipRects.
  const auto code = static_cast<uint8_t>(rop >> 16);
  const bool pattern = UsesPattern(code);
  // A missing or null brush stops only the operations that use the pattern; DSTINVERT, for one,
  // works without a brush.
  if (pattern && (brush == nullptr || brush->Log().style == BS_NULL)) return;
  uchar* bits = surface_->bits();
  const qsizetype bpl = surface_->bytesPerLine();
  const bool solid = !pattern || brush->Log().style == BS_SOLID;
  uint32_t color = 0;
  // A solid colour does not depend on the position, so it is looked up once for the whole
  // rectangle. An operation without a pattern also counts as solid, and its colour of 0 is then
  // never used.
  if (pattern && solid) BrushPixel(brush, 0, 0, &color);
  // A plain copy of one colour does not need the old pixels, so whole rows are filled with the
  // value already passed through Store.
  if (solid && code == 0xF0) {
    const uint32_t stored = Store(color);
    for (int32_t y = d.Top; y < d.Bottom; ++y) {
      auto* row = reinterpret_cast<uint32_t*>(bits + y * bpl);
      std::fill(row + d.Left, row + d.Right, stored);
    }
    return;
  }
  for (int32_t y = d.Top; y < d.Bottom; ++y) {
    auto* row = reinterpret_cast<uint32_t*>(bits + y * bpl);
    for (int32_t x = d.Left; x < d.Right; ++x) {
      uint32_t p = color;
      if (!solid && !BrushPixel(brush, x, y, &p)) continue;
      row[x] = Store(Rop3(code, p, 0, row[x]));
    }
  }
}

bool DeviceContext::FillRect(const TRect& r, const HBRUSH& brush) {
  if (!Drawable() || IsRectEmpty(r)) return true;
  const TRect d = ToDevice(r);
  // Only opaque surfaces take this way, because the painter would bypass Store, which alpha and
  // monochrome surfaces need. The painter stays open afterwards, so a series of fills does not set
  // it up again.
  if (brush && brush->Log().style == BS_SOLID && kind_ == SurfaceKind::kOpaque) {
    // Opaque solid fills go through the painter, whose fill is the fastest
    // there is; the result is the same pixels.
    QPainter& p = ClippedPainter(std::nullopt);
    p.fillRect(QRect(d.Left, d.Top, d.Width(), d.Height()), QColor::fromRgb(ColorToPixel(brush->Log().color)));
    return true;
  }
  EndPainter();
  for (const TRect& c : ClipRects()) {
    const TRect part = IntersectRect(d, c);
    if (!IsRectEmpty(part)) PatternFill(part, brush.get(), PATCOPY);
  }
  return true;
}

// Draws a border one pixel wide inside the rectangle with four fills.
bool DeviceContext::FrameRect(const TRect& r, const HBRUSH& brush) {
  if (IsRectEmpty(r)) return true;
  FillRect({r.Left, r.Top, r.Right, r.Top + 1}, brush);
  FillRect({r.Left, r.Bottom - 1, r.Right, r.Bottom}, brush);
  // The sides leave out the top and bottom rows, which are already drawn: a frame 4 high has sides
  // of 2 rows. At a height of 2 or less they are empty and FillRect skips them.
  FillRect({r.Left, r.Top + 1, r.Left + 1, r.Bottom - 1}, brush);
  FillRect({r.Right - 1, r.Top + 1, r.Right, r.Bottom - 1}, brush);
  return true;
}

// Fills with the selected brush through the raster operation. The right and lower edges are
// exclusive: x 10 with width -3 covers columns 7 to 9.
bool DeviceContext::PatBlt(int32_t x, int32_t y, int32_t width, int32_t height, uint32_t rop) {
  // A negative size extends left or up from (x, y).
  const int64_t x2 = int64_t{x} + width;
  const int64_t y2 = int64_t{y} + height;
  return PatBltDevice(DeviceRect(std::min<int64_t>(x, x2), std::min<int64_t>(y, y2), std::max<int64_t>(x, x2),
                                 std::max<int64_t>(y, y2)),
                      rop);
}

// The part of PatBlt that works on a rectangle already in device coordinates; InvertRect shares
// it, so that its corners are not moved by the origin twice.
bool DeviceContext::PatBltDevice(const TRect& d, uint32_t rop) {
  if (!Drawable() || IsRectEmpty(d)) return true;
  EndPainter();
  for (const TRect& c : ClipRects()) {
    const TRect part = IntersectRect(d, c);
    if (!IsRectEmpty(part)) PatternFill(part, state_.brush.get(), rop);
  }
  return true;
}

bool DeviceContext::InvertRect(const TRect& r) {
  // As PatBlt with the rectangle's size: an inverted rectangle is turned
  // around, not skipped.
  return PatBltDevice(DeviceRect(std::min(r.Left, r.Right), std::min(r.Top, r.Bottom), std::max(r.Left, r.Right),
                                 std::max(r.Top, r.Bottom)),
                      DSTINVERT);
}

// Equal sizes select the one-to-one path in StretchBlt, so the stretch mode has no effect here.
bool DeviceContext::BitBlt(int32_t x, int32_t y, int32_t width, int32_t height, const DeviceContext* source,
                           int32_t sx, int32_t sy, uint32_t rop) {
  return StretchBlt(x, y, width, height, source, sx, sy, width, height, rop);
}

bool DeviceContext::StretchBlt(int32_t x, int32_t y, int32_t width, int32_t height, const DeviceContext* source,
                               int32_t sx, int32_t sy, int32_t swidth, int32_t sheight, uint32_t rop) {
  const auto code = static_cast<uint8_t>(rop >> 16);
  // An operation that ignores the source goes to PatBlt before the arguments are checked, so it
  // may come with a null source and with negative sizes.
  if (!UsesSource(code)) return PatBlt(x, y, width, height, rop);
  if (source == nullptr || width <= 0 || height <= 0 || swidth <= 0 || sheight <= 0) return false;
  if (!Drawable() || !source->Drawable()) return true;
  EndPainter();
  // The source's pixels are read directly as well, so its painter has to end too. The cast is
  // needed because the source is const; only the cached painter changes.
  const_cast<DeviceContext*>(source)->EndPainter();
  // The destination's corner and the source's in device pixels, unclamped
  // (64 bits), for the mapping; the clamped rectangle for the clipping.
  const DeviceOffset o = Offset64();
  const int64_t dx0 = int64_t{x} + o.X;
  const int64_t dy0 = int64_t{y} + o.Y;
  const TRect d = DeviceRect(x, y, int64_t{x} + width, int64_t{y} + height);
  const DeviceOffset so = source->Offset64();
  int64_t dsx = int64_t{sx} + so.X;
  int64_t dsy = int64_t{sy} + so.Y;
  const bool pattern = UsesPattern(code);
  const BrushObject* brush = state_.brush.get();
  if (pattern && (brush == nullptr || brush->Log().style == BS_NULL)) return true;
  const QImage* src = source->surface_;
  // A smooth stretch reads from a scaled copy of the source rectangle.
  QImage scaled;
  // Only HALFTONE with a real change of size is smoothed; the other modes pick one source pixel
  // for each destination pixel.
  bool smooth = state_.stretch_mode == HALFTONE && (width != swidth || height != sheight);
  if (smooth) {
    // The part of the source rectangle that lies on the image, scaled into
    // the matching part of the destination (pixels outside are left out).
    const int64_t l = std::max<int64_t>(dsx, 0);
    const int64_t t = std::max<int64_t>(dsy, 0);
    const int64_t r = std::min<int64_t>(dsx + swidth, src->width());
    const int64_t b = std::min<int64_t>(dsy + sheight, src->height());
    if (l >= r || t >= b) return true;
    const double fx = static_cast<double>(width) / swidth;
    const double fy = static_cast<double>(height) / sheight;
    const double scaled_w = static_cast<double>(r - l) * fx;
    const double scaled_h = static_cast<double>(b - t) * fy;
    // The distance from the destination's corner to where the visible part of the source begins. A
    // source rectangle 10 wide that starts at -2 and is stretched to 40 has fx 4 and ox 8: its
    // first 8 destination columns have no source.
    const double ox = static_cast<double>(l - dsx) * fx;
    const double oy = static_cast<double>(t - dsy) * fy;
    // A scaled copy larger than any image is not made: such a stretch
    // falls back to the nearest pixel.
    constexpr double kMaxScaled = 16384;
    smooth = scaled_w <= kMaxScaled && scaled_h <= kMaxScaled && ox <= 1e15 && oy <= 1e15;
    if (smooth) {
      // The alpha byte of an alpha source is data of its own, so that source is converted to the
      // format whose colours are not multiplied by it.
      const QImage::Format format =
          source->kind_ == SurfaceKind::kAlpha ? QImage::Format_ARGB32 : QImage::Format_ARGB32_Premultiplied;
      scaled = src->copy(QRect(static_cast<int>(l), static_cast<int>(t), static_cast<int>(r - l), static_cast<int>(b - t)))
                   .convertToFormat(format)
                   .scaled(std::max(1, static_cast<int>(std::lround(scaled_w))),
                           std::max(1, static_cast<int>(std::lround(scaled_h))), Qt::IgnoreAspectRatio,
                           Qt::SmoothTransformation);
      // The loops below read the rows as raw 32-bit pixels, so the scaled copy must be in one of
      // these two formats.
      if (scaled.format() != QImage::Format_ARGB32 && scaled.format() != QImage::Format_ARGB32_Premultiplied) {
        scaled = scaled.convertToFormat(format);
      }
      src = &scaled;
      // From here on the scaled copy is the source, with its corner placed so that offset ox reads
      // column 0. With ox 8, destination columns 0 to 7 map to negative source columns and are
      // left alone.
      dsx = -std::llround(ox);
      dsy = -std::llround(oy);
      // Now the sizes are equal, which sends the scaled copy through the one-to-one loop and
      // prevents a second stretch.
      swidth = width;
      sheight = height;
    }
  }
  // How a source pixel enters the operation: as data (an opaque surface's
  // alpha byte reads 0), converted between colour and monochrome.
  const SurfaceKind skind = source->kind_;
  const bool to_mono = kind_ == SurfaceKind::kMono && skind != SurfaceKind::kMono;
  const bool from_mono = skind == SurfaceKind::kMono && kind_ != SurfaceKind::kMono;
  const uint32_t source_bk = ColorToPixel(source->state_.bk_color) & 0x00FFFFFFu;
  const uint32_t mono_white = ColorToPixel(state_.bk_color) & 0x00FFFFFFu;
  const uint32_t mono_black = ColorToPixel(state_.text_color) & 0x00FFFFFFu;
  const uint32_t source_alpha_mask = skind == SurfaceKind::kAlpha ? 0xFFFFFFFFu : 0x00FFFFFFu;
  auto source_value = [&](uint32_t raw) {
    uint32_t v = raw & source_alpha_mask;
    // Colour to monochrome: pixels equal to the source context's background colour become white,
    // all others black.
    if (to_mono) return (v & 0x00FFFFFFu) == source_bk ? 0x00FFFFFFu : 0u;
    // Monochrome to colour: white takes the destination context's background colour and black its
    // text colour.
    if (from_mono) return (v & 0x00FFFFFFu) == 0x00FFFFFFu ? mono_white : mono_black;
    return v;
  };
  uint32_t color = 0;
  const bool solid_pattern = pattern && brush->Log().style == BS_SOLID;
  if (solid_pattern) BrushPixel(brush, 0, 0, &color);
  // Rows of a source that is this image are copied first (they may be
  // overwritten while they are read).
  const bool same_image = src == surface_ || src->constBits() == surface_->constBits();
  const bool same_size = width == swidth && height == sheight;
  const int src_width = src->width();
  const int src_height = src->height();
  const bool plain_copy = code == 0xCC && !to_mono && !from_mono;
  std::vector<uint32_t> line;
  for (const TRect& c : ClipRects()) {
    const TRect part = IntersectRect(d, c);
    if (IsRectEmpty(part)) continue;
    for (int32_t py = part.Top; py < part.Bottom; ++py) {
      const int64_t srow = same_size ? dsy + (py - dy0)
                                     : dsy + static_cast<int64_t>((static_cast<__int128>(py - dy0) * sheight) / height);
      // Destination rows without a source row keep their old pixels. For stretched rows the
      // mapping rounds down: 10 source rows over 30 give row 7 the source row 70 / 30 = 2. The
      // product is formed in 128 bits so that large sizes do not overflow.
      if (srow < 0 || srow >= src_height) continue;
      const auto* srcrow = reinterpret_cast<const uint32_t*>(src->constScanLine(static_cast<int>(srow)));
      if (same_image) {
        line.assign(srcrow, srcrow + src_width);
        srcrow = line.data();
      }
      auto* row = reinterpret_cast<uint32_t*>(surface_->scanLine(py));
      if (same_size) {
        // Columns map one to one: only the part over the source is drawn.
        const int64_t shift = dsx - dx0;
        // Destination column px reads source column px + shift. With dsx 5 and dx0 20 the shift is
        // -15: column 20 reads 5, and the loop is held between column 15 and the source's width
        // plus 15.
        const int32_t from = static_cast<int32_t>(std::max<int64_t>(part.Left, -shift));
        const int32_t to = static_cast<int32_t>(std::min<int64_t>(part.Right, src_width - shift));
        if (plain_copy) {
          for (int32_t px = from; px < to; ++px) row[px] = Store(srcrow[px + shift] & source_alpha_mask);
          continue;
        }
        for (int32_t px = from; px < to; ++px) {
          uint32_t p = color;
          if (pattern && !solid_pattern && !BrushPixel(brush, px, py, &p)) continue;
          row[px] = Store(Rop3(code, p, source_value(srcrow[px + shift]), row[px]));
        }
        continue;
      }
      for (int32_t px = part.Left; px < part.Right; ++px) {
        const int64_t scol = dsx + static_cast<int64_t>((static_cast<__int128>(px - dx0) * swidth) / width);
        if (scol < 0 || scol >= src_width) continue;
        uint32_t p = color;
        if (pattern && !solid_pattern && !BrushPixel(brush, px, py, &p)) continue;
        row[px] = Store(Rop3(code, p, source_value(srcrow[scol]), row[px]));
      }
    }
  }
  return true;
}

// ---- lines and shapes ----

bool DeviceContext::MoveToEx(int32_t x, int32_t y, TPoint* old) {
  if (old != nullptr) *old = state_.position;
  state_.position = {x, y};
  // Inside an open path every move starts a new figure, and the following LineTo calls add to it.
  if (path_state_ == PathState::kOpen) path_.push_back({TPoint{x, y}});
  // A move starts the dash pattern afresh, while lines that follow one another carry it on.
  dash_phase_ = 0;
  return true;
}

// Draws the pen at one device point: a single pixel, or a square of `width` around it. `box` must
// enclose all clip rectangles; it only limits the loop, and each pixel is still tested against the
// rectangles themselves.
void DeviceContext::PlotPen(uchar* bits, qsizetype bpl, int64_t x, int64_t y, uint32_t color, int width,
                            const TRect& box) {
  const auto& rects = ClipRects();
  auto plot = [&](int64_t px, int64_t py) {
    for (const TRect& c : rects) {
      if (px >= c.Left && px < c.Right && py >= c.Top && py < c.Bottom) {
        auto* p = reinterpret_cast<uint32_t*>(bits + py * bpl) + px;
        *p = Store(Rop2(state_.rop2, color, *p));
        // Stopping at the first rectangle that holds the pixel means one plot combines it once,
        // which matters for operations that read the old pixel, such as XOR.
        return;
      }
    }
  };
  if (width <= 1) {
    plot(x, y);
    return;
  }
  // The pen's square, cut to the drawable box.
  const int64_t x0 = x - width / 2;
  // An odd width is centred on the point, an even one reaches one pixel further left and up: width
  // 3 covers x - 1 to x + 1, width 4 covers x - 2 to x + 1.
  const int64_t y0 = y - width / 2;
  const int64_t left = std::max<int64_t>(x0, box.Left);
  const int64_t right = std::min<int64_t>(x0 + width, box.Right);
  const int64_t top = std::max<int64_t>(y0, box.Top);
  const int64_t bottom = std::min<int64_t>(y0 + width, box.Bottom);
  for (int64_t py = top; py < bottom; ++py) {
    for (int64_t px = left; px < right; ++px) plot(px, py);
  }
}

// Draws from `from` up to but not including `to`, with the selected pen. It writes to the pixels
// directly, so callers end the painter first; it leaves the current position to them.
void DeviceContext::DrawLine(TPoint from, TPoint to) {
  const LogPen& pen = state_.pen->Log();
  // Device coordinates in 64 bits: any 32-bit points and origins are valid.
  const DeviceOffset o = Offset64();
  const int64_t x0 = int64_t{from.X} + o.X;
  const int64_t y0 = int64_t{from.Y} + o.Y;
  const int64_t x1 = int64_t{to.X} + o.X;
  const int64_t y1 = int64_t{to.Y} + o.Y;
  const int64_t a = x1 >= x0 ? x1 - x0 : x0 - x1;
  const int64_t b = y1 >= y0 ? y1 - y0 : y0 - y1;
  // Bresenham's walk: one pixel per step along the major axis, the end point
  // left out, so max(a, b) pixels. A dash pattern runs on along all of them.
  const int64_t steps = std::max(a, b);
  if (pen.style == PS_NULL || !Drawable() || steps == 0) return;
  const uint32_t phase = dash_phase_;
  // The phase moves on by the full length before any clipping, so hidden parts of a line count as
  // well. After 20 pixels of a {18, 6} dash the next line begins 2 pixels into the gap.
  dash_phase_ += static_cast<uint32_t>(steps);
  const auto& rects = ClipRects();
  if (rects.empty()) return;
  TRect box = rects[0];
  for (const TRect& c : rects) {
    box = {std::min(box.Left, c.Left), std::min(box.Top, c.Top), std::max(box.Right, c.Right),
           std::max(box.Bottom, c.Bottom)};
  }
  const int width = std::clamp(pen.width, 1, kMaxPenWidth);
  const int64_t sx = x0 < x1 ? 1 : -1;
  const int64_t sy = y0 < y1 ? 1 : -1;
  const bool x_major = a >= b;
  // Only the steps whose pixel (or the pen's square around it) can reach
  // the box along the major axis are walked.
  const int64_t major0 = x_major ? x0 : y0;
  const int64_t major_step = x_major ? sx : sy;
  const int64_t lo = (x_major ? box.Left : box.Top) - int64_t{width};
  const int64_t hi = (x_major ? box.Right : box.Bottom) + int64_t{width};  // exclusive
  // Solves major0 + i * major_step for the steps that fall within [lo, hi). A line from x -1000 to
  // 1000 over a box from 0 to 100 with width 1 has lo -1 and hi 101, so it walks steps 999 to 1100
  // instead of all 2000.
  int64_t first = major_step > 0 ? lo - major0 : major0 - (hi - 1);
  int64_t last = major_step > 0 ? hi - 1 - major0 : major0 - lo;
  first = std::max<int64_t>(first, 0);
  last = std::min<int64_t>(last, steps - 1);
  if (first > last) return;
  // The walk's state after `first` steps: the minor axis has moved
  // floor((2 * minor * first + major) / (2 * major)) times, and the error
  // term is a - b - (x moves) * b + (y moves) * a.
  const int64_t major_len = x_major ? a : b;
  const int64_t minor_len = x_major ? b : a;
  const auto minor_moves = static_cast<int64_t>(
      (static_cast<__int128>(2) * minor_len * first + major_len) / (static_cast<__int128>(2) * major_len));
  const int64_t x_moves = x_major ? first : minor_moves;
  const int64_t y_moves = x_major ? minor_moves : first;
  int64_t x = x0 + sx * x_moves;
  int64_t y = y0 + sy * y_moves;
  // This is the error that the loop would have reached by itself, so a line entering from outside
  // hits the same pixels as one walked in full. With a 10, b 4 and first 3 there is 34 / 20 = 1
  // minor move and the error is 6 - 12 + 10 = 4, as three turns of the loop give.
  auto err = static_cast<int64_t>(static_cast<__int128>(a) - b - static_cast<__int128>(x_moves) * b +
                                  static_cast<__int128>(y_moves) * a);
  const uint32_t color = ColorPixel(pen.color);
  const auto dashes = DashPattern(pen.style);
  uchar* bits = surface_->bits();
  const qsizetype bpl = surface_->bytesPerLine();
  // The common case: a solid one-pixel pen copied inside one clip rectangle.
  const bool simple = dashes.empty() && width <= 1 && rects.size() == 1 && state_.rop2 == R2_COPYPEN;
  const uint32_t stored = Store(color);
  for (int64_t i = first; i <= last; ++i) {
    if (simple) {
      // With a single clip rectangle the box is that rectangle, so this test is the whole
      // clipping.
      if (x >= box.Left && x < box.Right && y >= box.Top && y < box.Bottom) {
        reinterpret_cast<uint32_t*>(bits + y * bpl)[x] = stored;
      }
    } else if (dashes.empty() || DashOn(dashes, phase + static_cast<uint32_t>(i))) {
      // The step number counts from the line's true start, so skipped steps do not shift the
      // dashes.
      PlotPen(bits, bpl, x, y, color, width, box);
    }
    // Both tests use the value from before either change; that lets one turn move along both axes
    // and make a diagonal step.
    const int64_t e2 = 2 * err;
    if (e2 >= -b) {
      err -= b;
      x += sx;
    }
    if (e2 <= a) {
      err += a;
      y += sy;
    }
  }
}

// While a path is open the point is only recorded and nothing is drawn. In both cases the current
// position moves to the end point, even when the surface cannot be drawn on.
bool DeviceContext::LineTo(int32_t x, int32_t y) {
  if (path_state_ == PathState::kOpen) {
    // A path that begins without a MoveToEx starts its first figure at the current position.
    if (path_.empty()) path_.push_back({state_.position});
    path_.back().push_back({x, y});
    state_.position = {x, y};
    return true;
  }
  EndPainter();
  DrawLine(state_.position, {x, y});
  state_.position = {x, y};
  return true;
}

bool DeviceContext::Polyline(std::span<const TPoint> points) {
  if (points.size() < 2) return false;
  EndPainter();
  const TPoint saved = state_.position;
  const uint32_t phase = dash_phase_;
  // The pattern starts at zero and runs on across the corners. The caller's phase is put back at
  // the end, so a chain of LineTo calls around this call keeps its dashes.
  dash_phase_ = 0;
  for (size_t i = 1; i < points.size(); ++i) DrawLine(points[i - 1], points[i]);
  state_.position = saved;  // Polyline does not move the current position
  dash_phase_ = phase;
  return true;
}

// Fills columns x0 up to but not including x1 of one device row, cut to the clip, combining the
// brush with the old pixels by the binary operation.
void DeviceContext::FillSpan(int32_t y, int32_t x0, int32_t x1, const BrushObject* brush, int rop2) {
  uchar* bits = surface_->bits();
  auto* row = reinterpret_cast<uint32_t*>(bits + y * surface_->bytesPerLine());
  for (const TRect& c : ClipRects()) {
    if (y < c.Top || y >= c.Bottom) continue;
    const int32_t a = std::max(x0, c.Left);
    const int32_t b = std::min(x1, c.Right);
    for (int32_t x = a; x < b; ++x) {
      uint32_t p;
      if (!BrushPixel(brush, x, y, &p)) continue;
      row[x] = Store(Rop2(rop2, p, row[x]));
    }
  }
}

// Fills row by row: it collects where the edges cross the row, sorts the crossings and fills the
// gaps that lie inside. Points are logical and the origins are added here.
void DeviceContext::FillPolygonInterior(std::span<const std::span<const TPoint>> figures, const BrushObject* brush) {
  if (brush == nullptr || brush->Log().style == BS_NULL) return;
  const DeviceOffset o = Offset64();
  int64_t top = INT64_MAX;
  int64_t bottom = INT64_MIN;
  for (std::span<const TPoint> points : figures) {
    if (points.size() < 3) continue;
    for (const TPoint& p : points) {
      top = std::min(top, int64_t{p.Y} + o.Y);
      bottom = std::max(bottom, int64_t{p.Y} + o.Y);
    }
  }
  // Only rows on the image are walked, so huge coordinates cost no extra rows.
  top = std::max<int64_t>(top, 0);
  bottom = std::min<int64_t>(bottom, surface_->height());
  // Rows wholly outside the image: nothing to fill (and `top` may lie
  // beyond the 32-bit range).
  if (top >= bottom) return;
  // Crossings are cut to just outside the image before they become pixel
  // columns (the spans are clipped there anyway).
  const double left_limit = -1.0;
  const double right_limit = surface_->width() + 1.0;
  struct Crossing {
    double x;
    int dir;
  };
  std::vector<Crossing> crossings;
  for (auto y = static_cast<int32_t>(top); y < bottom; ++y) {
    // Pixel (x, y) stands for the point (x, y), as in the classic
    // interface: a span covers the points from its left crossing up to,
    // not including, its right one, and an edge its top row but not its
    // bottom row, so the fill and the outline meet without a gap.
    const double yc = y;
    crossings.clear();
    // Every figure is closed back to its start; the edges of all figures
    // count together for the fill mode.
    for (std::span<const TPoint> points : figures) {
      if (points.size() < 3) continue;
      for (size_t i = 0; i < points.size(); ++i) {
        const TPoint& a = points[i];
        const TPoint& b = points[(i + 1) % points.size()];
        const double ay = static_cast<double>(int64_t{a.Y} + o.Y);
        const double by = static_cast<double>(int64_t{b.Y} + o.Y);
        if (ay == by) continue;
        const double lo = std::min(ay, by);
        const double hi = std::max(ay, by);
        // The upper end of an edge counts and the lower one does not, so a corner shared by two
        // edges is not counted twice as a line passes through it, and each closed figure gives an
        // even number of crossings. This is also why level edges can be skipped.
        if (yc < lo || yc >= hi) continue;
        const double ax = static_cast<double>(int64_t{a.X} + o.X);
        const double bx = static_cast<double>(int64_t{b.X} + o.X);
        // For the triangle (0,0), (4,0), (0,4) on row 1, the slanted edge gives 4 + 1 * -4 / 4 = 3
        // and the left edge 0, so columns 0 to 2 are filled. The direction is 1 for an edge going
        // down and -1 for one going up.
        crossings.push_back({ax + (yc - ay) * (bx - ax) / (by - ay), by > ay ? 1 : -1});
      }
    }
    std::sort(crossings.begin(), crossings.end(), [](const Crossing& l, const Crossing& r) { return l.x < r.x; });
    int winding = 0;
    for (size_t i = 0; i + 1 < crossings.size(); ++i) {
      winding += crossings[i].dir;
      // ALTERNATE takes every second gap, WINDING those where the directions do not cancel out.
      // Two nested squares drawn the same way round give sums of 1, 2 and 1, so WINDING fills the
      // middle and ALTERNATE leaves a hole.
      const bool inside = state_.poly_fill_mode == ALTERNATE ? (i % 2 == 0) : winding != 0;
      if (!inside) continue;
      // Rounding up both ends gives the whole columns from the left crossing to just before the
      // right one: 2.3 to 5 fills 3 and 4. Two shapes that share an edge therefore do not both
      // fill its pixels.
      const auto x0 = static_cast<int32_t>(std::clamp(std::ceil(crossings[i].x), left_limit, right_limit));
      const auto x1 = static_cast<int32_t>(std::clamp(std::ceil(crossings[i + 1].x), left_limit, right_limit));
      if (x0 < x1) FillSpan(y, x0, x1, brush, state_.rop2);
    }
  }
}

// Two points are accepted: there is no interior, but the outline is drawn there and back.
bool DeviceContext::Polygon(std::span<const TPoint> points) {
  if (points.size() < 2) return false;
  if (!Drawable()) return true;
  EndPainter();
  const std::span<const TPoint> figure[] = {points};
  // The interior comes first so that the pen's outline lies on top of it.
  FillPolygonInterior(figure, state_.brush.get());
  // The closed outline: every edge without its end point covers each vertex once.
  const TPoint saved = state_.position;
  const uint32_t phase = dash_phase_;
  dash_phase_ = 0;
  for (size_t i = 0; i < points.size(); ++i) DrawLine(points[i], points[(i + 1) % points.size()]);
  state_.position = saved;
  dash_phase_ = phase;
  return true;
}

// A path goes from open (BeginPath) to closed (EndPath) and is used up by FillPath or dropped by
// AbortPath. Beginning a new one discards whatever was recorded before.
bool DeviceContext::BeginPath() {
  path_.clear();
  path_state_ = PathState::kOpen;
  return true;
}

bool DeviceContext::EndPath() {
  if (path_state_ != PathState::kOpen) return false;
  path_state_ = PathState::kClosed;
  return true;
}

bool DeviceContext::AbortPath() {
  path_.clear();
  path_state_ = PathState::kNone;
  return true;
}

bool DeviceContext::FillPath() {
  // Only a path finished by EndPath can be filled; otherwise the call fails and leaves the path as
  // it was.
  if (path_state_ != PathState::kClosed) return false;
  if (Drawable()) {
    EndPainter();
    // The spans only point into path_, so the path must not change until the fill is done. All
    // figures are filled together, which lets one cut a hole in another. The origins in force now
    // apply, not those at the time of recording.
    std::vector<std::span<const TPoint>> figures(path_.begin(), path_.end());
    FillPolygonInterior(figures, state_.brush.get());
  }
  // The path is used up even when the surface could not be drawn on.
  return AbortPath();
}

COLORREF DeviceContext::SetPixel(int32_t x, int32_t y, COLORREF color) {
  if (!Drawable()) return CLR_INVALID;
  EndPainter();
  const DeviceOffset o = Offset64();
  const int32_t dx = ClampCoord(int64_t{x} + o.X);
  const int32_t dy = ClampCoord(int64_t{y} + o.Y);
  for (const TRect& c : ClipRects()) {
    if (PtInRect(c, {dx, dy})) {
      auto* p = reinterpret_cast<uint32_t*>(surface_->scanLine(dy)) + dx;
      *p = Store(ColorPixel(color));
      // The answer is the colour as stored, which on a monochrome surface may differ from the one
      // asked for. A point outside the clip writes nothing and answers CLR_INVALID.
      return PixelToColor(*p);
    }
  }
  return CLR_INVALID;
}

// Reading obeys the clip too: a pixel that is on the surface but clipped away answers CLR_INVALID.
COLORREF DeviceContext::GetPixel(int32_t x, int32_t y) const {
  if (!Drawable()) return CLR_INVALID;
  const_cast<DeviceContext*>(this)->EndPainter();
  const DeviceOffset o = Offset64();
  const int32_t dx = ClampCoord(int64_t{x} + o.X);
  const int32_t dy = ClampCoord(int64_t{y} + o.Y);
  for (const TRect& c : ClipRects()) {
    if (PtInRect(c, {dx, dy})) {
      return PixelToColor(reinterpret_cast<const uint32_t*>(surface_->constScanLine(dy))[dx]);
    }
  }
  return CLR_INVALID;
}

bool DeviceContext::DrawEdge(TRect* rc, uint32_t edge, uint32_t flags) {
  TRect r = *rc;
  // Top-left and bottom-right colours of the outer and inner layer.
  int outer_tl = -1, outer_br = -1, inner_tl = -1, inner_br = -1;
  // A colour left at -1 means that the layer is absent. If both the raised and the sunken bit of a
  // layer are set, raised wins.
  if (edge & BDR_RAISEDOUTER) {
    outer_tl = COLOR_3DLIGHT;
    outer_br = COLOR_3DDKSHADOW;
  } else if (edge & BDR_SUNKENOUTER) {
    outer_tl = COLOR_BTNSHADOW;
    outer_br = COLOR_BTNHIGHLIGHT;
  }
  if (edge & BDR_RAISEDINNER) {
    inner_tl = COLOR_BTNHIGHLIGHT;
    inner_br = COLOR_BTNSHADOW;
  } else if (edge & BDR_SUNKENINNER) {
    inner_tl = COLOR_3DDKSHADOW;
    inner_br = COLOR_3DLIGHT;
  }
  // Mono and flat replace the colours only of layers that are present, and mono goes before flat.
  if (flags & BF_MONO) {
    if (outer_tl >= 0) outer_tl = outer_br = COLOR_WINDOWFRAME;
    if (inner_tl >= 0) inner_tl = inner_br = COLOR_WINDOW;
  } else if (flags & BF_FLAT) {
    if (outer_tl >= 0) outer_tl = outer_br = COLOR_BTNSHADOW;
    if (inner_tl >= 0) inner_tl = inner_br = COLOR_BTNFACE;
  }
  // Draws one layer and then shrinks the rectangle by a pixel on each side drawn, so the next
  // layer lies inside it. A rectangle 20 by 10 with all sides and both layers leaves (2, 2) to
  // (18, 8) for the middle.
  auto layer = [&](int tl, int br) {
    if (tl < 0 || IsRectEmpty(r)) return;
    const HBRUSH top_left = GetSysColorBrush(tl);
    const HBRUSH bottom_right = GetSysColorBrush(br);
    if (flags & BF_LEFT) FillRect({r.Left, r.Top, r.Left + 1, r.Bottom}, top_left);
    if (flags & BF_TOP) FillRect({r.Left, r.Top, r.Right, r.Top + 1}, top_left);
    // Right and bottom are drawn after left and top, so the top right and bottom left corners take
    // the bottom-right colour.
    if (flags & BF_RIGHT) FillRect({r.Right - 1, r.Top, r.Right, r.Bottom}, bottom_right);
    if (flags & BF_BOTTOM) FillRect({r.Left, r.Bottom - 1, r.Right, r.Bottom}, bottom_right);
    if (flags & BF_LEFT) ++r.Left;
    if (flags & BF_TOP) ++r.Top;
    if (flags & BF_RIGHT) --r.Right;
    if (flags & BF_BOTTOM) --r.Bottom;
  };
  layer(outer_tl, outer_br);
  layer(inner_tl, inner_br);
  if ((flags & BF_MIDDLE) && !IsRectEmpty(r)) {
    FillRect(r, GetSysColorBrush((flags & BF_MONO) ? COLOR_WINDOW : COLOR_BTNFACE));
  }
  // The caller's rectangle changes only on request; it then holds what is left inside the edges.
  if (flags & BF_ADJUST) *rc = r;
  return true;
}

// ---- screen ----

namespace {
DeviceContext* screen_dc = nullptr;
}

// Makes the shared context on first use, with no surface behind it, so ClipRects is empty there.
// It stays owned here: callers must not delete it, nor keep the pointer past ReleaseScreenDC.
DeviceContext* ScreenDC() {
  if (screen_dc == nullptr) screen_dc = new DeviceContext(nullptr);
  return screen_dc;
}

void ReleaseScreenDC() {
  delete screen_dc;
  // Clearing the pointer lets a later ScreenDC make a fresh context, and makes a second release
  // harmless.
  screen_dc = nullptr;
}

}  // namespace platform::gui
