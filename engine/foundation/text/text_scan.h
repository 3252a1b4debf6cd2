// Small scanning and writing helpers shared by the value text conversions.
// Every helper reads only inside the view or buffer it is given. Blanks
// around values are those TrimBlanks (string_utils.h) removes: codes 0..32.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "engine/foundation/text/string_utils.h"
#include "platform/cp1252.h"

namespace engine {

// The code page's fixed capital of a byte (platform/cp1252.h).
inline char UpperChar(char c) {
  return static_cast<char>(platform::Cp1252UpperTable()[static_cast<uint8_t>(c)]);
}

// Equal lengths and equal bytes after UpperChar.
bool EqualsNoCase(std::string_view a, std::string_view b);

// Position of the first occurrence of `word` in `text`, ignoring case as
// EqualsNoCase does; npos when none (an empty word is never found).
size_t FindNoCase(std::string_view text, std::string_view word);

// A part of a date or a time: optional blanks, one or more decimal digits,
// optional blanks; nothing else. Values above 999,999,999 fail, so the result
// always fits the callers' arithmetic. `digits` receives the number of digits
// written (leading zeros included).
bool ParseNumberPart(std::string_view text, int64_t& value, int* digits = nullptr);

// Appends a non-negative `value` in decimal, zero-padded to `width` digits.
void AppendZeroPadded(std::string& out, int64_t value, int width);

// The zero-terminated text at the start of a field buffer of `size` bytes;
// the whole buffer when it holds no zero byte.
std::string_view BufferText(const char* buffer, size_t size);

// Writes `text` and a zero byte at the start of a buffer of `size` bytes;
// false, writing nothing, when they do not fit or the text is empty.
bool WriteBufferText(std::string_view text, char* buffer, size_t size);

}  // namespace engine
