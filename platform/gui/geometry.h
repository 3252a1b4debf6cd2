// The platform's rectangle, point and size. A rectangle is (Left, Top,
// Right, Bottom) in signed 32-bit coordinates, right and bottom exclusive:
// it covers the pixels Left .. Right - 1 and Top .. Bottom - 1 and is empty
// when Right <= Left or Bottom <= Top.
//
// Any 32-bit values are valid: sizes and moved rectangles are computed in
// 64 bits and saturate at the 32-bit range (a rectangle from INT32_MIN to
// INT32_MAX is wider than any 32-bit width), never overflow.
#pragma once

#include <algorithm>
#include <cstdint>
#include <limits>

namespace platform::gui {

inline int32_t SaturateToInt32(int64_t v) {
  return static_cast<int32_t>(
      std::clamp<int64_t>(v, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
}

// Drawing coordinates are kept within +-kCoordLimit once they are on their
// way to pixels (device coordinates, region rectangles): no image reaches
// that far, so clamping there changes no pixel, and the width of a clamped
// rectangle always fits in 32 bits.
inline constexpr int32_t kCoordLimit = 1 << 28;
inline int32_t ClampCoord(int64_t v) { return static_cast<int32_t>(std::clamp<int64_t>(v, -kCoordLimit, kCoordLimit)); }

struct TPoint {
  int32_t X = 0;
  int32_t Y = 0;
  friend bool operator==(const TPoint&, const TPoint&) = default;
};

struct TSize {
  int32_t cx = 0;
  int32_t cy = 0;
  friend bool operator==(const TSize&, const TSize&) = default;
};

struct TRect {
  int32_t Left = 0;
  int32_t Top = 0;
  int32_t Right = 0;
  int32_t Bottom = 0;
  int32_t Width() const { return SaturateToInt32(int64_t{Right} - Left); }
  int32_t Height() const { return SaturateToInt32(int64_t{Bottom} - Top); }
  TPoint TopLeft() const { return {Left, Top}; }
  TPoint BottomRight() const { return {Right, Bottom}; }
  friend bool operator==(const TRect&, const TRect&) = default;
};

inline TRect Rect(int32_t left, int32_t top, int32_t right, int32_t bottom) { return {left, top, right, bottom}; }
inline TRect Bounds(int32_t left, int32_t top, int32_t width, int32_t height) {
  return {left, top, SaturateToInt32(int64_t{left} + width), SaturateToInt32(int64_t{top} + height)};
}
inline bool IsRectEmpty(const TRect& r) { return r.Right <= r.Left || r.Bottom <= r.Top; }
inline TRect OffsetRect(TRect r, int32_t dx, int32_t dy) {
  return {SaturateToInt32(int64_t{r.Left} + dx), SaturateToInt32(int64_t{r.Top} + dy),
          SaturateToInt32(int64_t{r.Right} + dx), SaturateToInt32(int64_t{r.Bottom} + dy)};
}
inline TRect InflateRect(TRect r, int32_t dx, int32_t dy) {
  return {SaturateToInt32(int64_t{r.Left} - dx), SaturateToInt32(int64_t{r.Top} - dy),
          SaturateToInt32(int64_t{r.Right} + dx), SaturateToInt32(int64_t{r.Bottom} + dy)};
}
// The common part; an empty result is (0, 0, 0, 0), as the platform gives it.
inline TRect IntersectRect(const TRect& a, const TRect& b) {
  TRect r{std::max(a.Left, b.Left), std::max(a.Top, b.Top), std::min(a.Right, b.Right), std::min(a.Bottom, b.Bottom)};
  return IsRectEmpty(r) ? TRect{} : r;
}
inline bool PtInRect(const TRect& r, TPoint p) { return p.X >= r.Left && p.X < r.Right && p.Y >= r.Top && p.Y < r.Bottom; }

}  // namespace platform::gui
