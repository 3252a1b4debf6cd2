/*
 * Converts between the engine's locale-free text and a day plus milliseconds since midnight. For
 * reading, the Scan functions cut the text at its separators, hand the pieces to ParseNumberPart
 * and let TryEncodeDate or TryEncodeTime judge the ranges. The Is and Try forms wrap these
 * scanners, the raising forms wrap the Try forms, and TextToDateTimeValue puts the scanned result
 * into a field buffer. Writing goes from SplitOrRaise to AppendDate and AppendTime.
 */
#include "engine/foundation/values/date_text.h"


#include "engine/foundation/values/calendar.h"
#include "engine/foundation/values/convert_error.h"
#include "engine/foundation/text/text_scan.h"

namespace engine {

namespace {

bool ScanDate(std::string_view text, int64_t& day) {
  text = TrimBlanks(text);
  const size_t first = text.find('-');
  if (first == std::string_view::npos) return false;
  // The day piece is everything after the second "-", so a further "-" ends up inside it. In
  // "2024-3-7" the separators are at 4 and 6, which leaves 6 - 4 - 1 = 1 character for the month.
  const size_t second = text.find('-', first + 1);
  if (second == std::string_view::npos) return false;
  int64_t year = 0, month = 0, day_of_month = 0;
  return ParseNumberPart(text.substr(0, first), year) &&
         ParseNumberPart(text.substr(first + 1, second - first - 1), month) &&
         ParseNumberPart(text.substr(second + 1), day_of_month) &&
         TryEncodeDate(year, month, day_of_month, day);
}

bool ScanTimeParts(std::string_view text, bool twelve_hour, int64_t pm_offset, int64_t& ms) {
  text = TrimBlanks(text);
  const size_t first = text.find(':');
  if (first == std::string_view::npos) return false;
  int64_t hour = 0, minute = 0, second = 0, msec = 0;
  if (!ParseNumberPart(text.substr(0, first), hour)) return false;
  const std::string_view rest = text.substr(first + 1);
  const size_t colon = rest.find(':');
  if (colon == std::string_view::npos) {
    if (!ParseNumberPart(rest, minute)) return false;
  } else {
    if (!ParseNumberPart(rest.substr(0, colon), minute)) return false;
    const std::string_view tail = rest.substr(colon + 1);
    // The "." is looked for only after a second ":", so in "12:30.5" the whole "30.5" goes to
    // ParseNumberPart as the minute.
    const size_t dot = tail.find('.');
    if (dot == std::string_view::npos) {
      if (!ParseNumberPart(tail, second)) return false;
    } else if (!ParseNumberPart(tail.substr(0, dot), second) ||
               !ParseNumberPart(tail.substr(dot + 1), msec)) {
      return false;
    }
  }
  // The hour moves to the 24-hour clock before TryEncodeTime checks it: 1 PM becomes 13 and 12 AM
  // becomes 0.
  if (twelve_hour) hour = AdjustTwelveHour(hour, pm_offset);
  return TryEncodeTime(hour, minute, second, msec, ms);
}

bool ScanTime(std::string_view text, int64_t& ms) {
  size_t marker = FindNoCase(text, "AM");
  int64_t pm_offset = 0;
  if (marker == std::string_view::npos) {
    marker = FindNoCase(text, "PM");
    pm_offset = 12;
  }
  if (marker == std::string_view::npos) return ScanTimeParts(text, false, 0, ms);
  // Cutting out the marker joins two pieces, which needs a string of its own. "12:30 PM" has its
  // marker at 6 and leaves "12:30 ", whose blank ScanTimeParts trims. Only this one marker is
  // removed.
  std::string rest(text.substr(0, marker));
  rest.append(text.substr(marker + 2));
  return ScanTimeParts(rest, true, pm_offset, ms);
}

bool ScanDateTime(std::string_view text, DaySplit& value) {
  text = TrimBlanks(text);
  const size_t blank = text.find(' ');
  // A text whose first word holds ":" is a time alone ("12:30 PM").
  const bool time_alone = text.substr(0, blank).find(':') != std::string_view::npos;
  if (blank != std::string_view::npos && !time_alone) {
    // When the date reads but the time does not, value.day is already set, so callers must use
    // value only after a true result.
    return ScanDate(text.substr(0, blank), value.day) && ScanTime(text.substr(blank + 1), value.ms);
  }
  if (time_alone) {
    value.day = 0;
    return ScanTime(text, value.ms);
  }
  value.ms = 0;
  return ScanDate(text, value.day);
}

void AppendDate(std::string& text, int64_t day) {
  const CivilDate civil = CivilFromDay(day);
  AppendZeroPadded(text, civil.year, 4);
  text.push_back('-');
  AppendZeroPadded(text, civil.month, 2);
  text.push_back('-');
  AppendZeroPadded(text, civil.day, 2);
}

void AppendTime(std::string& text, int64_t ms, bool use_24_hour) {
  const auto [hour_of_day, minute, second, msec] = SplitTimeOfDay(ms);
  int64_t hour = hour_of_day;
  // Taken before the hour is reduced, since 0 and 12 both end up as 12 below: hour 0 is written as
  // 12 AM, hour 13 as 01 PM.
  const bool pm = hour >= 12;
  if (!use_24_hour) {
    hour %= 12;
    if (hour == 0) hour = 12;
  }
  AppendZeroPadded(text, hour, 2);
  text.push_back(':');
  AppendZeroPadded(text, minute, 2);
  if (second != 0) {
    text.push_back(':');
    AppendZeroPadded(text, second, 2);
    if (msec != 0) {
      text.push_back('.');
      AppendZeroPadded(text, msec, 1);
    }
  }
  if (!use_24_hour) text.append(pm ? " PM" : " AM");
}

DaySplit SplitOrRaise(double value) {
  DaySplit split;
  if (!SplitDateTime(value, split)) RaiseConvertError(kInvalidDateTimeValueMessage, {});
  return split;
}

}  // namespace

std::string DateToEngineStr(double date) {
  std::string text;
  AppendDate(text, SplitOrRaise(date).day);
  return text;
}

void TimeToEngineStr(uint8_t use_24_hour, std::string& text, double time) {
  // The split comes before text.clear(), so a value that raises leaves the caller's string as it
  // was.
  const DaySplit split = SplitOrRaise(time);
  text.clear();
  AppendTime(text, split.ms, use_24_hour == 1);
}

void DateTimeToEngineStr(uint8_t use_24_hour, std::string& text, double value) {
  const DaySplit split = SplitOrRaise(value);
  text.clear();
  AppendDate(text, split.day);
  text.push_back(' ');
  AppendTime(text, split.ms, use_24_hour == 1);
}

// The out parameter is assigned only once the scan has succeeded, so the caller's value survives a
// false result.
bool TryEngineStrToDate(std::string_view text, double& date) {
  int64_t day = 0;
  if (!ScanDate(text, day)) return false;
  date = static_cast<double>(day);
  return true;
}

bool TryEngineStrToTime(std::string_view text, double& time) {
  int64_t ms = 0;
  if (!ScanTime(text, ms)) return false;
  time = ComposeDateTime(0, ms);
  return true;
}

bool TryEngineStrToDateTime(std::string_view text, double& value) {
  DaySplit split;
  if (!ScanDateTime(text, split)) return false;
  value = ComposeDateTime(split.day, split.ms);
  return true;
}

double EngineStrToDate(std::string_view text) {
  double value = 0;
  if (!TryEngineStrToDate(text, value)) RaiseConvertError(kInvalidDateMessage, {text});
  return value;
}

double EngineStrToTime(std::string_view text) {
  double value = 0;
  if (!TryEngineStrToTime(text, value)) RaiseConvertError(kInvalidTimeMessage, {text});
  return value;
}

double EngineStrToDateTime(std::string_view text) {
  double value = 0;
  if (!TryEngineStrToDateTime(text, value)) RaiseConvertError(kInvalidDateTimeMessage, {text});
  return value;
}

bool IsDateText(std::string_view text) {
  int64_t day = 0;
  return ScanDate(text, day);
}

bool IsTimeText(std::string_view text) {
  int64_t ms = 0;
  return ScanTime(text, ms);
}

bool IsDateTimeText(std::string_view text) {
  DaySplit split;
  return ScanDateTime(text, split);
}

bool TextToDateTimeValue(char* buffer, size_t size, uint8_t data_type) {
  if (buffer == nullptr) return false;
  const std::string_view text = BufferText(buffer, size);
  // Both halves start at 0 because ScanDate fills only the day and ScanTime only the milliseconds.
  DaySplit value{0, 0};
  const bool read = data_type == kDateFieldType ? ScanDate(text, value.day)
                    : data_type == kTimeFieldType ? ScanTime(text, value.ms)
                    : data_type == kTimestampFieldType && ScanDateTime(text, value);
  // The scanned text lies in this same buffer, so reading must be finished before the stored value
  // overwrites it. After a failed read the && skips the write.
  return read && WriteStoredDateTime(buffer, size, data_type, value);
}

}  // namespace engine
