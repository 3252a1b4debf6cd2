/*
 * Compares and finds text without regard to case, parses and pads decimal numbers, and reads and
 * writes zero-terminated text in fixed buffers. The functions keep no state, and those that can
 * fail leave their outputs untouched when they do.
 */
#include "engine/foundation/text/text_scan.h"

#include <cstring>

namespace engine {

bool EqualsNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && platform::CompareCp1252Bytes(a, b, true) == 0;
}

size_t FindNoCase(std::string_view text, std::string_view word) {
  if (word.empty() || word.size() > text.size()) return std::string_view::npos;
  for (size_t i = 0; i + word.size() <= text.size(); ++i) {
    if (EqualsNoCase(text.substr(i, word.size()), word)) return i;
  }
  return std::string_view::npos;
}

bool ParseNumberPart(std::string_view text, int64_t& value, int* digits) {
  text = TrimBlanks(text);
  if (text.empty()) return false;
  int64_t result = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    result = result * 10 + (c - '0');
    // Tested after every digit, so `result` never passes 9,999,999,999 and a long run of digits
    // can't overflow it.
    if (result > 999999999) return false;
  }
  value = result;
  if (digits != nullptr) *digits = static_cast<int>(text.size());
  return true;
}

void AppendZeroPadded(std::string& out, int64_t value, int width) {
  // An int64_t has at most 19 decimal digits.
  char digits[20];
  int n = 0;
  // Runs at least once, so 0 gives one digit. Digits arrive lowest first and are appended in
  // reverse: 7 at width 3 becomes "007".
  do {
    digits[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value > 0);
  for (int k = n; k < width; ++k) out.push_back('0');
  while (n > 0) out.push_back(digits[--n]);
}

std::string_view BufferText(const char* buffer, size_t size) {
  const void* end = std::memchr(buffer, 0, size);
  return std::string_view(buffer, end != nullptr ? static_cast<size_t>(static_cast<const char*>(end) - buffer) : size);
}

bool WriteBufferText(std::string_view text, char* buffer, size_t size) {
  // A text of exactly `size` bytes is refused because the zero byte needs a place: 8 bytes hold 7
  // characters.
  if (text.empty() || text.size() >= size) return false;
  std::memcpy(buffer, text.data(), text.size());
  buffer[text.size()] = 0;
  return true;
}

}  // namespace engine
