/*
 * Converts between character sets and plain texts; the round trip drops code 0, repeats and the
 * original order of the characters.
 */
#include "engine/foundation/text/char_set.h"

namespace engine {

std::string CharSetToStr(const TCharSet& set) {
  std::string text;
  for (unsigned c = 1; c < 256; ++c)
    if (set.Contains(static_cast<uint8_t>(c))) text.push_back(static_cast<char>(c));
  return text;
}

TCharSet StrToCharSet(std::string_view text) {
  TCharSet set;
  for (char c : text) set.Add(static_cast<uint8_t>(c));
  return set;
}

}  // namespace engine
