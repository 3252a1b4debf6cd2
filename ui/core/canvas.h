// The library's drawing surface: TcxCanvas wraps a platform canvas (not
// owned) and adds saved canvas states, a stack of saved clip regions, clip
// operations that honour the window origin, side-selectable frames and 3-D
// edges, tiled bitmap fills and text with the library's text flags and an
// embossed disabled look. TcxRegion owns a region. Every control, painter and
// editor draws through it; GUI thread only.
//
// Coordinates: the canvas's drawing calls take logical coordinates. Its
// clip regions (GetClipRegion, SetClipRegion, the saved stack) are logical
// too when the consider-origin flag is set: they are moved by the origin
// offset (viewport origin - window origin) on the way to the device
// context and back.
//
// Pairing: SaveState/RestoreState and SaveClipRegion/RestoreClipRegion are
// paired by the caller; a restore with nothing saved does nothing. The
// canvas owns every region on its clip stack: regions left there when it is
// destroyed are freed with it.
//
// Region ownership: functions taking a TcxRegion* with a destroy flag take
// the region over (and free it) when the flag is set.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/gui/canvas.h"
#include "platform/gui/region.h"

namespace ui::core {

using platform::gui::TBitmap;
using platform::gui::TBrush;
using platform::gui::TCanvas;
using platform::gui::TColor;
using platform::gui::TFont;
using platform::gui::TPen;
using platform::gui::TPoint;
using platform::gui::TRect;
using platform::gui::TSize;

enum class TcxRegionOperation { roSet, roAdd, roSubtract, roIntersect };

class TcxRegion {
 public:
  TcxRegion() = default;  // empty: the rectangle (0, 0, 0, 0)
  explicit TcxRegion(const TRect& r) : handle_(r) {}
  TcxRegion(int32_t left, int32_t top, int32_t right, int32_t bottom) : handle_(left, top, right, bottom) {}
  explicit TcxRegion(platform::gui::Region handle) : handle_(std::move(handle)) {}

  const platform::gui::Region& Handle() const { return handle_; }
  // roSet copies `other`; the other operations combine this region with it
  // in place (or, difference, and). `other` is freed when `destroy_other`.
  void Combine(TcxRegion* other, TcxRegionOperation operation, bool destroy_other = true);
  void Offset(int32_t dx, int32_t dy) { handle_.Offset(dx, dy); }
  void Offset(const TPoint& p) { handle_.Offset(p.X, p.Y); }
  bool IsEmpty() const { return handle_.IsEmpty(); }
  bool IsEqual(const TcxRegion& other) const { return handle_ == other.handle_; }

 private:
  platform::gui::Region handle_;
};

// TcxBorder: the sides, as bits of a TcxBorders set (bit 0 left, bit 1
// top, bit 2 right, bit 3 bottom).
enum TcxBorder : uint8_t { bLeft = 1, bTop = 2, bRight = 4, bBottom = 8 };
using TcxBorders = uint8_t;
inline constexpr TcxBorders cxBordersAll = bLeft | bTop | bRight | bBottom;

// The library's text flags.
enum : int {
  cxAlignLeft = 1,
  cxAlignRight = 2,
  cxAlignHCenter = 4,
  cxAlignTop = 8,
  cxAlignBottom = 16,
  cxAlignVCenter = 32,
  cxSingleLine = 64,
  cxDontClip = 128,
  cxExpandTabs = 256,
  cxShowPrefix = 512,
  cxWordBreak = 1024,
  cxShowEndEllipsis = 2048,
  cxDontPrint = 4096,
  cxShowPathEllipsis = 8192,
  cxDontBreakChars = 16384,
  cxNoFullWidthCharBreak = 32768,
};
// The platform's DrawText flags for library text flags.
uint32_t cxFlagsToDTFlags(int flags);

// A fill: a bitmap tiled over the area when it is assigned and not empty,
// else the colour.
struct TcxViewParams {
  TBitmap* Bitmap = nullptr;
  TColor Color = platform::gui::clWindow;
};

class TcxCanvas {
 public:
  explicit TcxCanvas(TCanvas* canvas);
  virtual ~TcxCanvas();
  TcxCanvas(const TcxCanvas&) = delete;
  TcxCanvas& operator=(const TcxCanvas&) = delete;

  TCanvas* Canvas() const { return canvas_; }
  TBrush* Brush() const { return canvas_->Brush(); }
  TFont* Font() const { return canvas_->Font(); }
  TPen* Pen() const { return canvas_->Pen(); }
  platform::gui::DeviceContext* Handle() const { return canvas_->Handle(); }
  uint32_t CopyMode() const { return canvas_->CopyMode(); }
  void SetCopyMode(uint32_t rop) { canvas_->SetCopyMode(rop); }
  TColor Pixels(int32_t x, int32_t y) const { return canvas_->Pixels(x, y); }
  void SetPixels(int32_t x, int32_t y, TColor color) { canvas_->SetPixels(x, y, color); }
  TPoint WindowOrg() const { return Handle()->GetWindowOrgEx(); }
  void SetWindowOrg(const TPoint& p) { Handle()->SetWindowOrgEx(p.X, p.Y); }
  TPoint ViewportOrg() const { return Handle()->GetViewportOrgEx(); }
  void SetViewportOrg(const TPoint& p) { Handle()->SetViewportOrgEx(p.X, p.Y); }

  // States.
  void SaveState();
  void RestoreState();
  void SaveClipRegion();
  void RestoreClipRegion();
  int SavedStateCount() const { return static_cast<int>(dc_states_.size()); }
  int SavedClipRegionCount() const { return static_cast<int>(clip_regions_.size()); }
  // A new region (the caller frees it): the clip region, or the rectangle
  // (0, 0, 30000, 30000) when the context has none, moved by minus the
  // origin offset when `consider_origin`.
  TcxRegion* GetClipRegion(bool consider_origin = true);
  void SetClipRegion(TcxRegion* region, TcxRegionOperation operation, bool consider_origin = true,
                     bool destroy_region = true);
  void ExcludeClipRect(const TRect& r);
  void IntersectClipRect(const TRect& r);

  // Drawing.
  // Tiles `bitmap` (when assigned and not empty) over r on the grid of its
  // size anchored at (0, 0), else fills r with the brush; `exclude_rect`
  // then takes r out of the clip region.
  void FillRect(const TRect& r, TBitmap* bitmap = nullptr, bool exclude_rect = false);
  // The brush in `color` (clNone leaves the brush as it is), then FillRect.
  void FillRect(const TRect& r, TColor color);
  // The chosen sides as strips of `line_width`, clamped to r, in the order
  // left, right, top, bottom, in `color` (clDefault: the brush's colour).
  void FrameRect(const TRect& r, TColor color = platform::gui::clDefault, int line_width = 1,
                 TcxBorders borders = cxBordersAll, bool exclude_frame = false);
  // The chosen sides in the order left, top, right, bottom as strips of
  // `line_width` (not clamped): left and top in `top_left`, right and
  // bottom in `bottom_right`.
  void FrameRect3D(const TRect& r, TColor top_left, TColor bottom_right, TcxBorders borders = cxBordersAll,
                   int line_width = 1);
  void DrawEdge(const TRect& r, bool sunken, bool outer, TcxBorders borders = cxBordersAll);
  void FillRectWithFrame(const TRect& r, const TcxViewParams& fill, TcxBorders borders, TColor frame_color,
                         int line_width = 1, bool exclude_rect = false);
  void InvertRect(const TRect& r);
  void MoveTo(int32_t x, int32_t y) { canvas_->MoveTo(x, y); }
  void LineTo(int32_t x, int32_t y) { canvas_->LineTo(x, y); }
  void Polygon(std::span<const TPoint> points) { canvas_->Polygon(points); }
  void Polyline(std::span<const TPoint> points) { canvas_->Polyline(points); }
  void Draw(int32_t x, int32_t y, platform::gui::TGraphic* graphic) { canvas_->Draw(x, y, graphic); }
  void CopyRect(const TRect& dest, TCanvas* source, const TRect& source_rect) {
    canvas_->CopyRect(dest, source, source_rect);
  }
  void SetPixel(int32_t x, int32_t y, TColor color) { canvas_->SetPixels(x, y, color); }

  // Text.
  void SetFontAngle(int degrees);
  TSize TextExtent(const std::string& text) { return canvas_->TextExtent(text); }
  int32_t TextWidth(const std::string& text) { return TextExtent(text).cx; }
  int32_t TextHeight(const std::string& text) { return TextExtent(text).cy; }
  void DrawText(const std::string& text, const TRect& r, int flags, bool enabled = true);
  void CalculateTextRect(const std::string& text, TRect& r, int flags);

 protected:
  // The two ways text reaches the device context; a subclass may watch
  // them. `dt_flags` are the platform's DrawText flags, `options` the
  // ExtTextOut options.
  virtual void OutputMultiLineText(const std::string& text, TRect& r, uint32_t dt_flags);
  virtual void OutputSingleLineText(int32_t x, int32_t y, uint32_t options, const TRect& r, const std::string& text);

 private:
  // A saved device context: its handle and SaveDC's number.
  struct TcxDCState {
    platform::gui::DeviceContext* dc;
    int saved;
  };
  using TcxDCStates = std::vector<TcxDCState>;
  // Saved objects: owned copies of the canvas's font, brush and pen.
  struct TcxCanvasState {
    std::unique_ptr<TFont> font;
    std::unique_ptr<TBrush> brush;
    std::unique_ptr<TPen> pen;
  };
  using TcxCanvasStates = std::vector<TcxCanvasState>;
  void SynchronizeObjects();
  TPoint OriginOffset() const;
  void DrawTextOnce(const std::string& text, TRect r, int flags, int shadow);

  TCanvas* canvas_;
  TcxDCStates dc_states_;
  std::vector<std::unique_ptr<TcxRegion>> clip_regions_;
  TcxCanvasStates canvas_states_;
};

// A canvas over the screen's measuring context, shared for measuring text.
class TcxScreenCanvas : public TcxCanvas {
 public:
  TcxScreenCanvas();
  ~TcxScreenCanvas() override;
  // Gives the screen context back; the next use takes it again.
  void ReleaseHandle();

 private:
  class ScreenPlatformCanvas : public TCanvas {
   protected:
    void CreateHandle() override;
  };
  std::unique_ptr<ScreenPlatformCanvas> owned_;
};

// The shared screen canvas, made on the first call; nullptr once the unit
// has shut down.
TcxScreenCanvas* GetScreenCanvas();
// The height of `text` in `font` (at `size` points when not 0), measured on
// the shared screen canvas.
int32_t GetFontTextHeight(TFont* font, const std::string& text = "Wg", int size = 0);

// Frees the shared screen canvas (the graphics unit's shut-down).
void FreeScreenCanvas();

// The graphics unit (graphics.cpp): the screen canvas, the routines' state.
void StartGraphicsUnit();
void StopGraphicsUnit();

}  // namespace ui::core
