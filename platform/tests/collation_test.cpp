/*
 * Holds the Windows-1252 comparisons to the orders they must agree with. Random strings are
 * compared by the name comparison and by an ICU root collator, and the two byte tables, name
 * classes and locale ranks, are held to the string comparisons for pairs of single bytes. Locale
 * ids without a collator are covered too.
 */
#include "platform/collation.h"

#include <gtest/gtest.h>
#include <unicode/coll.h>
#include <unicode/locid.h>

#include <memory>
#include <random>
#include <string>

#include "platform/locale_table.h"

namespace platform {
namespace {

// Each byte becomes one UTF-16 unit. The cast keeps bytes from 0x80 up from turning negative where
// char is signed.
std::u16string Decode(const std::string& s) {
  std::u16string u;
  for (char c : s) u.push_back(Cp1252ToUnicode(static_cast<uint8_t>(c)));
  return u;
}

// Names compare as an independently made root collator says (case ignored,
// accents and punctuation significant), on the fast path for plain ASCII and
// on ICU for the rest.
TEST(Collation, NamesFollowTheRootCollator) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::Collator> root(icu::Collator::createInstance(icu::Locale::getRoot(), status));
  ASSERT_TRUE(U_SUCCESS(status));
  // Secondary strength stops before the level where case counts; non-ignorable keeps spaces and
  // punctuation from being skipped.
  root->setAttribute(UCOL_STRENGTH, UCOL_SECONDARY, status);
  root->setAttribute(UCOL_ALTERNATE_HANDLING, UCOL_NON_IGNORABLE, status);
  ASSERT_TRUE(U_SUCCESS(status));

  const std::string alphabet = std::string("aAbBzZiI09_-. $!~'") + "\xE9\xC9\xFC\x9A\x8A\xDF\x01";
  std::mt19937 rng(11);
  for (int n = 0; n < 20000; ++n) {
    std::string a, b;
    const bool ascii_only = n % 2 == 0;
    // The seven bytes appended last in the alphabet must stay last: even rounds cut them off to
    // draw plain ASCII only.
    const size_t letters = ascii_only ? alphabet.size() - 7 : alphabet.size();
    for (size_t i = rng() % 7; i > 0; --i) a.push_back(alphabet[rng() % letters]);
    // Starting b as a copy with at most two edits makes equal and nearly equal pairs common, which
    // unrelated strings would rarely give.
    b = a;
    for (size_t i = rng() % 3; i > 0; --i) {
      const size_t at = b.empty() ? 0 : rng() % b.size();
      // An empty b can only be inserted into, as it has no character to replace.
      if (b.empty() || rng() % 2) b.insert(b.begin() + at, alphabet[rng() % letters]);
      else b[at] = alphabet[rng() % letters];
    }
    const std::u16string ua = Decode(a), ub = Decode(b);
    status = U_ZERO_ERROR;
    const UCollationResult expected = root->compare(ua.data(), static_cast<int32_t>(ua.size()), ub.data(),
                                                    static_cast<int32_t>(ub.size()), status);
    ASSERT_TRUE(U_SUCCESS(status));
    // ICU's results are -1, 0 and 1, so the name comparison must return exactly these, not just
    // the right sign.
    ASSERT_EQ(CompareNamesCp1252(a, b), static_cast<int>(expected)) << a << " | " << b;
  }
  EXPECT_EQ(CompareNamesCp1252("file", "FILE"), 0);
  EXPECT_EQ(CompareNamesCp1252("caf\xE9", "CAFE"), 1);
}

TEST(Collation, UnknownLocaleHasNoCollator) {
  EXPECT_FALSE(HasCollator(0));
  EXPECT_FALSE(HasCollator(0x1234));
  EXPECT_EQ(CollateCp1252(0x1234, CollationStrength::kCaseSensitive, "a", "b"), kCollationUnavailable);
  EXPECT_EQ(LocaleTables(0x1234), nullptr);
  EXPECT_TRUE(HasCollator(0x0407));
}

// Per-character matchers rely on the classes agreeing with the name
// comparison on every pair of bytes.
TEST(Collation, NameClassesAgreeWithTheNameComparison) {
  const ByteTable& classes = NameCharClasses();
  for (int x = 0; x < 256; ++x) {
    for (int y = 0; y < 256; ++y) {
      const char cx = static_cast<char>(x), cy = static_cast<char>(y);
      // The explicit length of 1 makes byte 0 a character like the others, not an end of text.
      const bool equal = CompareNamesCp1252(std::string_view(&cx, 1), std::string_view(&cy, 1)) == 0;
      ASSERT_EQ(classes[x] == classes[y], equal) << "bytes " << x << ", " << y;
    }
  }
  EXPECT_EQ(classes['a'], classes['A']);
  EXPECT_EQ(classes[0xE9], classes[0xC9]);
  EXPECT_NE(classes[0xE9], classes['e']);
}

// A byte's rank orders single characters exactly as the collator does.
TEST(Collation, RanksAgreeWithTheCollatorOnSingleCharacters) {
  for (uint32_t lcid : {0x0407u, 0x10407u, 0x040Au, 0x041Fu, 0x0411u}) {
    const LocaleByteTables* t = LocaleTables(lcid);
    ASSERT_NE(t, nullptr);
    // Rank 0 belongs to byte 0 alone, so the pairs below start at 1.
    EXPECT_EQ(t->rank[0], 0);
    for (int x = 1; x < 256; ++x) {
      ASSERT_GT(t->rank[x], 0);
      for (int y = 1; y < 256; ++y) {
        const char cx = static_cast<char>(x), cy = static_cast<char>(y);
        const int expected = CollateCp1252(lcid, CollationStrength::kCaseSensitive, std::string_view(&cx, 1),
                                           std::string_view(&cy, 1));
        // Bytes the collator finds equal must share a rank, or this gives -1 or 1 instead of 0.
        const int got = t->rank[x] < t->rank[y] ? -1 : t->rank[x] > t->rank[y] ? 1 : 0;
        ASSERT_EQ(got, expected) << "locale " << lcid << " bytes " << x << ", " << y;
      }
    }
  }
}

}  // namespace
}  // namespace platform
