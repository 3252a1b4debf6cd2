/*
 * Checks small text helpers: a forgiving integer parser, a formatter for dates held as day
 * numbers, the text of the last system error, a trimmer and the version lookups. Each is called
 * directly, and the current time is passed in, so the results do not depend on the clock.
 */
#include "app/shared_tolm.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>

#include "platform/last_error.h"

namespace app {
namespace {

TEST(SharedTolm, TextToIntDef) {
  // Blanks around a number are ignored; whatever then is not a whole 32-bit number gives 0.
  // 2147483648 is one above the largest value, so it gives 0 as well.
  const std::pair<const char*, int32_t> cases[] = {
      {"n/a", 0},  {" 12 ", 12}, {"", 0},   {"  ", 0},          {"-7", -7},
      {"+5", 5},   {"12a", 0},   {"1 2", 0}, {"2147483647", 2147483647}, {"2147483648", 0},
      {"-2147483648", INT32_MIN}, {"-", 0},
  };
  for (const auto& [text, value] : cases) EXPECT_EQ(TextToIntDef(text), value) << text;
}

TEST(SharedTolm, DateTimeTextForms) {
  const double when = 45356.0 + (14 * 3600 + 7 * 60 + 9) / 86400.0;  // 2024-03-05 14:07:09
  const double now = 36526.5;                                          // 2000-01-01 12:00
  EXPECT_EQ(DateTimeText(true, when, now), "05-03-24 14:07:09");
  EXPECT_EQ(DateTimeText(false, when, now), "05-03-24 14:07");
  EXPECT_EQ(DateTimeText(true, 0, now), "01-01-00 12:00:00");  // 0 is "now"
  // The whole part -1 is 1899-12-29, and the fraction counts forward from that midnight even below
  // zero: 0.25 of a day is 06:00.
  EXPECT_EQ(DateTimeText(true, -1.25, now), "29-12-99 06:00:00");
  EXPECT_EQ(DateTimeText(true, 2.0 - 1e-9, now), "01-01-00 00:00:00");  // 1900-01-01 after rounding
  // What cannot be formatted is "now" without seconds.
  EXPECT_EQ(DateTimeText(true, std::nan(""), now), "01-01-00 12:00");
  EXPECT_EQ(DateTimeText(true, 3.0e6, now), "01-01-00 12:00");
  EXPECT_EQ(DateTimeText(true, -1.0e9, now), "01-01-00 12:00");
}

TEST(SharedTolm, LastErrorTextResetsTheLastError) {
  platform::SetLastError(ENOENT);
  EXPECT_EQ(LastErrorText(), "No such file or directory");
  EXPECT_EQ(platform::LastError(), 0);
}

TEST(SharedTolm, TrimBlanksCutsControlCharactersButKeepsHighBytes) {
  // The literal is split after \x01 because a hex escape would otherwise take in the letter a that
  // follows.
  EXPECT_EQ(TrimBlanks("\t\r\n \x01" "a b\xA0 \x1F"), "a b\xA0");
  EXPECT_EQ(TrimBlanks(" \x7F "), "\x7F");
  EXPECT_EQ(TrimBlanks("   "), "");
}

TEST(SharedTolm, NoVersionResourcesMeansNoVersion) {
  // This is the running test program itself: a file that exists but has no version resources.
  EXPECT_EQ(FileVersionText("/proc/self/exe"), "");
  EXPECT_EQ(FileBuildNumber("/proc/self/exe"), 0);
}

}  // namespace
}  // namespace app
