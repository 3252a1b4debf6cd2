// Direct access to a bitmap's stored 32-bit pixels, for tests that check or
// plant exact pixel values (alpha included) without the colour conversions
// of the drawing surface.
#pragma once

#include <cstdint>

#include "platform/gui/canvas.h"

namespace platform::gui::testing {

inline uint32_t Raw(const TBitmap& b, int x, int y) {
  return reinterpret_cast<const uint32_t*>(b.Image().constScanLine(y))[x];
}
inline void SetRaw(TBitmap& b, int x, int y, uint32_t v) { reinterpret_cast<uint32_t*>(b.Image().scanLine(y))[x] = v; }

}  // namespace platform::gui::testing
