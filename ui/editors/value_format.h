// Formatting of numbers and date-times by the platform's format strings, as
// the editors show values with a display or edit format.
//
// FormatFloat: up to three sections separated by ";" (positive, negative,
// zero; an empty or missing negative or zero section falls back to the
// first, which then shows a minus sign for a negative value). In a section:
// "0" a digit that is always shown, "#" a digit shown only when significant,
// "." the decimal point (the settings' separator), "," anywhere before it
// groups the integer digits by three, "E+" "E-" "e+" "e-" followed by "0"s a
// scientific exponent ("+" always signs it, "-" only negative exponents),
// text in single or double quotes and any other character literally. An
// empty format or positive section gives the general form (15 significant
// digits); a negative value that rounds to zero shows no sign. Non-finite
// values give "NAN", "INF" and "-INF".
//
// FormatDateTime: the letters of format_settings.h, case-insensitive: c (the
// short date, then the long time unless the time is midnight), d dd ddd dddd
// ddddd (short date) dddddd (long date), m mm mmm mmmm (minutes right after
// an hour), yy yyyy, h hh, n nn, s ss, z zzz, t (short time), tt (long time),
// am/pm a/p ampm, "/" and ":" as the settings' separators, quoted text
// literally. DateTimeToStr is FormatDateTime with "c".
//
// Values are days since 1899-12-30 (negative: before it, the fraction still
// counting forward from midnight); values outside years 1 to 9999 raise
// EConvertError. GUI thread only (reads the current format settings).
#pragma once

#include <string>

#include "ui/editors/format_settings.h"

namespace ui::editors {

std::string FormatFloat(const std::string& format, double value,
                        const TcxFormatSettings& settings = cxFormatSettings());
std::string FormatDateTime(const std::string& format, double value,
                           const TcxFormatSettings& settings = cxFormatSettings());
std::string DateTimeToStr(double value, const TcxFormatSettings& settings = cxFormatSettings());

}  // namespace ui::editors
