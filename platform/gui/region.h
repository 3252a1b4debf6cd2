// Regions: sets of pixels made of rectangles, the platform's clip shapes.
// A region is a value (copying it copies the shape); an empty region is a
// valid value. Coordinates follow the rectangle rule (right and bottom
// exclusive); a rectangle is clamped to +-kCoordLimit on its way in, and so
// is a region moved past it.
#pragma once

#include <QRegion>

#include <vector>

#include "platform/gui/geometry.h"

namespace platform::gui {

// Combine modes.
enum : int { RGN_AND = 1, RGN_OR = 2, RGN_XOR = 3, RGN_DIFF = 4, RGN_COPY = 5 };
// Region kinds reported by combining, offsetting and selecting.
enum : int { RGN_ERROR = 0, NULLREGION = 1, SIMPLEREGION = 2, COMPLEXREGION = 3 };

class Region {
 public:
  Region() = default;
  explicit Region(const TRect& r);
  Region(int32_t left, int32_t top, int32_t right, int32_t bottom) : Region(TRect{left, top, right, bottom}) {}
  explicit Region(QRegion region) : region_(std::move(region)) {}

  // This region becomes `a` <mode> `b` (RGN_COPY takes `a`); either operand
  // may be this region. Returns the kind of the result, RGN_ERROR for an
  // unknown mode (the region is then unchanged).
  int Combine(const Region& a, const Region& b, int mode);
  int Offset(int32_t dx, int32_t dy);
  // The bounding rectangle; (0, 0, 0, 0) for an empty region.
  TRect Box() const;
  int Kind() const;
  bool IsEmpty() const { return region_.isEmpty(); }
  bool Contains(int32_t x, int32_t y) const { return region_.contains(QPoint(x, y)); }
  // The rectangles, in bands from top to bottom, left to right inside a band.
  std::vector<TRect> Rects() const;
  friend bool operator==(const Region& a, const Region& b) { return a.region_ == b.region_; }

  const QRegion& AsQRegion() const { return region_; }

 private:
  QRegion region_;
};

}  // namespace platform::gui
