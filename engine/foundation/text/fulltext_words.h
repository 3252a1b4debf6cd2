// Words of a text for full-text indexing and text search.
//
// A table chooses two character sets: characters that end a word ("space
// characters") and characters that make up words ("include characters").
// Characters in neither set (by default the apostrophe, the quotation mark,
// codes 0 and 255) are dropped from the text without ending a word, so
// "don't" gives the one word "dont". A word keeps at most 60 characters;
// further characters are dropped and the word goes on. Words keep the case
// of the text: whoever keys or compares them folds case (full-text keys hold
// words upper-cased under the table's locale).
//
// TDataEngine::ExtractTextIndexWords (data_engine.h) splits a text into a
// TTextIndexWordList, asking the engine's token filter hook about each word;
// TDataEngine::GetDefaultTextIndexParameters gives the defaults a new table
// starts with. Stop words are the caller's concern: the splitter keeps them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/foundation/text/char_set.h"

namespace engine {

inline constexpr size_t kMaxTextIndexWordLength = 60;
inline constexpr int32_t kMaxTextIndexWordCount = 65535;

// The stop words a new table starts with, in this order.
inline constexpr std::array<std::string_view, 22> kDefaultTextIndexStopWords = {
    "A",  "AN",   "AND", "BE",   "FOR", "HOW", "IN",   "IS",   "IT",    "OF",  "ON",
    "OR", "THAT", "THE", "THIS", "TO",  "WAS", "WHAT", "WHEN", "WHICH", "WHY", "WILL"};

// Default space characters: codes 1..32 and * + , - . / : ; < = > \ and the
// grave accent (codes 42-47, 58-62, 92, 96).
TCharSet DefaultTextIndexSpaceCharacters();
// Default include characters: A-Z, a-z, 0-9, "_" and codes 128..254.
TCharSet DefaultTextIndexIncludeCharacters();

// The words of one text, each with a 32-bit value beside it.
//
// Positional form (filled by Append): every word in text order with the
// 0-based offset of its first character; a word may appear many times.
// Counted form (filled by StartCounts, CountWord and FinishCounts): each
// distinct word once, sorted by the list's comparison, with its number of
// occurrences.
//
// Indexing splits record after record into one list, so a list keeps its
// buffers from text to text: once it has held a text as large, splitting
// another allocates nothing (long words aside, which reuse the string of an
// entry only where it has held one as long).
class TTextIndexWordList {
 public:
  // A total order of words: negative, 0 or positive.
  using TCompare = std::function<int(std::string_view, std::string_view)>;

  struct TEntry {
    std::string Word;
    int32_t Value = 0;
  };

  // Without a comparison, words compare as LocaleCompareText under locale 0
  // ignoring case does (collation.h): by their bytes, Windows-1252 letters
  // folded to capitals. A table's list compares under the table's locale,
  // ignoring case.
  TTextIndexWordList();
  explicit TTextIndexWordList(TCompare compare);

  size_t Count() const { return entries_.size(); }
  const TEntry& operator[](size_t index) const { return entries_[index]; }
  std::vector<TEntry>::const_iterator begin() const { return entries_.begin(); }
  std::vector<TEntry>::const_iterator end() const { return entries_.end(); }

  // Counted form only: binary search. Found: `index` is the word's entry.
  // Not found: `index` is where it would be inserted.
  bool Find(std::string_view word, size_t& index) const;
  int Compare(std::string_view a, std::string_view b) const;

  void Clear() { entries_.clear(); }
  void Append(std::string word, int32_t value) { entries_.push_back({std::move(word), value}); }

  // Counting: StartCounts, then CountWord for each occurrence in text order,
  // then FinishCounts, which replaces the entries with each distinct word
  // counted (words comparing equal are one word, spelled as where it first
  // occurs), in sorted order, with its number of occurrences, at most 65535.
  void StartCounts();
  void CountWord(std::string_view word);
  void FinishCounts();

 private:
  TCompare compare_;  // empty: the default order
  std::vector<TEntry> entries_;
  // Counting scratch: the occurrences back to back, their spans in it, and
  // the order that sorts them (with a second buffer to merge into).
  std::string gathered_;
  std::vector<std::pair<size_t, size_t>> spans_;
  std::vector<size_t> order_;
  std::vector<size_t> merged_;
};

}  // namespace engine
