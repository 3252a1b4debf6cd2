/*
 * Compares and case-maps single-byte texts on top of the platform layer's collators and byte
 * tables. Text comparisons first reduce both inputs to views that end at a zero byte or at the
 * length limit, then CompareViews picks the locale's collator or the byte comparison. Character
 * comparisons and case mapping look up a locale's tables through TablesOf instead, and without
 * tables fall back on plain byte values or the fixed code page tables. The last table lookup is
 * kept per thread, so that cache needs no lock.
 */
#include "engine/foundation/text/collation.h"

#include <cstring>

#include "platform/collation.h"
#include "platform/cp1252.h"

namespace engine {

namespace {

// The engine's code page is single-byte: no byte leads a double-byte
// character.
constexpr bool IsLeadByte(char) { return false; }

std::string_view CutAtZero(std::string_view text) {
  const size_t zero = text.find('\0');
  return zero == std::string_view::npos ? text : text.substr(0, zero);
}

std::string_view Limit(std::string_view text, int32_t length) {
  text = CutAtZero(text);
  // The zero byte is looked for first, so the limit can only shorten the text further: "ab", a
  // zero and "cd" with length 4 gives "ab", and "abcd" with length 2 also gives "ab".
  if (length > 0 && text.size() > static_cast<size_t>(length)) text = text.substr(0, static_cast<size_t>(length));
  return text;
}

std::string_view ViewOf(const char* text, int32_t length) {
  if (!text) return {};
  // With a positive length the buffer needs no terminating zero, as strnlen stops at the limit;
  // otherwise the text must be zero-terminated.
  const size_t n = length > 0 ? strnlen(text, static_cast<size_t>(length)) : std::strlen(text);
  return std::string_view(text, n);
}

int CompareViews(uint32_t locale, std::string_view a, std::string_view b, bool ignore_case) {
  if (locale != 0) {
    const int r = platform::CollateCp1252(
        locale,
        ignore_case ? platform::CollationStrength::kCaseInsensitive : platform::CollationStrength::kCaseSensitive,
        a, b);
    // kCollationUnavailable is a marker, not an ordering, so it must not reach the caller; it
    // leads to the byte comparison below.
    if (r != platform::kCollationUnavailable) return r;
  }
  return platform::CompareCp1252Bytes(a, b, ignore_case);  // locale 0, or no collator
}

// The byte tables of a locale, null for locale 0 and for unknown locales.
// The last answer is kept per thread: callers work a whole text under one
// locale.
const platform::LocaleByteTables* TablesOf(uint32_t locale) {
  if (locale == 0) return nullptr;
  // Locale 0 has returned above, so the initial 0 matches no real request and the first one does
  // the lookup. A null answer for an unknown locale is cached as well.
  thread_local uint32_t cached_locale = 0;
  thread_local const platform::LocaleByteTables* cached_tables = nullptr;
  if (locale != cached_locale) {
    cached_tables = platform::LocaleTables(locale);
    cached_locale = locale;
  }
  return cached_tables;
}

void MapInPlace(char* text, size_t n, const platform::ByteTable& table) {
  // The cast keeps codes from 128 up from becoming negative indexes where char is signed.
  for (size_t i = 0; i < n; ++i) text[i] = static_cast<char>(table[static_cast<uint8_t>(text[i])]);
}

const platform::ByteTable& UpperTableOf(uint32_t locale) {
  const platform::LocaleByteTables* t = TablesOf(locale);
  return t ? t->upper : platform::Cp1252UpperTable();
}

const platform::ByteTable& LowerTableOf(uint32_t locale) {
  const platform::LocaleByteTables* t = TablesOf(locale);
  return t ? t->lower : platform::Cp1252LowerTable();
}

}  // namespace

int CompareShortText(std::string_view a, std::string_view b) { return platform::CompareNamesCp1252(a, b); }

const std::array<uint8_t, 256>& ShortTextCharClasses() { return platform::NameCharClasses(); }

int LocaleCompareText(uint32_t locale, const char* s1, const char* s2, int32_t length, bool ignore_case) {
  return CompareViews(locale, ViewOf(s1, length), ViewOf(s2, length), ignore_case);
}

int LocaleCompareText(uint32_t locale, std::string_view s1, std::string_view s2, int32_t length,
                      bool ignore_case) {
  return CompareViews(locale, Limit(s1, length), Limit(s2, length), ignore_case);
}

int LocaleCharCompare(uint32_t locale, char c1, char c2) {
  const platform::LocaleByteTables* t = TablesOf(locale);
  // Without tables the unsigned code is the rank, so codes from 128 up sort after ASCII.
  const uint8_t x = t ? t->rank[static_cast<uint8_t>(c1)] : static_cast<uint8_t>(c1);
  const uint8_t y = t ? t->rank[static_cast<uint8_t>(c2)] : static_cast<uint8_t>(c2);
  return x < y ? -1 : x > y ? 1 : 0;
}

int CompareLocaleChar(uint32_t locale, char c1, char c2) { return LocaleCharCompare(locale, c1, c2); }

int LocaleMBCharCompare(uint32_t locale, const char* p1, const char* p2) {
  int r = LocaleCharCompare(locale, p1[0], p2[0]);
  if (locale != 0 && r == 0 && IsLeadByte(p1[0])) {
    const bool end1 = p1[1] == 0;
    const bool end2 = p2[1] == 0;
    if (end1 && end2) return 0;
    if (end1) return -1;
    if (end2) return 1;
    r = LocaleCharCompare(locale, p1[1], p2[1]);
  }
  return r;
}

void NextLocaleChar(uint32_t locale, const char*& p) {
  if (locale == 0) {
    ++p;
    return;
  }
  if (IsLeadByte(*p)) ++p;
  if (*p != 0) ++p;
}

void NextLocaleChar(uint32_t locale, char*& p) {
  const char* q = p;
  NextLocaleChar(locale, q);
  // The step is applied as a distance because q points to const characters and cannot be assigned
  // back to p.
  p += q - p;
}

void LocaleUpperCase(uint32_t locale, char* text) {
  if (text) MapInPlace(text, std::strlen(text), UpperTableOf(locale));
}

void LocaleLowerCase(uint32_t locale, char* text) {
  if (text) MapInPlace(text, std::strlen(text), LowerTableOf(locale));
}

void LocaleUpperCase(uint32_t locale, std::string& text) { MapInPlace(text.data(), text.size(), UpperTableOf(locale)); }

void LocaleLowerCase(uint32_t locale, std::string& text) { MapInPlace(text.data(), text.size(), LowerTableOf(locale)); }

}  // namespace engine
