// RoundRect: a rectangle with rounded corners, outlined and filled, as the
// classic interface draws it with a one-pixel pen.
//
// Shape: the pixels (x, y) of r whose centres (x + 0.5, y + 0.5) lie in
// the box of r with each corner rounded by a quarter ellipse of radii
// ellipse_width / 2 and ellipse_height / 2 (clamped to half the box). The
// outline is every pixel of the shape with a 4-neighbour outside it; the
// rest is the inside. The test is symmetric, so a shape mirrors exactly
// about both axes of r. With an ellipse as large as the rectangle less one
// pixel it is the round shape of a radio button.
//
// Nothing is drawn for an empty rectangle; rectangles larger than
// kMaxRoundRectSide on a side are refused (false). Only the pixels within
// the context's clip box are worked on, so the work is bounded by the
// drawable area.
#pragma once

#include <cstdint>

#include "platform/gui/canvas.h"
#include "platform/gui/geometry.h"
#include "platform/gui/gdi_objects.h"

namespace platform::gui {

inline constexpr int32_t kMaxRoundRectSide = 1 << 15;

bool RoundRectContains(const TRect& r, int32_t ellipse_width, int32_t ellipse_height, int32_t x, int32_t y);

// Outline with `pen_brush`, the inside with `fill_brush` (none: left as it
// is).
bool RoundRect(DeviceContext* dc, const TRect& r, int32_t ellipse_width, int32_t ellipse_height,
               const HBRUSH& pen_brush, const HBRUSH* fill_brush);
// In the canvas's pen colour and brush (a clear brush leaves the inside).
bool RoundRect(TCanvas* canvas, const TRect& r, int32_t ellipse_width, int32_t ellipse_height);

}  // namespace platform::gui
