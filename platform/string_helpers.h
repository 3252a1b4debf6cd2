// Small helpers for the 8-bit (Windows-1252) texts of the system.
//
// A blank is the space or a control character: every byte from 0x00 to 0x20.
// Bytes above 0x7F are letters and signs of the code page, never blanks.
#pragma once

#include <string_view>

namespace platform {

constexpr bool IsBlankChar(char c) { return static_cast<unsigned char>(c) <= 0x20; }

// Case of the ASCII letters only, whatever the locale: the code page's
// other letters stay as they are.
constexpr char AsciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }
constexpr char AsciiUpper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; }

// A separator of a stored Windows path or of a Linux path.
constexpr bool IsPathSeparator(char c) { return c == '\\' || c == '/'; }

// `text` without its leading and trailing blanks; a view into `text`.
constexpr std::string_view TrimBlanks(std::string_view text) {
  while (!text.empty() && IsBlankChar(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlankChar(text.back())) text.remove_suffix(1);
  return text;
}

}  // namespace platform
