/*
 * Gives the engine its text helpers: cutting, padding, searching, splitting, stripping and
 * replacing, plus bit tests on flag words and a comparison of string lists. Positions handed to
 * callers count from 1, with 0 for not found, and counts out of range are clamped instead of
 * refused. Searches and replacements compare bytes; only SameStringLists follows a locale.
 * Functions that fill a `dest` may be given views of that same string, which the repeating and
 * replacing ones handle by building the result in a second string first.
 */
#include "engine/foundation/text/string_utils.h"

#include <algorithm>
#include <functional>

#include "engine/foundation/text/collation.h"

namespace engine {

namespace {

constexpr size_t kNotFound = std::string_view::npos;

// Count clamped to 0..limit.
size_t Clamp(int64_t count, size_t limit) {
  // Negative counts leave here, so the cast to unsigned below cannot turn them into huge ones.
  if (count <= 0) return 0;
  return static_cast<uint64_t>(count) < limit ? static_cast<size_t>(count) : limit;
}

// Turns an index from 0 into a position from 1: index 0 becomes 1, and kNotFound becomes 0.
int32_t Position(size_t index) { return index == kNotFound ? 0 : static_cast<int32_t>(index + 1); }

// Whether `part` lies in the buffer of `s`, so that writing `s` would change
// `part` under our feet.
bool Overlaps(std::string_view part, const std::string& s) {
  if (part.empty()) return false;
  const char* begin = s.data();
  // Measures up to the capacity, not the size, so the whole buffer counts. std::less is used
  // because it orders pointers into unrelated buffers, which a plain < does not guarantee.
  const char* end = begin + s.capacity();
  return !std::less<const char*>{}(part.data(), begin) && std::less<const char*>{}(part.data(), end);
}

}  // namespace

// --- Counted texts ------------------------------------------------------------

std::string PadLeft(std::string_view s, int32_t width, char ch) {
  std::string out;
  // Never shortens: "7" to width 3 with '0' gives "007", while "1234" stays whole. The sign is
  // tested before the cast, as a negative width would become huge.
  if (width > 0 && s.size() < static_cast<size_t>(width)) out.assign(static_cast<size_t>(width) - s.size(), ch);
  out.append(s);
  return out;
}

std::string RepeatText(std::string_view s, int32_t count) {
  std::string out;
  StrRepeatCopy(s, count, out);
  return out;
}

std::string CopyLeft(std::string_view s, int32_t n) { return std::string(s.substr(0, Clamp(n, s.size()))); }

std::string CopyRight(std::string_view s, int32_t n) {
  return std::string(s.substr(s.size() - Clamp(n, s.size())));
}

std::string CopyText(std::string_view s, int32_t start, int32_t count) {
  // Widened to 64 bits so that subtracting 1 from the smallest int32_t cannot overflow. For
  // "abcdef", start 3 and count 2, `from` is 2 and the result "cd". A start below 1 counts as 1;
  // one past the end gives an empty text.
  const size_t from = Clamp(int64_t{start} - 1, s.size());
  return std::string(s.substr(from, Clamp(count, s.size() - from)));
}

int32_t PosText(std::string_view sub, std::string_view s) { return StrPosition(sub, s); }

int32_t LastPos(std::string_view sub, std::string_view s) {
  // rfind would report an empty text at the very end; here it counts as not found, as in
  // StrPosition.
  if (sub.empty()) return 0;
  return Position(s.rfind(sub));
}

std::string RemoveLineBreaks(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s)
    if (c != '\r' && c != '\n') out.push_back(c);
  return out;
}

std::string UndoubleQuotes(char quote, std::string_view s) {
  // A `quote` other than the two quote characters undoubles both kinds.
  auto undoubles = [quote](char c) {
    if (quote == '"') return c == '"';
    if (quote == '\'') return c == '\'';
    return c == '"' || c == '\'';
  };
  // Built backwards from the end, then turned around.
  std::string out;
  out.reserve(s.size());
  size_t i = s.size();
  while (i > 0) {
    const char c = s[i - 1];
    // Only two equal quotes side by side merge, and each is used once: a run of three becomes two,
    // a run of four also two.
    if (i >= 2 && undoubles(c) && s[i - 2] == c) {
      out.push_back(c);
      i -= 2;
    } else {
      out.push_back(c);
      i -= 1;
    }
  }
  std::reverse(out.begin(), out.end());
  return out;
}

// Cuts the first item off `s`: "a,b" gives "a" and leaves "b". Both "a" and "a," leave `s` empty,
// so a caller cannot tell them apart. `s` and `item` must be different strings.
void ExtractDelimitedItem(std::string& s, char delimiter, std::string& item) {
  const size_t at = s.find(delimiter);
  if (at == kNotFound) {
    item = std::move(s);
    // A moved-from string has no specified content, so it is emptied explicitly.
    s.clear();
    return;
  }
  item.assign(s, 0, at);
  s.erase(0, at + 1);
}

void DelimitedTextToList(std::string_view s, char delimiter, std::vector<std::string>& list) {
  // `s` must not view a string held in `list`, since those are destroyed here.
  list.clear();
  size_t from = 0;
  // "a,,b," gives "a", "" and "b": an empty item between delimiters counts, but none is added
  // after a final delimiter. An empty text gives an empty list.
  while (from < s.size()) {
    size_t at = s.find(delimiter, from);
    if (at == kNotFound) at = s.size();
    list.emplace_back(s.substr(from, at - from));
    from = at + 1;
  }
}

// --- Zero-terminated texts ----------------------------------------------------

void StripLeadingChar(std::string& text, char ch) {
  const size_t first = text.find_first_not_of(ch);
  text.erase(0, first == kNotFound ? text.size() : first);
}

void StripTrailingChar(std::string& text, char ch) {
  const size_t last = text.find_last_not_of(ch);
  text.resize(last == kNotFound ? 0 : last + 1);
}

void StripChar(std::string& text, char ch) {
  // Either order gives the same text; cutting the end first leaves fewer characters to move when
  // the front is erased.
  StripTrailingChar(text, ch);
  StripLeadingChar(text, ch);
}

void StrLeftCopy(std::string_view text, int32_t count, std::string& dest) {
  const std::string_view part = text.substr(0, Clamp(count, text.size()));
  dest.assign(part.data(), part.size());  // assign copes with a part of dest itself
}

void StrRightCopy(std::string_view text, int32_t count, std::string& dest) {
  const std::string_view part = text.substr(text.size() - Clamp(count, text.size()));
  dest.assign(part.data(), part.size());
}

void StrRepeatCopy(std::string_view text, int32_t count, std::string& dest) {
  // Clearing `dest` would destroy the text to be repeated. The inner call writes to a fresh
  // string, so it does not come back into this branch.
  if (Overlaps(text, dest)) {
    std::string out;
    StrRepeatCopy(text, count, out);
    dest.swap(out);
    return;
  }
  dest.clear();
  if (count <= 0 || text.empty()) return;
  dest.reserve(text.size() * static_cast<size_t>(count));
  for (int32_t i = 0; i < count; ++i) dest.append(text);
}

int32_t StrPosition(std::string_view sub, std::string_view text) {
  if (sub.empty()) return 0;
  return Position(text.find(sub));
}

int32_t StrOccurrences(std::string_view sub, std::string_view text) {
  if (sub.empty()) return 0;
  int32_t count = 0;
  // Goes on behind each hit, so hits do not overlap: "aa" occurs once in "aaa" and twice in
  // "aaaa".
  for (size_t at = text.find(sub); at != kNotFound; at = text.find(sub, at + sub.size())) ++count;
  return count;
}

size_t StrReplacedLength(std::string_view text, std::string_view old_text, std::string_view new_text) {
  if (old_text.empty() || old_text == new_text) return text.size();
  const size_t n = static_cast<size_t>(StrOccurrences(old_text, text));
  // Hits do not overlap, so the subtraction cannot go below zero. Replacing "," by ", " in "a,b,c"
  // gives 5 - 2 + 4 = 7.
  return text.size() - n * old_text.size() + n * new_text.size();
}

// The text comes third here but first in StrReplacedLength; all are string views, so the compiler
// does not notice a mix-up.
void StrReplaceAll(std::string_view old_text, std::string_view new_text, std::string_view text,
                   std::string& dest) {
  if (Overlaps(text, dest) || Overlaps(old_text, dest) || Overlaps(new_text, dest)) {
    std::string out;
    StrReplaceAll(old_text, new_text, text, out);
    dest.swap(out);
    return;
  }
  // Byte equality: a replacement by an equal text changes nothing.
  if (old_text.empty() || old_text == new_text) {
    dest.assign(text.data(), text.size());
    return;
  }
  dest.clear();
  dest.reserve(StrReplacedLength(text, old_text, new_text));
  size_t from = 0;
  for (size_t at = text.find(old_text); at != kNotFound; at = text.find(old_text, from)) {
    dest.append(text.substr(from, at - from));
    dest.append(new_text);
    // The search resumes behind the hit in the source, so inserted text is never searched again
    // and replacing "a" by "aa" ends.
    from = at + old_text.size();
  }
  dest.append(text.substr(from));
}

// --- Flag words and lists -----------------------------------------------------

bool TestBit(uint32_t value, int32_t n) { return n >= 0 && n < 32 && ((value >> n) & 1u) != 0; }

void AssignBit(uint32_t& value, int32_t n, bool on) {
  // Shifting a 32-bit value by 32 or more, or by a negative number, is undefined, so such an `n`
  // leaves `value` unchanged; TestBit answers false for it.
  if (n < 0 || n >= 32) return;
  if (on) value |= uint32_t{1} << n;
  else value &= ~(uint32_t{1} << n);
}

bool SameStringLists(uint32_t locale, const std::vector<std::string>* a, const std::vector<std::string>* b) {
  // A null list equals only another null, not an empty list.
  if (a == nullptr || b == nullptr) return a == b;
  if (a->size() != b->size()) return false;
  // Compares entry by entry, ignoring case, so the same strings in another order make the lists
  // differ.
  for (size_t i = 0; i < a->size(); ++i)
    if (LocaleCompareText(locale, (*a)[i], (*b)[i], 0, true) != 0) return false;
  return true;
}

}  // namespace engine
