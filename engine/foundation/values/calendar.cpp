/*
 * Turns calendar dates and times of day into whole-number day and millisecond counts, and those
 * counts into date-time doubles and stored bytes. DaySplit is the form in the middle: a double or
 * a stored value is split into one, and the compose and write routines start from its two parts.
 * The civil date conversions rest on 400-year eras of 146097 days with years that begin in March.
 * The functions share no mutable state, and those that can fail leave their output as it was when
 * they return false.
 */
#include "engine/foundation/values/calendar.h"

#include <cmath>
#include <cstring>

#include "platform/byte_order.h"

namespace engine {

namespace {

// Day numbers by 400-year eras whose years start on 1 March (so the leap day
// ends a year); 0000-03-01 is date-time day -kEpochShift.
constexpr int64_t kEpochShift = 693899;

}  // namespace

bool IsLeapYear(int64_t year) {
  return FloorMod(year, 4) == 0 && (FloorMod(year, 100) != 0 || FloorMod(year, 400) == 0);
}

int DaysInMonth(int64_t year, int month) {
  static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12) return 0;
  return kDays[month - 1] + (month == 2 && IsLeapYear(year) ? 1 : 0);
}

int64_t DayFromCivil(int64_t y, int64_t m, int64_t d) {
  // January and February belong to the March-based year before, so the leap day falls at the end
  // of a year and shifts no later month.
  y -= m <= 2;
  const int64_t era = FloorDiv(y, 400);
  const int64_t yoe = y - era * 400;                                  // 0..399
  // With March as month 0, (153 * month + 2) / 5 gives the days before a month: 0, 31, 61 and 92
  // for March to June.
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;  // 0..365
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;          // 0..146096
  return era * 146097 + doe - kEpochShift;
}

CivilDate CivilFromDay(int64_t day) {
  const int64_t z = day + kEpochShift;
  const int64_t era = FloorDiv(z, 146097);
  const int64_t doe = z - era * 146097;                                      // 0..146096
  // The corrections take out leap days before the division by 365. Day 1460 is the last day of
  // year 3 of the era: (1460 - 1) / 365 is 3, while 1460 / 365 would give 4.
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;  // 0..399
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);               // 0..365
  // Inverse of the month formula in DayFromCivil: day 30 gives 152 / 153 = 0 (March), day 31 gives
  // 157 / 153 = 1 (April).
  const int64_t mp = (5 * doy + 2) / 153;                                    // 0..11, March first
  const int d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  const int m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  return {yoe + era * 400 + (m <= 2), m, d};
}

bool TryEncodeDate(int64_t year, int64_t month, int64_t day, int64_t& date_time_day) {
  if (year < 1 || year > 9999 || month < 1 || month > 12) return false;
  // The month is already known to be 1..12 here, so narrowing it to int loses nothing.
  if (day < 1 || day > DaysInMonth(year, static_cast<int>(month))) return false;
  date_time_day = DayFromCivil(year, month, day);
  return true;
}

bool TryEncodeTime(int64_t hour, int64_t minute, int64_t second, int64_t msec, int64_t& ms_of_day) {
  if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59 || msec < 0 ||
      msec > 999) {
    return false;
  }
  ms_of_day = ((hour * 60 + minute) * 60 + second) * 1000 + msec;
  return true;
}

bool SplitDateTime(double value, DaySplit& out) {
  // The wide pre-check keeps the conversions below defined.
  if (!std::isfinite(value) || value < kMinDateTimeDay - 2.0 || value > kMaxDateTimeDay + 2.0) {
    return false;
  }
  const double whole = std::trunc(value);
  int64_t day = static_cast<int64_t>(whole);
  // The fraction is taken without its sign: -1.25 gives day -1 and 21,600,000 ms, which is 06:00.
  int64_t ms = std::llround(std::fabs(value - whole) * static_cast<double>(kMSecsPerDay));
  if (ms >= kMSecsPerDay) {  // rounded up to midnight: the next day begins
    ms -= kMSecsPerDay;
    ++day;
  }
  // Checked again after the carry, because a time that rounds up to midnight on 9999-12-31 lands
  // on an unsupported day.
  if (day < kMinDateTimeDay || day > kMaxDateTimeDay) return false;
  out = {day, ms};
  return true;
}

double ComposeDateTime(int64_t day, int64_t ms_of_day) {
  const double fraction = static_cast<double>(ms_of_day) / static_cast<double>(kMSecsPerDay);
  const double whole = static_cast<double>(day);
  return day < 0 ? whole - fraction : whole + fraction;
}

bool SplitStoredTimestamp(double timestamp, DaySplit& out) {
  constexpr double kLow = static_cast<double>(kMinDayNumber * kMSecsPerDay);
  constexpr double kHigh = static_cast<double>((kMaxDayNumber + 1) * kMSecsPerDay);
  // Checked before the conversion, which is then exact and defined.
  if (!std::isfinite(timestamp) || timestamp < kLow - 1.0 || timestamp > kHigh) return false;
  const int64_t ms = std::llround(timestamp);
  const int64_t day_number = FloorDiv(ms, kMSecsPerDay);
  if (day_number < kMinDayNumber || day_number > kMaxDayNumber) return false;
  out = {day_number - kDayNumberOffset, ms - day_number * kMSecsPerDay};
  return true;
}

double ComposeStoredTimestamp(int64_t day, int64_t ms_of_day) {
  return static_cast<double>((day + kDayNumberOffset) * kMSecsPerDay + ms_of_day);
}

// The day and time are stored as given, so the caller must pass a value already within the
// supported range.
bool WriteStoredDateTime(char* buffer, size_t size, uint8_t data_type, const DaySplit& value) {
  if (data_type == kDateFieldType) {
    const auto stored = static_cast<int32_t>(value.day + kDayNumberOffset);
    if (size < sizeof stored) return false;
    platform::StoreLE32(buffer, static_cast<uint32_t>(stored));
    return true;
  }
  if (data_type == kTimeFieldType) {
    const auto stored = static_cast<uint32_t>(value.ms);
    if (size < sizeof stored) return false;
    platform::StoreLE32(buffer, stored);
    return true;
  }
  if (data_type == kTimestampFieldType) {
    const double stored = ComposeStoredTimestamp(value.day, value.ms);
    if (size < sizeof stored) return false;
    platform::StoreLEDouble(buffer, stored);
    return true;
  }
  return false;
}

bool ReadStoredDateTime(const char* buffer, size_t size, uint8_t data_type, DaySplit& value) {
  if (data_type == kDateFieldType) {
    int32_t day_number = 0;
    if (size < sizeof day_number) return false;
    day_number = static_cast<int32_t>(platform::LoadLE32(buffer));
    // The number is read as signed, so a stored value with the top bit set is negative and fails
    // the lower bound.
    if (day_number < kMinDayNumber || day_number > kMaxDayNumber) return false;
    value = {day_number - kDayNumberOffset, 0};
    return true;
  }
  if (data_type == kTimeFieldType) {
    uint32_t ms = 0;
    if (size < sizeof ms) return false;
    ms = platform::LoadLE32(buffer);
    if (ms >= kMSecsPerDay) return false;
    value = {0, ms};
    return true;
  }
  if (data_type == kTimestampFieldType) {
    double stored = 0;
    if (size < sizeof stored) return false;
    stored = platform::LoadLEDouble(buffer);
    return SplitStoredTimestamp(stored, value);
  }
  return false;
}

}  // namespace engine
