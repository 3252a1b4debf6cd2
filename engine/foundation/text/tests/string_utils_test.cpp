/*
 * Pins the exact results of the text helpers, the character set and the byte scrambler, mostly
 * through tables of inputs and expected outputs. Text positions count from 1, with 0 for "not
 * found", and counts out of range are clipped instead of failing. Several helpers write into a
 * string or list of the caller, so some tests begin with leftover contents, and one passes the
 * same string as source and result.
 */
#include "engine/foundation/text/string_utils.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "engine/foundation/text/char_set.h"
#include "engine/foundation/crypto/xor_scramble.h"

namespace engine {
namespace {

TEST(StringUtils, CopiesAndPadding) {
  // The width is a minimum: a longer text comes back whole, and a negative width adds nothing.
  EXPECT_EQ(PadLeft("7", 3, '0'), "007");
  EXPECT_EQ(PadLeft("1234", 3, '0'), "1234");
  EXPECT_EQ(PadLeft("ab", -5, ' '), "ab");
  EXPECT_EQ(RepeatText("ab", 3), "ababab");
  EXPECT_EQ(RepeatText("ab", 0), "");
  EXPECT_EQ(RepeatText("ab", -2), "");

  struct Case {
    std::string got;
    const char* expected;
  };
  // CopyText takes a start counted from 1 and a length. A start of 0 acts as 1, since ("abcdef",
  // 0, 2) gives "ab" and not "a"; a length past the end is cut, so (5, 9) gives "ef".
  const Case cases[] = {
      {CopyLeft("abcdef", 2), "ab"},       {CopyLeft("abc", 10), "abc"},     {CopyLeft("abc", -1), ""},
      {CopyRight("abcdef", 2), "ef"},      {CopyRight("abc", 10), "abc"},    {CopyRight("abc", 0), ""},
      {CopyText("abcdef", 2, 3), "bcd"},   {CopyText("abcdef", 5, 9), "ef"}, {CopyText("abcdef", 0, 2), "ab"},
      {CopyText("abcdef", 7, 2), ""},      {CopyText("abcdef", 2, -1), ""},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.expected);
}

TEST(StringUtils, ZeroTerminatedCopies) {
  // `dest` keeps its contents from call to call, so the checks also show that a shorter result
  // leaves no old tail.
  std::string dest = "old contents";
  StrLeftCopy("abcdef", 3, dest);
  EXPECT_EQ(dest, "abc");
  StrRightCopy("abcdef", 3, dest);
  EXPECT_EQ(dest, "def");
  StrRightCopy("abc", 9, dest);
  EXPECT_EQ(dest, "abc");
  StrLeftCopy("abc", -4, dest);
  EXPECT_EQ(dest, "");
  StrRepeatCopy("xy", 3, dest);
  EXPECT_EQ(dest, "xyxyxy");
  StrRepeatCopy("xy", 1, dest);
  EXPECT_EQ(dest, "xy");
  // REPEAT(text, 0) sizes its result for no copy at all.
  StrRepeatCopy("xy", 0, dest);
  EXPECT_EQ(dest, "");
  StrRepeatCopy("xy", -3, dest);
  EXPECT_EQ(dest, "");
}

TEST(StringUtils, SearchingCountsAndPositions) {
  struct Case {
    const char* sub;
    const char* text;
    int32_t first;
    int32_t last;
    int32_t occurrences;
  };
  // The last position may overlap an earlier hit, but the count may not: in "aaaaa" the last "aa"
  // starts at 4, while counting from the left finds only those at 1 and 3.
  const Case cases[] = {
      {"an", "banana", 2, 4, 2},  {"aa", "aaaaa", 1, 4, 2},  {"x", "banana", 0, 0, 0},
      {"A", "banana", 0, 0, 0},  // case matters
      {"banana", "ban", 0, 0, 0}, {"", "banana", 0, 0, 0},   {"", "", 0, 0, 0},
      {"a", "", 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("sub '") + c.sub + "' text '" + c.text + "'");
    EXPECT_EQ(StrPosition(c.sub, c.text), c.first);
    EXPECT_EQ(PosText(c.sub, c.text), c.first);
    EXPECT_EQ(LastPos(c.sub, c.text), c.last);
    EXPECT_EQ(StrOccurrences(c.sub, c.text), c.occurrences);
  }
}

TEST(StringUtils, ReplaceAll) {
  struct Case {
    const char* old_text;
    const char* new_text;
    const char* text;
    const char* expected;
  };
  const Case cases[] = {
      {"a", "xy", "banana", "bxynxynxy"},
      {"an", "", "banana", "ba"},
      {"aa", "b", "aaaaa", "bba"},      // left to right, no overlaps
      {"a", "aa", "banana", "baanaanaa"},  // a replacement holding the old text is not searched again
      {"A", "x", "banana", "banana"},   // case matters
      {"", "x", "banana", "banana"},    // an empty old text replaces nothing
      {"na", "na", "banana", "banana"},
      {"banana", "", "banana", ""},
      {"x", "y", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("old '") + c.old_text + "' new '" + c.new_text + "' text '" + c.text + "'");
    std::string dest = "previous";
    StrReplaceAll(c.old_text, c.new_text, c.text, dest);
    EXPECT_EQ(dest, c.expected);
    // The length has to agree with the text really written: "banana" with "a" turned into "xy" is
    // 6 + 3 * (2 - 1) = 9. The text comes first here, unlike in StrReplaceAll.
    EXPECT_EQ(StrReplacedLength(c.text, c.old_text, c.new_text), dest.size());
  }
}

TEST(StringUtils, ResultMayReplaceItsOwnSource) {
  // The text grows from 6 to 12 characters while it is its own source; writing it from the front
  // in place would overwrite letters not yet read.
  std::string s = "banana";
  StrReplaceAll("a", "xyz", s, s);
  EXPECT_EQ(s, "bxyznxyznxyz");
  s = "ab";
  StrRepeatCopy(s, 40, s);  // grows past the string's own buffer
  // The tail is checked as well as the size, since a source lost during growth would spoil the
  // later copies.
  EXPECT_EQ(s.size(), 80u);
  EXPECT_EQ(s.substr(76), "abab");
  s = "abcdef";
  StrRightCopy(s, 2, s);
  EXPECT_EQ(s, "ef");
  s = "abcdef";
  // Rewriting `s` changes what this view shows, so the search has to be over before the result
  // replaces it.
  StrReplaceAll(std::string_view(s).substr(1, 2), "-", s, s);  // old text inside the result's buffer
  EXPECT_EQ(s, "a-def");
}

TEST(StringUtils, StripAndLineBreaks) {
  struct Case {
    const char* text;
    const char* both;
    const char* leading;
    const char* trailing;
  };
  // Only the ends are stripped: the x inside "abxc" stays, and a text of nothing but x becomes
  // empty.
  const Case cases[] = {
      {"xxabxcxx", "abxc", "abxcxx", "xxabxc"},
      {"xxxx", "", "", ""},
      {"", "", "", ""},
      {"abc", "abc", "abc", "abc"},
  };
  for (const Case& c : cases) {
    // The strip functions change their argument in place, so each gets its own copy.
    std::string both = c.text, leading = c.text, trailing = c.text;
    StripChar(both, 'x');
    StripLeadingChar(leading, 'x');
    StripTrailingChar(trailing, 'x');
    EXPECT_EQ(both, c.both) << c.text;
    EXPECT_EQ(leading, c.leading) << c.text;
    EXPECT_EQ(trailing, c.trailing) << c.text;
  }
  EXPECT_EQ(RemoveLineBreaks("a\r\nb\nc\r"), "abc");
}

TEST(StringUtils, UndoubleQuotes) {
  struct Case {
    char quote;
    const char* text;
    const char* expected;
  };
  // Pairs are taken from the left: of three quotes the first two become one and the third stays,
  // which leaves two.
  const Case cases[] = {
      {'\'', "it''s", "it's"},
      {'\'', "''''", "''"},
      {'\'', "'''", "''"},
      {'\'', "\"\"", "\"\""},  // single quotes only
      {'"', "\"\"x\"\"\"\"", "\"x\"\""},
      {'"', "''", "''"},
      {'`', "''\"\"", "'\""},  // any other value: both kinds
      {'`', "'\"", "'\""},     // a mixed pair is no doubled quote
  };
  for (const Case& c : cases) EXPECT_EQ(UndoubleQuotes(c.quote, c.text), c.expected) << c.text;
}

TEST(StringUtils, DelimitedItems) {
  std::string s = "a,b,c";
  std::string item;
  // The item and its delimiter are cut off the front of `s`, so repeated calls walk through the
  // text.
  ExtractDelimitedItem(s, ',', item);
  EXPECT_EQ(item, "a");
  EXPECT_EQ(s, "b,c");
  // Without a delimiter the whole rest is the item and `s` ends empty, which can end such a walk.
  s = "last";
  ExtractDelimitedItem(s, ',', item);
  EXPECT_EQ(item, "last");
  EXPECT_EQ(s, "");

  struct Case {
    const char* text;
    std::vector<std::string> items;
  };
  // A leading or doubled delimiter gives an empty item, but a trailing one doesn't: after "b" and
  // its blank nothing is left to extract.
  const Case cases[] = {
      {"THE A AN", {"THE", "A", "AN"}},
      {"a  b", {"a", "", "b"}},
      {"a b ", {"a", "b"}},
      {" a", {"", "a"}},
      {"", {}},
  };
  // Starts filled and is reused for every row, so a list that wasn't cleared first would fail.
  std::vector<std::string> list = {"stale"};
  for (const Case& c : cases) {
    DelimitedTextToList(c.text, ' ', list);
    EXPECT_EQ(list, c.items) << "'" << c.text << "'";
  }
}

TEST(StringUtils, FlagBits) {
  uint32_t value = 0;
  AssignBit(value, 0, true);
  AssignBit(value, 31, true);
  EXPECT_EQ(value, 0x80000001u);
  EXPECT_TRUE(TestBit(value, 31));
  EXPECT_FALSE(TestBit(value, 30));
  AssignBit(value, 31, false);
  EXPECT_EQ(value, 1u);
  // Bit numbers outside 0..31 change nothing and test as false; a plain shift by 32 or -1 would be
  // undefined in C++.
  AssignBit(value, 32, true);
  AssignBit(value, -1, true);
  EXPECT_EQ(value, 1u);
  EXPECT_FALSE(TestBit(0xFFFFFFFFu, 32));
  EXPECT_FALSE(TestBit(0xFFFFFFFFu, -1));
}

TEST(StringUtils, SameStringLists) {
  // 0xC9 and 0xE9 are the capital and small e-acute of Windows-1252 and match when case is
  // ignored. The plain letters in `d` must not match them.
  const std::vector<std::string> a = {"Computers", "\xC9t\xE9"};  // Été
  const std::vector<std::string> b = {"COMPUTERS", "\xE9T\xC9"};  // éTÉ
  const std::vector<std::string> c = {"COMPUTERS"};
  const std::vector<std::string> d = {"COMPUTERS", "Ete"};
  EXPECT_TRUE(SameStringLists(0, &a, &b));
  EXPECT_FALSE(SameStringLists(0, &a, &c));
  EXPECT_FALSE(SameStringLists(0, &a, &d));
  // A null list differs from a filled one on either side, while two nulls count as the same.
  EXPECT_FALSE(SameStringLists(0, &a, nullptr));
  EXPECT_FALSE(SameStringLists(0, nullptr, &a));
  EXPECT_TRUE(SameStringLists(0, nullptr, nullptr));
}

TEST(CharSet, StoredLayoutAndTextForm) {
  TCharSet set;
  set.Add(9);
  set.Add(255);
  EXPECT_EQ(set.bytes[1], 0x02);   // code 9: byte 1, bit 1
  EXPECT_EQ(set.bytes[31], 0x80);  // code 255: byte 31, bit 7
  EXPECT_EQ(CharSetToStr(set), "\t\xFF");

  std::string all;
  // Added from high to low, so the ascending order of the text form can't come from the order of
  // input.
  for (int c = 255; c >= 0; --c) all.push_back(static_cast<char>(c));
  const TCharSet full = StrToCharSet(all);
  for (int c = 0; c < 256; ++c) EXPECT_TRUE(full.Contains(static_cast<uint8_t>(c)));
  const std::string text = CharSetToStr(full);
  ASSERT_EQ(text.size(), 255u);  // code 0 is never listed
  for (int c = 1; c < 256; ++c) EXPECT_EQ(static_cast<uint8_t>(text[c - 1]), c);
  // The text form drops code 0, so the round trip gives the full set without it.
  EXPECT_EQ(StrToCharSet(text), [&] {
    TCharSet without_zero = full;
    without_zero.Remove(0);
    return without_zero;
  }());
  EXPECT_EQ(CharSetToStr(StrToCharSet("cabbage")), "abceg");
}

TEST(XorScramble, SecondCallRestoresAndSeedsStep) {
  // XOR with zero leaves the key bytes themselves visible. One seed goes up by one per byte, the
  // other down, wrapping from 0 to 255.
  uint8_t zeros[4] = {};
  XorScramble(zeros, 4, 1, 2);
  // low 1,2,3,4 against high 2,1,0,255
  EXPECT_EQ(zeros[0], 1 ^ 2);
  EXPECT_EQ(zeros[1], 2 ^ 1);
  EXPECT_EQ(zeros[2], 3 ^ 0);
  EXPECT_EQ(zeros[3], 4 ^ 255);

  std::mt19937 rng(5);
  std::vector<uint8_t> original(1000);
  for (uint8_t& b : original) b = static_cast<uint8_t>(rng());
  std::vector<uint8_t> buffer = original;
  XorScramble(buffer.data(), 1000, 0x5A, 0xC3);
  EXPECT_NE(buffer, original);
  // The same seeds give the same key bytes, and XOR with a value twice restores the byte. The
  // check before this rules out a pair of calls that do nothing.
  XorScramble(buffer.data(), 1000, 0x5A, 0xC3);
  EXPECT_EQ(buffer, original);
}

TEST(XorScramble, CountsWhoseLow16BitsAreZeroScrambleNothing) {
  std::vector<uint8_t> buffer(65537, 0);
  XorScramble(buffer.data(), 65536, 1, 2);
  EXPECT_EQ(std::count(buffer.begin(), buffer.end(), 0), 65537);
  XorScramble(buffer.data(), 0, 1, 2);
  XorScramble(buffer.data(), -5, 1, 2);
  EXPECT_EQ(std::count(buffer.begin(), buffer.end(), 0), 65537);
  // This count is not cut to 16 bits, which would leave 1: index 65536 changes too. The seeds
  // repeat after 256 steps and 65536 is 256 * 256, so that byte meets 1 and 2 again.
  XorScramble(buffer.data(), 65537, 1, 2);
  EXPECT_EQ(buffer[65536], 1 ^ 2);  // the starting values have come full circle
  EXPECT_EQ(buffer[0], 1 ^ 2);
}

}  // namespace
}  // namespace engine
