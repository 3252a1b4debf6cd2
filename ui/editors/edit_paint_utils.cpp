/*
 * Paints the small shapes of the editors and answers their width, offset and colour queries.
 * Arrows and filled polylines take their brush from GetSolidBrush, which chooses between the
 * system brush table and the cache held in the shared Unit. StartEditPaintUnit creates that Unit
 * and StopEditPaintUnit deletes it, so a pointer from SolidBrushCache must not be kept past the
 * stop. DrawEdges draws through DrawPolyline, while FillFrame paints with the brush its caller
 * passes.
 */
#include "ui/editors/edit_paint_utils.h"

#include <algorithm>
#include <array>

#include "platform/gui/window_services.h"
#include "platform/unit_counter.h"
#include "ui/core/office11.h"
#include "ui/core/painters.h"

namespace ui::editors {

namespace pg = platform::gui;

namespace {

constexpr uint32_t kSysColorBase = 0xFF000000u;

// State that lives from StartEditPaintUnit to StopEditPaintUnit. The notifier is declared last and
// so destroyed first: its handler cannot run on a Unit whose cache is already gone.
struct Unit {
  std::array<HBRUSH, pg::kSysColorCount> system_brushes;
  std::unique_ptr<TcxSolidBrushCache> cache;
  std::unique_ptr<ui::core::TcxSystemPaletteChangedNotifier> notifier;
  void TakeSystemBrushes() {
    for (int i = 0; i < pg::kSysColorCount; ++i) system_brushes[static_cast<size_t>(i)] = pg::GetSysColorBrush(i);
  }
};
Unit* unit = nullptr;
platform::UnitCounter edit_paint_utils_unit_counter;

void Fill(TcxCanvas* canvas, const TRect& r, const HBRUSH& brush) { canvas->Handle()->FillRect(r, brush); }

}  // namespace

// ---- TcxSolidBrushCache

TcxSolidBrushCache::TcxSolidBrushCache(int capacity) : capacity_(std::max(1, capacity)) {
  colors_.reserve(static_cast<size_t>(capacity_));
  brushes_.reserve(static_cast<size_t>(capacity_));
  counts_.reserve(static_cast<size_t>(capacity_));
  notifier_.OnSystemPaletteChanged = [this] { ReleaseAll(); };
}

TcxSolidBrushCache::~TcxSolidBrushCache() { ReleaseAll(); }

void TcxSolidBrushCache::ReleaseAll() {
  colors_.clear();
  brushes_.clear();
  counts_.clear();
}

// A count of 0 still means cached: GetBrush inserts with 0 and only later hits raise it. Absence
// is -1.
bool TcxSolidBrushCache::Contains(TColor color) const { return UseCount(color) >= 0; }

int TcxSolidBrushCache::UseCount(TColor color) const {
  const uint32_t key = static_cast<uint32_t>(color);
  auto it = std::lower_bound(colors_.begin(), colors_.end(), key);
  if (it == colors_.end() || *it != key) return -1;
  return counts_[static_cast<size_t>(it - colors_.begin())];
}

// One index addresses the same entry in all three arrays, so each insert and erase must be made in
// all of them. The key is the colour as passed, while the brush is made from its resolved RGB
// value.
HBRUSH TcxSolidBrushCache::GetBrush(TColor color) {
  const uint32_t key = static_cast<uint32_t>(color);
  auto it = std::lower_bound(colors_.begin(), colors_.end(), key);
  size_t i = static_cast<size_t>(it - colors_.begin());
  if (it != colors_.end() && *it == key) {
    ++counts_[i];
    return brushes_[i];
  }
  if (static_cast<int>(colors_.size()) >= capacity_) {
    size_t victim = 0;
    for (size_t k = 0; k < counts_.size(); ++k) {
      // The strict comparison keeps the first of equal counts: for 3, 1, 1 the victim is index 1.
      if (counts_[k] < counts_[victim]) victim = k;
      if (counts_[victim] == 0) break;
    }
    colors_.erase(colors_.begin() + static_cast<std::ptrdiff_t>(victim));
    brushes_.erase(brushes_.begin() + static_cast<std::ptrdiff_t>(victim));
    counts_.erase(counts_.begin() + static_cast<std::ptrdiff_t>(victim));
    // Erasing an entry below the insertion point moves that point down by one. With colours 10,
    // 20, 30 at capacity 3, asking for 25 gives i = 2; if 10 is evicted, i becomes 1 and the
    // result is 20, 25, 30, still sorted for lower_bound.
    if (victim < i) --i;
  }
  HBRUSH brush = pg::CreateSolidBrush(pg::ColorToRGB(color));
  colors_.insert(colors_.begin() + static_cast<std::ptrdiff_t>(i), key);
  brushes_.insert(brushes_.begin() + static_cast<std::ptrdiff_t>(i), brush);
  counts_.insert(counts_.begin() + static_cast<std::ptrdiff_t>(i), 0);
  return brush;
}

TcxSolidBrushCache* SolidBrushCache() { return unit != nullptr ? unit->cache.get() : nullptr; }

HBRUSH GetSolidBrush(TColor color) {
  const uint32_t c = static_cast<uint32_t>(color);
  // The offset from the base is the table index: FF000005 reads entry 5.
  if (unit != nullptr && c >= kSysColorBase && c < kSysColorBase + pg::kSysColorCount)
    return unit->system_brushes[c - kSysColorBase];
  // Without the unit there is neither table nor cache, so each call creates a new brush, for
  // system colours too.
  if (unit == nullptr) return pg::CreateSolidBrush(pg::ColorToRGB(color));
  return unit->cache->GetBrush(color);
}

void StartEditPaintUnit() {
  if (!edit_paint_utils_unit_counter.Start()) return;
  unit = new Unit;
  unit->TakeSystemBrushes();
  unit->cache = std::make_unique<TcxSolidBrushCache>(128);
  unit->notifier = std::make_unique<ui::core::TcxSystemPaletteChangedNotifier>();
  // Reads the global unit when the event comes, so it refreshes the table of the Unit then alive.
  unit->notifier->OnSystemPaletteChanged = [] { unit->TakeSystemBrushes(); };
}

void StopEditPaintUnit() {
  if (!edit_paint_utils_unit_counter.Stop()) return;
  delete unit;
  unit = nullptr;
}

// ---- Drawing

void DrawEditArrows(TcxCanvas* canvas, int size, const TRect& r, TColor color, bool shifted, int extra_arrows,
                    TcxArrowDirection direction) {
  if (size <= 0 || extra_arrows < 0) return;
  const int s = size, n = extra_arrows;
  const bool vertical = direction == adUp || direction == adDown;
  const int across = 2 * s - 1, along = (n + 1) * s;
  const int w = vertical ? across : along, h = vertical ? along : across;
  int x = r.Left + (r.Width() - w) / 2;
  int y = r.Top + (r.Height() - h) / 2;
  if (shifted) {
    ++x;
    ++y;
  }
  // Fetched once for the whole drawing, so a cached colour's use count rises by at most one, not
  // once per row.
  const HBRUSH brush = GetSolidBrush(color);
  for (int k = 0; k <= n; ++k) {
    for (int i = 0; i < s; ++i) {
      // Row (or column) i of arrow k: `from` .. `to` across the axis.
      const bool widening = direction == adUp || direction == adLeft;
      // A widening arrow starts at its apex, the others end there. For s = 3, adUp covers 2..2,
      // 1..3, 0..4 and adDown covers 0..4, 1..3, 2..2.
      const int from = widening ? s - 1 - i : i;
      const int to = widening ? s - 1 + i : 2 * s - 2 - i;
      const int pos = k * s + i;
      if (vertical) Fill(canvas, TRect{x + from, y + pos, x + to + 1, y + pos + 1}, brush);
      else Fill(canvas, TRect{x + pos, y + from, x + pos + 1, y + to + 1}, brush);
    }
  }
}

// Gives the base an odd length, so that the apex can be one centred pixel. An area of 16 by 16
// gives n = 7 and a size of 7 by 4; 17 by 17 gives 8, raised to 9, and a size of 9 by 5. Left and
// right swap the two.
TSize GetArrowSize(TSize area, TcxArrowDirection direction) {
  int n = (std::min(area.cx, area.cy) - 1) / 2;
  if (n % 2 == 0) ++n;
  TSize result{n, n / 2 + 1};
  if (direction == adLeft || direction == adRight) std::swap(result.cx, result.cy);
  return result;
}

void DrawEdges(TcxCanvas* canvas, TRect& r, uint8_t sides, TColor color) {
  // The lines use the original rectangle while r shrinks, so neighbouring sides meet in the same
  // corner pixel. Right and Bottom are exclusive, hence the - 1. With all four sides, 0,0,10,10
  // becomes 1,1,9,9.
  const TRect o = r;
  auto line = [&](TPoint a, TPoint b) {
    const TPoint points[2] = {a, b};
    DrawPolyline(canvas, points, 1, false, color);
  };
  if (sides & 1) {
    line({o.Left, o.Top}, {o.Left, o.Bottom - 1});
    ++r.Left;
  }
  if (sides & 4) {
    line({o.Right - 1, o.Top}, {o.Right - 1, o.Bottom - 1});
    --r.Right;
  }
  if (sides & 2) {
    line({o.Left, o.Top}, {o.Right - 1, o.Top});
    ++r.Top;
  }
  if (sides & 8) {
    line({o.Left, o.Bottom - 1}, {o.Right - 1, o.Bottom - 1});
    --r.Bottom;
  }
}

void DrawPolyline(TcxCanvas* canvas, std::span<const TPoint> points, int last_index, bool fill_mode, TColor color) {
  if (last_index < 0 || points.empty()) return;
  // A last_index past the end is cut to the points there are.
  const size_t count = std::min(points.size(), static_cast<size_t>(last_index) + 1);
  const TPoint last = points[count - 1];
  if (!fill_mode) {
    canvas->Pen()->SetColor(color);
    canvas->Polyline(points.first(count));
    // Paints the end point explicitly, so it does not depend on whether Polyline includes it.
    canvas->SetPixel(last.X, last.Y, color);
    return;
  }
  const HBRUSH brush = GetSolidBrush(color);
  // Each segment is filled as the bounding box of its two points, which is a one-pixel line only
  // when the segment is horizontal or vertical: (0,0) to (3,2) would fill 4 by 3 pixels. A single
  // point skips the loop and is painted by the last Fill.
  for (size_t i = 0; i + 1 < count; ++i) {
    const TPoint a = points[i], b = points[i + 1];
    Fill(canvas,
         TRect{std::min(a.X, b.X), std::min(a.Y, b.Y), std::max(a.X, b.X) + 1, std::max(a.Y, b.Y) + 1}, brush);
  }
  Fill(canvas, TRect{last.X, last.Y, last.X + 1, last.Y + 1}, brush);
}

void FillFrame(TcxCanvas* canvas, const TRect& outer, const TRect& inner, const HBRUSH& brush) {
  if (pg::IsRectEmpty(outer) || outer == inner) return;
  if (pg::IsRectEmpty(inner)) {
    Fill(canvas, outer, brush);
    return;
  }
  // The left and right strips take the full height and the other two only the width between them,
  // so no pixel is painted twice when inner lies within outer. For 0,0,10,10 around 2,2,8,8 the
  // top strip is 2,0,8,2.
  Fill(canvas, TRect{outer.Left, outer.Top, inner.Left, outer.Bottom}, brush);
  Fill(canvas, TRect{inner.Left, outer.Top, inner.Right, inner.Top}, brush);
  Fill(canvas, TRect{inner.Right, outer.Top, outer.Right, outer.Bottom}, brush);
  Fill(canvas, TRect{inner.Left, inner.Bottom, inner.Right, outer.Bottom}, brush);
}

// ---- Metrics and colours

int CalcEditButtonWidth(TcxCanvas* canvas, const TcxEditButtonWidthInfo& info) {
  // No native theme here: the margin is always 4.
  const int margin = 4;
  // An explicit width is only raised to the margin; the scroll bar minimum at the end applies to
  // automatic widths. A text 20 wide gives 4 + 20 + 3 = 27 before that minimum.
  if (info.Width >= 1) return std::max(info.Width, margin);
  int result = 0;
  switch (info.Kind) {
    case bkGlyph:
      if (info.GlyphWidth > 0) result = info.GlyphWidth + margin;
      break;
    case bkText:
      result = margin + (canvas != nullptr ? canvas->TextWidth(info.Caption) : 0) + 3;
      break;
    default:
      break;
  }
  return std::max(result, pg::GetSystemMetrics(pg::SM_CXVSCROLL));
}

bool IsImageListUsable(pg::TCustomImageList* images) {
  return images != nullptr && images->Count() >= 1 && images->Width() > 0;
}

TColor GetHotButtonColor(bool pressed, bool office11) {
  const ui::core::TcxCustomLookAndFeelPainter* painter =
      office11 ? static_cast<const ui::core::TcxCustomLookAndFeelPainter*>(
                     ui::core::TcxOffice11LookAndFeelPainter::Instance())
               : ui::core::TcxUltraFlatLookAndFeelPainter::Instance();
  return painter->ButtonColor(pressed ? ui::core::cxbsPressed : ui::core::cxbsHot);
}

TColor GetEditButtonBorderColor(bool office11) {
  return office11 ? ui::core::Office11BorderColor() : pg::clHighlight;
}

uint32_t ConvertTextFlags(uint32_t flags) {
  static constexpr std::pair<uint32_t, uint32_t> kMap[] = {{1, 4},    {2, 2},    {16, 32},
                                                           {32, 16},  {512, 64}, {256, 1024}};
  uint32_t result = 0;
  // Tests the source bits only, so a bit just set is not mapped again although 16 and 32 trade
  // places: 1 + 16 gives 4 + 32 = 36.
  for (const auto& [from, to] : kMap) {
    if (flags & from) result |= to;
  }
  return result;
}

int GetButtonContentOffset(TcxCanvas*, int button_style, bool) {
  // Indexed by the resolved button style: default, 3-D, flat, simple, and
  // the one-pixel frames of hot flat, ultra-flat and Office 11 as flat.
  static constexpr int kOffsets[] = {0, 4, 2, 2, 2, 2, 2};
  // An ordinal outside the table gives 0 instead of reading past it.
  if (button_style < 0 || button_style >= static_cast<int>(std::size(kOffsets))) return 0;
  return kOffsets[button_style];
}

bool HasShadow(ui::core::TcxContainerStyle* style) { return style != nullptr && style->Shadow(); }

}  // namespace ui::editors
