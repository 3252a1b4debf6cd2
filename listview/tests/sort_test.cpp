/*
 * Checks the rules behind sorting a list by a column: how texts become integers and dates, how two
 * sort keys compare, and which order the partition sort leaves. Tables of cases drive the parsing
 * and comparing tests, and SCOPED_TRACE names the case that failed. SortPositions runs the sort
 * over an index array, so a test can see where each row went, ties included. The date settings are
 * shared by the whole process, so the test that changes them puts the defaults back before it
 * ends.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "listview/list_dates.h"
#include "listview/list_sort.h"
#include "platform/clock.h"

namespace listview {
namespace {

// The default handed in for text that is no integer. It is the largest int32_t, the same value by
// which such text ranks in the skNumber cases further down.
constexpr int32_t kNoNumber = std::numeric_limits<int32_t>::max();

// Spaces may lead but not trail. Hex is read as a 32-bit pattern, so $FFFFFFFF gives -1, while
// $100000000 needs 33 bits and gets the default. Decimal must fit int32_t, so 2147483648 gets the
// default too.
TEST(StrToIntDef, ReadsDecimalAndHexIntegersAndNothingElse) {
  struct Case {
    const char* text;
    int32_t expected;
  };
  const Case cases[] = {
      {"0", 0},           {"10", 10},           {"-5", -5},        {"+7", 7},           {"  42", 42},
      {"42 ", kNoNumber}, {"", kNoNumber},      {"-", kNoNumber},  {"4x", kNoNumber},   {"1.5", kNoNumber},
      {"2147483647", 2147483647},  {"2147483648", kNoNumber},  {"-2147483648", std::numeric_limits<int32_t>::min()},
      {"-2147483649", kNoNumber},  {"99999999999999999999", kNoNumber},
      {"$1F", 31},        {"0x10", 16},         {"x10", 16},       {"$FFFFFFFF", -1},   {"$100000000", kNoNumber},
      {"-$10", -16},      {"$", kNoNumber},     {"0x", kNoNumber}, {"$G", kNoNumber},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(StrToIntDef(c.text, kNoNumber), c.expected);
  }
}

// Sorts `keys` by value with the list's partition sort; returns the original
// positions in their new order.
std::vector<int> SortPositions(const std::vector<int>& keys, int* selected = nullptr) {
  std::vector<int> positions(keys.size());
  std::iota(positions.begin(), positions.end(), 0);
  // Without a `selected` pointer the sort is given -1, and the position it returns is ignored.
  const int carried = QuickSortItems(
      0, static_cast<int>(keys.size()) - 1, selected != nullptr ? *selected : -1,
      [&](int i, int j) {
        // The sort passes current positions, and the row at a position changes with every swap, so
        // the key is looked up through `positions`; `keys` itself never moves.
        const int a = keys[positions[i]];
        const int b = keys[positions[j]];
        // Gives -1, 0 or 1 without a subtraction, which could overflow for keys far apart.
        return (a > b) - (a < b);
      },
      [&](int i, int j) { std::swap(positions[i], positions[j]); });
  if (selected != nullptr) *selected = carried;
  return positions;
}

// The sort is not stable, and these cases fix the order it gives to ties: four equal keys come out
// as 2, 3, 0, 1. A sort that is correct but breaks ties another way fails here.
TEST(QuickSortItems, KeepsItsOwnTieOrderAndCarriesTheSelectedPosition) {
  struct Case {
    std::vector<int> keys;
    std::vector<int> order;  // original positions after the sort
  };
  const Case cases[] = {
      {{1, 1, 1, 1}, {2, 3, 0, 1}},
      {{2, 1, 2, 1, 2}, {3, 1, 4, 0, 2}},
      {{3, 2, 1}, {2, 1, 0}},
      {{5}, {0}},
  };
  for (const Case& c : cases) {
    // Takes each row as the selected one in turn. With four equal keys, selected row 0 must be
    // carried to 2, because order[2] is 0.
    for (int selected = 0; selected < static_cast<int>(c.keys.size()); ++selected) {
      int carried = selected;
      EXPECT_EQ(SortPositions(c.keys, &carried), c.order);
      // The carried position is where the selected row went.
      EXPECT_EQ(c.order[carried], selected);
    }
  }
}

TEST(QuickSortItems, SortsLargeInputsLikeAnyCorrectSort) {
  std::mt19937 random(7);
  std::vector<int> keys(5000);
  // 5000 keys over 50 values give about 100 ties per value, and the fixed seed repeats the same
  // keys on every run.
  for (int& key : keys) key = static_cast<int>(random() % 50);
  const std::vector<int> order = SortPositions(keys);
  std::vector<int> sorted_keys;
  for (int position : order) sorted_keys.push_back(keys[position]);
  EXPECT_TRUE(std::is_sorted(sorted_keys.begin(), sorted_keys.end()));
  // Sorted keys alone would not reveal one row lost and another doubled, so the positions must
  // also be exactly 0 to 4999.
  std::vector<int> seen = order;
  std::sort(seen.begin(), seen.end());
  for (int i = 0; i < static_cast<int>(seen.size()); ++i) ASSERT_EQ(seen[i], i);
}

// A comparison can contradict itself. Whatever it answers, the sort must end, keep its indexes
// within 0 to n - 1 and only swap rows.
TEST(QuickSortItems, ComparisonsThatAreNoOrderStillEndInsideTheRange) {
  std::mt19937 random(11);
  const std::function<int(int, int)> comparisons[] = {
      [](int, int) { return -1; },
      [](int, int) { return 1; },
      [&](int, int) { return static_cast<int>(random() % 3) - 1; },
      [](int i, int j) { return i == j ? 1 : 0; },  // not even reflexive
  };
  for (const auto& compare : comparisons) {
    for (int n : {1, 2, 3, 17, 2000}) {
      std::vector<int> rows(n);
      std::iota(rows.begin(), rows.end(), 0);
      QuickSortItems(
          0, n - 1, 0,
          [&](int i, int j) {
            // This lambda returns int, so it needs EXPECT: a fatal assertion returns without a
            // value.
            EXPECT_TRUE(i >= 0 && i < n && j >= 0 && j < n) << i << " " << j;
            return compare(i, j);
          },
          [&](int i, int j) {
            // A fatal assertion leaves the lambda before the swap, so a bad index is reported
            // without writing outside `rows`.
            ASSERT_TRUE(i >= 0 && i < n && j >= 0 && j < n) << i << " " << j;
            std::swap(rows[i], rows[j]);
          });
      std::sort(rows.begin(), rows.end());
      for (int i = 0; i < n; ++i) ASSERT_EQ(rows[i], i);
    }
  }
}

// The date and time fields count only when `ok` is true; a time left out means midnight.
struct DateCase {
  const char* text;
  const char* format;
  char separator;
  bool ok;
  int year, month, day;
  int hour = 0, minute = 0, second = 0, ms = 0;
};

TEST(ListDates, ReadsDatesInTheFormatsOrderWithTheCenturyWindow) {
  const DateCase cases[] = {
      {"3/12/2021", "M/d/yyyy", '/', true, 2021, 3, 12},
      {" 3 / 12 / 2021 ", "M/d/yyyy", '/', true, 2021, 3, 12},
      {"12.03.21", "dd.MM.yy", '.', true, 2021, 3, 12},
      {"2021-03-12", "M/d/yyyy", '-', true, 2021, 3, 12},   // four digits first: year first
      {"21-03-12", "yy-MM-dd", '-', true, 2021, 3, 12},
      {"12-Mar-2021", "d-mmm-yyyy", '-', true, 2021, 3, 12},
      {"12-mar-2021", "dd-MMM-yy", '-', true, 2021, 3, 12},
      {"12-3-2021", "d-mmm-yyyy", '-', true, 2021, 3, 12},  // a named-month format still reads numbers
      {"12-Mar-2021", "M/d/yyyy", '-', false, 0, 0, 0},     // names only where the format names the month
      {"Mar-12-2021", "d-mmm-yyyy", '-', false, 0, 0, 0},   // the name stands where the day belongs
      {"1/2/74", "M/d/yyyy", '/', true, 2074, 1, 2},         // window 50 from 2025: 1975 .. 2074
      {"1/2/75", "M/d/yyyy", '/', true, 1975, 1, 2},
      {"1/2/0", "M/d/yyyy", '/', true, 2000, 1, 2},
      {"1/2/0075", "M/d/yyyy", '/', true, 75, 1, 2},        // four digits are the year as written
      {"3/12", "M/d/yyyy", '/', true, 2025, 3, 12},          // no year: the current one
      {"2/29/2024", "M/d/yyyy", '/', true, 2024, 2, 29},
      {"2/29/2023", "M/d/yyyy", '/', false, 0, 0, 0},
      {"13/1/2021", "M/d/yyyy", '/', false, 0, 0, 0},
      {"3/12/2021 10:30", "M/d/yyyy", '/', true, 2021, 3, 12, 10, 30},
      {"3/12/2021 10:30:15.250", "M/d/yyyy", '/', true, 2021, 3, 12, 10, 30, 15, 250},
      {"3/12/2021 10:30 pm", "M/d/yyyy", '/', true, 2021, 3, 12, 22, 30},
      {"3/12/2021 12:05 AM", "M/d/yyyy", '/', true, 2021, 3, 12, 0, 5},
      {"3/12/2021 7 PM", "M/d/yyyy", '/', true, 2021, 3, 12, 19, 0},
      {"3/12/2021 7", "M/d/yyyy", '/', false, 0, 0, 0},
      {"3/12/2021 24:00", "M/d/yyyy", '/', false, 0, 0, 0},
      {"3/12/2021 13:00 PM", "M/d/yyyy", '/', false, 0, 0, 0},
      {"3/12/2021x", "M/d/yyyy", '/', false, 0, 0, 0},
      {"3/12/", "M/d/yyyy", '/', false, 0, 0, 0},
      {"12", "M/d/yyyy", '/', false, 0, 0, 0},
      {"", "M/d/yyyy", '/', false, 0, 0, 0},
      {"12 Mar 2021", "d MMM yyyy", ' ', true, 2021, 3, 12},
  };
  for (const DateCase& c : cases) {
    SCOPED_TRACE(c.text);
    TListDateSettings settings;
    settings.short_date_format = c.format;
    settings.date_separator = c.separator;
    double value = -1;
    // The current year is passed in as 2025, so the century window and dates without a year give
    // the same result whatever the clock says.
    ASSERT_EQ(TryParseListDateTime(c.text, settings, 2025, value), c.ok);
    if (!c.ok) continue;
    EXPECT_EQ(DateTimeDay(value), DayNumber(c.year, c.month, c.day));
    // The time is a fraction of a day: 10:30 is 37800000 of 86400000 ms, or 0.4375. The tolerance
    // of 1e-9 day is less than a tenth of a millisecond.
    const double ms = ((c.hour * 60.0 + c.minute) * 60 + c.second) * 1000 + c.ms;
    EXPECT_NEAR(value - DateTimeDay(value), ms / 86400000.0, 1e-9);
  }
  // Day 0 is 1899-12-30, and earlier days are negative.
  EXPECT_EQ(DayNumber(1899, 12, 30), 0);
  EXPECT_EQ(DayNumber(1900, 1, 1), 2);
  EXPECT_EQ(DayNumber(2000, 1, 1), 36526);
  EXPECT_EQ(DayNumber(1899, 12, 29), -1);
}

// The checks are EXPECTs, so a mismatch still runs on to the last line, which restores the default
// settings.
TEST(ListDates, ParseListDateFallsBackThroughItsFormatsAndThenToNow) {
  SetProcessDateSettings(TListDateSettings());  // month/day/year with '/'
  // Read before the parses. Midnight may pass before they ask the clock, so the checks on
  // unreadable text accept the next day as well.
  const int64_t today = DateTimeDay(platform::LocalDateTime());
  EXPECT_EQ(DateTimeDay(ParseListDate("3/12/2021")), DayNumber(2021, 3, 12));
  EXPECT_EQ(DateTimeDay(ParseListDate("2021-03-12 08:00")), DayNumber(2021, 3, 12));  // separator from the text
  EXPECT_EQ(DateTimeDay(ParseListDate("12-Mar-2021")), DayNumber(2021, 3, 12));      // "d-mmm-yyyy"
  EXPECT_EQ(DateTimeDay(ParseListDate("12/Mar/21")), DayNumber(2021, 3, 12));        // "dd/mmm/yy"
  EXPECT_EQ(DateTimeDay(ParseListDate("31.12.1999")), DayNumber(1999, 12, 31));      // day first: "d-mmm-yyyy"
  const int64_t empty = DateTimeDay(ParseListDate(""));
  const int64_t garbage = DateTimeDay(ParseListDate("no date"));
  EXPECT_TRUE(empty == today || empty == today + 1);
  EXPECT_TRUE(garbage == today || garbage == today + 1);

  TListDateSettings day_first;
  day_first.short_date_format = "dd/MM/yyyy";
  SetProcessDateSettings(day_first);
  // The same text gave 12 March under the default format above.
  EXPECT_EQ(DateTimeDay(ParseListDate("3/12/2021")), DayNumber(2021, 12, 3));
  SetProcessDateSettings(TListDateSettings());
}

// Text that is no number ranks as 2147483647: above 2147483646 and equal to 2147483647 itself.
// Dates compare by day alone, so 01:00 and 23:59 tie, and an empty date counts as today. The
// unknown kind 99 compares as text.
TEST(SortKeys, KindsCompareNumbersDatesAndTextTheirOwnWay) {
  struct Case {
    int kind;
    const char* a;
    const char* b;
    int expected;
  };
  const Case cases[] = {
      {skNumber, "10", "9", 1},        {skNumber, "-5", "0", -1},     {skNumber, "x", "2147483646", 1},
      {skNumber, "x", "-7", 1},        {skNumber, "x", "y", 0},       {skNumber, "2147483647", "z", 0},
      {skDate, "2021-03-12 01:00", "2021-03-12 23:59", 0},            {skDate, "2021-03-11", "2021-03-12", -1},
      {skDate, "", "1999-01-01", 1},   {skText, "apple", "APPLE", 0}, {skText, "Apple", "banana", -1},
      {skText, "b", "a", 1},           {99, "b", "A", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.kind << " " << c.a << " " << c.b);
    EXPECT_EQ(CompareSortKeys(MakeSortKey(c.a, c.kind, false), MakeSortKey(c.b, c.kind, false), c.kind),
              c.expected);
  }
  // A key never filled from a text ties with a filled one instead of ranking first or last.
  EXPECT_EQ(CompareSortKeys(TSortKey(), MakeSortKey("1", skNumber, false), skNumber), 0);
}

}  // namespace
}  // namespace listview
