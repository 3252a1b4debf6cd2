/*
 * Checks that numbers encoded as byte keys sort, when compared as unsigned bytes, in the order of
 * the numbers themselves, and tests the byte helpers for such keys. Literal byte strings fix the
 * exact layouts, while the ordering tests sort many values and compare the keys of neighbours
 * through CompareBytes. Those tests therefore depend on CompareBytes, which is itself checked
 * against a plain loop. The random inputs come from fixed seeds.
 */
#include "engine/foundation/values/key_encoding.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

namespace engine {
namespace {

template <typename T>
using Limits = std::numeric_limits<T>;

std::vector<uint8_t> Key(int width, auto encode) {
  // The filler makes a byte that the encoder fails to write show up as 0xCD, which no expected key
  // contains.
  std::vector<uint8_t> key(width, 0xCD);
  encode(key.data());
  return key;
}

TEST(KeyEncodingTest, KnownBytes) {
  using Bytes = std::vector<uint8_t>;
  // Signed integers have the sign bit flipped and are stored high byte first: -1 is FF FF FF FF
  // and becomes 7F FF FF FF, just below the 80 00 00 00 of zero.
  EXPECT_EQ(Key(4, [](void* d) { EncodeIntegerKey(-1, d); }), (Bytes{0x7F, 0xFF, 0xFF, 0xFF}));
  EXPECT_EQ(Key(4, [](void* d) { EncodeIntegerKey(0, d); }), (Bytes{0x80, 0x00, 0x00, 0x00}));
  EXPECT_EQ(Key(4, [](void* d) { EncodeIntegerKey(0x01020304, d); }),
            (Bytes{0x81, 0x02, 0x03, 0x04}));
  EXPECT_EQ(Key(2, [](void* d) { EncodeSmallIntKey(-2, d); }), (Bytes{0x7F, 0xFE}));
  EXPECT_EQ(Key(8, [](void* d) { EncodeLargeIntKey(d, 0x0102030405060708); }),
            (Bytes{0x81, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08}));
  EXPECT_EQ(Key(8, [](void* d) { EncodeBcdKey(d, -1); }),
            (Bytes{0x7F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
  // Words are unsigned, so only the byte order changes: 258 is 0x0102.
  EXPECT_EQ(Key(2, [](void* d) { EncodeWordKey(258, d); }), (Bytes{0x01, 0x02}));
  // 1.0 has the bits 3FF0 followed by zeros; setting the sign bit puts it above the negatives.
  EXPECT_EQ(Key(8, [](void* d) { EncodeFloatKey(d, 1.0); }),
            (Bytes{0xBF, 0xF0, 0, 0, 0, 0, 0, 0}));
  // For negatives all bits are inverted, so a larger magnitude gives a smaller key: BFF0 00..
  // becomes 400F FF...
  EXPECT_EQ(Key(8, [](void* d) { EncodeFloatKey(d, -1.0); }),
            (Bytes{0x40, 0x0F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
  // Inverting -0.0 would give 7F FF..; it must share the key of +0.0, because the two compare
  // equal.
  EXPECT_EQ(Key(8, [](void* d) { EncodeFloatKey(d, -0.0); }), (Bytes{0x80, 0, 0, 0, 0, 0, 0, 0}));
}

// Sorts `values` by value and checks that the keys of neighbours compare as
// the values do; with transitivity that covers every pair.
template <typename T>
void ExpectKeysOrderLikeValues(std::vector<T> values, int width, void (*encode)(T, void*)) {
  std::sort(values.begin(), values.end());
  std::vector<uint8_t> previous(width), current(width);
  // Needs at least one value, and none may be NaN, which would break the ordering std::sort
  // requires.
  encode(values[0], previous.data());
  for (size_t i = 1; i < values.size(); ++i) {
    encode(values[i], current.data());
    // After sorting, a neighbour is either greater or equal, so 1 is never expected. Equal values
    // must have equal keys.
    const int expected = values[i - 1] < values[i] ? -1 : 0;
    ASSERT_EQ(CompareBytes(previous.data(), current.data(), static_cast<uint16_t>(width), false),
              expected)
        << "between " << values[i - 1] << " and " << values[i];
    previous.swap(current);
  }
}

template <typename T>
std::vector<T> RandomIntegers(std::vector<T> extremes) {
  std::mt19937_64 random(7);
  for (int i = 0; i < 5000; ++i) {
    const auto bits = random();
    extremes.push_back(static_cast<T>(bits));
    // The shift, always less than the width of T, spreads the magnitudes so that small numbers
    // occur as often as large ones. Negative values stay negative.
    extremes.push_back(static_cast<T>(static_cast<T>(bits) >> (bits % (8 * sizeof(T)))));
    extremes.push_back(static_cast<T>(static_cast<int>(bits % 7) - 3));  // around zero
  }
  return extremes;
}

TEST(KeyEncodingTest, IntegerKeysOrderLikeValues) {
  ExpectKeysOrderLikeValues<int32_t>(
      RandomIntegers<int32_t>({Limits<int32_t>::min(), Limits<int32_t>::max(), -1, 0, 1}), 4,
      EncodeIntegerKey);
  ExpectKeysOrderLikeValues<int16_t>(
      RandomIntegers<int16_t>({Limits<int16_t>::min(), Limits<int16_t>::max(), -1, 0, 1}), 2,
      EncodeSmallIntKey);
  ExpectKeysOrderLikeValues<uint16_t>(RandomIntegers<uint16_t>({0, 1, 255, 256, 65535}), 2,
                                      EncodeWordKey);
  const std::vector<int64_t> wide = RandomIntegers<int64_t>(
      {Limits<int64_t>::min(), Limits<int64_t>::max(), -1, 0, 1, int64_t{1} << 32});
  // The lambda only swaps the arguments into the order the helper's function pointer expects.
  ExpectKeysOrderLikeValues<int64_t>(wide, 8, [](int64_t v, void* d) { EncodeLargeIntKey(d, v); });
  ExpectKeysOrderLikeValues<Currency>(wide, 8, [](Currency v, void* d) { EncodeBcdKey(d, v); });
}

TEST(KeyEncodingTest, FloatKeysOrderLikeValues) {
  const double inf = Limits<double>::infinity();
  std::vector<double> values = {0.0,     -0.0,     inf,      -inf,     DBL_MAX,   -DBL_MAX,
                                DBL_MIN, -DBL_MIN, 5e-324,   -5e-324,  1.0,       -1.0,
                                -2.0,    2.0,      DBL_EPSILON, 1 + DBL_EPSILON, 0.1, -0.1};
  std::mt19937_64 random(11);
  std::uniform_real_distribution<double> near(-1000.0, 1000.0);
  for (int i = 0; i < 20000; ++i) {
    const double any = std::bit_cast<double>(random());  // every exponent, denormals included
    if (!std::isnan(any)) values.push_back(any);
    values.push_back(near(random));
    // Adds the next double above a value already in the list, so some neighbours differ by a
    // single step.
    values.push_back(std::nextafter(values[random() % values.size()], inf));
  }
  ExpectKeysOrderLikeValues<double>(values, 8, [](double v, void* d) { EncodeFloatKey(d, v); });
}

// NaNs differ in sign and payload. Under the rule for negatives alone, FFF8 00.. would become 0007
// FF.. and sort below negative infinity, whose key would be 000F FF...
TEST(KeyEncodingTest, EveryNaNHasOneKeyAboveInfinity) {
  std::array<uint8_t, 8> infinity{}, canonical{}, key{};
  EncodeFloatKey(infinity.data(), Limits<double>::infinity());
  EncodeFloatKey(canonical.data(), Limits<double>::quiet_NaN());
  EXPECT_EQ(CompareBytes(canonical.data(), infinity.data(), 8, false), 1);
  for (const uint64_t bits : {0xFFF8000000000000ULL, 0x7FF0000000000001ULL, 0xFFFFFFFFFFFFFFFFULL,
                              0x7FF4000000000000ULL}) {
    EncodeFloatKey(key.data(), std::bit_cast<double>(bits));
    EXPECT_EQ(key, canonical) << std::hex << bits;
  }
}

// Lexicographic order of unsigned bytes, written independently of memcmp.
int ModelCompare(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, size_t length) {
  for (size_t i = 0; i < length; ++i) {
    if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
  }
  return 0;
}

TEST(KeyEncodingTest, CompareBytesMatchesUnsignedLexicographicOrder) {
  std::mt19937 random(3);
  for (int i = 0; i < 5000; ++i) {
    const size_t length = random() % 40;
    std::vector<uint8_t> a(length + 1), b(length + 1);  // never empty: data() stays non-null
    // A small alphabet around the sign boundary makes long common prefixes.
    for (size_t j = 0; j < length; ++j) {
      // Bytes run from 0x7E to 0x81; a signed comparison would wrongly put 0x80 below 0x7F.
      a[j] = static_cast<uint8_t>(0x7E + random() % 4);
      b[j] = (random() % 4 == 0) ? static_cast<uint8_t>(0x7E + random() % 4) : a[j];
    }
    const int expected = ModelCompare(a, b, length);
    const auto len = static_cast<uint16_t>(length);
    ASSERT_EQ(CompareBytes(a.data(), b.data(), len, false), expected);
    ASSERT_EQ(CompareBytes(a.data(), b.data(), len, true), -expected);
  }
}

TEST(KeyEncodingTest, CompareBytesEdges) {
  // The first bytes and the later ones disagree about the order, so the result shows which of them
  // decided.
  const uint8_t low[] = {1, 9, 9};
  const uint8_t high[] = {2, 0, 0};
  EXPECT_EQ(CompareBytes(low, high, 0, false), 0);
  EXPECT_EQ(CompareBytes(low, high, 1, false), -1);   // first difference decides
  EXPECT_EQ(CompareBytes(high, low, 3, true), -1);    // descending: larger first gives -1
  EXPECT_EQ(CompareBytes(nullptr, low, 3, false), 1);
  // A null key sorts last in both directions; descending does not reverse it. With two nulls the
  // left one decides, giving 1 and not 0.
  EXPECT_EQ(CompareBytes(nullptr, low, 3, true), 1);
  EXPECT_EQ(CompareBytes(nullptr, nullptr, 3, false), 1);
  EXPECT_EQ(CompareBytes(low, nullptr, 3, false), -1);
}

TEST(KeyEncodingTest, CommonPrefixLengthFindsFirstDifferenceUpTo254) {
  const std::vector<uint8_t> run(300, 0x5A);
  EXPECT_EQ(CommonPrefixLength(run.data(), run.data(), 300), 254);
  EXPECT_EQ(CommonPrefixLength(run.data(), run.data(), 254), 254);
  EXPECT_EQ(CommonPrefixLength(run.data(), run.data(), 13), 13);
  EXPECT_EQ(CommonPrefixLength(run.data(), run.data(), 0), 0);
  EXPECT_EQ(CommonPrefixLength(run.data(), run.data(), -5), 0);
  // A difference at every position, across the word-sized steps.
  for (int at = 0; at < 260; ++at) {
    std::vector<uint8_t> other = run;
    other[at] ^= (at % 2) ? 0x80 : 0x01;  // high and low bits of a byte
    const int expected = std::min(at, 254);
    ASSERT_EQ(CommonPrefixLength(run.data(), other.data(), 300), expected) << at;
    // Both ranges start one byte later, so the difference moves to at - 1. With at == 0 it lies
    // before the range, and 299 equal bytes give the cap of 254.
    ASSERT_EQ(CommonPrefixLength(run.data() + 1, other.data() + 1, 299),
              at == 0 ? 254 : std::min(at - 1, 254))
        << "unaligned, " << at;
    ASSERT_EQ(CommonPrefixLength(run.data(), other.data(), 10), std::min(at, 10)) << at;
  }
}

TEST(KeyEncodingTest, TrailingZeroCountCountsBackwardsUpTo254) {
  const uint8_t key[] = {0xAB, 0, 0, 0};
  // The pointer addresses the last byte and the count extends backwards from it: four bytes give
  // 3, stopping at 0xAB.
  const uint8_t* last = key + 3;
  EXPECT_EQ(TrailingZeroCount(last, 4), 3u);
  EXPECT_EQ(TrailingZeroCount(last, 2), 2u);
  EXPECT_EQ(TrailingZeroCount(last, 0), 0u);
  EXPECT_EQ(TrailingZeroCount(key, 1), 0u);
  const std::vector<uint8_t> zeros(300, 0);
  EXPECT_EQ(TrailingZeroCount(&zeros.back(), 300), 254u);
}

TEST(KeyEncodingTest, ClearBytesClearsExactlyCount) {
  // One guard byte on each side of the 255 cleared bytes reveals a write outside the range.
  std::vector<uint8_t> buffer(257, 0xEE);
  ClearBytes(buffer.data() + 1, 255);
  EXPECT_EQ(buffer.front(), 0xEE);
  EXPECT_EQ(buffer.back(), 0xEE);
  EXPECT_TRUE(std::all_of(buffer.begin() + 1, buffer.end() - 1, [](uint8_t b) { return b == 0; }));
  ClearBytes(buffer.data(), 0);
  EXPECT_EQ(buffer.front(), 0xEE);
}

}  // namespace
}  // namespace engine
