#include "platform/gui/round_rect.h"

#include <algorithm>

#include "platform/gui/colors.h"
#include "platform/gui/device_context.h"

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
  for (int32_t y = r.Top; y < r.Bottom; ++y) {
    // The shape is convex: each row is one span; its inside part is one
    // span between outline pixels.
    int32_t x0 = r.Left;
    while (x0 < r.Right && !in(x0, y)) ++x0;
    int32_t x1 = r.Right;
    while (x1 > x0 && !in(x1 - 1, y)) --x1;
    int32_t inside0 = -1, inside1 = -1;
    for (int32_t x = x0; x < x1; ++x) {
      const bool outline = !in(int64_t{x} - 1, y) || !in(int64_t{x} + 1, y) || !in(x, int64_t{y} - 1) || !in(x, int64_t{y} + 1);
      if (outline) {
        dc->FillRect({x, y, x + 1, y + 1}, pen_brush);
      } else {
        if (inside0 < 0) inside0 = x;
        inside1 = x + 1;
      }
    }
    if (fill_brush != nullptr && inside0 >= 0) dc->FillRect({inside0, y, inside1, y + 1}, *fill_brush);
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
