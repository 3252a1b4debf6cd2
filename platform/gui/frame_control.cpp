#include "platform/gui/frame_control.h"

#include <algorithm>

#include "platform/gui/round_rect.h"

namespace platform::gui {

namespace {

// The arrow as rows of growing width, written with FillRect so that every
// pixel is exact.
void DrawScrollArrow(DeviceContext* dc, const TRect& r, uint32_t direction, int dx, int dy, int color) {
  // In 64 bits: a rectangle may be wider than the 32-bit range; each row
  // is saturated back.
  const int64_t width = int64_t{r.Right} - r.Left;
  const int64_t height = int64_t{r.Bottom} - r.Top;
  const int64_t h = std::max<int64_t>(1, (std::min(width, height) + 1) / 4);
  const HBRUSH brush = GetSysColorBrush(color);
  const bool vertical = direction == DFCS_SCROLLUP || direction == DFCS_SCROLLDOWN;
  // The box the triangle fills: 2h - 1 across, h along its direction.
  const int64_t across = 2 * h - 1;
  const int64_t box_w = vertical ? across : h;
  const int64_t box_h = vertical ? h : across;
  const int64_t left = r.Left + (width - box_w) / 2 + dx;
  const int64_t top = r.Top + (height - box_h) / 2 + dy;
  auto fill = [&](int64_t l, int64_t t, int64_t rr, int64_t b) {
    dc->FillRect({SaturateToInt32(l), SaturateToInt32(t), SaturateToInt32(rr), SaturateToInt32(b)}, brush);
  };
  for (int64_t k = 0; k < h; ++k) {
    // Row k counted from the apex is 2k + 1 wide, centred.
    const int64_t lo = h - 1 - k;
    const int64_t hi = h + k;
    switch (direction) {
      case DFCS_SCROLLUP:
        fill(left + lo, top + k, left + hi, top + k + 1);
        break;
      case DFCS_SCROLLDOWN:
        fill(left + lo, top + h - 1 - k, left + hi, top + h - k);
        break;
      case DFCS_SCROLLLEFT:
        fill(left + k, top + lo, left + k + 1, top + hi);
        break;
      default:
        fill(left + h - 1 - k, top + lo, left + h - k, top + hi);
        break;
    }
  }
}

bool DrawRadioButton(DeviceContext* dc, const TRect& r, uint32_t state) {
  const uint32_t style = state & 0xFF;
  if (style != DFCS_BUTTONRADIOMASK && style != DFCS_BUTTONRADIOIMAGE) return false;
  const int64_t side = std::min(int64_t{r.Right} - r.Left, int64_t{r.Bottom} - r.Top) & ~int64_t{1};
  if (side <= 0 || side > kMaxRoundRectSide) return false;
  const int32_t s = static_cast<int32_t>(side);
  const TRect shape{r.Left, r.Top, r.Left + s, r.Top + s};
  if (style == DFCS_BUTTONRADIOMASK) {
    dc->FillRect(r, WhiteBrush());
    const HBRUSH black = BlackBrush();
    return RoundRect(dc, shape, s - 1, s - 1, black, &black);
  }
  const bool inactive = (state & DFCS_INACTIVE) != 0;
  const HBRUSH inside = GetSysColorBrush((state & (DFCS_PUSHED | DFCS_INACTIVE)) ? COLOR_BTNFACE : COLOR_WINDOW);
  RoundRect(dc, shape, s - 1, s - 1, GetSysColorBrush(COLOR_BTNSHADOW), &inside);
  if (state & DFCS_CHECKED) {
    // The dot's square may reach past a tiny rectangle at the end of the
    // coordinate range: saturated there, as nothing lies beyond.
    const int64_t c = int64_t{r.Left} + s / 2, m = int64_t{r.Top} + s / 2;
    const HBRUSH dot = GetSysColorBrush(inactive ? COLOR_BTNSHADOW : COLOR_WINDOWTEXT);
    RoundRect(dc, {SaturateToInt32(c - 2), SaturateToInt32(m - 2), SaturateToInt32(c + 2), SaturateToInt32(m + 2)}, 3, 3,
              dot, &dot);
  }
  return true;
}

// The size grip's ridges, diagonal by diagonal from the corner.
bool DrawSizeGrip(DeviceContext* dc, const TRect& r) {
  const int64_t side = std::min(int64_t{r.Right} - r.Left, int64_t{r.Bottom} - r.Top);
  const int64_t right = int64_t{r.Right} - 1, bottom = int64_t{r.Bottom} - 1;
  for (int64_t k = 1; k < std::min<int64_t>(12, side); ++k) {
    if (k % 4 == 0) continue;
    const HBRUSH brush = GetSysColorBrush(k % 4 == 3 ? COLOR_BTNHIGHLIGHT : COLOR_BTNSHADOW);
    for (int64_t d = 0; d <= k; ++d) {
      const int32_t x = SaturateToInt32(right - d), y = SaturateToInt32(bottom - (k - d));
      dc->FillRect({x, y, x + 1, y + 1}, brush);
    }
  }
  return true;
}

}  // namespace

bool DrawFrameControl(DeviceContext* dc, const TRect& r, uint32_t kind, uint32_t state) {
  if (dc == nullptr || IsRectEmpty(r)) return false;
  if (kind == DFC_BUTTON) return DrawRadioButton(dc, r, state);
  if (kind != DFC_SCROLL) return false;
  if ((state & 0xFF) == DFCS_SCROLLSIZEGRIP) return DrawSizeGrip(dc, r);
  const uint32_t direction = state & 0x3;
  TRect face = r;
  if (state & DFCS_FLAT) {
    dc->FrameRect(r, GetSysColorBrush(COLOR_BTNSHADOW));
    face = InflateRect(r, -1, -1);
    if (!IsRectEmpty(face)) dc->FillRect(face, GetSysColorBrush(COLOR_BTNFACE));
  } else {
    dc->DrawEdge(&face, EDGE_RAISED, BF_RECT | BF_MIDDLE);
  }
  const int shift = (state & DFCS_PUSHED) ? 1 : 0;
  if (state & DFCS_INACTIVE) {
    DrawScrollArrow(dc, r, direction, shift + 1, shift + 1, COLOR_BTNHIGHLIGHT);
    DrawScrollArrow(dc, r, direction, shift, shift, COLOR_BTNSHADOW);
  } else {
    DrawScrollArrow(dc, r, direction, shift, shift, COLOR_BTNTEXT);
  }
  return true;
}

}  // namespace platform::gui
