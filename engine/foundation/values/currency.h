// The engine's currency type: the value times 10,000 in a signed 64-bit
// integer, so four decimal places are exact and the range is
// -922337203685477.5808 .. 922337203685477.5807.
#pragma once

#include <cstdint>

namespace engine {

using Currency = int64_t;

inline constexpr Currency kCurrencyScale = 10000;

}  // namespace engine
