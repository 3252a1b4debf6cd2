#include "platform/bcd.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace platform {
namespace {

constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
constexpr int64_t kMax = std::numeric_limits<int64_t>::max();

// A BCD from its digit text, e.g. MakeBcd("01234", 2, true) is -12.34 at
// precision 5. Digits beyond '9' are given as 'A'..'F' to build bad nibbles.
Bcd MakeBcd(const std::string& digits, int places, bool negative, int precision = -1) {
  Bcd bcd;
  bcd.bytes[0] = static_cast<uint8_t>(precision < 0 ? digits.size() : precision);
  bcd.bytes[1] = static_cast<uint8_t>(places | (negative ? 0x80 : 0));
  for (size_t i = 0; i < digits.size(); ++i) {
    const char c = digits[i];
    const int nibble = (c >= 'A') ? c - 'A' + 10 : c - '0';
    bcd.bytes[2 + i / 2] |= static_cast<uint8_t>(i % 2 == 0 ? nibble << 4 : nibble);
  }
  return bcd;
}

std::vector<uint8_t> Bytes(const Bcd& bcd) { return {bcd.bytes, bcd.bytes + kBcdSize}; }

TEST(BcdTest, LayoutIsRightAlignedDigitsWithSignAndPlaces) {
  Bcd bcd;
  ASSERT_TRUE(CurrToBcd(-123400, bcd, 5, 2));  // -12.34
  std::vector<uint8_t> expected(kBcdSize, 0);
  expected[0] = 5;
  expected[1] = 0x82;
  expected[2] = 0x01;
  expected[3] = 0x23;
  expected[4] = 0x40;  // odd precision: the unused low nibble stays 0
  EXPECT_EQ(Bytes(bcd), expected);

  ASSERT_TRUE(CurrToBcd(12345678, bcd, 32, 4));  // 1234.5678: 24 leading zeros
  expected.assign(kBcdSize, 0);
  expected[0] = 32;
  expected[1] = 4;
  expected[14] = 0x12;
  expected[15] = 0x34;
  expected[16] = 0x56;
  expected[17] = 0x78;
  EXPECT_EQ(Bytes(bcd), expected);

  ASSERT_TRUE(CurrToBcd(-4999, bcd, 32, 0));  // rounds to 0: no sign bit
  EXPECT_EQ(bcd.bytes[1], 0);
}

TEST(BcdTest, RoundTripsRandomAndExtremeValues) {
  std::mt19937_64 random(20240611);
  std::vector<int64_t> values = {0, 1, -1, 9999, 10000, -10000, kMax, kMin, kMax - 1, kMin + 1};
  for (int i = 0; i < 2000; ++i) {
    const int64_t wide = static_cast<int64_t>(random());
    values.push_back(wide);
    values.push_back(wide >> (random() % 63));  // all magnitudes
  }
  for (const int64_t value : values) {
    // Every currency has at most 19 digits, so precision 19 to 32 and up to
    // 4 + (32 - 19) places hold it exactly.
    const std::pair<int, int> shapes[] = {{32, 4}, {19, 4}, {32, 17}, {64, 49}};
    for (const auto& [precision, places] : shapes) {
      Bcd bcd;
      ASSERT_TRUE(CurrToBcd(value, bcd, precision, places)) << value << " p" << precision;
      int64_t back = 0;
      ASSERT_TRUE(BcdToCurr(bcd, back)) << value;
      EXPECT_EQ(back, value) << "precision " << precision << " places " << places;
    }
  }
}

TEST(BcdTest, FewerPlacesRoundHalfAwayFromZero) {
  struct Case {
    int64_t currency;
    int places;
    int64_t expected;
  };
  const Case cases[] = {
      {12345, 2, 12300},   {12350, 2, 12400},  {-12350, 2, -12400}, {-12349, 2, -12300},
      {5000, 0, 10000},    {-5000, 0, -10000}, {4999, 0, 0},        {99995, 3, 100000},
  };
  for (const Case& c : cases) {
    Bcd bcd;
    ASSERT_TRUE(CurrToBcd(c.currency, bcd, 32, c.places)) << c.currency;
    int64_t back = 0;
    ASSERT_TRUE(BcdToCurr(bcd, back)) << c.currency;
    EXPECT_EQ(back, c.expected) << c.currency << " at " << c.places << " places";
  }
}

TEST(BcdTest, ReadsAnyPlacesAndRoundsBeyondFour) {
  struct Case {
    Bcd bcd;
    int64_t expected;
  };
  const Case cases[] = {
      {MakeBcd("", 0, true, 0), 0},                   // precision 0
      {MakeBcd("000", 2, true), 0},                   // negative zero
      {MakeBcd("123", 0, false), 1230000},            // places below four scale up
      {MakeBcd("123456", 6, false), 1235},            // 0.123456
      {MakeBcd("123456", 6, true), -1235},
      {MakeBcd("50", 6, false), 1},                   // places above precision: 0.000050
      {MakeBcd("99", 7, false), 0},                   // 0.0000099: only implied zeros kept
      {MakeBcd(std::string(64, '9'), 63, false), 100000},  // 9.999...9 rounds up to 10
      {MakeBcd("9223372036854775807", 4, false), kMax},
      {MakeBcd("9223372036854775808", 4, true), kMin},
      {MakeBcd("92233720368547758074", 5, false), kMax},
  };
  for (const Case& c : cases) {
    int64_t value = 42;
    ASSERT_TRUE(BcdToCurr(c.bcd, value)) << c.expected;
    EXPECT_EQ(value, c.expected);
  }
}

TEST(BcdTest, MalformedOrOutOfRangeFailsAndLeavesOutputAlone) {
  const Bcd cases[] = {
      MakeBcd("9223372036854775808", 4, false),  // one above the largest currency
      MakeBcd("9223372036854775809", 4, true),   // one below the smallest
      MakeBcd("92233720368547758075", 5, false),  // rounds up out of range
      MakeBcd("922337203685478", 0, false),      // whole number too large (x 10,000)
      MakeBcd(std::string(20, '9'), 0, false),
      MakeBcd("12A4", 0, false),                 // a nibble above 9
      MakeBcd("1", 0, false, 65),                // precision beyond the 64 digits
  };
  for (const Bcd& bcd : cases) {
    int64_t value = 42;
    EXPECT_FALSE(BcdToCurr(bcd, value));
    EXPECT_EQ(value, 42);
  }
  // The largest currency rounded to whole units is written but cannot be read.
  Bcd bcd;
  ASSERT_TRUE(CurrToBcd(kMax, bcd, 32, 0));
  int64_t value = 42;
  EXPECT_FALSE(BcdToCurr(bcd, value));
}

TEST(BcdTest, WriteRejectsBadShapesAndValuesTooLong) {
  Bcd bcd;
  const Bcd before = bcd;
  EXPECT_FALSE(CurrToBcd(1, bcd, 65, 4));
  EXPECT_FALSE(CurrToBcd(1, bcd, 64, 64));
  EXPECT_FALSE(CurrToBcd(1, bcd, 4, 5));            // places above the precision
  EXPECT_FALSE(CurrToBcd(12345678, bcd, 7, 4));     // 1234.5678 needs 8 digits
  EXPECT_FALSE(CurrToBcd(kMin, bcd, 18, 4));
  EXPECT_EQ(Bytes(bcd), Bytes(before));
  EXPECT_TRUE(CurrToBcd(12345678, bcd, 8, 4));
  EXPECT_TRUE(CurrToBcd(0, bcd, 0, 0));
  EXPECT_EQ(bcd.bytes[0], 0);
}

TEST(BcdTest, TextFormsRoundTripAndRefuseWhatIsNotADecimal) {
  const std::pair<const char*, const char*> texts[] = {
      {"0", "0"}, {"-0", "0"}, {"007.50", "7.5"}, {"-0.05", "-0.05"}, {"+12", "12"}, {"1.", "1"},
      {"1234567890123456789012345678901234567890123456789012345678901234",
       "1234567890123456789012345678901234567890123456789012345678901234"},
  };
  for (const auto& [in, out] : texts) {
    Bcd bcd;
    ASSERT_TRUE(TextToBcd(in, bcd)) << in;
    EXPECT_EQ(BcdToText(bcd), out) << in;
  }
  EXPECT_EQ(BcdToText(MakeBcd("0105", 3, true)), "-0.105");
  EXPECT_EQ(BcdToText(MakeBcd("5", 3, false)), "0.005");
  for (const char* bad : {"", "-", ".", "1e5", "1.2.3", " 1", "12345678901234567890123456789012345678901234567890123456789012345"}) {
    Bcd bcd = MakeBcd("7", 0, false);
    EXPECT_FALSE(TextToBcd(bad, bcd)) << bad;
    EXPECT_EQ(BcdToText(bcd), "7");
  }
}

TEST(BcdTest, CompareOrdersByValueDigitForDigit) {
  struct Case {
    Bcd a, b;
    int expected;
  };
  const Case cases[] = {
      // Places and precision do not matter, only the value.
      {MakeBcd("150", 2, false), MakeBcd("15", 1, false), 0},
      {MakeBcd("00015", 1, false), MakeBcd("15", 1, false), 0},
      {MakeBcd("5", 3, false), MakeBcd("0005", 3, false), 0},  // places beyond the digits
      {MakeBcd("", 0, false), MakeBcd("000", 1, true), 0},     // zeros, whatever their sign
      // Digits beyond what a double holds.
      {MakeBcd("123456789012345678901234", 0, false), MakeBcd("123456789012345678901235", 0, false), -1},
      {MakeBcd("1000000000000000000001", 21, false), MakeBcd("1", 0, false), 1},
      {MakeBcd("9", 0, false), MakeBcd("10", 0, false), -1},
      {MakeBcd("199", 2, false), MakeBcd("2", 0, false), -1},
      // Signs.
      {MakeBcd("1", 0, true), MakeBcd("", 0, false), -1},
      {MakeBcd("2", 0, true), MakeBcd("1", 0, true), -1},
      {MakeBcd("15", 1, true), MakeBcd("14", 1, true), -1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CompareBcd(c.a, c.b), c.expected);
    EXPECT_EQ(CompareBcd(c.b, c.a), -c.expected);
  }
}

}  // namespace
}  // namespace platform
