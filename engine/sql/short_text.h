// The engine's short strings: names and texts of query blocks and their
// nodes hold at most 255 characters (a length byte in the stored forms).
// Longer input is cut, never written past.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace engine {

inline constexpr size_t kMaxShortText = 255;

inline std::string ShortText(std::string_view text) { return std::string(text.substr(0, kMaxShortText)); }

}  // namespace engine
