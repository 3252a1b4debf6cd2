// The conversion error: raised when a text does not read as the value asked
// for (a date, a time, a boolean, a number). It is not an engine error; the
// engine reports it under the general code when it crosses a boundary.
#pragma once

#include <initializer_list>
#include <stdexcept>
#include <string_view>

namespace engine {

class EConvertError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The messages of the value text conversions; "%s" stands for the text given.
inline constexpr std::string_view kInvalidDateMessage = "'%s' is not a valid date";
inline constexpr std::string_view kInvalidTimeMessage = "'%s' is not a valid time";
inline constexpr std::string_view kInvalidDateTimeMessage = "'%s' is not a valid date and time";
inline constexpr std::string_view kInvalidDateTimeValueMessage = "Invalid date and time value";
inline constexpr std::string_view kInvalidBooleanMessage = "'%s' is not a valid boolean";
inline constexpr std::string_view kInvalidFloatMessage = "'%s' is not a valid floating point value";
inline constexpr std::string_view kInvalidIntegerMessage = "'%s' is not a valid integer value";

// Raises EConvertError with `format`'s "%s" placeholders replaced by `args`
// in order ("%%" stands for "%"; a placeholder without an argument becomes
// empty). Arguments are inserted as they are.
[[noreturn]] void RaiseConvertError(std::string_view format, std::initializer_list<std::string_view> args);

}  // namespace engine
