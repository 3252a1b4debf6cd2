/*
 * Checks the two pattern matchers: LikeCompare, with an SQL and a "*" mode and optional case
 * folding, and LocaleLikeMatch, which compares characters by a locale or by rules handed to it.
 * Tables of worked cases pin down wildcards, escapes and case. Both matchers are then run on
 * random short texts against recursive models that spell the rules out one by one. The remaining
 * tests cover patterns with many wildcards, accents under a collating locale and characters of two
 * bytes.
 */
#include "engine/foundation/text/like_match.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <string_view>

#include "engine/foundation/text/collation.h"

namespace engine {
namespace {

struct LikeCase {
  const char* value;
  const char* pattern;
  bool sql_mode;
  // Acts as an escape only when it is exactly one character long; an empty or a longer text
  // escapes nothing.
  const char* escape;
  bool case_sensitive;
  bool expected;
};

TEST(LikeCompare, Table) {
  // The escape is tried before the wildcard: with "%" as the escape, "%%x" means a literal percent
  // sign and an x, so it matches "%x" but not "ax".
  const LikeCase cases[] = {
      // SQL mode: "%" any run, "_" one character.
      {"abc", "a%", true, "", true, true},
      {"abc", "%c", true, "", true, true},
      {"abc", "a_c", true, "", true, true},
      {"abc", "a_", true, "", true, false},
      {"abc", "%b%", true, "", true, true},
      {"abc", "%d%", true, "", true, false},
      {"", "%", true, "", true, true},
      {"", "_", true, "", true, false},
      {"", "", true, "", true, true},
      {"a", "", true, "", true, false},
      {"abc", "*", true, "", true, false},  // "*" is ordinary in SQL mode
      // A trailing run of wildcards matches an empty rest.
      {"abc", "abc%%", true, "", true, true},
      {"", "%%%", true, "", true, true},
      {"abc", "%%c%%", true, "", true, true},
      // Outside SQL mode: "*" any run, "_" and "%" ordinary.
      {"abc", "a_c", false, "", true, false},
      {"a_c", "a_c", false, "", true, true},
      {"abc", "*", false, "", true, true},
      {"", "*", false, "", true, true},
      {"abc", "a*", false, "", true, true},
      {"abc", "a%", false, "", true, false},
      {"10.1.2.3", "10.1.*", false, "", true, true},
      {"10.2.2.3", "10.1.*", false, "", true, false},
      // Escape.
      {"50%", "50\\%", true, "\\", true, true},
      {"500", "50\\%", true, "\\", true, false},
      {"a_c", "a\\_c", true, "\\", true, true},
      {"abc", "a\\_c", true, "\\", true, false},
      {"a*b", "a\\*b", false, "\\", true, true},
      {"axb", "a\\*b", false, "\\", true, false},
      {"ab\\", "ab\\", true, "\\", true, true},    // a trailing escape is literal
      {"a%", "a!%", true, "!", true, true},
      {"50%", "50\\%", true, "\\\\", true, false},  // a longer escape text escapes nothing
      {"50x", "50\\%", true, "", true, false},
      {"%x", "%%x", true, "%", true, true},  // escape equal to the wildcard
      {"ax", "%%x", true, "%", true, false},
      // Case.
      {"ABC", "a%", true, "", true, false},
      {"ABC", "a%", true, "", false, true},
      {"\xC9t\xE9", "\xE9T\xC9", true, "", false, true},  // Été / éTÉ
      {"\xC9t\xE9", "\xE9T\xC9", true, "", true, false},
      {"\x8A\x9F", "\x9A\xFF", true, "", false, true},  // Š Ÿ / š ÿ
  };
  for (const LikeCase& c : cases) {
    EXPECT_EQ(LikeCompare(c.value, c.pattern, c.sql_mode, c.escape, c.case_sensitive), c.expected)
        << "value '" << c.value << "' pattern '" << c.pattern << "' sql " << c.sql_mode << " escape '" << c.escape
        << "' case " << c.case_sensitive;
  }
}

// Without case sensitivity a character of the pattern matches exactly the
// characters that compare equal to it as names.
TEST(LikeCompare, IgnoringCaseCharactersCompareAsNames) {
  // Covers all 256 byte values, zero included, which is why the texts are built as strings of
  // explicit length 1.
  for (int x = 0; x < 256; ++x) {
    for (int y = 0; y < 256; ++y) {
      // As patterns these two are wildcards and not characters to compare; as values they are
      // still tested.
      if (y == '%' || y == '_') continue;
      const std::string value(1, static_cast<char>(x));
      const std::string pattern(1, static_cast<char>(y));
      ASSERT_EQ(LikeCompare(value, pattern, true, "", false), CompareShortText(value, pattern) == 0)
          << "bytes " << x << ", " << y;
    }
  }
}

// The straightforward recursive definition of a match: a wildcard either
// matches nothing or takes one more character. Exponential, so only for
// short texts.
bool SameChar(char a, char b, bool case_sensitive) {
  // Folds only a to z ('a' 97 - 32 = 'A' 65). That is enough for the random texts below, whose
  // only letters are a, A and b.
  auto up = [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; };
  return case_sensitive ? a == b : up(a) == up(b);
}

// The order of the tests is part of the definition. A rest of the pattern that is just the run
// wildcard matches before the escape is looked at, so "%" matches anything even when it is also
// the escape.
bool ModelLikeCompare(std::string_view v, std::string_view p, bool sql, char esc, bool cs) {
  const char any_run = sql ? '%' : '*';
  if (p.size() == 1 && p[0] == any_run) return true;
  if (p.empty()) return v.empty();
  // An escape needs a character behind it. As the last character it falls through to the rules
  // below: a backslash is then compared literally, while "_" in SQL mode is again a wildcard.
  if (esc != 0 && p[0] == esc && p.size() >= 2)
    return !v.empty() && SameChar(v[0], p[1], cs) && ModelLikeCompare(v.substr(1), p.substr(2), sql, esc, cs);
  // Either drops the wildcard or lets it take one character and stay. For "ab" against "%b",
  // dropping it at once fails on a; taking the a first leaves "b" against "%b", which matches.
  if (p[0] == any_run)
    return ModelLikeCompare(v, p.substr(1), sql, esc, cs) ||
           (!v.empty() && ModelLikeCompare(v.substr(1), p, sql, esc, cs));
  if (v.empty()) return false;
  if (sql && p[0] == '_') return ModelLikeCompare(v.substr(1), p.substr(1), sql, esc, cs);
  return SameChar(v[0], p[0], cs) && ModelLikeCompare(v.substr(1), p.substr(1), sql, esc, cs);
}

// Differs from the model above in three ways: "%" and "_" are the only wildcards, case always
// counts, and an escape at the end of the pattern fails instead of standing for itself.
bool ModelLocaleLike(std::string_view v, std::string_view p, char esc) {
  if (p == "%") return true;
  if (p.empty()) return v.empty();
  if (esc != 0 && p[0] == esc)
    return p.size() >= 2 && !v.empty() && v[0] == p[1] && ModelLocaleLike(v.substr(1), p.substr(2), esc);
  if (p[0] == '%') return ModelLocaleLike(v, p.substr(1), esc) || (!v.empty() && ModelLocaleLike(v.substr(1), p, esc));
  if (v.empty()) return false;
  if (p[0] == '_') return ModelLocaleLike(v.substr(1), p.substr(1), esc);
  return v[0] == p[0] && ModelLocaleLike(v.substr(1), p.substr(1), esc);
}

std::string RandomText(std::mt19937& rng, std::string_view alphabet, size_t max_length) {
  // Lengths run from 0 to max_length inclusive, so empty values and empty patterns occur too.
  std::string s(rng() % (max_length + 1), ' ');
  for (char& c : s) c = alphabet[rng() % alphabet.size()];
  return s;
}

TEST(LikeMatch, BothMatchersAgreeWithTheRecursiveDefinition) {
  // A fixed seed: the generator yields the same sequence on each run, so a failing pair can be
  // reproduced.
  std::mt19937 rng(2024);
  // 0 stands for no escape. The wildcards of both modes and an ordinary letter are included
  // because there the order of the rules decides the result.
  const char escapes[] = {0, '\\', '%', '_', '*', 'a'};
  for (int i = 0; i < 40000; ++i) {
    // Seven different characters, three of them wildcards in one mode or the other, make matches
    // and near misses frequent; at most 7 characters keep the exponential models affordable.
    const std::string value = RandomText(rng, "aAb%_*\\", 7);
    const std::string pattern = RandomText(rng, "aAb%_*\\", 7);
    const char esc = escapes[rng() % std::size(escapes)];
    const bool sql = rng() % 2 == 0;
    const bool cs = rng() % 2 == 0;
    const std::string escape_text = esc ? std::string(1, esc) : std::string();
    ASSERT_EQ(LikeCompare(value, pattern, sql, escape_text, cs), ModelLikeCompare(value, pattern, sql, esc, cs))
        << "value '" << value << "' pattern '" << pattern << "' sql " << sql << " escape '" << escape_text
        << "' case " << cs;
    ASSERT_EQ(LocaleLikeMatch(0, value.c_str(), pattern.c_str(), esc), ModelLocaleLike(value, pattern, esc))
        << "value '" << value << "' pattern '" << pattern << "' escape '" << escape_text << "'";
  }
}

TEST(LikeMatch, ManyWildcardsFinishQuickly) {
  // Backtracking over every wildcard would take ~C(5000, 30) steps here.
  std::string sql_pattern;
  std::string star_pattern;
  for (int i = 0; i < 30; ++i) {
    sql_pattern += "%a";
    star_pattern += "*a";
  }
  const std::string value = std::string(5000, 'a') + "b";
  // The pattern ends in a and the value in b, so no placement of the thirty a's can succeed, and a
  // naive search would have to try them all before giving up.
  EXPECT_FALSE(LikeCompare(value, sql_pattern, true, "", true));
  EXPECT_FALSE(LikeCompare(value, star_pattern, false, "", false));
  EXPECT_FALSE(LocaleLikeMatch(0, value.c_str(), sql_pattern.c_str(), 0));
  // A final "%" takes the rest of the value, and a final "b" matches its last character, so the
  // same long value also has to be accepted.
  EXPECT_TRUE(LikeCompare(value, sql_pattern + "%", true, "", true));
  EXPECT_TRUE(LocaleLikeMatch(0, value.c_str(), (sql_pattern + "b").c_str(), 0));
}

TEST(LocaleLikeMatch, Table) {
  struct Case {
    const char* value;
    const char* pattern;
    // A single character here, not a text as for LikeCompare; 0 means that there is no escape.
    char escape;
    bool expected;
  };
  const Case cases[] = {
      {"ABC", "a%", 0, false},  // locale 0: case matters
      {"ABC", "A%", 0, true},
      {"abc", "a_c", 0, true},
      {"abc", "_", 0, false},
      {"", "%", 0, true},
      {"", "%%", 0, true},
      {"", "_", 0, false},
      {"abc", "%", 0, true},
      {"abc", "abc%%", 0, true},
      {"50%", "50!%", '!', true},
      {"500", "50!%", '!', false},
      {"a!", "a!", '!', false},  // an escape at the end matches nothing
      {"a!", "a!!", '!', true},
      {"abc", "%", '%', true},  // exactly "%" matches even when it is the escape
      {"a%", "a%%", '%', true},
      {"ab", "a%%", '%', false},
      {"caf\xE9", "caf_", 0, true},
      {"cafe", "caf\xE9", 0, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(LocaleLikeMatch(0, c.value, c.pattern, c.escape), c.expected)
        << "value '" << c.value << "' pattern '" << c.pattern << "' escape '" << c.escape << "'";
  }
}

TEST(LocaleLikeMatch, CollatingLocaleIgnoresAccentsButNotCase) {
  struct Case {
    uint32_t locale;
    const char* value;
    const char* pattern;
    bool expected;
  };
  // In "%e" the run takes the first two characters and the last one, an accented e, equals e under
  // 1031. "r%" fails on the capital R alone, since case still counts.
  const Case cases[] = {
      {1031, "caf\xE9", "cafe", true},
      {1031, "R\xE9sum\xE9", "Resum_", true},
      {1031, "R\xE9sum\xE9", "r%", false},
      {1031, "ABC", "a%", false},
      {1031, "50%", "50!%", true},
      {1031, "\xE9t\xE9", "%e", true},
      {0x7777, "caf\xE9", "cafe", false},  // no collator: bytes
  };
  for (const Case& c : cases) {
    // Every case is run with "!" as the escape; only the pattern "50!%" makes use of it.
    EXPECT_EQ(LocaleLikeMatch(c.locale, c.value, c.pattern, '!'), c.expected)
        << "locale " << c.locale << " value '" << c.value << "' pattern '" << c.pattern << "'";
  }
}

// A double-byte code page in miniature: 0x81..0x9F lead a two-byte character.
bool IsLead(char c) {
  // Plain char may be signed; without the cast 0x81 would be negative and never fall into the
  // range.
  const auto u = static_cast<unsigned char>(c);
  return u >= 0x81 && u <= 0x9F;
}
bool DoubleByteSame(const void*, const char* a, const char* b) {
  if (*a != *b) return false;
  // The second byte is read only behind a lead byte, where at least the terminating zero follows,
  // so the comparison stays inside both texts.
  return !IsLead(*a) || a[1] == b[1];
}
const char* DoubleByteNext(const void*, const char* p) {
  // Stays on the terminating zero, so that repeated steps cannot run past the end of the text.
  if (*p == '\0') return p;
  if (IsLead(*p)) {
    ++p;
    // A lead byte directly before the end counts as a character of one byte; stepping over two
    // would skip the terminating zero.
    if (*p == '\0') return p;
  }
  return p + 1;
}

TEST(LocaleLikeMatch, DoubleByteCharacterCountsAsOne) {
  // Passed in place of a locale number: the matcher compares and steps through these two
  // functions, which need no state and leave their first parameter unused.
  const TLikeCharRules rules{DoubleByteSame, DoubleByteNext};
  struct Case {
    const char* value;
    const char* pattern;
    bool expected;
  };
  // 0x81 0x40 is one character, so "_x" uses up the whole of the first value, while "__x" asks for
  // three characters where there are two.
  const Case cases[] = {
      {"\x81\x40x", "_x", true},
      {"\x81\x40x", "__x", false},
      {"\x81\x40x", "%x", true},
      {"\x81\x40", "\x81\x40", true},
      {"\x81\x40", "\x81\x41", false},  // the trail bytes decide
      {"a\x81\x40", "a_", true},
      {"a\x81", "a_", true},  // a lead byte cut off by the end still steps
      {"\x81x\x81y", "%\x81y", true},
      {"\x81x\x81y", "%x\x81y", false},  // "x" is a trail byte, never a character of its own
      {"\x81%", "\x81%", true},        // a trail byte equal to "%" is no wildcard in the value
  };
  for (const Case& c : cases) {
    EXPECT_EQ(LocaleLikeMatch(rules, c.value, c.pattern, 0), c.expected)
        << "value '" << c.value << "' pattern '" << c.pattern << "'";
  }
}

}  // namespace
}  // namespace engine
