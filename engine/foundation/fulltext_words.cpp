#include "engine/foundation/fulltext_words.h"

#include <algorithm>
#include <numeric>

#include "engine/foundation/collation.h"
#include "engine/foundation/data_engine.h"

namespace engine {

TCharSet DefaultTextIndexSpaceCharacters() {
  TCharSet set;
  set.AddRange(1, 32);
  set.AddRange(42, 47);  // * + , - . /
  set.AddRange(58, 62);  // : ; < = >
  set.Add(92);           // backslash
  set.Add(96);           // grave accent
  return set;
}

TCharSet DefaultTextIndexIncludeCharacters() {
  TCharSet set;
  set.AddRange('A', 'Z');
  set.AddRange('a', 'z');
  set.AddRange('0', '9');
  set.Add('_');
  set.AddRange(128, 254);
  return set;
}

// --- Word list -----------------------------------------------------------------

TTextIndexWordList::TTextIndexWordList() = default;

TTextIndexWordList::TTextIndexWordList(TCompare compare) : compare_(std::move(compare)) {}

int TTextIndexWordList::Compare(std::string_view a, std::string_view b) const {
  return compare_ ? compare_(a, b) : LocaleCompareText(0, a, b, 0, true);
}

bool TTextIndexWordList::Find(std::string_view word, size_t& index) const {
  size_t low = 0;
  size_t high = entries_.size();
  while (low < high) {
    const size_t mid = low + (high - low) / 2;
    const int c = Compare(entries_[mid].Word, word);
    if (c == 0) {
      index = mid;
      return true;
    }
    if (c < 0) low = mid + 1;
    else high = mid;
  }
  index = low;
  return false;
}

void TTextIndexWordList::AssignCounts(const std::vector<std::string_view>& words) {
  // Sorting all occurrences and merging equal runs gives what looking each
  // word up and counting it would, in O(n log n) for texts of many distinct
  // words. The stable sort keeps each run's first occurrence first.
  std::vector<uint32_t> order(words.size());
  std::iota(order.begin(), order.end(), 0u);
  std::stable_sort(order.begin(), order.end(),
                   [&](uint32_t a, uint32_t b) { return Compare(words[a], words[b]) < 0; });
  entries_.clear();
  for (size_t i = 0; i < order.size();) {
    size_t j = i + 1;
    while (j < order.size() && Compare(words[order[i]], words[order[j]]) == 0) ++j;
    const size_t count = j - i;
    entries_.push_back({std::string(words[order[i]]),
                        static_cast<int32_t>(std::min<size_t>(count, kMaxTextIndexWordCount))});
    i = j;
  }
}

// --- Engine routines ----------------------------------------------------------

void TDataEngine::GetDefaultTextIndexParameters(std::vector<std::string>& stop_words, TCharSet& space_characters,
                                                TCharSet& include_characters) {
  for (std::string_view word : kDefaultTextIndexStopWords) stop_words.emplace_back(word);
  space_characters = DefaultTextIndexSpaceCharacters();
  include_characters = DefaultTextIndexIncludeCharacters();
}

void TDataEngine::ExtractTextIndexWords(const std::string& table_name, const std::string& field_name,
                                        std::string_view text, TTextIndexWordList& words,
                                        const TCharSet& space_characters, const TCharSet& include_characters,
                                        bool count_mode, bool allow_wildcards) {
  words.Clear();
  // Counted words are gathered back to back in one buffer and counted at the
  // end: no allocation per occurrence.
  std::string gathered;
  std::vector<std::pair<size_t, size_t>> spans;  // offset and length in `gathered`

  char word[kMaxTextIndexWordLength];
  size_t length = 0;
  size_t start = 0;
  auto end_word = [&] {
    if (length == 0) return;
    const std::string_view w(word, length);
    bool include = true;
    DoTextIndexTokenFilter(table_name, field_name, w, include);
    if (include) {
      if (count_mode) {
        spans.emplace_back(gathered.size(), length);
        gathered.append(w);
      } else {
        words.Append(std::string(w), static_cast<int32_t>(start));
      }
    }
    length = 0;
  };

  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const bool wildcard = allow_wildcards && c == '*';
    if (space_characters.Contains(c) && !wildcard) {
      end_word();
    } else if (include_characters.Contains(c) || wildcard) {
      if (length == 0) start = i;
      if (length < kMaxTextIndexWordLength) word[length++] = c;
    }
    // Any other character is dropped without ending the word.
  }
  end_word();

  if (count_mode) {
    std::vector<std::string_view> views;
    views.reserve(spans.size());
    for (const auto& [offset, size] : spans) views.emplace_back(gathered.data() + offset, size);
    words.AssignCounts(views);
  }
}

std::string_view TDataEngine::DoTextIndexFilter(const std::string& table_name, const std::string& field_name,
                                                std::string_view text, std::string& filtered) {
  if (!on_text_index_filter_) return text;
  try {
    // The handler works on its own copy, so that `filtered` (which `text`
    // may view) stays as it was when the handler fails.
    std::string work(text);
    on_text_index_filter_(table_name, field_name, work);
    filtered = std::move(work);
    return filtered;
  } catch (...) {
    // The handler's failure must not stop indexing: the text is indexed as
    // it was given.
    return text;
  }
}

void TDataEngine::DoTextIndexTokenFilter(const std::string& table_name, const std::string& field_name,
                                         std::string_view word, bool& include) {
  include = true;
  if (!on_text_index_token_filter_) return;
  try {
    on_text_index_token_filter_(table_name, field_name, std::string(word), include);
  } catch (...) {
    // A failing handler does not stop the split: the word is indexed.
    include = true;
  }
}

}  // namespace engine
