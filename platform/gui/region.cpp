/*
 * Keeps the shape in a QRegion and converts between exclusive right and bottom edges and Qt's
 * inclusive ones. Combine and Offset change the shape in place and report the resulting Kind.
 */
#include "platform/gui/region.h"

namespace platform::gui {

Region::Region(const TRect& r) {
  // Clamped so the shape's rectangles never overflow; nothing beyond the
  // limit can be drawn on.
  const TRect c{ClampCoord(r.Left), ClampCoord(r.Top), ClampCoord(r.Right), ClampCoord(r.Bottom)};
  // Empty or inverted rectangles leave the region empty.
  if (!IsRectEmpty(c)) region_ = QRegion(c.Left, c.Top, c.Width(), c.Height());
}

int Region::Combine(const Region& a, const Region& b, int mode) {
  switch (mode) {
    case RGN_AND:
      region_ = a.region_.intersected(b.region_);
      break;
    case RGN_OR:
      region_ = a.region_.united(b.region_);
      break;
    case RGN_XOR:
      region_ = a.region_.xored(b.region_);
      break;
    case RGN_DIFF:
      region_ = a.region_.subtracted(b.region_);
      break;
    case RGN_COPY:
      region_ = a.region_;
      break;
    default:
      return RGN_ERROR;
  }
  return Kind();
}

int Region::Offset(int32_t dx, int32_t dy) {
  if (region_.isEmpty() || (dx == 0 && dy == 0)) return Kind();
  // In 64 bits: a region moved past +-kCoordLimit has its rectangles
  // clamped there, as a new one would, instead of overflowing.
  const QRect b = region_.boundingRect();
  // If the moved bounding box stays within the limit, so does every rectangle in it, and one
  // translate is enough. The + 1 turns Qt's inclusive right and bottom into exclusive edges before
  // the test.
  const auto inside = [](int64_t v) { return v >= -kCoordLimit && v <= kCoordLimit; };
  if (inside(int64_t{b.left()} + dx) && inside(int64_t{b.right()} + 1 + dx) && inside(int64_t{b.top()} + dy) &&
      inside(int64_t{b.bottom()} + 1 + dy)) {
    region_.translate(dx, dy);
    return Kind();
  }
  QRegion moved;
  for (const QRect& r : region_) {
    const TRect t{ClampCoord(int64_t{r.left()} + dx), ClampCoord(int64_t{r.top()} + dy),
                  ClampCoord(int64_t{r.right()} + 1 + dx), ClampCoord(int64_t{r.bottom()} + 1 + dy)};
    // A rectangle pushed wholly past the limit collapses to zero width or height and is dropped,
    // so the region can lose parts or become empty.
    if (!IsRectEmpty(t)) moved += QRect(t.Left, t.Top, t.Width(), t.Height());
  }
  region_ = moved;
  return Kind();
}

TRect Region::Box() const {
  if (region_.isEmpty()) return {};
  const QRect b = region_.boundingRect();
  // Left plus width gives the exclusive edge: pixels 0 to 9 have right() 9 but Right 10.
  return {b.left(), b.top(), b.left() + b.width(), b.top() + b.height()};
}

int Region::Kind() const {
  if (region_.isEmpty()) return NULLREGION;
  // Depends on the number of rectangles, so an L shape is complex although it is connected.
  return region_.rectCount() == 1 ? SIMPLEREGION : COMPLEXREGION;
}

std::vector<TRect> Region::Rects() const {
  std::vector<TRect> out;
  out.reserve(static_cast<size_t>(region_.rectCount()));
  for (const QRect& r : region_) out.push_back({r.left(), r.top(), r.left() + r.width(), r.top() + r.height()});
  return out;
}

}  // namespace platform::gui
