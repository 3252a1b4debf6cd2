// Keyword and function-name comparison of the parser: the engine's name
// comparison (CompareShortText: case ignored, accents significant), with a
// fast path for the pure-ASCII texts that identifiers almost always are.
// Under the name collation, two texts of printable ASCII are equal exactly
// when they are equal after ASCII upper-casing; only other bytes need the
// collator.
#pragma once

#include <string_view>

#include "engine/foundation/text/collation.h"

namespace engine {

inline char AsciiUpper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

inline bool IsPrintableAscii(std::string_view s) {
  for (char c : s) {
    if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7E) return false;
  }
  return true;
}

inline bool AsciiEqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (AsciiUpper(a[i]) != AsciiUpper(b[i])) return false;
  }
  return true;
}

// `text` equals `word` under the name comparison; `text_ascii` tells that
// `text` is printable ASCII.
inline bool SameKeyword(std::string_view text, bool text_ascii, std::string_view word) {
  if (text_ascii && IsPrintableAscii(word)) return AsciiEqualsNoCase(text, word);
  return CompareShortText(text, word) == 0;
}

}  // namespace engine
