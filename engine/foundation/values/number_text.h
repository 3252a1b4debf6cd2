// Text forms of booleans and numbers.
//
// The engine's own forms do not depend on any locale (SQL literals, filter
// expressions, values handed over as text):
//   boolean   written "True" or "False"; read as "TRUE" or "FALSE" in any case.
//   float     the shortest text that reads back as the same double, with "."
//             as decimal separator; plain notation when the decimal exponent
//             lies in -4..14 ("0.0001", "123456789012345"), else digits, "E"
//             and the signed exponent ("1E15", "-2.5E-5"); "0" for both
//             zeros; "NAN", "INF" and "-INF".
//   currency  the value with at most four decimals and no trailing zeros
//             ("3", "-12.5", "0.0001").
//
// Number texts are read as: optional blanks (bytes 0..32), an optional "+"
// or "-", decimal digits with an optional "." and fraction (at least one
// digit in all), an optional "E" or "e" with an optional sign and digits,
// optional blanks. Floats also read "NAN" and, with an optional sign, "INF"
// (any case). A float beyond the double range fails; one too small for it
// reads as zero. Currency is read exactly from the decimal digits; digits
// beyond the fourth decimal round half away from zero; a value outside the
// currency range fails. Integers are read as: optional blanks, an optional
// sign, decimal digits, optional blanks; out of range fails.
//
// The "...Sep" routines use a caller's decimal separator instead of "." (for
// delimited-text import and export). A separator that could be part of a
// number (a digit, "+", "-", "E", "e") or a blank or 0 cannot be used: reads
// fail and exports report failure.
//
// Raising routines throw EConvertError with "'<text>' is not a valid boolean",
// "'<text>' is not a valid floating point value" or "'<text>' is not a valid
// integer value"; each has a non-raising Try form.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "engine/foundation/values/currency.h"

namespace engine {

// ---- Booleans ----

void BoolToEngineStr(bool value, std::string& text);
bool EngineStrToBool(std::string_view text);
bool TryEngineStrToBool(std::string_view text, bool& value);

// ---- Engine number forms ----

std::string FloatToEngineStr(double value);
std::string CurrToEngineStr(Currency value);
double EngineStrToFloat(std::string_view text);
Currency EngineStrToCurr(std::string_view text);
bool TryEngineStrToFloat(std::string_view text, double& value);
bool TryEngineStrToCurr(std::string_view text, Currency& value);

// ---- Integers ----

int32_t EngineStrToInt(std::string_view text);
int64_t EngineStrToInt64(std::string_view text);
bool TryStrToInt(std::string_view text, int32_t& value);
bool TryStrToInt64(std::string_view text, int64_t& value);

// ---- Validators: true when the conversion above accepts the text ----

bool IsWordText(std::string_view text);      // an integer in 0..65535
bool IsSmallIntText(std::string_view text);  // an integer in -32768..32767
bool IsIntegerText(std::string_view text);   // a 32-bit integer
bool IsLargeIntText(std::string_view text);  // a 64-bit integer
bool IsBooleanText(std::string_view text);
bool IsFloatText(std::string_view text);
bool IsCurrencyText(std::string_view text);

// ---- With a caller's decimal separator ----

// The engine form with "." replaced by `separator`; an unusable separator
// gives an empty text.
std::string FloatToStrSep(char separator, double value);
std::string CurrToStrSep(char separator, Currency value);
// The number read with `separator` in place of "."; raise on failure.
double StrToFloatSep(std::string_view text, char separator);
Currency StrToCurrSep(std::string_view text, char separator);
bool TryStrToFloatSep(std::string_view text, char separator, double& value);
bool TryStrToCurrSep(std::string_view text, char separator, Currency& value);

// ---- Field buffers ----
//
// `buffer` holds `size` bytes. Import reads the zero-terminated text at its
// start (the whole buffer when no zero byte is found) and writes the stored
// value over it: type 7 a double, type 8 a 34-byte BCD with `decimals`
// places. Export reads the stored value and writes the zero-terminated text.
// Both return false, without raising, for another type, a buffer too small
// for the value or its text, text that does not read, or a stored value that
// is malformed; the buffer is then unchanged.

bool ImportNumberText(char* buffer, size_t size, uint8_t data_type, uint8_t decimals, char separator);
bool ExportNumberText(char* buffer, size_t size, uint8_t data_type, char separator);

}  // namespace engine
