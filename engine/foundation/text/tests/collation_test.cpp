#include "engine/foundation/text/collation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "engine/foundation/core/data_engine.h"

namespace engine {
namespace {

// Short texts over an alphabet dense in characters that compare alike (case
// and accent variants, punctuation, blanks, ignorable controls, the code
// page's specials), plus some texts of arbitrary bytes.
std::vector<std::string> RandomTexts(size_t count, uint32_t salt) {
  const std::string alphabet =
      "aAbBcCeEhHiIoOsSyYzZ09 -_.,'*"
      "\xE0\xE1\xE4\xC4\xE5\xC5\xE9\xC9\xEA\xF1\xD1\xF6\xD6\xFC\xDC\xDF\xFF\x9F\x9A\x8A\x9C\x8C\x9E\x8E\xE6\xC6"
      "\x01\x7F\x81\xAD\xA0\x80\x96\x97";
  std::mt19937 rng(salt);
  std::vector<std::string> texts;
  for (size_t n = 0; n < count; ++n) {
    std::string t;
    const size_t length = rng() % 7;
    for (size_t i = 0; i < length; ++i) {
      t.push_back(n % 5 == 4 ? static_cast<char>(1 + rng() % 255) : alphabet[rng() % alphabet.size()]);
    }
    texts.push_back(t);
  }
  return texts;
}

// Checks that `compare` is a total preorder on `texts`: sorting by it
// leaves every pair in order, and every pair compares exactly as the ranks
// of their classes of equal texts do (so it is antisymmetric and
// transitive, with equality an equivalence).
void ExpectTotalPreorder(std::vector<std::string> texts,
                         const std::function<int(const std::string&, const std::string&)>& compare) {
  std::stable_sort(texts.begin(), texts.end(),
                   [&](const std::string& a, const std::string& b) { return compare(a, b) < 0; });
  std::vector<int> rank(texts.size(), 0);
  for (size_t i = 1; i < texts.size(); ++i) {
    const int c = compare(texts[i - 1], texts[i]);
    ASSERT_LE(c, 0) << "not sorted at " << i;
    rank[i] = rank[i - 1] + (c < 0 ? 1 : 0);
  }
  for (size_t i = 0; i < texts.size(); ++i) {
    for (size_t j = 0; j < texts.size(); ++j) {
      const int expected = rank[i] < rank[j] ? -1 : rank[i] > rank[j] ? 1 : 0;
      ASSERT_EQ(compare(texts[i], texts[j]), expected) << "texts " << i << " and " << j;
    }
  }
}

TEST(LocaleCollation, EveryListedLocaleComparesAsATotalOrder) {
  TDataEngine engine;
  engine.LoadLocales();
  const std::vector<std::string> texts = RandomTexts(90, 1);
  std::vector<uint32_t> locales;
  for (const auto& locale : engine.Locales()) locales.push_back(locale->LocaleID);
  locales.push_back(0x7777);  // unknown: byte order
  for (uint32_t locale : locales) {
    for (bool ignore_case : {false, true}) {
      SCOPED_TRACE("locale " + std::to_string(locale) + (ignore_case ? " ignoring case" : ""));
      ExpectTotalPreorder(texts, [&](const std::string& a, const std::string& b) {
        return LocaleCompareText(locale, a.c_str(), b.c_str(), 0, ignore_case);
      });
      if (HasFatalFailure()) return;
    }
  }
}

TEST(LocaleCollation, UnknownLocaleComparesAsLocaleZero) {
  const std::vector<std::string> texts = RandomTexts(60, 2);
  for (const auto& a : texts) {
    for (const auto& b : texts) {
      for (bool ignore_case : {false, true}) {
        ASSERT_EQ(LocaleCompareText(0x7777, a.c_str(), b.c_str(), 0, ignore_case),
                  LocaleCompareText(0, a.c_str(), b.c_str(), 0, ignore_case));
      }
      // Locale 0 is unsigned byte order with the end of a text first.
      const int model = a < b ? -1 : a > b ? 1 : 0;  // std::string compares as unsigned char
      ASSERT_EQ(LocaleCompareText(0, a.c_str(), b.c_str(), 0, false), model);
    }
  }
}

struct CompareCase {
  uint32_t locale;
  const char* a;
  const char* b;
  int32_t length;
  bool ignore_case;
  int expected;
};

TEST(LocaleCollation, AccentsIgnoredCaseKeptUnlessAskedAndLocaleRules) {
  const CompareCase cases[] = {
      // Locale 0: bytes; case folded only when asked.
      {0, "abc", "ABD", 0, true, -1},
      {0, "a", "B", 0, false, 1},
      {0, "ab", "abc", 0, false, -1},
      {0, "\xE9t\xE9", "\xC9T\xC9", 0, true, 0},
      {0, "abX", "abY", 2, false, 0},
      // A collating locale: accents never count, case counts unless ignored.
      {1031, "resume", "r\xE9sum\xE9", 0, false, 0},
      {1031, "Resume", "r\xE9sum\xE9", 0, false, 1},
      {1031, "Resume", "r\xE9sum\xE9", 0, true, 0},
      {1031, "a", "A", 0, false, -1},
      {1036, "c\xF4te", "cote", 0, false, 0},
      {1031, "\x9A" "a", "sa", 0, false, 0},
      // Punctuation and blanks are characters (string sort).
      {1031, "a-b", "ab", 0, false, -1},
      {1031, "a b", "ab", 0, true, -1},
      // Length limits both texts.
      {1031, "abcX", "ABCy", 3, true, 0},
      {1031, "abcX", "ABCy", 4, true, -1},
      {1031, "ab", "ab", 10, false, 0},
      // The locale's own rules: traditional Spanish ch after c, Swedish ä
      // after z, German phone book ü as ue.
      {0x040A, "cz", "cha", 0, true, -1},
      {0x0C0A, "cz", "cha", 0, true, 1},
      {0x041D, "\xE4", "z", 0, true, 1},
      {1031, "\xE4", "z", 0, true, -1},
      {1031, "M\xFCller", "Muff", 0, true, 1},
      {66567, "M\xFCller", "Muff", 0, true, -1},
  };
  for (const CompareCase& c : cases) {
    EXPECT_EQ(LocaleCompareText(c.locale, c.a, c.b, c.length, c.ignore_case), c.expected)
        << c.locale << " " << c.a << " | " << c.b << " length " << c.length;
    EXPECT_EQ(LocaleCompareText(c.locale, c.b, c.a, c.length, c.ignore_case), -c.expected);
  }
}

TEST(LocaleCollation, LengthNeverReadsPastTheEndOfAText) {
  // Exactly sized heap buffers: the sanitizer reports any read past them.
  auto make = [](const char* s) {
    auto p = std::make_unique<char[]>(std::strlen(s) + 1);
    std::memcpy(p.get(), s, std::strlen(s) + 1);
    return p;
  };
  const auto a = make("ab");
  const auto b = make("abc");
  for (uint32_t locale : {0u, 1031u}) {
    EXPECT_EQ(LocaleCompareText(locale, a.get(), b.get(), 100, false), -1);
    EXPECT_EQ(LocaleCompareText(locale, a.get(), b.get(), 2, false), 0);
    EXPECT_EQ(LocaleCompareText(locale, nullptr, a.get(), 0, false), -1);
    EXPECT_EQ(LocaleCompareText(locale, std::string_view("ab\0zz", 5), "ab", 0, false), 0);
  }
}

TEST(LocaleCollation, NamesIgnoreCaseUnderOneFixedLocale) {
  EXPECT_EQ(CompareShortText("select", "SELECT"), 0);
  EXPECT_EQ(CompareShortText("file", "FILE"), 0);  // no dotless or dotted i
  EXPECT_EQ(CompareShortText("Tbl_Index", "TBL_INDEX"), 0);
  EXPECT_EQ(CompareShortText("caf\xE9", "CAFE"), 1);  // accents count in names
  EXPECT_EQ(CompareShortText(".dat", ".DAT"), 0);
  EXPECT_EQ(CompareShortText("a", "B"), -1);
  EXPECT_EQ(CompareShortText("", "a"), -1);
}

TEST(LocaleCollation, CharacterCompareAgreesWithTextCompare) {
  TDataEngine engine;
  engine.LoadLocales();
  std::mt19937 rng(3);
  for (const auto& locale : engine.Locales()) {
    const uint32_t id = locale->LocaleID;
    for (int n = 0; n < 300; ++n) {
      const char a[2] = {static_cast<char>(1 + rng() % 255), 0};
      const char b[2] = {static_cast<char>(1 + rng() % 255), 0};
      ASSERT_EQ(LocaleCharCompare(id, a[0], b[0]), LocaleCompareText(id, a, b, 0, false))
          << id << " " << int(static_cast<uint8_t>(a[0])) << " " << int(static_cast<uint8_t>(b[0]));
    }
    EXPECT_EQ(LocaleCharCompare(id, 0, '\x01'), -1);
  }
  EXPECT_EQ(LocaleCharCompare(1031, 'e', '\xE9'), 0);
  EXPECT_EQ(LocaleCharCompare(1031, 'e', 'E'), -1);
  EXPECT_EQ(CompareLocaleChar(0, 'e', '\xE9'), -1);
  EXPECT_EQ(LocaleMBCharCompare(1031, "\xE9x", "ey"), 0);
}

TEST(LocaleCollation, NextLocaleCharStopsAtTheEndOnlyUnderALocale) {
  const char text[] = "a";
  const char* p = text;
  NextLocaleChar(1031, p);
  EXPECT_EQ(p, text + 1);
  NextLocaleChar(1031, p);
  EXPECT_EQ(p, text + 1);  // stays on the terminating zero
  p = text + 1;
  NextLocaleChar(0, p);
  EXPECT_EQ(p, text + 2);
}

TEST(LocaleCaseMapping, CodePageSpecialsAndLengths) {
  struct Pair {
    char lower;
    char upper;
  };
  const Pair pairs[] = {{'\xE9', '\xC9'}, {'\xFF', '\x9F'}, {'\x9A', '\x8A'}, {'\x9C', '\x8C'},
                        {'\x9E', '\x8E'}, {'a', 'A'},       {'\xE6', '\xC6'}, {'\xFE', '\xDE'}};
  for (uint32_t locale : {0u, 1031u, 1033u, 1036u, 1055u, 0x7777u}) {
    for (const Pair& p : pairs) {
      std::string up(1, p.lower), down(1, p.upper);
      LocaleUpperCase(locale, up);
      LocaleLowerCase(locale, down);
      EXPECT_EQ(up, std::string(1, p.upper)) << locale;
      EXPECT_EQ(down, std::string(1, p.lower)) << locale;
    }
    // No single capital exists in the code page: the character stays.
    char text[] = "stra\xDF" "e \xB5";
    LocaleUpperCase(locale, text);
    EXPECT_STREQ(text, "STRA\xDF" "E \xB5");
  }
  // Turkish i has no dotted capital in the code page: plain I, as everywhere.
  char turkish[] = "i";
  LocaleUpperCase(1055, turkish);
  EXPECT_STREQ(turkish, "I");
}

TEST(LocaleCaseMapping, EveryLocaleKeepsLengthAndIsIdempotent) {
  TDataEngine engine;
  engine.LoadLocales();
  std::string all;
  for (int b = 1; b < 256; ++b) all.push_back(static_cast<char>(b));
  for (const auto& locale : engine.Locales()) {
    const uint32_t id = locale->LocaleID;
    std::vector<char> upper(all.begin(), all.end()), lower(all.begin(), all.end());
    upper.push_back(0);
    lower.push_back(0);
    LocaleUpperCase(id, upper.data());
    LocaleLowerCase(id, lower.data());
    ASSERT_EQ(std::strlen(upper.data()), all.size()) << id;
    ASSERT_EQ(std::strlen(lower.data()), all.size()) << id;
    std::string twice(upper.data());
    LocaleUpperCase(id, twice);
    EXPECT_EQ(twice, std::string(upper.data())) << id;
    twice = lower.data();
    LocaleLowerCase(id, twice);
    EXPECT_EQ(twice, std::string(lower.data())) << id;
  }
}

// Each thread compares with collators of its own; the answers are those of
// one thread alone.
TEST(LocaleCollation, ThreadsCompareAlike) {
  const std::vector<std::string> texts = RandomTexts(40, 4);
  std::vector<int> expected;
  for (const auto& a : texts)
    for (const auto& b : texts) expected.push_back(LocaleCompareText(1031, a.c_str(), b.c_str(), 0, true));
  std::vector<std::thread> threads;
  std::vector<int> mismatches(4, 0);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 5; ++round) {
        size_t k = 0;
        for (const auto& a : texts)
          for (const auto& b : texts)
            if (LocaleCompareText(1031, a.c_str(), b.c_str(), 0, true) != expected[k++]) ++mismatches[t];
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(mismatches, std::vector<int>(4, 0));
}

}  // namespace
}  // namespace engine
