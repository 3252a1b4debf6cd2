// Small geometry helpers shared by the painters' sources: coordinates
// computed in 64 bits are saturated to the drawing surface's 32-bit range,
// and a rectangle is shrunk by the same amount on every side.
#pragma once

#include <cstdint>

#include "platform/gui/geometry.h"

namespace ui::core {

inline int32_t Sat(int64_t v) { return platform::gui::SaturateToInt32(v); }

inline platform::gui::TRect Shrink(const platform::gui::TRect& r, int by) {
  return platform::gui::InflateRect(r, -by, -by);
}

}  // namespace ui::core
