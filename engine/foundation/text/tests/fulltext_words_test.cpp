/*
 * Checks how a text is cut into index words and how two handlers can step in: one rewrites the
 * whole text beforehand, the other accepts or rejects each word. The fixture holds an engine and
 * the two default character sets. Its Split helper runs one text through the engine and flattens
 * the list into pairs, so one comparison covers the words, their order and their values. A value
 * is the word's 0-based byte offset in the text, or in count mode the number of times it occurs.
 */
#include "engine/foundation/text/fulltext_words.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "engine/foundation/core/data_engine.h"

namespace engine {
namespace {

using Words = std::vector<std::pair<std::string, int32_t>>;

Words Entries(const TTextIndexWordList& list) {
  Words out;
  for (const auto& entry : list) out.emplace_back(entry.Word, entry.Value);
  return out;
}

class FullTextWords : public ::testing::Test {
 protected:
  Words Split(std::string_view text, bool count_mode = false, bool allow_wildcards = false) {
    TTextIndexWordList list;
    // An entry left over from before: every expectation built on Split also requires that the
    // extraction clears the list first.
    list.Append("stale", 1);
    engine_.ExtractTextIndexWords("Computers", "Notes", text, list, space_, include_, count_mode, allow_wildcards);
    return Entries(list);
  }

  // The test framework builds a new fixture object for each test, so a handler set or a character
  // removed in one test does not reach the next.
  TDataEngine engine_;
  TCharSet space_ = DefaultTextIndexSpaceCharacters();
  TCharSet include_ = DefaultTextIndexIncludeCharacters();
};

TEST_F(FullTextWords, DefaultParameters) {
  // Already present and expected to come first: the defaults are added behind what the caller's
  // list holds.
  std::vector<std::string> stop_words = {"KEPT"};
  TCharSet space;
  TCharSet include;
  TDataEngine::GetDefaultTextIndexParameters(stop_words, space, include);
  const std::vector<std::string> expected = {"KEPT", "A",  "AN",   "AND",  "BE",   "FOR",   "HOW", "IN",
                                             "IS",   "IT", "OF",   "ON",   "OR",   "THAT",  "THE", "THIS",
                                             "TO",   "WAS", "WHAT", "WHEN", "WHICH", "WHY", "WILL"};
  EXPECT_EQ(stop_words, expected);

  // The expected strings are in ascending character code, the order in which CharSetToStr lists a
  // set.
  std::string controls;
  for (int c = 1; c <= 32; ++c) controls.push_back(static_cast<char>(c));
  EXPECT_EQ(CharSetToStr(space), controls + "*+,-./:;<=>\\`");

  // Stops at 254: code 255 is not a word character, which is why the split cases below expect it
  // to be dropped.
  std::string high;
  for (int c = 128; c <= 254; ++c) high.push_back(static_cast<char>(c));
  EXPECT_EQ(CharSetToStr(include), "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ_abcdefghijklmnopqrstuvwxyz" + high);
}

TEST_F(FullTextWords, SplitsAtSeparatorsWithOffsets) {
  struct Case {
    // A std::string, because one case contains a zero byte. Its explicit length of 10 is the nine
    // characters plus the literal's own final zero, which is dropped as well.
    std::string text;
    Words words;
  };
  // Offsets count the bytes of the source, dropped ones included: in "'quoted' Word" the quote at
  // 0 is skipped, so the first word starts at 1 and the second at 9.
  const Case cases[] = {
      {"Cats, dogs", {{"Cats", 0}, {"dogs", 6}}},
      {"don't", {{"dont", 0}}},  // in neither set: dropped, the word goes on
      {"'quoted' Word", {{"quoted", 1}, {"Word", 9}}},
      {"a*b+c,d-e.f/g:h;i<j=k>l\\m`n\to\nz", {{"a", 0},  {"b", 2},  {"c", 4},  {"d", 6},  {"e", 8},
                                               {"f", 10}, {"g", 12}, {"h", 14}, {"i", 16}, {"j", 18},
                                               {"k", 20}, {"l", 22}, {"m", 24}, {"n", 26}, {"o", 28},
                                               {"z", 30}}},
      {std::string("ab\0cd x\xFFy", 10), {{"abcd", 0}, {"xy", 6}}},  // codes 0 and 255 dropped
      {"caf\xE9 na\xEFve", {{"caf\xE9", 0}, {"na\xEFve", 5}}},
      {"the the", {{"the", 0}, {"the", 4}}},  // stop words and repeats stay
      {"  ,, ", {}},
      {"", {}},
      {"snake_case 42", {{"snake_case", 0}, {"42", 11}}},
  };
  for (const Case& c : cases) EXPECT_EQ(Split(c.text), c.words) << c.text;
}

TEST_F(FullTextWords, WordsStopAtSixtyCharacters) {
  const std::string seventy(70, 'x');
  // The ten characters beyond the limit are swallowed and start no second word. The blank is at
  // 70, so "end" is found at 71.
  EXPECT_EQ(Split(seventy + " end"), (Words{{std::string(60, 'x'), 0}, {"end", 71}}));
  EXPECT_EQ(Split(std::string(60, 'y')), (Words{{std::string(60, 'y'), 0}}));
}

TEST_F(FullTextWords, Wildcards) {
  // The default separators contain "*", yet with wildcards allowed it stays in the word; without
  // them it separates, and "dog" starts at 4.
  EXPECT_EQ(Split("cat* dog", false, true), (Words{{"cat*", 0}, {"dog", 5}}));
  EXPECT_EQ(Split("cat*dog", false, false), (Words{{"cat", 0}, {"dog", 4}}));
  EXPECT_EQ(Split("*", false, true), (Words{{"*", 0}}));
  // "*" belongs to words even when neither set holds it.
  include_.Remove('*');
  space_.Remove('*');
  EXPECT_EQ(Split("ab*", false, true), (Words{{"ab*", 0}}));
  EXPECT_EQ(Split("ab*", false, false), (Words{{"ab", 0}}));
}

TEST_F(FullTextWords, CountModeCountsDistinctWordsInListOrder) {
  // In count mode the list is kept in its comparison order, so "cat" comes before "the" although
  // the text starts with "the".
  EXPECT_EQ(Split("the cat the", true), (Words{{"cat", 1}, {"the", 2}}));
  // The default list ignores case; the first spelling met names the word.
  EXPECT_EQ(Split("The the THE zebra Apple", true), (Words{{"Apple", 1}, {"The", 3}, {"zebra", 1}}));
  EXPECT_EQ(Split("", true), Words{});

  std::string many;
  // 70000 occurrences: the count stops at 65535 instead of wrapping round, and the word after them
  // is still counted.
  for (int i = 0; i < 70000; ++i) many += "a ";
  many += "b";
  EXPECT_EQ(Split(many, true), (Words{{"a", 65535}, {"b", 1}}));
}

TEST_F(FullTextWords, CountModeUsesTheListsComparison) {
  // Byte order replaces the default comparison that ignores case, so "The" (T is 84) and "the" (t
  // is 116) become separate entries in that order.
  TTextIndexWordList list([](std::string_view a, std::string_view b) { return a.compare(b); });
  engine_.ExtractTextIndexWords("T", "F", "the The the", list, space_, include_, true, false);
  EXPECT_EQ(Entries(list), (Words{{"The", 1}, {"the", 2}}));

  size_t index = 99;
  EXPECT_TRUE(list.Find("the", index));
  EXPECT_EQ(index, 1u);
  EXPECT_FALSE(list.Find("THE", index));
  EXPECT_EQ(index, 0u);  // before "The" in byte order
  // After a miss, index is the place where the word would be inserted; behind the last entry that
  // equals the count, here 2.
  EXPECT_FALSE(list.Find("zz", index));
  EXPECT_EQ(index, 2u);
}

TEST_F(FullTextWords, ListReusedFromTextToText) {
  // One list serves record after record: nothing of an earlier text stays.
  TTextIndexWordList list;
  const std::string long_word(50, 'q');
  engine_.ExtractTextIndexWords("T", "F", "b a " + long_word + " c a", list, space_, include_, true, false);
  EXPECT_EQ(Entries(list), (Words{{"a", 2}, {"b", 1}, {"c", 1}, {long_word, 1}}));
  engine_.ExtractTextIndexWords("T", "F", "z z", list, space_, include_, true, false);
  EXPECT_EQ(Entries(list), (Words{{"z", 2}}));
  // Switching the same list back from count mode makes the values offsets again: "y" is at 3.
  engine_.ExtractTextIndexWords("T", "F", "x, y", list, space_, include_, false, false);
  EXPECT_EQ(Entries(list), (Words{{"x", 0}, {"y", 3}}));
  // One character longer than the word used before, so remains of an earlier spelling or count
  // would show up here.
  engine_.ExtractTextIndexWords("T", "F", "y " + long_word + "r", list, space_, include_, true, false);
  EXPECT_EQ(Entries(list), (Words{{long_word + "r", 1}, {"y", 1}}));
  engine_.ExtractTextIndexWords("T", "F", "", list, space_, include_, true, false);
  EXPECT_EQ(Entries(list), Words{});
}

TEST_F(FullTextWords, TokenFilterDecidesEachWord) {
  std::vector<std::string> seen;
  engine_.SetOnTextIndexTokenFilter(
      [&](const std::string& table, const std::string& field, const std::string& token, bool& include) {
        EXPECT_EQ(table, "Computers");
        EXPECT_EQ(field, "Notes");
        EXPECT_TRUE(include);  // a handler that leaves it alone indexes the word
        seen.push_back(token);
        if (token == "secret") include = false;
        // Thrown while include is still true: the exception must not leave the extraction, and
        // "boom" is indexed like a word the handler left alone.
        if (token == "boom") throw std::runtime_error("handler failed");
      });
  EXPECT_EQ(Split("a secret boom word"), (Words{{"a", 0}, {"boom", 9}, {"word", 14}}));
  EXPECT_EQ(seen, (std::vector<std::string>{"a", "secret", "boom", "word"}));
  // A rejected word is not counted either. This runs after the check of `seen`, because the
  // handler goes on adding to it.
  EXPECT_EQ(Split("secret secret x", true), (Words{{"x", 1}}));
}

TEST_F(FullTextWords, TextFilter) {
  std::string filtered;
  const std::string_view text = "Original text";
  // Comparing the data pointers shows that without a handler the result views the caller's text
  // itself and not a copy.
  EXPECT_EQ(engine_.DoTextIndexFilter("T", "F", text, filtered).data(), text.data());

  engine_.SetOnTextIndexFilter([](const std::string& table, const std::string& field, std::string& t) {
    if (t.find("fail") != std::string::npos) {
      // Changes the text before failing, so the checks below prove that a half-made change is
      // discarded and the original text comes back.
      t = "half-changed";
      throw std::runtime_error("handler failed");
    }
    t = table + "." + field + ": " + t;
  });
  EXPECT_EQ(engine_.DoTextIndexFilter("T", "F", text, filtered), "T.F: Original text");
  const std::string_view failing = "please fail";
  EXPECT_EQ(engine_.DoTextIndexFilter("T", "F", failing, filtered).data(), failing.data());
  // The text may live in the caller's result string: a failing handler leaves it intact.
  filtered = "fail in place";
  EXPECT_EQ(engine_.DoTextIndexFilter("T", "F", filtered, filtered), "fail in place");
}

}  // namespace
}  // namespace engine
