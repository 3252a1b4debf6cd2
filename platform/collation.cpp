#include "platform/collation.h"

#include <unicode/coll.h>
#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/ustring.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/locale_table.h"

namespace platform {

namespace {

constexpr size_t kStrengthCount = 2;

// Collator slots: two per locale table entry (by strength), then one for
// names under the root locale.
size_t SlotCount() { return LocaleTable().size() * kStrengthCount + 1; }
size_t NamesSlot() { return LocaleTable().size() * kStrengthCount; }

std::unique_ptr<icu::Collator> MakeCollator(size_t slot) {
  const bool names = slot == NamesSlot();
  const char* icu_name = names ? "" : LocaleTable()[slot / kStrengthCount].icu_name;
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::Collator> c(icu::Collator::createInstance(icu::Locale(icu_name), status));
  if (U_FAILURE(status) || !c) return nullptr;
  // Punctuation and blanks are characters like any other (string sort), also
  // for locales whose own default ignores them.
  c->setAttribute(UCOL_ALTERNATE_HANDLING, UCOL_NON_IGNORABLE, status);
  if (names) {
    c->setAttribute(UCOL_STRENGTH, UCOL_SECONDARY, status);  // accents count, case does not
  } else {
    const auto strength = static_cast<CollationStrength>(slot % kStrengthCount);
    c->setAttribute(UCOL_STRENGTH, UCOL_PRIMARY, status);  // marks never count
    c->setAttribute(UCOL_CASE_LEVEL, strength == CollationStrength::kCaseSensitive ? UCOL_ON : UCOL_OFF,
                    status);
  }
  if (U_FAILURE(status)) return nullptr;
  return c;
}

// The shared collators, one per slot, made on first use and kept for the
// life of the process. Each thread compares with its own clone.
class Prototypes {
 public:
  Prototypes() : once_(new std::once_flag[SlotCount()]), collators_(SlotCount()) {}

  const icu::Collator* Get(size_t slot) {
    std::call_once(once_[slot], [&] { collators_[slot] = MakeCollator(slot); });
    return collators_[slot].get();
  }

 private:
  std::unique_ptr<std::once_flag[]> once_;
  std::vector<std::unique_ptr<icu::Collator>> collators_;
};

Prototypes& SharedPrototypes() {
  static Prototypes* prototypes = new Prototypes;  // never destroyed: threads may compare during exit
  return *prototypes;
}

// The calling thread's collator of a slot, or null when there is none.
icu::Collator* ThreadCollator(size_t slot) {
  thread_local std::vector<std::unique_ptr<icu::Collator>> clones;
  if (clones.empty()) clones.resize(SlotCount());
  std::unique_ptr<icu::Collator>& clone = clones[slot];
  if (!clone) {
    const icu::Collator* prototype = SharedPrototypes().Get(slot);
    if (!prototype) return nullptr;
    clone.reset(prototype->clone());
  }
  return clone.get();
}

// A Windows-1252 text decoded to UTF-16, on the stack for the usual short
// texts.
class Utf16Text {
 public:
  explicit Utf16Text(std::string_view text) : length_(static_cast<int32_t>(text.size())) {
    char16_t* out = inline_;
    if (text.size() > std::size(inline_)) {
      heap_.resize(text.size());
      out = heap_.data();
    }
    for (size_t i = 0; i < text.size(); ++i) out[i] = Cp1252ToUnicode(static_cast<uint8_t>(text[i]));
    data_ = out;
  }
  Utf16Text(const Utf16Text&) = delete;
  Utf16Text& operator=(const Utf16Text&) = delete;

  const char16_t* data() const { return data_; }
  int32_t length() const { return length_; }

 private:
  char16_t inline_[256];
  std::u16string heap_;
  const char16_t* data_ = nullptr;
  int32_t length_;
};

int Compare(icu::Collator* collator, std::string_view a, std::string_view b) {
  const Utf16Text ua(a);
  const Utf16Text ub(b);
  UErrorCode status = U_ZERO_ERROR;
  const UCollationResult r = collator->compare(ua.data(), ua.length(), ub.data(), ub.length(), status);
  if (U_FAILURE(status)) return kCollationUnavailable;
  return r == UCOL_LESS ? -1 : r == UCOL_GREATER ? 1 : 0;
}

// Numbers the classes of equal single characters of `chars` in the order of
// collator `c`, counting up from `first`, into `rank`: two of the characters
// then compare as their ranks do. False, leaving `rank` as it is, when ICU
// fails on a comparison.
bool RankSingleChars(icu::Collator* c, std::vector<uint8_t> chars, uint8_t first, ByteTable& rank) {
  bool failed = false;
  auto cmp = [&](uint8_t x, uint8_t y) {
    const int v = Compare(c, std::string_view(reinterpret_cast<const char*>(&x), 1),
                          std::string_view(reinterpret_cast<const char*>(&y), 1));
    if (v != kCollationUnavailable) return v;
    failed = true;
    return x < y ? -1 : x > y ? 1 : 0;  // keeps the sort well defined
  };
  std::stable_sort(chars.begin(), chars.end(), [&](uint8_t x, uint8_t y) { return cmp(x, y) < 0; });
  ByteTable ranks = rank;
  uint8_t r = first;
  for (size_t i = 0; i < chars.size(); ++i) {
    if (i > 0 && cmp(chars[i - 1], chars[i]) < 0) ++r;
    ranks[chars[i]] = r;
  }
  if (failed) return false;
  rank = ranks;
  return true;
}

std::vector<uint8_t> ByteRange(int first, int last) {
  std::vector<uint8_t> bytes;
  for (int b = first; b <= last; ++b) bytes.push_back(static_cast<uint8_t>(b));
  return bytes;
}

// Names made only of printable ASCII compare as sequences of these ranks:
// under the root collator no ASCII character is ignorable or part of a
// contraction, and its only secondary weight is the common one, so the
// comparison is lexicographic on the primary weights (a prefix first). Rank 0
// marks a byte outside the fast range.
struct NameRanks {
  bool usable = false;
  ByteTable rank{};
};

const NameRanks& AsciiNameRanks() {
  static const NameRanks ranks = [] {
    NameRanks r;
    icu::Collator* c = ThreadCollator(NamesSlot());
    r.usable = c && RankSingleChars(c, ByteRange(0x20, 0x7E), 1, r.rank);
    return r;
  }();
  return ranks;
}

// The result of the fast path, or kCollationUnavailable when a text holds a
// byte outside printable ASCII.
int CompareAsciiNames(const NameRanks& ranks, std::string_view a, std::string_view b) {
  const size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    const uint8_t x = ranks.rank[static_cast<uint8_t>(a[i])];
    const uint8_t y = ranks.rank[static_cast<uint8_t>(b[i])];
    if (x == 0 || y == 0) return kCollationUnavailable;
    if (x != y) {
      // The fast path answers only for texts made wholly of printable ASCII.
      for (size_t j = i + 1; j < a.size(); ++j)
        if (ranks.rank[static_cast<uint8_t>(a[j])] == 0) return kCollationUnavailable;
      for (size_t j = i + 1; j < b.size(); ++j)
        if (ranks.rank[static_cast<uint8_t>(b[j])] == 0) return kCollationUnavailable;
      return x < y ? -1 : 1;
    }
  }
  const std::string_view rest = a.size() > n ? a.substr(n) : b.substr(n);
  for (char ch : rest)
    if (ranks.rank[static_cast<uint8_t>(ch)] == 0) return kCollationUnavailable;
  return a.size() < b.size() ? -1 : a.size() > b.size() ? 1 : 0;
}

// One case mapping of one character under an ICU locale, as a Windows-1252
// byte; falls back to the simple locale-independent mapping, then to the
// byte itself.
uint8_t MapByte(uint8_t byte, const char* icu_name, bool upper) {
  const char16_t source = Cp1252ToUnicode(byte);
  char16_t dest[8];
  UErrorCode status = U_ZERO_ERROR;
  const int32_t n = upper ? u_strToUpper(dest, 8, &source, 1, icu_name, &status)
                          : u_strToLower(dest, 8, &source, 1, icu_name, &status);
  uint8_t mapped = 0;
  if (U_SUCCESS(status) && n == 1 && UnicodeToCp1252(dest[0], mapped) && mapped != 0) return mapped;
  const UChar32 simple = upper ? u_toupper(source) : u_tolower(source);
  if (UnicodeToCp1252(static_cast<char32_t>(simple), mapped) && mapped != 0) return mapped;
  return byte;
}

LocaleByteTables BuildTables(size_t index) {
  const LocaleEntry& entry = LocaleTable()[index];
  LocaleByteTables t;
  for (int b = 0; b < 256; ++b) {
    t.upper[b] = b == 0 ? 0 : MapByte(static_cast<uint8_t>(b), entry.icu_name, true);
    t.lower[b] = b == 0 ? 0 : MapByte(static_cast<uint8_t>(b), entry.icu_name, false);
    t.rank[b] = static_cast<uint8_t>(b);
  }
  icu::Collator* c = ThreadCollator(index * kStrengthCount + static_cast<size_t>(CollationStrength::kCaseSensitive));
  ByteTable rank{};  // byte 0 alone keeps rank 0
  if (c && RankSingleChars(c, ByteRange(1, 255), 1, rank)) t.rank = rank;
  return t;
}

class TablesCache {
 public:
  TablesCache()
      : once_(new std::once_flag[LocaleTable().size()]),
        tables_(new std::unique_ptr<LocaleByteTables>[LocaleTable().size()]) {}

  const LocaleByteTables* Get(size_t index) {
    std::call_once(once_[index], [&] { tables_[index] = std::make_unique<LocaleByteTables>(BuildTables(index)); });
    return tables_[index].get();
  }

 private:
  std::unique_ptr<std::once_flag[]> once_;
  std::unique_ptr<std::unique_ptr<LocaleByteTables>[]> tables_;
};

}  // namespace

int CollateCp1252(uint32_t lcid, CollationStrength strength, std::string_view a, std::string_view b) {
  const int index = LocaleTableIndex(lcid);
  if (index < 0) return kCollationUnavailable;
  icu::Collator* c = ThreadCollator(static_cast<size_t>(index) * kStrengthCount + static_cast<size_t>(strength));
  if (!c) return kCollationUnavailable;
  return Compare(c, a, b);
}

bool HasCollator(uint32_t lcid) {
  const int index = LocaleTableIndex(lcid);
  return index >= 0 && ThreadCollator(static_cast<size_t>(index) * kStrengthCount) != nullptr;
}

int CompareNamesCp1252(std::string_view a, std::string_view b) {
  if (a == b) return 0;
  const NameRanks& ranks = AsciiNameRanks();
  if (ranks.usable) {
    const int r = CompareAsciiNames(ranks, a, b);
    if (r != kCollationUnavailable) return r;
  }
  icu::Collator* c = ThreadCollator(NamesSlot());
  const int r = c ? Compare(c, a, b) : kCollationUnavailable;
  return r == kCollationUnavailable ? CompareCp1252Bytes(a, b, true) : r;
}

const ByteTable& NameCharClasses() {
  static const ByteTable classes = [] {
    ByteTable t{};
    icu::Collator* c = ThreadCollator(NamesSlot());
    // Without the root collator names compare as upper-cased bytes.
    if (!c || !RankSingleChars(c, ByteRange(0, 255), 0, t)) t = Cp1252UpperTable();
    return t;
  }();
  return classes;
}

const LocaleByteTables* LocaleTables(uint32_t lcid) {
  const int index = LocaleTableIndex(lcid);
  if (index < 0) return nullptr;
  static TablesCache* cache = new TablesCache;  // never destroyed, like the collators
  return cache->Get(static_cast<size_t>(index));
}

}  // namespace platform
