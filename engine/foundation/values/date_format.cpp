/*
 * Reads and writes dates and times as text, under a given format or under the locale settings.
 * Reading cuts the text into number parts, puts them in the order the format or locale asks for,
 * and leaves the range checks to TryEncodeDate and TryEncodeTime. Writing spreads a DaySplit into
 * Fields, and FormatInto walks the format, calling itself for formats named inside it. The public
 * functions wrap these steps in three styles: a bool result, a raised EConvertError, or an
 * in-place conversion of a field buffer. The current year comes from the clock, so short years and
 * dates without a year depend on when they are read.
 */
#include "engine/foundation/values/date_format.h"

#include <cstring>

#include "engine/foundation/values/calendar.h"
#include "engine/foundation/values/convert_error.h"
#include "engine/foundation/text/text_scan.h"
#include "platform/clock.h"

namespace engine {

namespace {

// Formats named inside formats are expanded this many levels deep.
constexpr int kMaxFormatDepth = 2;

// A year written with one or two digits, placed in the hundred years that
// begin `window` years before the current year.
int64_t WindowYear(int64_t year, int digits, int window) {
  // Three or more digits are taken as the full year, so 0030 stays the year 30.
  if (digits > 2) return year;
  if (window < 0) window = 0;
  if (window > 99) window = 99;
  const int64_t century_base = CurrentYear() - window;
  // With a current year of 2024 and a window of 50 the base is 1974: 80 becomes 1980, while 30
  // becomes 1930, lies before the base and moves to 2030. A window of 0 skips that move, so the
  // year stays in the current century.
  year += century_base / 100 * 100;
  if (window > 0 && year < century_base) year += 100;
  return year;
}

// Splits off the text before the first `separator` or `alternative` (0 for
// none): true when one was found; otherwise the part is the whole rest and
// the rest becomes empty.
bool TakePart(std::string_view& rest, char separator, std::string_view& part, char alternative = 0) {
  size_t at = std::string_view::npos;
  for (size_t i = 0; i < rest.size(); ++i) {
    // A separator of 0 means there is none, so a zero byte in the text is not taken for one.
    if ((separator != 0 && rest[i] == separator) || (alternative != 0 && rest[i] == alternative)) {
      at = i;
      break;
    }
  }
  if (at == std::string_view::npos) {
    part = rest;
    rest = rest.substr(rest.size());
    return false;
  }
  // The part is cut before the rest moves on, and the separator itself goes into neither.
  part = rest.substr(0, at);
  rest.remove_prefix(at + 1);
  return true;
}

// A "/" or ":" of a format is written as the locale's date or time
// separator, so a text split at either reads back what was written.
char LocaleAlternative(char separator, const TLocaleSettings& settings) {
  if (separator == '/') return settings.DateSeparator;
  if (separator == ':') return settings.TimeSeparator;
  return 0;
}

// ---- Reading with a format ----

bool ParseDateParts(std::string_view text, std::string_view format, const TLocaleSettings& settings,
                    int64_t& day) {
  // The format supplies just the order of the parts and one separator: "yyyy-mm-dd" gives Y, M, D
  // and "-". The number of letters in a run has no effect on reading.
  char order[3];
  int parts = 0;
  char last = 0;
  char separator = 0;
  for (char c : format) {
    const char u = UpperChar(c);
    if (u == 'D' || u == 'M' || u == 'Y') {
      // A letter counts at its first run; repeats are skipped, and the search covers just the
      // entries filled so far.
      if (u != last && parts < 3 && std::memchr(order, u, parts) == nullptr) order[parts++] = u;
      last = u;
    } else if (c != ' ' && separator == 0) {
      // The first character that is neither a blank nor a part letter separates both pairs of
      // parts; later ones are ignored.
      separator = c;
    }
  }
  if (parts != 3) return false;
  int64_t values[3] = {0, 0, 0};  // day, month, year
  int year_digits = 0;
  const char alternative = LocaleAlternative(separator, settings);
  std::string_view rest = text;
  for (int k = 0; k < 3; ++k) {
    std::string_view part = rest;
    // The third part is not split, so whatever is left of the text goes to ParseNumberPart whole.
    if (k < 2) TakePart(rest, separator, part, alternative);
    const int slot = order[k] == 'D' ? 0 : order[k] == 'M' ? 1 : 2;
    // Digits are counted for the year alone, because WindowYear must tell "30" from "0030".
    if (!ParseNumberPart(part, values[slot], slot == 2 ? &year_digits : nullptr)) return false;
  }
  const int64_t year = WindowYear(values[2], year_digits, settings.TwoDigitYearCenturyWindow);
  return TryEncodeDate(year, values[1], values[0], day);
}

// Removes the first "AM" or "PM" (any case) of a part; `scratch` holds the
// joined text when the marker stands inside it.
std::string_view StripMarker(std::string_view part, std::string& scratch, int64_t& pm_offset) {
  size_t at = FindNoCase(part, "AM");
  if (at == std::string_view::npos) {
    at = FindNoCase(part, "PM");
    if (at == std::string_view::npos) return part;
    // A morning marker leaves the offset untouched, so the caller has to start it at 0.
    pm_offset = 12;
  }
  const std::string_view before = TrimBlanks(part.substr(0, at));
  const std::string_view after = TrimBlanks(part.substr(at + 2));
  if (before.empty()) return after;
  if (after.empty()) return before;
  // The result is a view into `scratch`, so it holds until the next call that joins text there.
  scratch.assign(before);
  scratch.append(after);
  return scratch;
}

// Works like ParseDateParts, but takes one to four parts, and a part absent from the format stays
// 0. A format of "hh:nn" reads "10:20" as 10:20:00.000.
bool ParseTimeParts(std::string_view text, std::string_view format, const TLocaleSettings& settings,
                    int64_t& ms) {
  char order[4];
  int parts = 0;
  char last = 0;
  char separator = 0;
  bool twelve_hour = false;
  for (size_t i = 0; i < format.size(); ++i) {
    char u = UpperChar(format[i]);
    // Markers are handled before the part letters, so the M of "AM" in a format is not mistaken
    // for minutes.
    if (u == 'A' || u == 'P') {
      if (i + 1 < format.size() && UpperChar(format[i + 1]) == 'M') {
        twelve_hour = true;
        ++i;  // the M of a marker is no part
      }
      last = u;
      continue;
    }
    // N and M both mean minutes in a time format, so they share one entry in the order.
    if (u == 'N') u = 'M';
    if (u == 'H' || u == 'M' || u == 'S' || u == 'Z') {
      if (u != last && parts < 4 && std::memchr(order, u, parts) == nullptr) order[parts++] = u;
      last = u;
    } else if (format[i] != ' ' && separator == 0) {
      separator = format[i];
    }
  }
  if (parts == 0) return false;
  const char alternative = LocaleAlternative(separator, settings);
  int64_t values[4] = {0, 0, 0, 0};  // hour, minute, second, millisecond
  int64_t pm_offset = 0;
  std::string scratch;
  std::string_view rest = text;
  for (int k = 0; k < parts; ++k) {
    std::string_view part = rest;
    if (k + 1 < parts && !TakePart(rest, separator, part, alternative)) {
      // TakePart has emptied the rest, so it is put back before the split at a point. With
      // "hh:nn:ss.zzz", "10:20:30.125" is cut at both colons, and then "30.125" gives 30 and 125.
      rest = part;
      TakePart(rest, '.', part);
    }
    // Each part is searched, since the marker may follow the minutes or seconds instead of the
    // hour.
    if (twelve_hour) part = StripMarker(part, scratch, pm_offset);
    const int slot = order[k] == 'H' ? 0 : order[k] == 'M' ? 1 : order[k] == 'S' ? 2 : 3;
    if (!ParseNumberPart(part, values[slot])) return false;
  }
  // This waits until the loop is done, because in "10:20 PM" the hour is read before the marker is
  // found.
  if (twelve_hour) values[0] = AdjustTwelveHour(values[0], pm_offset);
  return TryEncodeTime(values[0], values[1], values[2], values[3], ms);
}

bool ParseDateTimeParts(std::string_view text, std::string_view date_format,
                        std::string_view time_format, const TLocaleSettings& settings,
                        DaySplit& value) {
  // The first blank divides the text, so the date may not contain one but the time may, as in
  // "10:20 PM". A leading blank leaves an empty date and fails.
  const size_t blank = text.find(' ');
  if (blank == std::string_view::npos || date_format.empty() || time_format.empty()) return false;
  const std::string_view date = text.substr(0, blank);
  const std::string_view time = text.substr(blank + 1);
  if (date.empty() || time.empty()) return false;
  // The day may already be stored when the time fails, so the value is meaningful just on success.
  return ParseDateParts(date, date_format, settings, value.day) &&
         ParseTimeParts(time, time_format, settings, value.ms);
}

// ---- Reading with the locale settings ----

bool LocaleDateParts(std::string_view text, const TLocaleSettings& settings, int64_t& day) {
  // Only the first part letter of the short date format matters: Y reads year, month, day; D reads
  // day, month, year; M, or no such letter, reads month, day, year.
  char first = 'M';
  for (char c : settings.ShortDateFormat) {
    const char u = UpperChar(c);
    if (u == 'D' || u == 'M' || u == 'Y') {
      first = u;
      break;
    }
  }
  std::string_view pieces[3];
  int count = 0;
  std::string_view rest = TrimBlanks(text);
  while (true) {
    // Reached with three pieces when a further separator was found, so a text of four or more
    // pieces is refused.
    if (count == 3) return false;
    const size_t at = rest.find(settings.DateSeparator);
    if (at == std::string_view::npos) {
      pieces[count++] = rest;
      break;
    }
    pieces[count++] = rest.substr(0, at);
    rest.remove_prefix(at + 1);
  }
  if (count < 2) return false;
  int64_t numbers[3] = {0, 0, 0};
  int digits[3] = {0, 0, 0};
  for (int k = 0; k < count; ++k) {
    if (!ParseNumberPart(pieces[k], numbers[k], &digits[k])) return false;
  }
  int64_t year = 0, month = 0, day_of_month = 0;
  if (count == 2) {
    // Two pieces are a day and a month of the current year. A locale that starts with the year
    // reads them as month, then day.
    year = CurrentYear();
    month = first == 'D' ? numbers[1] : numbers[0];
    day_of_month = first == 'D' ? numbers[0] : numbers[1];
  } else {
    int year_digits = 0;
    if (first == 'Y') {
      year = numbers[0], year_digits = digits[0], month = numbers[1], day_of_month = numbers[2];
    } else if (first == 'D') {
      day_of_month = numbers[0], month = numbers[1], year = numbers[2], year_digits = digits[2];
    } else {
      month = numbers[0], day_of_month = numbers[1], year = numbers[2], year_digits = digits[2];
    }
    // The window applies to a year that was written; the current year used above is already
    // complete.
    year = WindowYear(year, year_digits, settings.TwoDigitYearCenturyWindow);
  }
  return TryEncodeDate(year, month, day_of_month, day);
}

// Removes a marker at the start or the end of the text; 0 none, 1 morning,
// 2 afternoon.
int TakeLocaleMarker(std::string_view& text, const TLocaleSettings& settings) {
  // Morning and afternoon markers alternate, so k % 2 + 1 gives 1 or 2. The locale's own strings
  // are tried before the plain English ones.
  const std::string_view markers[4] = {settings.TimeAMString, settings.TimePMString, "AM", "PM"};
  for (int k = 0; k < 4; ++k) {
    const std::string_view m = markers[k];
    // An empty marker would match any text and turn every time into a marked one.
    if (m.empty() || m.size() > text.size()) continue;
    if (EqualsNoCase(text.substr(text.size() - m.size()), m)) {
      text = TrimBlanks(text.substr(0, text.size() - m.size()));
      return k % 2 + 1;
    }
    if (EqualsNoCase(text.substr(0, m.size()), m)) {
      text = TrimBlanks(text.substr(m.size()));
      return k % 2 + 1;
    }
  }
  return 0;
}

// The marker is removed first so that the pieces left are plain numbers. The hour is required,
// minutes may be left out when there is a marker, and seconds may be left out in any case.
bool LocaleTimeParts(std::string_view text, const TLocaleSettings& settings, int64_t& ms) {
  text = TrimBlanks(text);
  const int marker = TakeLocaleMarker(text, settings);
  int64_t hour = 0, minute = 0, second = 0, msec = 0;
  std::string_view rest = text;
  std::string_view part;
  const bool has_minutes = TakePart(rest, settings.TimeSeparator, part);
  if (!ParseNumberPart(part, hour)) return false;
  if (!has_minutes) {  // an hour alone needs a marker
    if (marker == 0) return false;
  } else {
    const bool has_seconds = TakePart(rest, settings.TimeSeparator, part);
    if (!ParseNumberPart(part, minute)) return false;
    if (has_seconds) {
      std::string_view seconds = rest;
      const size_t at = seconds.find(settings.DecimalSeparator);
      if (at != std::string_view::npos) {
        // The digits after the decimal separator are a count of milliseconds, not a decimal
        // fraction: with "." as separator, "30.125" is 30 seconds and 125 ms.
        if (!ParseNumberPart(seconds.substr(at + 1), msec)) return false;
        seconds = seconds.substr(0, at);
      }
      if (!ParseNumberPart(seconds, second)) return false;
    }
  }
  if (marker != 0) {
    // Checked before the adjustment, because 13 with a morning marker would otherwise pass as
    // 13:00.
    if (hour > 12) return false;
    hour = AdjustTwelveHour(hour, marker == 2 ? 12 : 0);
  }
  return TryEncodeTime(hour, minute, second, msec, ms);
}

// Three readings are tried in turn: a date and a time around the first blank, the whole text as a
// date at midnight, and the whole text as a time on day 0.
bool LocaleDateTimeParts(std::string_view text, const TLocaleSettings& settings, DaySplit& value) {
  text = TrimBlanks(text);
  const size_t blank = text.find(' ');
  if (blank != std::string_view::npos && LocaleDateParts(text.substr(0, blank), settings, value.day) &&
      LocaleTimeParts(text.substr(blank + 1), settings, value.ms)) {
    return true;
  }
  if (LocaleDateParts(text, settings, value.day)) {
    value.ms = 0;
    return true;
  }
  // The first reading may have stored a day before its time failed, so the day is cleared before
  // the text is read as a time alone.
  value.day = 0;
  return LocaleTimeParts(text, settings, value.ms);
}

// ---- Writing ----

struct Fields {
  int64_t year;
  int month, day, day_of_week;  // day_of_week: Sunday 1 .. Saturday 7
  int64_t hour, minute, second, msec;
  bool has_time;
};

Fields MakeFields(const DaySplit& v) {
  const CivilDate civil = CivilFromDay(v.day);
  const TimeOfDay t = SplitTimeOfDay(v.ms);
  // has_time is false exactly at midnight, which lets the "c" format leave the time out.
  return {civil.year, civil.month, civil.day, SundayDayOfWeek(v.day), t.hour, t.minute, t.second, t.msec,
          v.ms != 0};
}

// The marker at `i` ("am/pm", "a/p" or "ampm", any case): its length, else 0.
size_t MarkerLength(std::string_view format, size_t i) {
  // The three lengths differ, so the length alone tells FormatInto which form of marker it has
  // met.
  const std::string_view rest = format.substr(i);
  if (rest.size() >= 5 && EqualsNoCase(rest.substr(0, 5), "am/pm")) return 5;
  if (rest.size() >= 4 && EqualsNoCase(rest.substr(0, 4), "ampm")) return 4;
  if (rest.size() >= 3 && EqualsNoCase(rest.substr(0, 3), "a/p")) return 3;
  return 0;
}

// True when a marker follows `i` before the next hour letter.
bool TwelveHourAhead(std::string_view format, size_t i) {
  // Each hour letter is ruled by the markers between it and the next one: in "hh am/pm hh" the
  // first hour is on the 12-hour clock and the second on the 24-hour clock. Quoted text is
  // skipped, so letters inside it do not count.
  while (i < format.size()) {
    const char c = format[i];
    if (c == '\'' || c == '"') {
      const size_t close = format.find(c, i + 1);
      if (close == std::string_view::npos) return false;
      i = close + 1;
      continue;
    }
    const char u = UpperChar(c);
    if (u == 'H') return false;
    if (u == 'A' && MarkerLength(format, i) != 0) return true;
    ++i;
  }
  return false;
}

void FormatInto(std::string& out, std::string_view format, const Fields& f,
                const TLocaleSettings& s, int depth) {
  // Stops formats that name themselves, such as a short date format containing "ddddd", which
  // would otherwise recurse without end. Beyond the limit nothing is written.
  if (depth > kMaxFormatDepth) return;
  char last = 0;
  size_t i = 0;
  while (i < format.size()) {
    const char c = format[i];
    char token = UpperChar(c);
    if (c == '\'' || c == '"') {
      const size_t close = format.find(c, i + 1);
      // An unclosed quote runs to the end of the format. The quotes themselves are not written.
      const size_t end = close == std::string_view::npos ? format.size() : close;
      out.append(format.substr(i + 1, end - i - 1));
      i = end == format.size() ? end : end + 1;
      continue;
    }
    if (c == '/') {
      out.push_back(s.DateSeparator);
      ++i;
      continue;
    }
    if (c == ':') {
      out.push_back(s.TimeSeparator);
      ++i;
      continue;
    }
    if (token < 'A' || token > 'Z') {
      out.push_back(c);
      ++i;
      continue;
    }
    // M directly after an hour run means minutes. Separators and quoted text leave `last` alone,
    // so "hh:mm" gives minutes, but in "hh:ss mm" the S comes between and M is the month.
    if (token == 'M' && last == 'H') token = 'N';
    // The run below is measured with the letter as written, not with the token, since the token
    // may be N while the format holds M.
    last = token;
    // The run of the same letter (any case).
    size_t count = 1;
    while (i + count < format.size() && UpperChar(format[i + count]) == UpperChar(c)) ++count;
    switch (token) {
      case 'Y':
        // One or two letters give the last two digits, 2007 as 07; three or more give the year
        // padded to four.
        if (count <= 2) {
          AppendZeroPadded(out, f.year % 100, 2);
        } else {
          AppendZeroPadded(out, f.year, 4);
        }
        break;
      case 'M':
        // One letter writes the number unpadded, two pad it, three give the short name and more
        // the long one. Months start at 1 and the name arrays at 0, hence the minus 1.
        if (count == 1) AppendZeroPadded(out, f.month, 1);
        else if (count == 2) AppendZeroPadded(out, f.month, 2);
        else if (count == 3) out.append(s.ShortMonthNames[f.month - 1]);
        else out.append(s.LongMonthNames[f.month - 1]);
        break;
      case 'D':
        if (count == 1) AppendZeroPadded(out, f.day, 1);
        else if (count == 2) AppendZeroPadded(out, f.day, 2);
        else if (count == 3) out.append(s.ShortDayNames[f.day_of_week - 1]);
        else if (count == 4) out.append(s.LongDayNames[f.day_of_week - 1]);
        else if (count == 5) FormatInto(out, s.ShortDateFormat, f, s, depth + 1);
        else FormatInto(out, s.LongDateFormat, f, s, depth + 1);
        break;
      case 'H': {
        int64_t hour = f.hour;
        // The search starts after this run, so its own letters do not end it, and it covers the
        // current format level alone.
        if (TwelveHourAhead(format, i + count)) {
          // Hours 0 and 12 are both written as 12, and 13 becomes 1.
          hour %= 12;
          if (hour == 0) hour = 12;
        }
        AppendZeroPadded(out, hour, count == 1 ? 1 : 2);
        break;
      }
      case 'N':
        AppendZeroPadded(out, f.minute, count == 1 ? 1 : 2);
        break;
      case 'S':
        AppendZeroPadded(out, f.second, count == 1 ? 1 : 2);
        break;
      case 'Z':
        AppendZeroPadded(out, f.msec, count == 1 ? 1 : 3);
        break;
      case 'T':
        FormatInto(out, count == 1 ? s.ShortTimeFormat : s.LongTimeFormat, f, s, depth + 1);
        break;
      case 'C':
        // Each C stands for itself, so the run is cut to one letter and a second C writes the
        // value again.
        count = 1;
        FormatInto(out, s.ShortDateFormat, f, s, depth + 1);
        if (f.has_time) {
          out.push_back(' ');
          FormatInto(out, s.LongTimeFormat, f, s, depth + 1);
        }
        break;
      case 'A': {
        const size_t length = MarkerLength(format, i);
        const bool pm = f.hour >= 12;
        if (length == 5) {
          // The half is copied from the format, so "AM/PM" and "am/pm" keep their own case; the
          // afternoon half starts 3 characters in. "ampm" takes the locale's strings instead.
          out.append(format.substr(pm ? i + 3 : i, 2));
        } else if (length == 3) {
          out.push_back(format[pm ? i + 2 : i]);
        } else if (length == 4) {
          out.append(pm ? s.TimePMString : s.TimeAMString);
        } else {
          out.push_back(c);
        }
        // Moves past the whole marker. The letter run covers just the A, and the M after it would
        // then be written as a month.
        count = length != 0 ? length : 1;
        break;
      }
      default:
        out.append(format.substr(i, count));
        break;
    }
    i += count;
  }
}

}  // namespace

// The clock is read on each call. If its value cannot be split, 1970 stands in, so callers get a
// usable year in any case.
int CurrentYear() {
  DaySplit now;
  if (!SplitDateTime(platform::LocalDateTime(), now)) return 1970;
  return static_cast<int>(CivilFromDay(now.day).year);
}

std::string FormatDateTime(std::string_view format, double value, const TLocaleSettings& settings) {
  DaySplit split;
  // A value that is not finite or lies outside the supported dates raises the error here, before
  // any field is computed.
  if (!SplitDateTime(value, split)) RaiseConvertError(kInvalidDateTimeValueMessage, {});
  std::string out;
  FormatInto(out, format.empty() ? std::string_view("c") : format, MakeFields(split), settings, 0);
  return out;
}

bool TryParseDateWithFormat(std::string_view text, std::string_view format,
                            const TLocaleSettings& settings, double& date) {
  int64_t day = 0;
  if (!ParseDateParts(text, format, settings, day)) return false;
  // Set after the parse has succeeded, so a failed call leaves the caller's date as it was.
  date = static_cast<double>(day);
  return true;
}

bool TryParseTimeWithFormat(std::string_view text, std::string_view format,
                            const TLocaleSettings& settings, double& time) {
  int64_t ms = 0;
  if (!ParseTimeParts(text, format, settings, ms)) return false;
  // A time alone is placed on day 0, so the result is the bare fraction: 06:00 gives 0.25.
  time = ComposeDateTime(0, ms);
  return true;
}

bool TryParseDateTimeWithFormats(std::string_view text, std::string_view date_format,
                                 std::string_view time_format, const TLocaleSettings& settings,
                                 double& value) {
  // The split needs no starting value: it is used after success, when both the day and the time
  // have been set.
  DaySplit split;
  if (!ParseDateTimeParts(text, date_format, time_format, settings, split)) return false;
  value = ComposeDateTime(split.day, split.ms);
  return true;
}

// The raising form of TryParseDateWithFormat; the error message quotes the text as it was given.
double ParseDateWithFormat(std::string_view text, std::string_view format,
                           const TLocaleSettings& settings) {
  double value = 0;
  if (!TryParseDateWithFormat(text, format, settings, value)) RaiseConvertError(kInvalidDateMessage, {text});
  return value;
}

double ParseTimeWithFormat(std::string_view text, std::string_view format,
                           const TLocaleSettings& settings) {
  double value = 0;
  if (!TryParseTimeWithFormat(text, format, settings, value)) RaiseConvertError(kInvalidTimeMessage, {text});
  return value;
}

double ParseDateTimeWithFormats(std::string_view text, std::string_view date_format,
                                std::string_view time_format, const TLocaleSettings& settings) {
  double value = 0;
  if (!TryParseDateTimeWithFormats(text, date_format, time_format, settings, value)) {
    RaiseConvertError(kInvalidDateTimeMessage, {text});
  }
  return value;
}

bool TryStrToDate(std::string_view text, const TLocaleSettings& settings, double& date) {
  int64_t day = 0;
  // LocaleDateParts does the work for StrToDate and IsLocaleDateText too, so the three accept the
  // same texts.
  if (!LocaleDateParts(text, settings, day)) return false;
  date = static_cast<double>(day);
  return true;
}

bool TryStrToTime(std::string_view text, const TLocaleSettings& settings, double& time) {
  int64_t ms = 0;
  if (!LocaleTimeParts(text, settings, ms)) return false;
  time = ComposeDateTime(0, ms);
  return true;
}

bool TryStrToDateTime(std::string_view text, const TLocaleSettings& settings, double& value) {
  DaySplit split;
  if (!LocaleDateTimeParts(text, settings, split)) return false;
  // ComposeDateTime subtracts the time for days before day 0, so the sum must not be written out
  // by hand here.
  value = ComposeDateTime(split.day, split.ms);
  return true;
}

double StrToDate(std::string_view text, const TLocaleSettings& settings) {
  double value = 0;
  if (!TryStrToDate(text, settings, value)) RaiseConvertError(kInvalidDateMessage, {text});
  return value;
}

double StrToTime(std::string_view text, const TLocaleSettings& settings) {
  double value = 0;
  if (!TryStrToTime(text, settings, value)) RaiseConvertError(kInvalidTimeMessage, {text});
  return value;
}

double StrToDateTime(std::string_view text, const TLocaleSettings& settings) {
  double value = 0;
  if (!TryStrToDateTime(text, settings, value)) RaiseConvertError(kInvalidDateTimeMessage, {text});
  return value;
}

bool IsLocaleDateText(std::string_view text, const TLocaleSettings& settings) {
  int64_t day = 0;
  return LocaleDateParts(text, settings, day);
}

bool IsLocaleTimeText(std::string_view text, const TLocaleSettings& settings) {
  int64_t ms = 0;
  return LocaleTimeParts(text, settings, ms);
}

bool IsLocaleDateTimeText(std::string_view text, const TLocaleSettings& settings) {
  DaySplit split;
  // Accepts a date alone or a time alone as well, because LocaleDateTimeParts falls back to both.
  return LocaleDateTimeParts(text, settings, split);
}

bool ImportDateTimeText(char* buffer, size_t size, uint8_t data_type, std::string_view date_format,
                        std::string_view time_format, const TLocaleSettings& settings) {
  if (buffer == nullptr) return false;
  const std::string_view text = BufferText(buffer, size);
  // The part a type does not read stays 0: a date is at midnight and a time is on day 0.
  DaySplit value{0, 0};
  const bool read =
      data_type == kDateFieldType   ? ParseDateParts(text, date_format, settings, value.day)
      : data_type == kTimeFieldType ? ParseTimeParts(text, time_format, settings, value.ms)
                                    : data_type == kTimestampFieldType &&
                                          ParseDateTimeParts(text, date_format, time_format, settings, value);
  // The text is parsed in full before the stored form overwrites it in the same buffer. A failed
  // parse skips the write and leaves the text in place.
  return read && WriteStoredDateTime(buffer, size, data_type, value);
}

bool ExportDateTimeText(char* buffer, size_t size, uint8_t data_type, std::string_view date_format,
                        std::string_view time_format, const TLocaleSettings& settings) {
  if (buffer == nullptr) return false;
  DaySplit value;
  // The stored value is copied out of the buffer first, since the text written at the end goes
  // over the same bytes.
  if (!ReadStoredDateTime(buffer, size, data_type, value)) return false;
  const Fields fields = MakeFields(value);
  std::string text;
  if (data_type == kDateFieldType) {
    FormatInto(text, date_format.empty() ? std::string_view("c") : date_format, fields, settings, 0);
  } else if (data_type == kTimeFieldType) {
    FormatInto(text, time_format.empty() ? std::string_view("c") : time_format, fields, settings, 0);
  } else {
    FormatInto(text, date_format.empty() ? std::string_view("c") : date_format, fields, settings, 0);
    // The single blank between the two texts is what ParseDateTimeParts splits at, so a date
    // format that writes blanks itself does not read back through ImportDateTimeText.
    text.push_back(' ');
    FormatInto(text, time_format.empty() ? std::string_view("c") : time_format, fields, settings, 0);
  }
  return WriteBufferText(text, buffer, size);
}

}  // namespace engine
