/*
 * Exercises the sorted string list through its public calls, with the locale comparison as the
 * judge of order. One test feeds it seeded random texts and checks counts, order and lookup; the
 * others pin exact indexes, thrown errors and the results of wildcard and prefix searches on small
 * lists. Searches return a bool and hand back a position through a reference argument, so `index`
 * has a meaning after a miss too.
 */
#include "engine/foundation/text/locale_string_list.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "engine/foundation/text/collation.h"

namespace engine {
namespace {

// Comparing neighbours is enough, because the comparison is an ordering. Equal neighbours pass, so
// lists with duplicates do too. A failed ASSERT_LE leaves this helper only; the calling test goes
// on.
void ExpectSorted(const TLocaleStringList& list) {
  for (int i = 1; i < list.Count(); ++i)
    ASSERT_LE(LocaleCompareText(list.LocaleID(), list[i - 1], list[i], 0, true), 0) << "at " << i;
}

// Model: after any sequence of adds the list is in order, holds each text
// added (or an equal one, when duplicates are ignored) and finds it.
TEST(LocaleStringList, SortedAddsKeepOrderAndFindEveryText) {
  // So few letters, in both cases and with accented Windows-1252 forms, make equal and nearly
  // equal texts frequent among 300 short strings.
  const std::string alphabet = "aAbBeE\xE9\xC9oO\xF6 -z";
  for (uint32_t locale : {0u, 1031u, 0x041Du}) {
    for (TDuplicates duplicates : {TDuplicates::dupIgnore, TDuplicates::dupAccept}) {
      TLocaleStringList list;
      list.SetLocaleID(locale);
      list.Duplicates = duplicates;
      list.SetSorted(true);
      // A fixed seed per locale makes a failure repeatable and gives both duplicate modes the same
      // texts.
      std::mt19937 rng(locale + 7);
      std::vector<std::string> added;
      for (int n = 0; n < 300; ++n) {
        std::string s;
        // The length is drawn once, in the initializer, and is 1 to 4, so no empty text is added.
        for (size_t i = 1 + rng() % 4; i > 0; --i) s.push_back(alphabet[rng() % alphabet.size()]);
        const int count = list.Count();
        const int index = list.Add(s);
        added.push_back(s);
        // When the add was ignored, the index still has to lead to an equal entry, perhaps in
        // another case.
        ASSERT_EQ(LocaleCompareText(locale, list[index], s, 0, true), 0);
        if (duplicates == TDuplicates::dupAccept) {
          ASSERT_EQ(list.Count(), count + 1);
        }
      }
      ExpectSorted(list);
      // Lookups wait until the adds are over, since a later insert can shift entries whose index
      // Add returned earlier.
      for (const std::string& s : added) {
        int index = -1;
        ASSERT_TRUE(list.Find(s, index)) << s;
        EXPECT_EQ(LocaleCompareText(locale, list[index], s, 0, true), 0);
        // The first of equal entries, or the only one.
        if (index > 0) {
          EXPECT_LT(LocaleCompareText(locale, list[index - 1], s, 0, true), 0);
        }
        EXPECT_EQ(list.IndexOf(s), index);
      }
    }
  }
}

TEST(LocaleStringList, DuplicatesAndMisuse) {
  TLocaleStringList list;
  list.SetSorted(true);
  EXPECT_EQ(list.Add("beta"), 0);
  EXPECT_EQ(list.Add("alpha"), 0);
  EXPECT_EQ(list.Add("ALPHA"), 0);  // ignored: equal ignoring case
  EXPECT_EQ(list.Count(), 2);
  list.Duplicates = TDuplicates::dupError;
  EXPECT_THROW(list.Add("Beta"), EStringListError);
  // A sorted list places its entries itself, so an insert at a chosen index throws. The two calls
  // after it use indexes just outside 0..1.
  EXPECT_THROW(list.Insert(0, "x"), EStringListError);
  EXPECT_THROW(list.Strings(2), EStringListError);
  EXPECT_THROW(list.Delete(-1), EStringListError);

  list.Duplicates = TDuplicates::dupAccept;
  list.Add("gamma");
  list.Add("Gamma");
  list.Add("GAMMA");
  int index = -1;
  EXPECT_TRUE(list.Find("gamma", index));
  EXPECT_EQ(index, 2);  // the first of the three
  EXPECT_FALSE(list.Find("delta", index));
  EXPECT_EQ(index, 2);  // where it would go
  EXPECT_FALSE(list.Find("zeta", index));
  EXPECT_EQ(index, list.Count());

  // The number stays with its text: "count" lands between "beta" and the gammas, and a lookup in
  // another case reaches it.
  list.AddObject("count", 42);
  EXPECT_EQ(list.Objects(list.IndexOf("COUNT")), 42);
}

TEST(LocaleStringList, UnsortedListSortsUnderItsLocale) {
  TLocaleStringList list;
  list.SetLocaleID(0x041D);  // Swedish: a-umlaut after z
  for (const char* s : {"\xE4ppla", "zebra", "Apple", "banana", "apple"}) list.Add(s);
  EXPECT_EQ(list.IndexOf("ZEBRA"), 1);  // walked, case ignored
  list.Insert(0, "cherry");
  EXPECT_EQ(list[0], "cherry");
  list.SetSorted(true);
  ExpectSorted(list);
  EXPECT_EQ(list[list.Count() - 1], "\xE4ppla");
  list.SetLocaleID(0);  // not re-sorted
  EXPECT_EQ(list[list.Count() - 1], "\xE4ppla");
  // std::string::compare takes bytes as unsigned, so 0xE4 ranks above the ASCII letters; with the
  // arguments swapped, the highest text comes first.
  list.CustomSort([](const std::string& a, const std::string& b) { return b.compare(a); });
  EXPECT_EQ(list[0], "\xE4ppla");
}

TEST(LocaleStringList, WildcardEntriesMatchTextsThatBeginWithThem) {
  TLocaleStringList list;
  list.SetSorted(true);
  list.Add("data*");
  list.Add("index");
  list.Add("*");
  int index = -1;
  for (const char* s : {"data", "DATABASE", "data_2024"}) {
    EXPECT_TRUE(list.FindWildcard(s, index)) << s;
    EXPECT_EQ(list[index], "data*");
  }
  EXPECT_TRUE(list.FindWildcard("INDEX", index));
  EXPECT_FALSE(list.FindWildcard("indexes", index));  // no "*": whole text only
  EXPECT_FALSE(list.FindWildcard("dat", index));
  EXPECT_TRUE(list.FindWildcard("*", index));  // a lone "*" is the text "*"
  // "*" is in the list, yet it doesn't catch every text.
  EXPECT_FALSE(list.FindWildcard("zzz", index));
  EXPECT_FALSE(list.Find("database", index));  // plain Find has no wildcards
}

TEST(LocaleStringList, FindPrefixSearchesFromTheGivenIndex) {
  TLocaleStringList list;
  list.SetSorted(true);
  // The "abc" entries take indexes 0 to 6 and "abd" takes 7; the expected positions below rely on
  // this.
  for (const char* s : {"abc1", "abc2", "abc3", "abc4", "abc5", "abc6", "abc7", "abd"}) list.Add(s);
  int index = 0;
  EXPECT_TRUE(list.FindPrefix("ABCx", index, 3));  // some entry beginning with "abc"
  EXPECT_EQ(list[index].substr(0, 3), "abc");
  // `index` is input as well as output: from 5 on, only entries 5 and 6 can match.
  index = 5;
  EXPECT_TRUE(list.FindPrefix("abc", index, 3));
  EXPECT_GE(index, 5);
  EXPECT_EQ(list[index].substr(0, 3), "abc");
  // After a miss `index` must still hold the start value, whereas a failed Find sets it to the
  // insertion place.
  index = 5;
  EXPECT_FALSE(list.FindPrefix("abb", index, 3));
  EXPECT_EQ(index, 5);
  index = 0;
  EXPECT_TRUE(list.FindPrefix("abdomen", index, 3));
  EXPECT_EQ(index, 7);
}

}  // namespace
}  // namespace engine
