// Conversion between the system's 8-bit text (code page Windows-1252, held in
// std::string) and QString. Every Qt-facing folder converts here and nowhere
// else.
//
// Each byte maps through the code page's table (platform/cp1252.h): 0x80-0x9F
// are the Windows-1252 punctuation and letters (0x80 -> U+20AC euro sign ...);
// the five bytes the code page leaves undefined map to the C1 control of the
// same value, so every byte string survives a round trip unchanged.
//
// Encoding is the inverse. A character outside Windows-1252 becomes
// '?', one '?' per character (a surrogate pair counts as one character);
// there is no "best fit" to a similar-looking letter.
#pragma once

#include <QString>

#include <string>
#include <string_view>

namespace platform::gui {

QString ToQString(std::string_view text);
std::string FromQString(const QString& text);

}  // namespace platform::gui
