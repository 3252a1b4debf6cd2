// The device context: classic drawing semantics on a QImage.
//
// A context draws into a 32-bit image it does not own (ARGB32, RGB32 or
// ARGB32_Premultiplied) or, without an image, only measures (a screen
// context: drawing calls do nothing). Coordinates given to drawing calls are
// logical; a logical point maps to the device pixel
// p - window origin + viewport origin.
//
// Surface kinds (how the fourth byte of a pixel is treated):
// - kOpaque, a screen or a device-dependent bitmap: every pixel written is
//   opaque (alpha 0xFF, so Qt shows it); read as data (the source of a
//   blit) its alpha byte counts as 0, as the platform's device bitmaps give
//   it.
// - kAlpha, a 32-bit device-independent bitmap: the fourth byte is data.
//   Drawing primitives (fills, lines, pixels, text) write it as 0, as the
//   platform does; raster operations with a source combine all 32 bits, so
//   SRCCOPY copies a source's alpha and a mask cut (0x220326) clears it.
// - kMono, a monochrome bitmap, held as opaque black and white pixels:
//   colours written are mapped to the nearer of black and white; a colour
//   source blitted onto it gives white where the source pixel equals the
//   source context's background colour and black elsewhere; a monochrome
//   source blitted onto a colour surface gives the destination context's
//   background colour for white and its text colour for black.
// Raster operations act on the 32-bit pixels bit by bit, the truth table
// being the operation's index byte (bits 16-23) over pattern, source and
// destination: every one of the 256 operations works.
//
// Pixel rules (aliased shapes; text may be antialiased):
// - Rectangles cover Left .. Right - 1 by Top .. Bottom - 1 (FillRect,
//   FrameRect, PatBlt, BitBlt, InvertRect); FrameRect draws the one-pixel
//   border inside the rectangle with the brush.
// - LineTo draws from the current position up to, not including, the end
//   point, which becomes the current position; Polyline draws each segment
//   that way and then leaves out only the last point. Lines use the pen's
//   colour through the ROP2 mix; a null pen draws nothing; dashed styles
//   repeat their pattern along the line from its first pixel; a pen wider
//   than 1 stamps a square of its width (at most kMaxPenWidth) centred on
//   each pixel.
// - Polygon fills the pixels inside the outline (fill mode ALTERNATE or
//   WINDING; pixel (x, y) stands for the point (x, y), left and top edges
//   inclusive, right and bottom edges exclusive) with the brush through
//   the ROP2 mix, then draws the closed outline with the pen.
// - Brushes: solid, null (nothing), hatched (hatch pixels in the brush
//   colour, the others in the background colour when the background mode
//   is OPAQUE and untouched when TRANSPARENT), pattern (the 8 by 8 pattern).
//   Hatches and patterns are anchored at device pixel (0, 0).
// - Everything is clipped to the image and to the clip region. Any 32-bit
//   coordinates and origins are valid: drawing works out what lies on the
//   image without overflow, and its cost is bounded by the image, not by
//   the size of the shape.
//
// Clipping: the clip region is held in device coordinates; "no clip
// region" is a state of its own (GetClipRgn reports 0). SelectClipRgn takes
// device coordinates and copies the region; ExcludeClipRect and
// IntersectClipRect take logical ones (and start from the whole image when
// there is no clip region).
//
// SaveDC pushes the whole state (origins, objects, colours, modes, clip,
// current position) and returns its level (1, 2, ...); RestoreDC(n) returns
// to level n (n < 0: -n levels back) and fails for a level that is not
// saved.
//
// Not thread-safe: one thread draws through a context at a time.
#pragma once

#include <QImage>
#include <QPainter>

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/gui/colors.h"
#include "platform/gui/gdi_constants.h"
#include "platform/gui/gdi_objects.h"
#include "platform/gui/geometry.h"
#include "platform/gui/region.h"

namespace platform::gui {

enum class SurfaceKind { kOpaque, kAlpha, kMono };

// Device capabilities (GetDeviceCaps).
enum : int { BITSPIXEL = 12, PLANES = 14, LOGPIXELSX = 88, LOGPIXELSY = 90 };

// Stretch modes (SetStretchBltMode).
enum : int { BLACKONWHITE = 1, WHITEONBLACK = 2, COLORONCOLOR = 3, HALFTONE = 4 };

struct TextMetric {
  int32_t tmHeight = 0;
  int32_t tmAscent = 0;
  int32_t tmDescent = 0;
  int32_t tmInternalLeading = 0;
  int32_t tmExternalLeading = 0;
  int32_t tmAveCharWidth = 0;
  int32_t tmMaxCharWidth = 0;
  int32_t tmWeight = 0;
  uint8_t tmItalic = 0;
  uint8_t tmUnderlined = 0;
  uint8_t tmStruckOut = 0;
  uint8_t tmCharSet = 0;
};

inline constexpr int kMaxPenWidth = 1 << 16;

class DeviceContext {
 public:
  // `surface` must outlive the context (or be detached by SetSurface); null
  // makes a measuring-only context.
  explicit DeviceContext(QImage* surface = nullptr, SurfaceKind kind = SurfaceKind::kOpaque);
  ~DeviceContext();
  DeviceContext(const DeviceContext&) = delete;
  DeviceContext& operator=(const DeviceContext&) = delete;

  QImage* Surface() const { return surface_; }
  // True when there is a non-empty 32-bit image to draw on; an image of
  // another depth is neither drawn on nor read.
  bool Drawable() const { return surface_ != nullptr && !surface_->isNull() && surface_->depth() == 32; }
  SurfaceKind Kind() const { return kind_; }
  // Finishes pending painter work, so the surface's bits may be read or
  // written directly.
  void Flush() { EndPainter(); }
  // BITSPIXEL: 1 on a monochrome surface, else 32; PLANES 1; LOGPIXELSX and
  // LOGPIXELSY the fixed 96; 0 for anything else.
  int GetDeviceCaps(int index) const;
  // Points the context at another image (or none); the clip region and the
  // rest of the state stay.
  void SetSurface(QImage* surface, SurfaceKind kind = SurfaceKind::kOpaque);

  // State.
  int SaveDC();
  bool RestoreDC(int saved);
  int SaveLevel() const { return static_cast<int>(saved_.size()); }
  TPoint SetWindowOrgEx(int32_t x, int32_t y);
  TPoint GetWindowOrgEx() const { return state_.window_org; }
  TPoint SetViewportOrgEx(int32_t x, int32_t y);
  TPoint GetViewportOrgEx() const { return state_.viewport_org; }
  // Device offset of logical coordinates: viewport origin - window origin
  // (saturated to 32 bits).
  TPoint Offset() const;

  HPEN SelectObject(HPEN pen);
  HBRUSH SelectObject(HBRUSH brush);
  HFONT SelectObject(HFONT font);
  const HPEN& CurrentPen() const { return state_.pen; }
  const HBRUSH& CurrentBrush() const { return state_.brush; }
  const HFONT& CurrentFont() const { return state_.font; }

  COLORREF SetTextColor(COLORREF color);
  COLORREF GetTextColor() const { return state_.text_color; }
  COLORREF SetBkColor(COLORREF color);
  COLORREF GetBkColor() const { return state_.bk_color; }
  int SetBkMode(int mode);
  int GetBkMode() const { return state_.bk_mode; }
  // Returns the previous mode, 0 for a code outside R2_BLACK .. R2_WHITE.
  int SetROP2(int rop2);
  int GetROP2() const { return state_.rop2; }
  int SetPolyFillMode(int mode);
  int GetPolyFillMode() const { return state_.poly_fill_mode; }
  // COLORONCOLOR (and the two monochrome modes) stretch by the nearest
  // pixel; HALFTONE stretches smoothly (equal sizes copy either way).
  // Returns the previous mode, 0 for an unknown one.
  int SetStretchBltMode(int mode);
  int GetStretchBltMode() const { return state_.stretch_mode; }
  // The colour the surface shows for `color`: black or white on a
  // monochrome surface, the colour itself (low 24 bits) otherwise.
  COLORREF GetNearestColor(COLORREF color) const;

  // Clipping.
  int SelectClipRgn(const Region* region);
  // 1 and the clip region (device coordinates) in *out, or 0 when there is
  // none (*out untouched).
  int GetClipRgn(Region* out) const;
  bool HasClipRgn() const { return state_.clip.has_value(); }
  int ExcludeClipRect(int32_t left, int32_t top, int32_t right, int32_t bottom);
  int IntersectClipRect(int32_t left, int32_t top, int32_t right, int32_t bottom);
  // The bounding box of the drawable area in logical coordinates.
  int GetClipBox(TRect* box) const;
  // Whether any pixel of the logical rectangle can be drawn.
  bool RectVisible(const TRect& r) const;

  // Filling and blitting.
  bool FillRect(const TRect& r, const HBRUSH& brush);
  bool FrameRect(const TRect& r, const HBRUSH& brush);
  bool PatBlt(int32_t x, int32_t y, int32_t width, int32_t height, uint32_t rop);
  bool InvertRect(const TRect& r);
  // Copies from `source` (which may be this context) with a ternary ROP;
  // the pattern is this context's brush. Rectangles are clipped to both
  // images.
  bool BitBlt(int32_t x, int32_t y, int32_t width, int32_t height, const DeviceContext* source, int32_t sx,
              int32_t sy, uint32_t rop);
  // Stretching by the stretch mode; equal sizes are a BitBlt.
  bool StretchBlt(int32_t x, int32_t y, int32_t width, int32_t height, const DeviceContext* source, int32_t sx,
                  int32_t sy, int32_t swidth, int32_t sheight, uint32_t rop);

  // Lines and shapes.
  bool MoveToEx(int32_t x, int32_t y, TPoint* old = nullptr);
  TPoint GetCurrentPositionEx() const { return state_.position; }
  bool LineTo(int32_t x, int32_t y);
  bool Polyline(std::span<const TPoint> points);
  bool Polygon(std::span<const TPoint> points);
  // The previous colour, or CLR_INVALID outside the image or clip region.
  COLORREF SetPixel(int32_t x, int32_t y, COLORREF color);
  COLORREF GetPixel(int32_t x, int32_t y) const;
  // Paths. Between BeginPath and EndPath, MoveToEx starts a figure and
  // LineTo adds a point to it instead of drawing. FillPath fills the
  // figures of a closed path together (each closed back to its start, by
  // the poly fill mode, so a figure inside another can be a hole) with
  // the brush, draws no outline and discards the path;
  // AbortPath discards it. EndPath without an open path, and FillPath
  // without a closed one, fail. SaveDC does not save a path.
  bool BeginPath();
  bool EndPath();
  bool FillPath();
  bool AbortPath();
  // A 3-D edge with the system colours; BF_ADJUST shrinks *r by the edge
  // drawn on each chosen side.
  bool DrawEdge(TRect* r, uint32_t edge, uint32_t flags);

  // Text (8-bit, Windows-1252). See draw_text.cpp for the layout rules.
  int DrawText(std::string_view text, TRect* r, uint32_t format);
  bool ExtTextOut(int32_t x, int32_t y, uint32_t options, const TRect* r, std::string_view text);
  bool TextOut(int32_t x, int32_t y, std::string_view text) { return ExtTextOut(x, y, 0, nullptr, text); }
  bool GetTextExtentPoint32(std::string_view text, TSize* size) const;
  bool GetTextMetrics(TextMetric* metric) const;

  // Wide (UTF-16) text. Wide text is measured the platform's way: a text's
  // width is the sum of its characters' advance widths (whole pixels, one
  // per UTF-16 unit, a surrogate pair measured as one character), and it
  // is drawn with each character at the position those widths give, so
  // measuring and drawing agree to the pixel. Text justification
  // (SetTextJustification) adds its extra pixels to the break characters
  // (spaces) of the wide output and measuring calls: `extra` pixels over
  // `count` breaks, the first (extra mod count) breaks one pixel more.
  int DrawTextW(std::u16string_view text, TRect* r, uint32_t format);
  // `dx`, when given, holds the advance of each character (as many as the
  // text has).
  bool ExtTextOutW(int32_t x, int32_t y, uint32_t options, const TRect* r, std::u16string_view text,
                   const int32_t* dx = nullptr);
  bool TextOutW(int32_t x, int32_t y, std::u16string_view text) { return ExtTextOutW(x, y, 0, nullptr, text); }
  bool GetTextExtentPoint32W(std::u16string_view text, TSize* size) const;
  // The number of leading characters whose extent is within `max_extent`
  // (in *fit, when given) and the extent after each character (in `dx`,
  // the whole text's characters, when given).
  bool GetTextExtentExPointW(std::u16string_view text, int32_t max_extent, int32_t* fit, int32_t* dx,
                             TSize* size) const;
  // Tabs expand to `tabs` (positions from the text's start; one value is a
  // repeating interval; none: every eight average character widths). The
  // result holds the width in its low and the height in its high 16 bits
  // (the width wraps beyond 65535, as the platform's does).
  uint32_t GetTabbedTextExtentW(std::u16string_view text, std::span<const int32_t> tabs) const;
  // Draws with tabs expanded from `tab_origin` (logical x); returns the
  // extent as GetTabbedTextExtentW.
  uint32_t TabbedTextOutW(int32_t x, int32_t y, std::u16string_view text, std::span<const int32_t> tabs,
                          int32_t tab_origin);
  bool SetTextJustification(int32_t extra, int32_t count);
  // The advance width of one UTF-16 unit in the selected font.
  int32_t CharWidthW(char16_t c) const;

 private:
  struct State {
    TPoint window_org;
    TPoint viewport_org;
    HPEN pen;
    HBRUSH brush;
    HFONT font;
    COLORREF text_color = 0;
    COLORREF bk_color = 0xFFFFFF;
    int bk_mode = OPAQUE;
    int rop2 = R2_COPYPEN;
    int poly_fill_mode = ALTERNATE;
    int stretch_mode = COLORONCOLOR;
    int32_t justify_extra = 0;
    int32_t justify_count = 0;
    std::optional<Region> clip;
    TPoint position;
  };
  template <typename>
  friend class TextDrawer;
  friend class WideTextDrawer;
  friend class AlphaTextGuard;

  // The drawable area of the image in device coordinates: the image's
  // rectangles cut by the clip region. Rebuilt lazily.
  const std::vector<TRect>& ClipRects() const;
  void ClipChanged() {
    clip_dirty_ = true;
    ++clip_serial_;
  }
  // Offset() exactly: origins may lie 2^32 apart.
  struct DeviceOffset {
    int64_t X;
    int64_t Y;
  };
  DeviceOffset Offset64() const;
  // Logical to device coordinates, computed in 64 bits and clamped to
  // +-kCoordLimit (no image reaches that far).
  TRect ToDevice(const TRect& r) const;
  TRect DeviceRect(int64_t left, int64_t top, int64_t right, int64_t bottom) const;
  bool PatBltDevice(const TRect& device, uint32_t rop);
  // Fills a device rectangle (already clipped to one clip rectangle) with
  // the pattern of `brush` through a ternary ROP without source.
  void PatternFill(const TRect& device, const BrushObject* brush, uint32_t rop);
  void FillSpan(int32_t y, int32_t x0, int32_t x1, const BrushObject* brush, int rop2);
  // The stored pixel for a colour on this surface.
  uint32_t ColorPixel(COLORREF color) const;
  // A result of a raster operation as stored on this surface.
  uint32_t Store(uint32_t value) const;
  // The pixel of `brush` at device (x, y) (as data, alpha 0), or false
  // when a hatch leaves it untouched.
  bool BrushPixel(const BrushObject* brush, int32_t x, int32_t y, uint32_t* pixel) const;
  void PlotPen(uchar* bits, qsizetype bpl, int64_t x, int64_t y, uint32_t color, int width, const TRect& box);
  void DrawLine(TPoint from, TPoint to);
  // The inside of one or more closed figures (points logical), filled
  // together by the poly fill mode with the brush; figures of fewer than
  // three points add nothing.
  void FillPolygonInterior(std::span<const std::span<const TPoint>> figures, const BrushObject* brush);
  void EndPainter();
  QPainter& Painter();
  // The open painter clipped to the drawable area, cut by `clip` (logical)
  // when given.
  QPainter& ClippedPainter(const std::optional<TRect>& clip);

  QImage* surface_;
  SurfaceKind kind_;
  State state_;
  std::vector<State> saved_;
  mutable std::vector<TRect> clip_rects_;
  mutable bool clip_dirty_ = true;
  mutable QSize clip_surface_size_;
  uint64_t clip_serial_ = 0;  // counts clip changes
  uint32_t dash_phase_ = 0;
  enum class PathState { kNone, kOpen, kClosed };
  PathState path_state_ = PathState::kNone;
  std::vector<std::vector<TPoint>> path_;  // figures, logical points
  std::optional<QPainter> painter_;
  // What the open painter was last given, so repeated text calls skip it.
  HFONT painter_font_;  // held, so its address cannot be reused while cached
  COLORREF painter_color_ = CLR_INVALID;
  // The clip the open painter was given: the clip serial and the extra
  // device rectangle it was cut by.
  uint64_t painter_clip_serial_ = UINT64_MAX;
  std::optional<TRect> painter_clip_rect_;
};

// The shared measuring context standing for the screen (no image).
DeviceContext* ScreenDC();
// Frees the screen context (the GUI unit's shut-down).
void ReleaseScreenDC();

}  // namespace platform::gui
