// Drawing routines shared by the editors: a process-wide cache of solid
// brushes (so painting a colour reuses one brush), arrows for drop-down and
// spin buttons, one-pixel edges and polylines, frame fills, the minimum
// width of an edit button and a few metric and colour queries.
//
// Brush cache: three parallel arrays (colours sorted ascending as unsigned
// 32-bit numbers, brushes, use counts) of a fixed capacity. A hit adds one
// to the colour's use count; a miss when full evicts the entry with the
// smallest count (the first in colour order; a count of 0 ends the search)
// and inserts the new colour with count 0. System colours (FF000000 + 0..30)
// never enter the cache: they come from the system brush table, which is
// taken again whenever the system colours change; the cache is emptied then
// too (its brushes hold resolved colours).
//
// Arrow geometry (DrawEditArrows, size s, n extra arrows): the box is
// (2s - 1) wide and (n + 1) * s high for up and down, transposed for left
// and right, centred in the rectangle (halves toward zero), one pixel right
// and down when shifted; each arrow is s rows (or columns) of one pixel,
// the apex row one pixel wide and each next row one wider on both sides.
//
// GUI thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "platform/gui/gdi_objects.h"
#include "platform/gui/image_list.h"
#include "ui/core/canvas.h"
#include "ui/core/container_style.h"
#include "ui/core/system_palette.h"

namespace ui::editors {

using platform::gui::HBRUSH;
using platform::gui::TColor;
using platform::gui::TPoint;
using platform::gui::TRect;
using platform::gui::TSize;
using ui::core::TcxCanvas;

enum TcxEditButtonKind : uint8_t { bkEllipsis, bkDown, bkGlyph, bkText };
enum TcxArrowDirection : uint8_t { adUp, adDown, adLeft, adRight };

class TcxSolidBrushCache {
 public:
  explicit TcxSolidBrushCache(int capacity = 128);
  virtual ~TcxSolidBrushCache();
  TcxSolidBrushCache(const TcxSolidBrushCache&) = delete;
  TcxSolidBrushCache& operator=(const TcxSolidBrushCache&) = delete;

  // The brush of a non-system colour.
  HBRUSH GetBrush(TColor color);
  // Lets every brush go and empties the cache.
  virtual void ReleaseAll();

  int Count() const { return static_cast<int>(colors_.size()); }
  int Capacity() const { return capacity_; }
  bool Contains(TColor color) const;
  // The use count of a cached colour, -1 when it is not cached.
  int UseCount(TColor color) const;

 private:
  int capacity_;
  std::vector<uint32_t> colors_;
  std::vector<HBRUSH> brushes_;
  std::vector<int> counts_;
  ui::core::TcxSystemPaletteChangedNotifier notifier_;
};

// The process-wide cache (null outside the unit's life).
TcxSolidBrushCache* SolidBrushCache();
// The brush of `color`: a system colour from the system brush table,
// any other from the process-wide cache.
HBRUSH GetSolidBrush(TColor color);

void DrawEditArrows(TcxCanvas* canvas, int size, const TRect& r, TColor color, bool shifted, int extra_arrows,
                    TcxArrowDirection direction);
TSize GetArrowSize(TSize area, TcxArrowDirection direction);
// Sides: 1 left, 2 top, 4 right, 8 bottom; r shrinks by one on each drawn side.
void DrawEdges(TcxCanvas* canvas, TRect& r, uint8_t sides, TColor color);
// Lines through points[0 .. last_index]; the last point's pixel included.
// Fill mode fills one-pixel rectangles with the cached brush instead.
void DrawPolyline(TcxCanvas* canvas, std::span<const TPoint> points, int last_index, bool fill_mode, TColor color);
// `outer` less `inner`.
void FillFrame(TcxCanvas* canvas, const TRect& outer, const TRect& inner, const HBRUSH& brush);

// What the width of an edit button depends on.
struct TcxEditButtonWidthInfo {
  TcxEditButtonKind Kind = bkDown;
  int Width = 0;           // below 1: automatic
  std::string Caption;     // bkText
  int GlyphWidth = 0;      // bkGlyph: the glyph's width when its images are usable, else 0
  bool NativeStyle = false;
  bool ComboStyle = false;
};
int CalcEditButtonWidth(TcxCanvas* canvas, const TcxEditButtonWidthInfo& info);
bool IsImageListUsable(platform::gui::TCustomImageList* images);
TColor GetHotButtonColor(bool pressed, bool office11);
TColor GetEditButtonBorderColor(bool office11);
// 1 -> 4, 2 -> 2, 16 -> 32, 32 -> 16, 512 -> 64, 256 -> 1024; other bits dropped.
uint32_t ConvertTextFlags(uint32_t flags);
inline bool IsDigitChar(char c) { return c >= '0' && c <= '9'; }
// The content offset of a button style (ordinal of TcxEditButtonStyle):
// default 0, 3-D 4, flat, simple and the one-pixel-frame styles (hot flat,
// ultra-flat, Office 11) 2. There is no native theme here.
int GetButtonContentOffset(TcxCanvas* canvas, int button_style, bool native);
// The style's shadow (no painter of this library draws its own).
bool HasShadow(ui::core::TcxContainerStyle* style);

void StartEditPaintUnit();
void StopEditPaintUnit();

}  // namespace ui::editors
