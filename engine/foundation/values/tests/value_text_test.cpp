/*
 * Checks how dates, times, booleans, floats, currency and integers are read from text and written
 * to it, along with the calendar arithmetic below them. The helpers Day, Ms and Split state
 * expectations as a day count from 1899-12-30 and milliseconds since midnight, apart from how a
 * double packs the two. Tables cover accepted and refused spellings, and random rounds with fixed
 * seeds write values and read them back. The buffer tests work in place: a stored value and its
 * text take turns in the same bytes, so a failed call has to leave them as they were.
 */
#include "engine/foundation/values/value_text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <string_view>

#include "engine/foundation/values/calendar.h"
#include "engine/foundation/values/scalar.h"
#include "platform/bcd.h"

namespace engine {
namespace {

constexpr int64_t kHour = 3600000;
constexpr int64_t kMinute = 60000;
constexpr int64_t kSecond = 1000;

// A failed encoding is recorded with EXPECT_TRUE, as the fatal ASSERT form needs a function
// returning void. The caller then goes on with whatever result holds, so later mismatches may
// follow from this one.
int64_t Day(int64_t year, int month, int day) {
  int64_t result = 0;
  EXPECT_TRUE(TryEncodeDate(year, month, day, result)) << year << "-" << month << "-" << day;
  return result;
}

// Adds the parts without a range check, so the caller keeps the sum below one day. Ms(9, 5, 7, 30)
// is 32400000 + 300000 + 7000 + 30 = 32707030.
int64_t Ms(int64_t h, int64_t m, int64_t s = 0, int64_t ms = 0) {
  return h * kHour + m * kMinute + s * kSecond + ms;
}

DaySplit Split(double value) {
  DaySplit split{};
  EXPECT_TRUE(SplitDateTime(value, split)) << value;
  return split;
}

// A comma-decimal locale with day-first dates.
TLocaleSettings CommaSettings() {
  TLocaleSettings s;
  s.DecimalSeparator = ',';
  s.ThousandSeparator = '.';
  s.DateSeparator = '.';
  s.ShortDateFormat = "dd.mm.yyyy";
  s.LongTimeFormat = "hh:nn:ss";
  return s;
}

// ---- Calendar ----

TEST(CalendarTest, CivilDaysRoundTripOverTheWholeRange) {
  // Starts one day below the range so that the first pass has a predecessor to compare with.
  // CivilFromDay has to give a December 31 for that day, or the first January 1 would fail the
  // check.
  CivilDate previous = CivilFromDay(kMinDateTimeDay - 1);
  for (int64_t day = kMinDateTimeDay; day <= kMaxDateTimeDay; ++day) {
    const CivilDate c = CivilFromDay(day);
    ASSERT_EQ(DayFromCivil(c.year, c.month, c.day), day);
    // Each day follows the one before: next day of the month or the 1st of
    // the next month after the month's last day.
    const bool next_in_month = c.year == previous.year && c.month == previous.month &&
                               c.day == previous.day + 1;
    // December wraps to January by 12 % 12 + 1 = 1. Years are not compared here; the round trip
    // through DayFromCivil and the year checks after the loop cover them.
    const bool new_month = c.day == 1 && previous.day == DaysInMonth(previous.year, previous.month) &&
                           (c.month == previous.month % 12 + 1);
    ASSERT_TRUE(next_in_month || new_month) << day;
    previous = c;
  }
  EXPECT_EQ(CivilFromDay(kMinDateTimeDay).year, 1);
  EXPECT_EQ(CivilFromDay(0).year, 1899);
  EXPECT_EQ(CivilFromDay(kMaxDateTimeDay).year, 9999);
}

TEST(CalendarTest, DaysBeforeEighteenNinetyNineKeepTheirTime) {
  // -1.25 is 1899-12-29 06:00: composing and splitting agree on both sides of
  // day 0.
  for (int64_t day : {kMinDateTimeDay, int64_t{-1}, int64_t{0}, int64_t{1}, kMaxDateTimeDay}) {
    for (int64_t ms : {int64_t{0}, Ms(6, 0), Ms(23, 59, 59, 999)}) {
      const DaySplit s = Split(ComposeDateTime(day, ms));
      EXPECT_EQ(s.day, day);
      EXPECT_EQ(s.ms, ms);
    }
  }
  // Before day 0 the fraction still counts forward from midnight: -1.25 is day -1 plus a quarter
  // day, 06:00. Splitting it with floor would give day -2 at 18:00.
  EXPECT_EQ(ComposeDateTime(-1, Ms(6, 0)), -1.25);
}

TEST(CalendarTest, StoredTimestampsOutsideTheRangeAreRefused) {
  DaySplit s{};
  // A stored timestamp counts milliseconds with day number 1 for 0001-01-01, so the smallest valid
  // value is one full day and 0.0 lies below it. The last entry is the first millisecond after the
  // final day.
  for (double bad : {std::nan(""), std::numeric_limits<double>::infinity(), -1.0, 0.0, 1e300,
                     -1e300, static_cast<double>((kMaxDayNumber + 1) * kMSecsPerDay)}) {
    EXPECT_FALSE(SplitStoredTimestamp(bad, s)) << bad;
  }
  ASSERT_TRUE(SplitStoredTimestamp(static_cast<double>(kMSecsPerDay) + 0.4, s));
  EXPECT_EQ(s.day, kMinDateTimeDay);
  EXPECT_EQ(s.ms, 0);
  ASSERT_TRUE(SplitStoredTimestamp(static_cast<double>((kMaxDayNumber + 1) * kMSecsPerDay) - 1, s));
  EXPECT_EQ(s.day, kMaxDateTimeDay);
  EXPECT_EQ(s.ms, kMSecsPerDay - 1);
}

// ---- Engine date and time forms ----

TEST(EngineDateTextTest, WritesTheFixedForms) {
  struct Case {
    int64_t ms;
    const char* h24;
    const char* h12;
  };
  const Case cases[] = {
      {Ms(9, 5), "09:05", "09:05 AM"},
      {Ms(9, 5, 7), "09:05:07", "09:05:07 AM"},
      {Ms(9, 5, 7, 30), "09:05:07.30", "09:05:07.30 AM"},  // milliseconds unpadded
      {Ms(9, 5, 7, 7), "09:05:07.7", "09:05:07.7 AM"},
      {Ms(9, 5, 0, 250), "09:05", "09:05 AM"},  // milliseconds only with seconds
      {Ms(0, 30), "00:30", "12:30 AM"},
      {Ms(12, 0), "12:00", "12:00 PM"},
      {Ms(13, 0), "13:00", "01:00 PM"},
      {Ms(23, 59, 59, 999), "23:59:59.999", "11:59:59.999 PM"},
  };
  std::string text;
  // The same string serves all calls, so each one has to replace the old content. The 12-hour form
  // shows both hour 0 and hour 12 as 12: 00:30 is 12:30 AM and 12:00 is 12:00 PM.
  for (const Case& c : cases) {
    const double time = ComposeDateTime(0, c.ms);
    TimeToEngineStr(1, text, time);
    EXPECT_EQ(text, c.h24);
    TimeToEngineStr(0, text, time);
    EXPECT_EQ(text, c.h12);
    TimeToEngineStr(2, text, time);  // any value but 1 is the 12-hour form
    EXPECT_EQ(text, c.h12);
  }
  EXPECT_EQ(DateToEngineStr(static_cast<double>(Day(2024, 3, 7))), "2024-03-07");
  EXPECT_EQ(DateToEngineStr(static_cast<double>(kMinDateTimeDay)), "0001-01-01");
  DateTimeToEngineStr(1, text, ComposeDateTime(Day(1899, 12, 29), Ms(6, 0)));
  EXPECT_EQ(text, "1899-12-29 06:00");
  DateTimeToEngineStr(0, text, ComposeDateTime(Day(9999, 12, 31), Ms(0, 0)));
  EXPECT_EQ(text, "9999-12-31 12:00 AM");
  // 23:59:59.9999 rounds to the next day's midnight.
  DateTimeToEngineStr(1, text, Day(2024, 2, 28) + (kMSecsPerDay - 0.1) / kMSecsPerDay);
  // The carry has to happen before the date is written; otherwise the text would pair 2024-02-28
  // with 00:00. 2024 is a leap year, so the next day is the 29th.
  EXPECT_EQ(text, "2024-02-29 00:00");
}

TEST(EngineDateTextTest, ReadsLenientSpellings) {
  struct Case {
    const char* text;
    int64_t day;  // date-time day, 0 for a time alone
    int64_t ms;
  };
  // Digits after the point are a count of milliseconds, not a decimal fraction, which matches the
  // unpadded writer: .30 and .030 both mean 30 ms and .7 means 7 ms. A marker turns 01:00 pm into
  // 13:00 and 12:30 AM into 00:30.
  const Case cases[] = {
      {"2024-3-7", Day(2024, 3, 7), 0},
      {"2024-03-07 1:2", Day(2024, 3, 7), Ms(1, 2)},
      {"2024-03-07 01:00 pm", Day(2024, 3, 7), Ms(13, 0)},
      {"12:30 AM", 0, Ms(0, 30)},
      {"12:30:00 PM", 0, Ms(12, 30)},
      {"9:05:07.30", 0, Ms(9, 5, 7, 30)},
      {"9:05:07.030", 0, Ms(9, 5, 7, 30)},
      {"9:05:07.7", 0, Ms(9, 5, 7, 7)},
      {"0001-01-01", kMinDateTimeDay, 0},
      {"9999-12-31 23:59:59.999", kMaxDateTimeDay, Ms(23, 59, 59, 999)},
      {"2024-02-29", Day(2024, 2, 29), 0},
  };
  for (const Case& c : cases) {
    double value = 0;
    ASSERT_TRUE(TryEngineStrToDateTime(c.text, value)) << c.text;
    const DaySplit s = Split(value);
    EXPECT_EQ(s.day, c.day) << c.text;
    EXPECT_EQ(s.ms, c.ms) << c.text;
  }
  EXPECT_EQ(EngineStrToDate("2024-3-7"), static_cast<double>(Day(2024, 3, 7)));
  // Blanks around the parts suit a date, but a timestamp splits at its first
  // blank.
  EXPECT_EQ(EngineStrToDate(" 2024 - 03 - 07 "), static_cast<double>(Day(2024, 3, 7)));
  EXPECT_FALSE(IsDateTimeText(" 2024 - 03 - 07 "));
  EXPECT_EQ(EngineStrToTime("13:00"), ComposeDateTime(0, Ms(13, 0)));
  EXPECT_EQ(EngineStrToTime("AM 12:30"), ComposeDateTime(0, Ms(0, 30)));  // the marker anywhere
}

TEST(EngineDateTextTest, RandomValuesRoundTripInBothClockForms) {
  std::mt19937_64 random(7);
  std::uniform_int_distribution<int64_t> days(kMinDateTimeDay, kMaxDateTimeDay);
  std::uniform_int_distribution<int64_t> times(0, kMSecsPerDay - 1);
  std::string text;
  for (int i = 0; i < 20000; ++i) {
    const int64_t day = days(random);
    int64_t ms = times(random);
    // Random times rarely fall on a whole second or minute, so a quarter of the rounds are forced
    // to whole seconds and half of those to whole minutes. That covers the short forms without
    // milliseconds or seconds.
    if (i % 4 == 0) ms -= ms % kSecond;  // whole seconds
    if (i % 8 == 0) ms -= ms % kMinute;  // whole minutes
    // Milliseconds are written only with seconds.
    const int64_t written = ms / kSecond % 60 == 0 ? ms - ms % kMinute : ms;
    // The variable written is what the text can give back. For 09:05:00.250 the seconds are 0, the
    // text is 09:05 and written is 32700000, not 32700250.
    const double value = ComposeDateTime(day, ms);
    for (uint8_t use_24_hour : {0, 1}) {
      DateTimeToEngineStr(use_24_hour, text, value);
      const DaySplit back = Split(EngineStrToDateTime(text));
      ASSERT_EQ(back.day, day) << text;
      ASSERT_EQ(back.ms, written) << text;
      TimeToEngineStr(use_24_hour, text, value);
      ASSERT_EQ(Split(EngineStrToTime(text)).ms, written) << text;
    }
    ASSERT_EQ(Split(EngineStrToDate(DateToEngineStr(value))).day, day);
  }
}

TEST(EngineDateTextTest, InvalidTextsAreRejected) {
  // Each text, and whether it fails as a date, a time and a timestamp.
  struct Case {
    const char* text;
    // True means the reader must refuse the text, which is why the checks below negate the
    // validators.
    bool date, time, timestamp;
  };
  // Hours end at 23, or at 12 beside a marker; a time needs minutes; milliseconds need seconds and
  // at most three digits; signs are refused even before a valid number. The timestamp reader also
  // accepts a date or a time alone, as the last two rows show, so a broken date must not pass
  // through it as something else.
  const Case cases[] = {
      {"", true, true, true},
      {" ", true, true, true},
      {"2024-02-30", true, true, true},
      {"2023-02-29", true, true, true},
      {"0000-01-01", true, true, true},
      {"10000-01-01", true, true, true},
      {"2024-13-01", true, true, true},
      {"2024-00-10", true, true, true},
      {"2024-03", true, true, true},
      {"2024/03/07", true, true, true},
      {"2024-03-07x", true, true, true},
      {"2024--03-07", true, true, true},
      {"-2024-03-07", true, true, true},
      {"+2024-03-07", true, true, true},
      {"2024-03-07T10:00", true, true, true},
      {"2024-03-07 25:00", true, true, true},
      {"2024-03-07 10", true, true, true},
      {"99999999999999999999-01-01", true, true, true},
      {"24:00", true, true, true},
      {"12:60", true, true, true},
      {"12:00:60", true, true, true},
      {"12:00:00.1000", true, true, true},
      {"12:00.5", true, true, true},
      {"13:00 PM", true, true, true},
      {"12:00 XM", true, true, true},
      {"12", true, true, true},
      {"12:", true, true, true},
      {":30", true, true, true},
      {"-1:30", true, true, true},
      {"1:-30", true, true, true},
      {"12:30:", true, true, true},
      {"12:30:15.", true, true, true},
      {"0x10:00", true, true, true},
      {"12:00 AMAM", true, true, true},
      // Valid under one reader only.
      {"2024-03-07", false, true, false},
      {"12:30", true, false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(!IsDateText(c.text), c.date) << '"' << c.text << '"';
    EXPECT_EQ(!IsTimeText(c.text), c.time) << '"' << c.text << '"';
    EXPECT_EQ(!IsDateTimeText(c.text), c.timestamp) << '"' << c.text << '"';
  }
}

TEST(EngineDateTextTest, FailuresNameTheWholeText) {
  // Runs a reader and returns the text of its EConvertError. A call that does not throw returns
  // "no error", so it shows up as a mismatch of messages; an exception of an unrelated type passes
  // on to the test framework.
  auto message = [](auto&& read) -> std::string {
    try {
      read();
    } catch (const EConvertError& e) {
      return e.what();
    }
    return "no error";
  };
  EXPECT_EQ(message([] { EngineStrToDate("2024-02-30"); }), "'2024-02-30' is not a valid date");
  EXPECT_EQ(message([] { EngineStrToTime("12:60"); }), "'12:60' is not a valid time");
  EXPECT_EQ(message([] { EngineStrToDateTime("2024-02-30 10:00"); }),
            "'2024-02-30 10:00' is not a valid date and time");
  EXPECT_EQ(message([] { EngineStrToBool("yes"); }), "'yes' is not a valid boolean");
  EXPECT_EQ(message([] { EngineStrToFloat("1,5"); }), "'1,5' is not a valid floating point value");
  EXPECT_EQ(message([] { EngineStrToInt("2147483648"); }), "'2147483648' is not a valid integer value");
  // A value has no source text to quote, so the writers throw one fixed message, for NaN as well
  // as for a day count far outside the range.
  EXPECT_EQ(message([] { DateToEngineStr(std::nan("")); }), "Invalid date and time value");
  std::string text;
  EXPECT_EQ(message([&] { TimeToEngineStr(1, text, 1e12); }), "Invalid date and time value");
}

TEST(EngineDateTextTest, TextToDateTimeValueWritesStoredForms) {
  struct Case {
    const char* text;
    uint8_t type;
    double stored;  // the day number, the milliseconds or the timestamp
  };
  // The type code picks the layout: 2 is a date as a 32-bit day number, 10 a time as 32-bit
  // milliseconds since midnight, 11 a timestamp as a double of milliseconds. Day 0, 1899-12-30, is
  // day number 693594, the offset between the two counts. 0001-01-01 00:00:00.001 is 1 * 86400000
  // + 1.
  const Case cases[] = {
      {"0001-01-01", 2, 1},
      {"1899-12-30", 2, 693594},
      {"2024-03-07", 2, static_cast<double>(Day(2024, 3, 7) + kDayNumberOffset)},
      {"13:05:07.5", 10, static_cast<double>(Ms(13, 5, 7, 5))},
      {"0001-01-01 00:00:00.001", 11, static_cast<double>(kMSecsPerDay + 1)},
      {"2024-03-07 01:00 PM", 11,
       static_cast<double>((Day(2024, 3, 7) + kDayNumberOffset) * kMSecsPerDay + Ms(13, 0))},
  };
  for (const Case& c : cases) {
    char buffer[32] = {};
    std::strcpy(buffer, c.text);
    // The stored value overwrites the start of its own text, so the text has to be parsed before
    // the first byte is written.
    ASSERT_TRUE(TextToDateTimeValue(buffer, sizeof buffer, c.type)) << c.text;
    if (c.type == 11) {
      double stored = 0;
      std::memcpy(&stored, buffer, sizeof stored);
      EXPECT_EQ(stored, c.stored) << c.text;
    } else {
      uint32_t stored = 0;
      std::memcpy(&stored, buffer, sizeof stored);
      EXPECT_EQ(stored, c.stored) << c.text;
    }
  }
  // The text fills the buffer without a terminator: read up to its end only.
  char exact[10];
  std::memcpy(exact, "2024-03-07", 10);
  EXPECT_TRUE(TextToDateTimeValue(exact, sizeof exact, 2));
  // Too small for the stored value, a wrong type, a bad text: unchanged.
  char small[4] = {'1', ':', '2', 0};
  // The text 1:2 is a valid time, which a timestamp may consist of, so the refusal comes from the
  // size: four bytes cannot take an eight-byte double.
  EXPECT_FALSE(TextToDateTimeValue(small, sizeof small, 11));
  char bad[16] = "2024-02-30";
  EXPECT_FALSE(TextToDateTimeValue(bad, sizeof bad, 2));
  EXPECT_FALSE(TextToDateTimeValue(bad, sizeof bad, 7));
  EXPECT_STREQ(bad, "2024-02-30");
  EXPECT_STREQ(small, "1:2");
}

// ---- Booleans and numbers ----

TEST(NumberTextTest, Booleans) {
  std::string text;
  BoolToEngineStr(true, text);
  EXPECT_EQ(text, "True");
  BoolToEngineStr(false, text);
  EXPECT_EQ(text, "False");
  for (const char* t : {"TRUE", "true", "True", "tRuE"}) EXPECT_TRUE(EngineStrToBool(t)) << t;
  for (const char* t : {"FALSE", "false", "False"}) EXPECT_FALSE(EngineStrToBool(t)) << t;
  for (const char* t : {"", "yes", "1", " true", "truee", "T"}) EXPECT_FALSE(IsBooleanText(t)) << t;
}

TEST(NumberTextTest, FloatForms) {
  struct Case {
    double value;
    const char* text;
  };
  // Plain notation is expected from 0.0001 up to 15 digits before the point; 1e15 and 0.00001
  // switch to an exponent without plus sign or padding. The sign of zero is dropped in the text,
  // and reading it back still passes because 0 and -0.0 compare equal.
  const Case cases[] = {
      {0, "0"},
      {-0.0, "0"},
      {1.5, "1.5"},
      {-1.5, "-1.5"},
      {0.1, "0.1"},
      {0.3, "0.3"},
      {0.1 + 0.2, "0.30000000000000004"},  // the shortest text that reads back
      {100, "100"},
      {123456789012345, "123456789012345"},
      {1e15, "1E15"},
      {-2.5e20, "-2.5E20"},
      {0.0001, "0.0001"},
      {0.00001, "1E-5"},
      {-2.5e-7, "-2.5E-7"},
      {1.7976931348623157e308, "1.7976931348623157E308"},
      {5e-324, "5E-324"},
      {std::numeric_limits<double>::infinity(), "INF"},
      {-std::numeric_limits<double>::infinity(), "-INF"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FloatToEngineStr(c.value), c.text);
    EXPECT_EQ(EngineStrToFloat(c.text), c.value) << c.text;
  }
  EXPECT_EQ(FloatToEngineStr(std::nan("")), "NAN");
  EXPECT_TRUE(std::isnan(EngineStrToFloat("nan")));
  EXPECT_EQ(FloatToStrSep(',', 1.5), "1,5");
  EXPECT_EQ(FloatToStrSep(',', -2.5e-7), "-2,5E-7");
}

TEST(NumberTextTest, RandomFloatsRoundTripWithDotAndComma) {
  std::mt19937_64 random(11);
  for (int i = 0; i < 20000; ++i) {
    // Random bit patterns spread over the whole exponent range, which a uniform choice between two
    // bounds would hardly reach. The patterns for infinity and NaN are skipped below.
    const uint64_t bits = random();
    double value;
    std::memcpy(&value, &bits, sizeof value);
    if (!std::isfinite(value)) continue;
    const std::string text = FloatToEngineStr(value);
    // Exact equality is expected because the writer must emit enough digits to identify the
    // double, not a rounded form of it.
    ASSERT_EQ(EngineStrToFloat(text), value) << text;
    const std::string comma = FloatToStrSep(',', value);
    ASSERT_EQ(comma.find('.'), std::string::npos) << comma;
    ASSERT_EQ(StrToFloatSep(comma, ','), value) << comma;
  }
}

TEST(NumberTextTest, FloatTextsReadAndRejected) {
  struct Accepted {
    const char* text;
    double value;
  };
  // Blanks at the ends are trimmed, and at least one digit is needed before or after the point. A
  // value too small for a double reads as 0, while 1e400, too large for one, is among the refused
  // texts below.
  const Accepted accepted[] = {
      {" 1.5 ", 1.5}, {"+1", 1},     {".5", 0.5},       {"5.", 5},          {"-0", 0},
      {"1e3", 1000},  {"1E+3", 1000}, {"2.5e-1", 0.25}, {"1e-400", 0},      {"-1e-400", 0},
      {"007", 7},     {"-inf", -std::numeric_limits<double>::infinity()},
  };
  for (const Accepted& a : accepted) {
    // No row expects -99, so a reader that returns true without writing is caught, even in the
    // rows that expect 0.
    double value = -99;
    ASSERT_TRUE(TryEngineStrToFloat(a.text, value)) << a.text;
    EXPECT_EQ(value, a.value) << a.text;
  }
  // The last literal is split in two because \xA01 would be read as one longer hex escape. Its
  // byte 0xA0 must not be trimmed as a blank.
  for (const char* bad : {"", " ", "+", "-", ".", "e5", "1e", "1e+", "1..2", "1.2.3", "1,5", "0x10",
                          "1 2", "1e400", "-1e400", "--1", "+-1", "1-", "1.5f", "infinity", "$1",
                          "1e5.5", "\xA0" "1"}) {
    EXPECT_FALSE(IsFloatText(bad)) << '"' << bad << '"';
  }
  // A long text is read exactly and without bound problems.
  const std::string long_zeros = "0." + std::string(5000, '0') + "1";
  EXPECT_EQ(EngineStrToFloat(long_zeros), 0);
  const std::string long_comma = std::string(200, '0') + "1,25";
  // The 201 characters before the comma still amount to 1; a reader that swapped the separator in
  // a short fixed buffer would fail here.
  EXPECT_EQ(StrToFloatSep(long_comma, ','), 1.25);
  const std::string long_digits = std::string(300, '9');
  EXPECT_FALSE(IsFloatText(long_digits + "9999999999"));  // 1E310 overflows
  EXPECT_TRUE(IsFloatText(long_digits));
}

TEST(NumberTextTest, CurrencyFormsAndExactReading) {
  constexpr Currency kMax = std::numeric_limits<Currency>::max();
  constexpr Currency kMin = std::numeric_limits<Currency>::min();
  struct Case {
    Currency value;
    const char* text;
  };
  // Trailing zeros are dropped: -125000 ten-thousandths are -12.5. The magnitude of kMin is one
  // larger than kMax, so a reader that built the positive number in an int64 and negated it
  // afterwards would overflow.
  const Case forms[] = {
      {0, "0"},           {30000, "3"},         {-125000, "-12.5"},
      {1, "0.0001"},      {-1, "-0.0001"},      {12345678, "1234.5678"},
      {kMax, "922337203685477.5807"},          {kMin, "-922337203685477.5808"},
  };
  for (const Case& c : forms) {
    EXPECT_EQ(CurrToEngineStr(c.value), c.text);
    EXPECT_EQ(EngineStrToCurr(c.text), c.value) << c.text;
    const std::string comma = CurrToStrSep(',', c.value);
    EXPECT_EQ(StrToCurrSep(comma, ','), c.value) << comma;
  }
  EXPECT_EQ(CurrToStrSep(',', -125000), "-12,5");

  // Halves round away from zero at the fourth place: 0.00005 gives 1, 0.00004999 gives 0, and
  // 1.5E-4, which is 1.5 units, gives 2. Zero with a huge exponent is still 0 and must not count
  // as overflow.
  const Case reads[] = {
      {1, "0.00005"},          {-1, "-0.00005"},   {0, "0.00004999"},  {12346, "1.23456"},
      {10000000, "1e3"},       {2, "1.5E-4"},      {0, "0e100000"},    {0, "1e-100000"},
      {15000, " +1.5 "},       {10000, "1."},      {5000, ".5"},
      {kMax, "922337203685477.58069"},  // rounds down to the last value
  };
  for (const Case& c : reads) {
    Currency value = -99;
    ASSERT_TRUE(TryEngineStrToCurr(c.text, value)) << c.text;
    EXPECT_EQ(value, c.value) << c.text;
  }
  // The limit applies after rounding: 922337203685477.58075 rounds to .5808, one unit too many.
  // 1e15 would need 10^19 units, more than the roughly 9.2 * 10^18 an int64 holds.
  for (const char* bad : {"922337203685477.5808", "922337203685477.58075", "-922337203685477.58085",
                          "1e15", "1e100000", "99999999999999999999", "", "1,5", "1e", "nan", "inf"}) {
    EXPECT_FALSE(IsCurrencyText(bad)) << bad;
  }
}

TEST(NumberTextTest, IntegerValidatorsAndRanges) {
  struct Case {
    const char* text;
    // The ranges are 0 to 65535, -32768 to 32767, and those of signed 32-bit and 64-bit integers,
    // with rows on both sides of the limits. -0 counts as 0, so even the unsigned word accepts it.
    bool word, small_int, integer, large_int;
  };
  const Case cases[] = {
      {"0", true, true, true, true},
      {" 42 ", true, true, true, true},
      {"+7", true, true, true, true},
      {"-0", true, true, true, true},
      {"65535", true, false, true, true},
      {"65536", false, false, true, true},
      {"32767", true, true, true, true},
      {"32768", true, false, true, true},
      {"-1", false, true, true, true},
      {"-32768", false, true, true, true},
      {"-32769", false, false, true, true},
      {"2147483647", false, false, true, true},
      {"2147483648", false, false, false, true},
      {"-2147483648", false, false, true, true},
      {"-2147483649", false, false, false, true},
      {"9223372036854775807", false, false, false, true},
      {"9223372036854775808", false, false, false, false},
      {"-9223372036854775808", false, false, false, true},
      {"-9223372036854775809", false, false, false, false},
      {"99999999999999999999999", false, false, false, false},
      {"", false, false, false, false},
      {"-", false, false, false, false},
      {"1.0", false, false, false, false},
      {"1e3", false, false, false, false},
      {"$10", false, false, false, false},
      {"1 2", false, false, false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsWordText(c.text), c.word) << c.text;
    EXPECT_EQ(IsSmallIntText(c.text), c.small_int) << c.text;
    EXPECT_EQ(IsIntegerText(c.text), c.integer) << c.text;
    EXPECT_EQ(IsLargeIntText(c.text), c.large_int) << c.text;
  }
  EXPECT_EQ(EngineStrToInt64("-9223372036854775808"), std::numeric_limits<int64_t>::min());
  EXPECT_EQ(EngineStrToInt("-2147483648"), std::numeric_limits<int32_t>::min());
}

TEST(NumberTextTest, SeparatorsThatCannotMarkDecimals) {
  double value = 0;
  Currency currency = 0;
  // These characters already have a meaning in or around a number, or end the text, so using one
  // as separator would make it ambiguous. The readers refuse and the writer returns an empty text,
  // even though the number itself is valid.
  for (char separator : {'5', 'e', 'E', '-', '+', ' ', '\0'}) {
    EXPECT_FALSE(TryStrToFloatSep("1.5", separator, value)) << separator;
    EXPECT_FALSE(TryStrToCurrSep("1.5", separator, currency)) << separator;
    EXPECT_EQ(FloatToStrSep(separator, 1.5), "") << separator;
  }
  // The point is not accepted beside the comma; otherwise a point meant to group thousands could
  // be taken for the decimal mark.
  EXPECT_FALSE(TryStrToFloatSep("1.5", ',', value));  // only the given separator
  EXPECT_TRUE(TryStrToFloatSep("1;5", ';', value));
  EXPECT_EQ(value, 1.5);
}

TEST(NumberTextTest, ImportAndExportFieldBuffers) {
  // A float through text with a comma and back.
  char buffer[64] = "-1234,5";
  // Type 7 is a double. The argument after the type is the number of decimal places, which has no
  // effect here: with 0 places the value still comes back as -1234.5.
  ASSERT_TRUE(ImportNumberText(buffer, sizeof buffer, 7, 0, ','));
  double stored = 0;
  std::memcpy(&stored, buffer, sizeof stored);
  EXPECT_EQ(stored, -1234.5);
  ASSERT_TRUE(ExportNumberText(buffer, sizeof buffer, 7, ','));
  EXPECT_STREQ(buffer, "-1234,5");

  // A decimal: the text rounded to the field's places, exported without
  // trailing zeros.
  std::strcpy(buffer, "12,345");
  // Type 8 is a BCD decimal and 2 its places: 12,345 becomes 12.35, which is 123500 as Currency.
  ASSERT_TRUE(ImportNumberText(buffer, sizeof buffer, 8, 2, ','));
  platform::Bcd bcd;
  std::memcpy(bcd.bytes, buffer, sizeof bcd.bytes);
  Currency currency = 0;
  ASSERT_TRUE(BcdToCurrency(bcd, currency));
  EXPECT_EQ(currency, 123500);
  ASSERT_TRUE(ExportNumberText(buffer, sizeof buffer, 8, ','));
  EXPECT_STREQ(buffer, "12,35");

  // Failures leave the buffer alone.
  std::strcpy(buffer, "12.5");
  // The causes differ: a point where the comma is the separator, a type code these functions do
  // not take, and a buffer one byte short of the 34 a BCD needs.
  EXPECT_FALSE(ImportNumberText(buffer, sizeof buffer, 7, 0, ','));
  EXPECT_FALSE(ImportNumberText(buffer, sizeof buffer, 6, 0, '.'));
  EXPECT_FALSE(ImportNumberText(buffer, 33, 8, 2, '.'));  // no room for a BCD
  EXPECT_STREQ(buffer, "12.5");
  char bad_bcd[34] = {};
  bad_bcd[0] = 4;
  // The digits start at byte 2, two to a byte, and precision 4 brings this byte into use. 0xAB
  // holds 10 and 11, which are no decimal digits.
  bad_bcd[2] = static_cast<char>(0xAB);  // nibbles above 9
  EXPECT_FALSE(ExportNumberText(bad_bcd, sizeof bad_bcd, 8, '.'));
  double big = -1.7976931348623157e308;
  char tiny[16];
  std::memcpy(tiny, &big, sizeof big);
  EXPECT_FALSE(ExportNumberText(tiny, sizeof tiny, 7, '.'));  // text longer than the buffer
}

// ---- Formats ----

TEST(DateFormatTest, FormatDateTimeLetters) {
  const double value = ComposeDateTime(Day(2024, 3, 7), Ms(13, 5, 9, 45));
  const TLocaleSettings comma = CommaSettings();
  struct Case {
    const char* format;
    const char* text;
  };
  // The letters mm mean the minute after an hour and the month otherwise. A single letter writes
  // the number without padding. A marker switches the hour to 12-hour counting, and the am/pm and
  // AM/PM spellings also set its case. In the quoted row 'o' and 'clock' are two quoted pieces
  // side by side, so no apostrophe is written.
  const Case cases[] = {
      {"yyyy-mm-dd", "2024-03-07"},
      {"d/m/yy", "7-3-24"},
      {"dddd, mmmm d, yyyy", "Thursday, March 7, 2024"},
      {"ddd dd-mmm-yyyy", "Thu 07-Mar-2024"},
      {"hh:mm:ss.zzz", "13:05:09.045"},
      {"h:n:s.z", "13:5:9.45"},
      {"hh:mm:ss.zzz ampm", "01:05:09.045 PM"},
      {"h:nn am/pm", "1:05 pm"},
      {"h:nn AM/PM", "1:05 PM"},
      {"h:nn A/P", "1:05 P"},
      {"mm", "03"},  // a month without an hour before it
      {"\"at\" hh 'o''clock'", "at 13 oclock"},
      {"c", "2024-03-07 13:05:09"},
      {"t", "13:05"},
      {"ddddd", "2024-03-07"},
  };
  for (const Case& c : cases) EXPECT_EQ(FormatDateTime(c.format, value), c.text) << c.format;
  EXPECT_EQ(FormatDateTime("c", static_cast<double>(Day(2024, 3, 7))), "2024-03-07");
  // The slash stands for the locale's date separator, here a point, and is not copied as it is.
  EXPECT_EQ(FormatDateTime("dd/mm/yyyy", value, comma), "07.03.2024");
  EXPECT_EQ(FormatDateTime("hh:nn am/pm", ComposeDateTime(0, Ms(0, 30))), "12:30 am");
}

TEST(DateFormatTest, ParseWithFormats) {
  TLocaleSettings current_century;
  current_century.TwoDigitYearCenturyWindow = 0;
  // Taken from the clock so that the expectation keeps pace with it: in 2024 the century is 2000,
  // and with a window of 0 the year 99 reads as 2099.
  const int64_t century = CurrentYear() / 100 * 100;
  struct Case {
    const char* text;
    const char* format;
    int64_t day;
  };
  // The format gives the order of the parts, its letters count in either case, and blanks around a
  // separator are skipped.
  const Case dates[] = {
      {"2024-03-07", "yyyy-mm-dd", Day(2024, 3, 7)},
      {"07.03.24", "dd.mm.yy", Day(2024, 3, 7)},  // two-digit window of 50 years
      {"3/7/2024", "M/d/yyyy", Day(2024, 3, 7)},
      {"7 / 3 / 2024", "d/m/yyyy", Day(2024, 3, 7)},
      {"0024-03-07", "yyyy-mm-dd", Day(24, 3, 7)},  // three or more digits stand as written
      {"2024-07-03", "YYYY-DD-MM", Day(2024, 3, 7)},
  };
  for (const Case& c : dates) {
    double value = 0;
    ASSERT_TRUE(TryParseDateWithFormat(c.text, c.format, DefaultFormatSettings(), value)) << c.text;
    EXPECT_EQ(value, static_cast<double>(c.day)) << c.text;
  }
  EXPECT_EQ(ParseDateWithFormat("99-01-02", "yy-mm-dd", current_century),
            static_cast<double>(Day(century + 99, 1, 2)));

  struct TimeCase {
    const char* text;
    const char* format;
    int64_t ms;
  };
  // The letters mm are read as minutes once an hour came before them, while nn means minutes in
  // front of the hour too, as in nn:hh. 12 with am is hour 0, and 12 with PM stays 12.
  const TimeCase times[] = {
      {"01:30:15.250 PM", "hh:mm:ss.zzz ampm", Ms(13, 30, 15, 250)},
      {"12:00:00.000 am", "hh:mm:ss.zzz ampm", 0},
      {"12:05:00.007 PM", "hh:mm:ss.zzz ampm", Ms(12, 5, 0, 7)},
      {"13:05", "hh:mm", Ms(13, 5)},
      {"13:05", "hh:nn", Ms(13, 5)},
      {"13.05.09", "hh.nn.ss", Ms(13, 5, 9)},
      {"05:13", "nn:hh", Ms(13, 5)},
      {"1:05 PM", "h:mm am/pm", Ms(13, 5)},
  };
  for (const TimeCase& c : times) {
    double value = 0;
    ASSERT_TRUE(TryParseTimeWithFormat(c.text, c.format, DefaultFormatSettings(), value)) << c.text;
    EXPECT_EQ(Split(value).ms, c.ms) << c.text;
  }
  // Each format applies to its own part of the text. The text holds two blanks, and the one in
  // front of PM belongs to the time.
  EXPECT_EQ(ParseDateTimeWithFormats("07.03.2024 01:30:15.250 PM", "dd.mm.yyyy", "hh:mm:ss.zzz ampm"),
            ComposeDateTime(Day(2024, 3, 7), Ms(13, 30, 15, 250)));
  // The day is -1 here, so the result has to be the composed form, -1.25, and not the plain sum -1
  // + 0.25 = -0.75.
  EXPECT_EQ(ParseDateTimeWithFormats("1899-12-29 06:00:00.000 AM", "yyyy-mm-dd", "hh:mm:ss.zzz ampm"),
            -1.25);
}

TEST(DateFormatTest, FormattedTextsRejected) {
  struct Case {
    const char* text;
    const char* format;
  };
  // Text and format must agree part for part: missing or extra parts, numbers run together without
  // a separator and month names are refused. A format that is empty or lacks the day cannot yield
  // a date.
  const Case dates[] = {
      {"2024-03", "yyyy-mm-dd"},       {"2024-03-07-01", "yyyy-mm-dd"}, {"2024-02-30", "yyyy-mm-dd"},
      {"03/2024", "mm/yyyy"},          {"20240307", "yyyymmdd"},        {"", "yyyy-mm-dd"},
      {"2024-03-07", ""},              {"Mar-07-2024", "mmm-dd-yyyy"},  {"2024-3-x", "yyyy-mm-dd"},
  };
  for (const Case& c : dates) {
    double value = 0;
    EXPECT_FALSE(TryParseDateWithFormat(c.text, c.format, DefaultFormatSettings(), value))
        << c.text << " / " << c.format;
  }
  // 10:30:15 PM fails because the format also asks for milliseconds, 13:05 PM because a marker
  // limits the hour to 12, and xx because it names no part of a time.
  const Case times[] = {
      {"13:05 PM", "hh:mm ampm"},  {"10:30", "hh:mm:ss"},  {"10:30:15 PM", "hh:mm:ss.zzz ampm"},
      {"25:00", "hh:mm"},          {"10:30:15x", "hh:mm:ss"}, {"10:30", ""},
      {"10:30", "xx"},
  };
  for (const Case& c : times) {
    double value = 0;
    EXPECT_FALSE(TryParseTimeWithFormat(c.text, c.format, DefaultFormatSettings(), value)) << c.text << " / " << c.format;
  }
  double value = 0;
  const TLocaleSettings& s = DefaultFormatSettings();
  // Both parts are required here, unlike in TryEngineStrToDateTime, whose validator accepts
  // 2024-03-07 alone.
  EXPECT_FALSE(TryParseDateTimeWithFormats("2024-03-07", "yyyy-mm-dd", "hh:mm", s, value));
  EXPECT_FALSE(TryParseDateTimeWithFormats("2024-03-07 10:00", "", "hh:mm", s, value));
  EXPECT_FALSE(TryParseDateTimeWithFormats("2024-03-07 10:00", "yyyy-mm-dd", "", s, value));
  EXPECT_FALSE(TryParseDateTimeWithFormats(" 10:00", "yyyy-mm-dd", "hh:mm", s, value));
}

TEST(DateFormatTest, ImportExportRoundTripsForEveryTemporalType) {
  struct Setup {
    const char* date_format;
    const char* time_format;
    TLocaleSettings settings;
  };
  // Every time format here includes milliseconds; without them the exact comparisons below could
  // not hold. The two 12-hour formats also carry a marker, as the hour alone would not tell
  // morning from afternoon.
  const Setup setups[] = {
      {"yyyy-mm-dd", "hh:mm:ss.zzz ampm", TLocaleSettings{}},
      {"dd/mm/yyyy", "hh:nn:ss.zzz", CommaSettings()},  // "/" writes the locale's "."
      {"m/d/yyyy", "h:mm:ss.z AM/PM", TLocaleSettings{}},
  };
  std::mt19937_64 random(3);
  std::uniform_int_distribution<int64_t> days(kMinDateTimeDay, kMaxDateTimeDay);
  std::uniform_int_distribution<int64_t> times(0, kMSecsPerDay - 1);
  for (const Setup& setup : setups) {
    for (int i = 0; i < 3000; ++i) {
      const int64_t day = days(random);
      const int64_t ms = times(random);
      // One buffer carries the stored value, then its text, then the value again, for the three
      // types in turn. Bytes of an earlier, longer text can remain in it, so the export has to
      // write a terminator.
      char buffer[64] = {};
      // Date.
      const auto day_number = static_cast<int32_t>(day + kDayNumberOffset);
      std::memcpy(buffer, &day_number, sizeof day_number);
      ASSERT_TRUE(ExportDateTimeText(buffer, sizeof buffer, 2, setup.date_format, setup.time_format,
                                     setup.settings));
      // Copied because the import overwrites the text, and the failure messages need it.
      const std::string date_text = buffer;
      ASSERT_TRUE(ImportDateTimeText(buffer, sizeof buffer, 2, setup.date_format, setup.time_format,
                                     setup.settings))
          << date_text;
      int32_t day_back = 0;
      std::memcpy(&day_back, buffer, sizeof day_back);
      ASSERT_EQ(day_back, day_number) << date_text;
      // Time.
      const auto ms_stored = static_cast<uint32_t>(ms);
      std::memcpy(buffer, &ms_stored, sizeof ms_stored);
      ASSERT_TRUE(ExportDateTimeText(buffer, sizeof buffer, 10, setup.date_format, setup.time_format,
                                     setup.settings));
      const std::string time_text = buffer;
      ASSERT_TRUE(ImportDateTimeText(buffer, sizeof buffer, 10, setup.date_format, setup.time_format,
                                     setup.settings))
          << time_text;
      uint32_t ms_back = 0;
      std::memcpy(&ms_back, buffer, sizeof ms_back);
      ASSERT_EQ(ms_back, ms_stored) << time_text;
      // Timestamp.
      const double stamp = ComposeStoredTimestamp(day, ms);
      // The largest stamp is about 3.16 * 10^14 ms, below 2^53, so a double holds each whole
      // millisecond exactly and the comparison below can demand equality.
      std::memcpy(buffer, &stamp, sizeof stamp);
      ASSERT_TRUE(ExportDateTimeText(buffer, sizeof buffer, 11, setup.date_format, setup.time_format,
                                     setup.settings));
      const std::string stamp_text = buffer;
      ASSERT_TRUE(ImportDateTimeText(buffer, sizeof buffer, 11, setup.date_format, setup.time_format,
                                     setup.settings))
          << stamp_text;
      double stamp_back = 0;
      std::memcpy(&stamp_back, buffer, sizeof stamp_back);
      ASSERT_EQ(stamp_back, stamp) << stamp_text;
    }
  }
}

TEST(DateFormatTest, ExportRefusesStoredValuesOutsideTheRange) {
  char buffer[64] = {};
  // Stored day numbers run from 1 to kMaxDayNumber, so 0 and the number after the last are the
  // nearest refused values.
  for (int32_t day_number : {0, -5, static_cast<int32_t>(kMaxDayNumber + 1)}) {
    std::memcpy(buffer, &day_number, sizeof day_number);
    EXPECT_FALSE(ExportDateTimeText(buffer, sizeof buffer, 2, "yyyy-mm-dd", "hh:mm")) << day_number;
  }
  // One past the last valid time, which is 86399999 ms or 23:59:59.999.
  const uint32_t ms = static_cast<uint32_t>(kMSecsPerDay);
  std::memcpy(buffer, &ms, sizeof ms);
  EXPECT_FALSE(ExportDateTimeText(buffer, sizeof buffer, 10, "yyyy-mm-dd", "hh:mm"));
  for (double stamp : {std::nan(""), 1e300, -1.0}) {
    std::memcpy(buffer, &stamp, sizeof stamp);
    EXPECT_FALSE(ExportDateTimeText(buffer, sizeof buffer, 11, "yyyy-mm-dd", "hh:mm")) << stamp;
  }
  // A text longer than the buffer.
  const int32_t day_number = 1;
  std::memcpy(buffer, &day_number, sizeof day_number);
  // Day number 1 writes 0001-01-01: ten characters and a terminator need eleven bytes, and the
  // call is told of ten.
  EXPECT_FALSE(ExportDateTimeText(buffer, 10, 2, "yyyy-mm-dd", "hh:mm"));
  EXPECT_FALSE(ExportDateTimeText(buffer, sizeof buffer, 7, "yyyy-mm-dd", "hh:mm"));
}

TEST(DateFormatTest, LocaleReaders) {
  const TLocaleSettings neutral;
  const TLocaleSettings comma = CommaSettings();
  TLocaleSettings us;
  us.DateSeparator = '/';
  us.ShortDateFormat = "M/d/yyyy";
  us.TimeAMString = "a.m.";
  us.TimePMString = "p.m.";
  const int year = CurrentYear();
  struct Case {
    const char* text;
    const TLocaleSettings* settings;
    bool date, time, date_time;
  };
  // The short date format rules the order and the separator: 13/7/2024 fails under M/d/yyyy
  // because there is no month 13. PM 1:05 passes under us although its own marker is p.m., and the
  // marker may stand in front. 10 AM is a time, but 10 alone is not. The combined reader takes a
  // date, a time or both.
  const Case cases[] = {
      {"2024-03-07", &neutral, true, false, true},
      {"07.03.2024", &comma, true, false, true},
      {"2024-03-07", &comma, false, false, false},
      {"3/7/2024", &us, true, false, true},
      {"7/3", &us, true, false, true},
      {"13/7/2024", &us, false, false, false},
      {"13:05", &neutral, false, true, true},
      {"13:05:07,5", &comma, false, true, true},
      {"13:05:07.5", &comma, false, false, false},
      {"1:05 p.m.", &us, false, true, true},
      {"PM 1:05", &us, false, true, true},
      {"10 AM", &neutral, false, true, true},
      {"10", &neutral, false, false, false},
      {"13:05 PM", &neutral, false, false, false},
      {"07.03.2024 13:05:07", &comma, false, false, true},
      {"2024-03-07 1:05 PM", &neutral, false, false, true},
      {"", &neutral, false, false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsLocaleDateText(c.text, *c.settings), c.date) << c.text;
    EXPECT_EQ(IsLocaleTimeText(c.text, *c.settings), c.time) << c.text;
    EXPECT_EQ(IsLocaleDateTimeText(c.text, *c.settings), c.date_time) << c.text;
  }
  // A date without a year takes the current one.
  EXPECT_EQ(StrToDate("7/3", us), static_cast<double>(Day(year, 7, 3)));
  // As in the engine form, the digits after the seconds count milliseconds: ,5 is 5 ms and not
  // 500.
  EXPECT_EQ(Split(StrToTime("1:05:07,5 PM", comma)).ms, Ms(13, 5, 7, 5));
  EXPECT_EQ(StrToDateTime("07.03.2024 13:05", comma), ComposeDateTime(Day(2024, 3, 7), Ms(13, 5)));
}

}  // namespace
}  // namespace engine
