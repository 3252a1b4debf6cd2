#include "platform/gui/colors.h"

#include <array>
#include <cstdlib>
#include <limits>

#include "platform/gui/message_window.h"

namespace platform::gui {

namespace {

// The classic (Windows Standard) scheme.
constexpr std::array<COLORREF, kSysColorCount> kClassic = {
    RGB(212, 208, 200),  // scroll bar
    RGB(58, 110, 165),   // desktop
    RGB(10, 36, 106),    // active caption
    RGB(128, 128, 128),  // inactive caption
    RGB(212, 208, 200),  // menu
    RGB(255, 255, 255),  // window
    RGB(0, 0, 0),        // window frame
    RGB(0, 0, 0),        // menu text
    RGB(0, 0, 0),        // window text
    RGB(255, 255, 255),  // caption text
    RGB(212, 208, 200),  // active border
    RGB(212, 208, 200),  // inactive border
    RGB(128, 128, 128),  // application workspace
    RGB(10, 36, 106),    // highlight
    RGB(255, 255, 255),  // highlight text
    RGB(212, 208, 200),  // button face
    RGB(128, 128, 128),  // button shadow
    RGB(128, 128, 128),  // grey text
    RGB(0, 0, 0),        // button text
    RGB(212, 208, 200),  // inactive caption text
    RGB(255, 255, 255),  // button highlight
    RGB(64, 64, 64),     // 3-D dark shadow
    RGB(212, 208, 200),  // 3-D light
    RGB(0, 0, 0),        // info text
    RGB(255, 255, 225),  // info background
    RGB(181, 181, 181),  // (unused slot)
    RGB(0, 0, 128),      // hot-tracked item
    RGB(166, 202, 240),  // gradient of the active caption
    RGB(192, 192, 192),  // gradient of the inactive caption
    RGB(10, 36, 106),    // menu highlight
    RGB(212, 208, 200),  // menu bar
};

std::array<COLORREF, kSysColorCount>& Table() {
  static std::array<COLORREF, kSysColorCount> table = kClassic;
  return table;
}

bool InTable(int index) { return index >= 0 && index < kSysColorCount; }

}  // namespace

COLORREF GetSysColor(int index) { return InTable(index) ? Table()[static_cast<size_t>(index)] : 0; }

COLORREF DefaultSysColor(int index) { return InTable(index) ? kClassic[static_cast<size_t>(index)] : 0; }

void SetSysColors(std::span<const int> indexes, std::span<const COLORREF> colors) {
  const size_t n = std::min(indexes.size(), colors.size());
  for (size_t i = 0; i < n; ++i) {
    if (InTable(indexes[i])) Table()[static_cast<size_t>(indexes[i])] = colors[i] & 0xFFFFFF;
  }
  SendMessageToAll(WM_SYSCOLORCHANGE, 0, 0);
}

void ResetSysColors() {
  Table() = kClassic;
  SendMessageToAll(WM_SYSCOLORCHANGE, 0, 0);
}

COLORREF ColorToRGB(TColor color) {
  const auto value = static_cast<uint32_t>(color);
  if ((value & 0xFF000000u) == 0xFF000000u) return GetSysColor(static_cast<int>(value & 0xFF));
  return value;
}

int32_t MulDiv(int32_t a, int32_t b, int32_t c) {
  if (c == 0) return -1;
  const int64_t product = int64_t{a} * int64_t{b};
  const bool negative = (product < 0) != (c < 0);
  const uint64_t magnitude = static_cast<uint64_t>(product < 0 ? -product : product);
  const uint64_t divisor = static_cast<uint64_t>(c < 0 ? -int64_t{c} : int64_t{c});
  const uint64_t quotient = (magnitude + divisor / 2) / divisor;
  // A negative result may reach INT32_MIN, a positive one INT32_MAX.
  const uint64_t limit = uint64_t{std::numeric_limits<int32_t>::max()} + (negative ? 1 : 0);
  if (quotient > limit) return -1;
  return static_cast<int32_t>(negative ? -static_cast<int64_t>(quotient) : static_cast<int64_t>(quotient));
}

}  // namespace platform::gui
