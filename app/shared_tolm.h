// Text forms shared by every tool of the product: versions, numbers, dates,
// the last system error, and the trimming rule used for names and input.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/string_helpers.h"

namespace app {

// The trimming rule for names and input: leading and trailing bytes up to
// and including 0x20 go, bytes above 0x7F stay (platform/string_helpers.h).
using platform::TrimBlanks;

// The packed agent version as "major.minor(build)": major in bits 24-31,
// minor in bits 16-23, build in bits 0-15. 0x04020064 -> "4.2(100)".
std::string VersionToText(uint32_t version);

// The trimmed text as a decimal integer with an optional sign; 0 for an empty
// text, "n/a", anything that is no integer, and values outside 32 bits.
int32_t TextToIntDef(std::string_view text);

// A date-time (days since 1899-12-30) as "dd-mm-yy HH:mm:ss" with seconds or
// "dd-mm-yy HH:mm" without. Exactly 0 stands for `now` in the asked form; a
// value that cannot be formatted (not finite, outside years 1..9999) gives
// `now` in the form without seconds.
std::string DateTimeText(bool with_seconds, double date_time, double now);
// The same with the current local time as `now`.
std::string DateTimeText(bool with_seconds, double date_time);

// The system's text for the calling thread's last platform error, trimmed;
// the last error is reset to 0.
std::string LastErrorText();

// Version resources do not exist on this platform: every file answers "no
// version", an empty text and build number 0.
std::string FileVersionText(std::string_view file_name);
int32_t FileBuildNumber(std::string_view file_name);

}  // namespace app
