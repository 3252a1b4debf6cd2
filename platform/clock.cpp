/*
 * Reads the POSIX clocks: the monotonic one for the tick counter, the real-time one for
 * date-times, which share one conversion from seconds since 1970 to days.
 */
#include "platform/clock.h"

#include <time.h>

namespace platform {

namespace {
// 129600 seconds with offset 0 is 1.5 days, giving 25570.5, noon on 1970-01-02.
double TimespecToDateTime(const timespec& ts, long utc_offset_seconds) {
  double seconds = static_cast<double>(ts.tv_sec) + utc_offset_seconds + ts.tv_nsec / 1e9;
  return kUnixEpochDateTime + seconds / 86400.0;
}
}  // namespace

uint32_t TickCount() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  uint64_t ms = static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
  return static_cast<uint32_t>(ms);  // wraps every 49.7 days, as intended
}

double SystemDateTime() {
  timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  return TimespecToDateTime(ts, 0);
}

double LocalDateTime() {
  timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  std::tm local{};
  time_t now = ts.tv_sec;
  localtime_r(&now, &local);
  // tm_gmtoff is the offset in force at that instant, daylight saving included.
  return TimespecToDateTime(ts, local.tm_gmtoff);
}

bool LocalTime(int64_t unix_seconds, std::tm* out) {
  time_t t = static_cast<time_t>(unix_seconds);
  return localtime_r(&t, out) != nullptr;
}

}  // namespace platform
