/*
 * Turns date texts into day-based numbers that can be compared. A scanner walks the text once: the
 * date fields are read first, then assigned to day, month and year by the format's letter order,
 * and whatever is left must be a complete time. ParseListDate repeats this with several settings
 * until one fits. The user's locale is read once and cached; the process-wide settings start as a
 * copy of it and are reached under a mutex.
 */
#include "listview/list_dates.h"

#include <QLocale>
#include <QString>

#include <cmath>
#include <mutex>
#include <optional>

#include "platform/clock.h"
#include "platform/gui/text_convert.h"

namespace listview {
namespace {

constexpr int64_t kDaysFrom1970To1899 = 25569;  // 1899-12-30 is day -25569 of the Unix epoch
constexpr double kMsPerDay = 86400000.0;

enum class DateOrder { kMDY, kDMY, kYMD };

// Days since 1970-01-01 of a proleptic Gregorian date (H. Hinnant's method).
int64_t DaysFromCivil(int64_t y, int m, int d) {
  // Years are counted from March, so the leap day falls at the end of a year: January 2025 belongs
  // to 2024 here.
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // 146097 is the number of days in 400 Gregorian years, and 719468 the days from 0000-03-01 to
  // 1970-01-01.
  return era * 146097 + doe - 719468;
}

// Inverse of DaysFromCivil, for the year alone. The month is still worked out, because January and
// February have to be moved back into the following calendar year.
int YearFromDays(int64_t days_since_1970) {
  const int64_t z = days_since_1970 + 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  const int64_t m = mp + (mp < 10 ? 3 : -9);
  return static_cast<int>(yoe + era * 400 + (m <= 2));
}

bool IsLeap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int DaysInMonth(int y, int m) {
  static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && IsLeap(y) ? 29 : kDays[m - 1];
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The byte lengths must agree as well, which lets Accept compare against a slice of exactly the
// word's size.
bool SameTextIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         QString::compare(platform::gui::ToQString(a), platform::gui::ToQString(b), Qt::CaseInsensitive) == 0;
}

// The first d, m or y decides alone: "dd-MMM-yy" gives day-month-year. A format with none of these
// letters counts as month-day-year.
DateOrder OrderOf(std::string_view format) {
  for (char c : format) {
    switch (c) {
      case 'd': case 'D': return DateOrder::kDMY;
      case 'm': case 'M': return DateOrder::kMDY;
      case 'y': case 'Y': return DateOrder::kYMD;
      default: break;
    }
  }
  return DateOrder::kMDY;
}

// Needs three m's in a row, in either case: "d-mmm-yyyy" qualifies, "M/d/yyyy" does not.
bool NamesMonth(std::string_view format) {
  int run = 0;
  for (char c : format) {
    run = (c == 'm' || c == 'M') ? run + 1 : 0;
    if (run >= 3) return true;
  }
  return false;
}

class Scanner {
 public:
  explicit Scanner(std::string_view text) : text_(text) {}

  size_t pos() const { return pos_; }
  void set_pos(size_t pos) { pos_ = pos; }
  bool AtEnd() const { return pos_ >= text_.size(); }
  char Peek() const { return AtEnd() ? '\0' : text_[pos_]; }

  // Returns whether any blank was skipped.
  bool SkipBlanks() {
    const size_t start = pos_;
    while (!AtEnd() && IsBlank(text_[pos_])) ++pos_;
    return pos_ != start;
  }

  // Up to nine digits (more cannot be a valid field).
  bool Number(int& value, int& digits) {
    value = 0;
    digits = 0;
    while (!AtEnd() && IsDigit(text_[pos_])) {
      // Nine digits reach at most 999999999, which fits a 32-bit int, so the sum below cannot
      // overflow.
      if (digits == 9) return false;
      value = value * 10 + (text_[pos_] - '0');
      ++digits;
      ++pos_;
    }
    return digits > 0;
  }

  // A run of characters that are neither digits, blanks nor `stop`.
  std::string_view Word(char stop) {
    const size_t start = pos_;
    while (!AtEnd() && !IsDigit(text_[pos_]) && !IsBlank(text_[pos_]) && text_[pos_] != stop) ++pos_;
    return text_.substr(start, pos_ - start);
  }

  bool Accept(std::string_view word) {
    // An empty word never matches; otherwise a locale without AM text would turn every time into
    // an AM time.
    if (word.empty() || text_.size() - pos_ < word.size()) return false;
    if (!SameTextIgnoringCase(text_.substr(pos_, word.size()), word)) return false;
    // The position moves only on a match, so ReadTime can try the PM text at the same place after
    // AM has failed.
    pos_ += word.size();
    return true;
  }

 private:
  std::string_view text_;
  size_t pos_ = 0;
};

struct DateField {
  bool named = false;
  int value = 0;
  int digits = 0;
};

// Digits are accepted even when the format names the month, so "5-3-2025" can be read with
// "d-mmm-yyyy". A month name leaves the digit count at 0.
bool ReadField(Scanner& in, const TListDateSettings& settings, bool names, DateField& field) {
  in.SkipBlanks();
  if (IsDigit(in.Peek())) {
    field.named = false;
    return in.Number(field.value, field.digits);
  }
  if (!names) return false;
  const std::string_view word = in.Word(settings.date_separator);
  for (int m = 0; m < 12; ++m) {
    // The check for an empty word keeps it from matching a month whose name is empty in the
    // settings.
    if (!word.empty() && SameTextIgnoringCase(word, settings.short_month_names[m])) {
      field.named = true;
      field.value = m + 1;
      return true;
    }
  }
  return false;
}

bool ReadSeparator(Scanner& in, char separator) {
  // With a blank as separator, a run of blanks counts as one separator, but at least one must be
  // there.
  if (IsBlank(separator)) return in.SkipBlanks();
  in.SkipBlanks();
  if (in.Peek() != separator) return false;
  in.set_pos(in.pos() + 1);
  return true;
}

std::optional<int64_t> ReadDate(Scanner& in, const TListDateSettings& settings, int current_year) {
  const bool names = NamesMonth(settings.short_date_format);
  DateField fields[3];
  int count = 0;
  if (!ReadField(in, settings, names, fields[0])) return std::nullopt;
  count = 1;
  while (count < 3) {
    const size_t before = in.pos();
    if (!ReadSeparator(in, settings.date_separator) || !ReadField(in, settings, names, fields[count])) {
      // Going back puts a consumed separator into the rest of the text, so "3/4/" is rejected by
      // the time reader instead of passing as "3/4".
      in.set_pos(before);
      break;
    }
    ++count;
  }
  if (count < 2) return std::nullopt;

  DateOrder order = OrderOf(settings.short_date_format);
  // Applies to two fields as well: "2025/3" then has 2025 in the month's place and fails the range
  // check.
  if (!fields[0].named && fields[0].digits > 2) order = DateOrder::kYMD;

  const DateField* year = nullptr;
  const DateField* month = nullptr;
  const DateField* day = nullptr;
  if (count == 3) {
    switch (order) {
      case DateOrder::kDMY: day = &fields[0], month = &fields[1], year = &fields[2]; break;
      case DateOrder::kMDY: month = &fields[0], day = &fields[1], year = &fields[2]; break;
      case DateOrder::kYMD: year = &fields[0], month = &fields[1], day = &fields[2]; break;
    }
  } else if (order == DateOrder::kDMY) {
    day = &fields[0], month = &fields[1];
  } else {
    month = &fields[0], day = &fields[1];
  }
  // A month name is valid only in the month's place: "Mar-5-2025" fails under a day-first format.
  if (day->named || (year != nullptr && year->named)) return std::nullopt;

  int y = current_year;
  if (year != nullptr) {
    y = year->value;
    // The digits written decide, not the value: "0025" stays the year 25, while "25" gets a
    // century.
    if (year->digits <= 2) {
      const int window = settings.two_digit_year_century_window;
      if (window > 0) {
        const int base = current_year - window;
        // Window 50 in 2025 gives base 1975: 30 becomes 1930, which lies before the base, and so
        // moves on to 2030.
        y += base / 100 * 100;
        if (y < base) y += 100;
      } else {
        y += current_year / 100 * 100;
      }
    }
  }
  const int m = month->value;
  const int d = day->value;
  // The month is checked before DaysInMonth uses it as an array index, so the order of these tests
  // matters.
  if (y < 1 || y > 9999 || m < 1 || m > 12 || d < 1 || d > DaysInMonth(y, m)) return std::nullopt;
  return DayNumber(y, m, d);
}

// Milliseconds since midnight, or nothing when the rest is not a time.
std::optional<int64_t> ReadTime(Scanner& in, const TListDateSettings& settings) {
  int hour = 0, minute = 0, second = 0, ms = 0, digits = 0;
  if (!in.Number(hour, digits)) return std::nullopt;
  bool has_minutes = false;
  if (in.Peek() == settings.time_separator) {
    in.set_pos(in.pos() + 1);
    if (!in.Number(minute, digits)) return std::nullopt;
    has_minutes = true;
    if (in.Peek() == settings.time_separator) {
      in.set_pos(in.pos() + 1);
      if (!in.Number(second, digits)) return std::nullopt;
      if (in.Peek() == '.') {
        in.set_pos(in.pos() + 1);
        // These digits count milliseconds and are not a decimal fraction: ".5" is 5 ms and ".500"
        // is 500 ms.
        if (!in.Number(ms, digits) || digits > 3) return std::nullopt;
      }
    }
  }
  in.SkipBlanks();
  int half = 0;  // 1 AM, 2 PM
  if (in.Accept(settings.time_am)) {
    half = 1;
  } else if (in.Accept(settings.time_pm)) {
    half = 2;
  }
  // A bare number after the date is no time: "7" is refused, "7 PM" gives 19:00.
  if (!has_minutes && half == 0) return std::nullopt;
  if (half != 0) {
    if (hour > 12) return std::nullopt;
    // Twelve counts as zero before the PM shift, so 12 AM is hour 0 and 12 PM is hour 12.
    if (hour == 12) hour = 0;
    if (half == 2) hour += 12;
  }
  if (hour > 23 || minute > 59 || second > 59 || ms > 999) return std::nullopt;
  return ((int64_t{hour} * 60 + minute) * 60 + second) * 1000 + ms;
}

// Before day 0 the fraction is subtracted so that truncation still finds the day: day -1 at 18:00
// is -1.75, while adding would give -0.25 and truncate to day 0.
double EncodeDateTime(int64_t day, int64_t ms) {
  const double fraction = static_cast<double>(ms) / kMsPerDay;
  return day >= 0 ? static_cast<double>(day) + fraction : static_cast<double>(day) - fraction;
}

// Takes the first character that is neither a letter nor inside single quotes: "d.M.yyyy" gives
// '.'.
char SeparatorOf(const QString& format, char fallback) {
  bool quoted = false;
  for (QChar c : format) {
    if (c == u'\'') quoted = !quoted;
    if (quoted || c.isLetter() || c == u'\'') continue;
    const std::string byte = platform::gui::FromQString(QString(c));
    return byte.empty() ? fallback : byte[0];
  }
  return fallback;
}

TListDateSettings ReadUserLocale() {
  TListDateSettings settings;
  const QLocale locale = QLocale::system();
  if (locale.language() == QLocale::C) return settings;  // month/day/year, '/'
  const QString format = locale.dateFormat(QLocale::ShortFormat);
  settings.short_date_format = platform::gui::FromQString(format);
  settings.date_separator = SeparatorOf(format, '/');
  settings.time_separator = SeparatorOf(locale.timeFormat(QLocale::ShortFormat), ':');
  settings.time_am = platform::gui::FromQString(locale.amText());
  settings.time_pm = platform::gui::FromQString(locale.pmText());
  for (int m = 0; m < 12; ++m) {
    settings.short_month_names[m] = platform::gui::FromQString(locale.monthName(m + 1, QLocale::ShortFormat));
  }
  return settings;
}

// Read on first use and kept, so a later change of the system locale has no effect here.
const TListDateSettings& UserLocale() {
  static const TListDateSettings settings = ReadUserLocale();
  return settings;
}

std::mutex& ProcessSettingsLock() {
  static std::mutex lock;
  return lock;
}

// Returns the shared object itself, so callers must hold ProcessSettingsLock for as long as they
// use the reference.
TListDateSettings& ProcessSettings() {
  static TListDateSettings settings = UserLocale();
  return settings;
}

}  // namespace

int64_t DayNumber(int year, int month, int day) { return DaysFromCivil(year, month, day) + kDaysFrom1970To1899; }

int64_t DateTimeDay(double date_time) {
  // Casting a double outside the range of int64_t is undefined, so infinities, NaN and huge values
  // become day 0 first.
  if (!std::isfinite(date_time) || std::fabs(date_time) > 1e12) return 0;
  return static_cast<int64_t>(std::trunc(date_time));
}

TListDateSettings UserLocaleDateSettings() { return UserLocale(); }

TListDateSettings ProcessDateSettings() {
  std::lock_guard<std::mutex> guard(ProcessSettingsLock());
  // The copy is made under the lock, so parsing can go on without holding it.
  return ProcessSettings();
}

void SetProcessDateSettings(const TListDateSettings& settings) {
  std::lock_guard<std::mutex> guard(ProcessSettingsLock());
  ProcessSettings() = settings;
}

// `result` is written only on success; text left over after the time makes the whole read fail.
bool TryParseListDateTime(std::string_view text, const TListDateSettings& settings, int current_year,
                          double& result) {
  Scanner in(text);
  const std::optional<int64_t> day = ReadDate(in, settings, current_year);
  if (!day) return false;
  in.SkipBlanks();
  int64_t ms = 0;
  if (!in.AtEnd()) {
    const std::optional<int64_t> time = ReadTime(in, settings);
    if (!time) return false;
    in.SkipBlanks();
    if (!in.AtEnd()) return false;
    ms = *time;
  }
  result = EncodeDateTime(*day, ms);
  return true;
}

double ParseListDate(std::string_view text) {
  const double now = platform::LocalDateTime();
  if (text.empty()) return now;
  const int current_year = YearFromDays(DateTimeDay(now) - kDaysFrom1970To1899);
  double result = 0;
  if (TryParseListDateTime(text, ProcessDateSettings(), current_year, result)) return result;

  TListDateSettings settings = UserLocale();
  settings.two_digit_year_century_window = 50;
  for (char c : text) {
    if (!IsBlank(c) && !IsDigit(c)) {
      // "5.3.2025" selects '.'; a text of digits and blanks alone keeps the locale's separator.
      settings.date_separator = c;
      break;
    }
  }
  const std::string locale_format = settings.short_date_format;
  // The first format that fits wins, and only its letters matter, not its punctuation: "25/3/2025"
  // fails "M/d/yyyy" because there is no month 25, then reads as 25 March with "d-mmm-yyyy".
  for (const std::string& format : {locale_format, std::string("M/d/yyyy"), std::string("d-mmm-yyyy"),
                                    std::string("dd-MMM-yy"), std::string("dd/mmm/yy")}) {
    settings.short_date_format = format;
    if (TryParseListDateTime(text, settings, current_year, result)) return result;
  }
  return now;
}

}  // namespace listview
