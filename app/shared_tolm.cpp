/*
 * Turns versions, numbers, dates and system errors into text or back, answering bad input with a
 * fallback value instead of an exception. DateTimeText relies on FormatDateTime to refuse values
 * out of range, which in turn uses CivilFromDays for the calendar part.
 */
#include "app/shared_tolm.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "platform/clock.h"
#include "platform/last_error.h"

namespace app {

namespace {

// Days since 1970-01-01 to a proleptic Gregorian date (H. Hinnant's method).
void CivilFromDays(int64_t z, int* year, int* month, int* day) {
  // Moves day zero to 0000-03-01, so that a leap day is the last day of its year. For z = 0 this
  // gives 719468, then era 4, doe 135080, yoe 369, doy 306 and mp 10, which is 1970-01-01.
  z += 719468;
  // An era is 400 years or 146097 days. Division truncates towards zero, so negative values are
  // shifted first to round down.
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  const int64_t d = doy - (153 * mp + 2) / 5 + 1;
  // Months count from March as 0; 10 and 11 are January and February, which belong to the next
  // calendar year.
  const int64_t m = mp < 10 ? mp + 3 : mp - 9;
  *year = static_cast<int>(yoe + era * 400 + (m <= 2 ? 1 : 0));
  *month = static_cast<int>(m);
  *day = static_cast<int>(d);
}

// The platform's date-time range: 0001-01-01 00:00 to 9999-12-31 23:59:59.999.
constexpr double kMinDateTime = -693593.0;
// Exclusive: this is the first day of year 10000.
constexpr double kMaxDateTime = 2958466.0;

bool FormatDateTime(bool with_seconds, double date_time, std::string* out) {
  if (!std::isfinite(date_time) || date_time < kMinDateTime || date_time >= kMaxDateTime) {
    return false;
  }
  // The day is the integral part; the time of day is the fraction's size,
  // so -1.25 is 1899-12-29 06:00, as the platform's date-times read.
  double whole = std::trunc(date_time);
  int64_t days = static_cast<int64_t>(whole);
  int64_t ms = std::llround(std::fabs(date_time - whole) * 86400000.0);
  if (ms >= 86400000) {  // rounding reached midnight
    ms -= 86400000;
    days += date_time < 0 ? -1 : 1;
  }
  int year, month, day;
  // 25569 is the number of days from 1899-12-30 to 1970-01-01, so 25569.5 reads as 01-01-70 12:00.
  CivilFromDays(days - 25569, &year, &month, &day);
  const int64_t seconds = ms / 1000;
  char text[32];
  if (with_seconds) {
    std::snprintf(text, sizeof text, "%02d-%02d-%02d %02d:%02d:%02d", day, month, year % 100,
                  static_cast<int>(seconds / 3600), static_cast<int>(seconds / 60 % 60),
                  static_cast<int>(seconds % 60));
  } else {
    std::snprintf(text, sizeof text, "%02d-%02d-%02d %02d:%02d", day, month, year % 100,
                  static_cast<int>(seconds / 3600), static_cast<int>(seconds / 60 % 60));
  }
  *out = text;
  return true;
}

}  // namespace

std::string VersionToText(uint32_t version) {
  char text[32];
  std::snprintf(text, sizeof text, "%u.%u(%u)", version >> 24, (version >> 16) & 0xFFu,
                version & 0xFFFFu);
  return text;
}

int32_t TextToIntDef(std::string_view text) {
  text = TrimBlanks(text);
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return 0;
  int64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return 0;
    value = value * 10 + (c - '0');
    // Leaving early keeps `value` far from overflow however long the text is. The limit is one
    // above INT32_MAX so that "-2147483648" gets through; the same digits without the minus are
    // refused after the sign is applied.
    if (value > int64_t{INT32_MAX} + 1) return 0;
  }
  if (negative) value = -value;
  if (value > INT32_MAX || value < INT32_MIN) return 0;
  return static_cast<int32_t>(value);
}

std::string DateTimeText(bool with_seconds, double date_time, double now) {
  std::string out;
  if (date_time == 0) date_time = now;
  if (FormatDateTime(with_seconds, date_time, &out)) return out;
  // Reached when the value cannot be formatted. If `now` cannot be formatted either, the result is
  // empty.
  if (FormatDateTime(false, now, &out)) return out;
  return std::string();
}

std::string DateTimeText(bool with_seconds, double date_time) {
  return DateTimeText(with_seconds, date_time, platform::LocalDateTime());
}

std::string LastErrorText() {
  const int error = platform::LastError();
  // The error is already copied, so the reset does not affect the message below.
  platform::SetLastError(0);
  char buffer[256] = {};
  // The GNU strerror_r returns the message, which need not be `buffer`.
  const char* message = strerror_r(error, buffer, sizeof buffer);
  return std::string(TrimBlanks(message != nullptr ? message : ""));
}

std::string FileVersionText(std::string_view) { return std::string(); }

int32_t FileBuildNumber(std::string_view file_name) {
  const std::string version = FileVersionText(file_name);
  const size_t dot = version.rfind('.');
  if (dot == std::string::npos) return 0;
  return TextToIntDef(std::string_view(version).substr(dot + 1));
}

}  // namespace app
