// Clocks.
//
// Date-time values are the platform's: a double of days since 1899-12-30
// 00:00, the fraction being the time of day.
#pragma once

#include <cstdint>
#include <ctime>

namespace platform {

// Milliseconds from a monotonic clock, as a wrapping 32-bit counter. Spans are
// taken as unsigned differences, so one wrap still gives the right span.
uint32_t TickCount();

// The current UTC time as a date-time.
double SystemDateTime();
// The current local time as a date-time.
double LocalDateTime();

// Days between 1899-12-30 and 1970-01-01.
inline constexpr double kUnixEpochDateTime = 25569.0;

// Seconds since 1970 (UTC) -> broken-down local time; false when out of range.
bool LocalTime(int64_t unix_seconds, std::tm* out);

}  // namespace platform
