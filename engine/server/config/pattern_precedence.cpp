#include "engine/server/config/pattern_precedence.h"

#include <algorithm>

#include "engine/foundation/text/like_match.h"

namespace engine {

bool PatternMatches(std::string_view name, std::string_view pattern) {
  return LikeCompare(name, pattern, false, {}, false);
}

size_t PatternSpecificity(std::string_view pattern) {
  const size_t wildcards = static_cast<size_t>(std::count(pattern.begin(), pattern.end(), '*'));
  const size_t literal = pattern.size() - wildcards;
  // Patterns hold at most 255 characters, so an exact entry's rank stays
  // above every pattern's without overflow.
  return wildcards == 0 ? literal + (size_t{1} << 16) : literal;
}

std::vector<std::string> InApplyOrder(std::vector<std::string> patterns) {
  std::stable_sort(patterns.begin(), patterns.end(), [](const std::string& a, const std::string& b) {
    return PatternSpecificity(a) > PatternSpecificity(b);
  });
  return patterns;
}

}  // namespace engine
