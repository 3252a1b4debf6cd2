#include "engine/foundation/text/fulltext_words.h"

#include <algorithm>
#include <numeric>

#include "engine/foundation/text/collation.h"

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

void TTextIndexWordList::StartCounts() {
  gathered_.clear();
  spans_.clear();
}

void TTextIndexWordList::CountWord(std::string_view word) {
  spans_.emplace_back(gathered_.size(), word.size());
  gathered_.append(word);
}

void TTextIndexWordList::FinishCounts() {
  // Sorting all occurrences and merging equal runs gives what looking each
  // word up and counting it would, in O(n log n) for texts of many distinct
  // words. The sort is a stable bottom-up merge sort in the list's own
  // buffers: equal words keep their text order, so each run starts with the
  // word's first occurrence.
  const std::string_view gathered = gathered_;
  auto word_at = [&](size_t k) { return gathered.substr(spans_[k].first, spans_[k].second); };
  auto less = [&](size_t a, size_t b) { return Compare(word_at(a), word_at(b)) < 0; };
  const size_t n = spans_.size();
  order_.resize(n);
  merged_.resize(n);
  std::iota(order_.begin(), order_.end(), size_t{0});
  for (size_t width = 1; width < n; width *= 2) {
    for (size_t low = 0; low < n; low += 2 * width) {
      const size_t mid = std::min(low + width, n);
      const size_t high = std::min(mid + width, n);
      std::merge(order_.begin() + low, order_.begin() + mid, order_.begin() + mid, order_.begin() + high,
                 merged_.begin() + low, less);
    }
    order_.swap(merged_);
  }
  // The entries' strings are reused, so words that outgrow the small-string
  // buffer allocate only when the list has not held as long a word there.
  size_t distinct = 0;
  for (size_t i = 0; i < order_.size();) {
    const std::string_view word = word_at(order_[i]);
    size_t j = i + 1;
    while (j < order_.size() && Compare(word, word_at(order_[j])) == 0) ++j;
    const auto count = static_cast<int32_t>(std::min<size_t>(j - i, kMaxTextIndexWordCount));
    if (distinct < entries_.size()) {
      entries_[distinct].Word.assign(word);
      entries_[distinct].Value = count;
    } else {
      entries_.push_back({std::string(word), count});
    }
    ++distinct;
    i = j;
  }
  entries_.resize(distinct);
}

}  // namespace engine
