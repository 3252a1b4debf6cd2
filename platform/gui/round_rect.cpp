#include "platform/gui/round_rect.h"

#include <algorithm>

#include "platform/gui/colors.h"
#include "platform/gui/device_context.h"
#include "platform/gui/region.h"

namespace platform::gui {

namespace {

bool Drawable(const TRect& r) {
  return !IsRectEmpty(r) && r.Width() <= kMaxRoundRectSide && r.Height() <= kMaxRoundRectSide;
}

}  // namespace

bool RoundRectContains(const TRect& r, int32_t ellipse_width, int32_t ellipse_height, int32_t x, int32_t y) {
  if (x < r.Left || x >= r.Right || y < r.Top || y >= r.Bottom) return false;
  const double w = static_cast<double>(r.Right) - r.Left, h = static_cast<double>(r.Bottom) - r.Top;
  const double rx = std::clamp(std::max(ellipse_width, 0) / 2.0, 0.0, w / 2);
  const double ry = std::clamp(std::max(ellipse_height, 0) / 2.0, 0.0, h / 2);
  if (rx <= 0 || ry <= 0) return true;
  const double px = x + 0.5, py = y + 0.5;
  const double dx = std::max({0.0, r.Left + rx - px, px - (r.Right - rx)});
  const double dy = std::max({0.0, r.Top + ry - py, py - (r.Bottom - ry)});
  // A tiny tolerance keeps points exactly on the ellipse inside on both
  // mirrored sides alike.
  return (dx / rx) * (dx / rx) + (dy / ry) * (dy / ry) <= 1.0 + 1e-9;
}

bool RoundRect(DeviceContext* dc, const TRect& r, int32_t ellipse_width, int32_t ellipse_height,
               const HBRUSH& pen_brush, const HBRUSH* fill_brush) {
  if (dc == nullptr || !Drawable(r)) return false;
  // Neighbours are taken in 64 bits: one step beyond a rectangle at the end
  // of the coordinate range is outside it, not a wrapped coordinate.
  auto in = [&](int64_t x, int64_t y) {
    return x >= r.Left && x < r.Right && y >= r.Top && y < r.Bottom &&
           RoundRectContains(r, ellipse_width, ellipse_height, static_cast<int32_t>(x), static_cast<int32_t>(y));
  };
  // Only the part that can show is worked on: the work is bounded by the
  // drawable area, not by the rectangle. The shape test is exact per pixel,
  // so the pixels drawn are those of the whole shape.
  TRect box;
  if (dc->GetClipBox(&box) == NULLREGION) return true;
  const TRect visible = IntersectRect(r, box);
  if (IsRectEmpty(visible)) return true;
  for (int32_t y = visible.Top; y < visible.Bottom; ++y) {
    // The shape is convex: its inside pixels in a row are one span, drawn
    // at once; outline pixels one by one.
    // (Coordinates may be negative: no sentinel value marks "none yet".)
    bool any_inside = false;
    int32_t inside0 = 0, inside1 = 0;
    for (int32_t x = visible.Left; x < visible.Right; ++x) {
      if (!in(x, y)) continue;
      const bool outline =
          !in(int64_t{x} - 1, y) || !in(int64_t{x} + 1, y) || !in(x, int64_t{y} - 1) || !in(x, int64_t{y} + 1);
      if (outline) {
        dc->FillRect({x, y, x + 1, y + 1}, pen_brush);
      } else {
        if (!any_inside) inside0 = x;
        any_inside = true;
        inside1 = x + 1;
      }
    }
    if (fill_brush != nullptr && any_inside) dc->FillRect({inside0, y, inside1, y + 1}, *fill_brush);
  }
  return true;
}

bool RoundRect(TCanvas* canvas, const TRect& r, int32_t ellipse_width, int32_t ellipse_height) {
  canvas->RequiredState(TCanvas::csPenValid | TCanvas::csBrushValid);
  const HBRUSH pen = CreateSolidBrush(ColorToRGB(canvas->Pen()->Color()));
  const bool fill = canvas->Brush()->Style() != TBrushStyle::bsClear;
  return RoundRect(canvas->Handle(), r, ellipse_width, ellipse_height, pen, fill ? &canvas->Brush()->Handle() : nullptr);
}

}  // namespace platform::gui
