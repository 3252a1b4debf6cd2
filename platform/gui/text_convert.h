// Conversion between the system's 8-bit text (code page Windows-1252, held in
// std::string) and QString. Every Qt-facing folder converts here and nowhere
// else.
//
// Decoding maps each byte through a fixed 256-entry table: 0x00-0x7F and
// 0xA0-0xFF are the code points of the same value; 0x80-0x9F are the
// Windows-1252 punctuation and letters (0x80 -> U+20AC euro sign, 0x99 ->
// U+2122 trade mark ...); the five bytes Windows-1252 leaves undefined (0x81,
// 0x8D, 0x8F, 0x90, 0x9D) map to the C1 control of the same value, so every
// byte string survives a round trip unchanged.
//
// Encoding is the inverse table. A character outside Windows-1252 becomes
// '?', one '?' per character (a surrogate pair counts as one character);
// there is no "best fit" to a similar-looking letter.
#pragma once

#include <QString>

#include <string>
#include <string_view>

namespace platform::gui {

// The Unicode code point of one Windows-1252 byte.
char16_t Win1252ToUnicode(unsigned char byte);

QString ToQString(std::string_view text);
std::string FromQString(const QString& text);

}  // namespace platform::gui
