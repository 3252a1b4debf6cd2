/*
 * Pins down the edge cases of the scalar helpers: wrapping integers, rounding of floats and
 * fixed-point money, packed and BCD decimals, and character classes. Several tests walk a table of
 * inputs and expected results and name the failing row in the message. Rounding is tested in pairs
 * on the same row, one function cutting toward zero and the other rounding halves away from zero.
 * Conversions that can refuse an input are checked in both outcomes.
 */
#include "engine/foundation/values/scalar.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string_view>

namespace engine {
namespace {

constexpr int32_t kInt32Max = std::numeric_limits<int32_t>::max();
constexpr int32_t kInt32Min = std::numeric_limits<int32_t>::min();
constexpr int64_t kInt64Max = std::numeric_limits<int64_t>::max();
constexpr int64_t kInt64Min = std::numeric_limits<int64_t>::min();
constexpr long double kInf = std::numeric_limits<long double>::infinity();
constexpr long double kNaN = std::numeric_limits<long double>::quiet_NaN();

// After 2147483647 the increment continues at 1, so a wrapped counter does not yield 0, though
// counting up from -1 does. Negating the smallest int32 returns it unchanged, because 2147483648
// has no int32 form.
TEST(ScalarTest, IntegerWrapping) {
  EXPECT_EQ(IncWithWrap(kInt32Max), 1);
  EXPECT_EQ(IncWithWrap(-1), 0);
  EXPECT_EQ(IncWithWrap(kInt32Min), kInt32Min + 1);
  EXPECT_EQ(NegateInt(5), -5);
  EXPECT_EQ(NegateInt(kInt32Max), -kInt32Max);
  EXPECT_EQ(NegateInt(kInt32Min), kInt32Min);
}

TEST(ScalarTest, RoundUpToMultiple) {
  struct Case {
    int64_t n, m, expected;
  };
  // Rounding goes toward positive infinity, so -5 becomes -4 and -3 becomes 0. A multiple of zero
  // or less leaves n as it is, and so does a result beyond the int64 range: the largest int64 is
  // odd and the next even number does not fit.
  const Case cases[] = {
      {0, 8, 0},   {1, 8, 8},   {8, 8, 8},     {9, 8, 16},
      {-5, 4, -4}, {-8, 4, -8}, {-3, 4, 0},    {5, 0, 5},   {5, -4, 5},
      {kInt64Max - 1, 2, kInt64Max - 1},       {kInt64Max, 2, kInt64Max},  // no multiple fits
      {kInt64Max - 5, 4, kInt64Max - 3},       {kInt64Min, 3, kInt64Min + 2},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RoundUpToMultiple(c.n, c.m), c.expected) << c.n << " to a multiple of " << c.m;
  }
}

// Each row: decimals, value, RoundFloat result, RoundFloatHalfUp result.
struct FloatRounding {
  uint8_t decimals;
  long double value, cut, half_up;
};

// 1.005 is stored as slightly less than itself, so scaling the binary value by 100 and rounding
// would give 1.00. The half-up column expects 1.01, which requires working on the decimal digits.
// The same reading keeps 0.29 when cutting, where the binary value would yield 0.28.
TEST(ScalarTest, FloatRoundingWorksOnTheDecimalForm) {
  const FloatRounding cases[] = {
      {0, 2.5, 2, 3},
      {0, -2.5, -2, -3},
      {0, 3.7, 3, 4},
      {0, -3.7, -3, -4},
      {1, -1.29, -1.2, -1.3},
      // Binary approximations below the decimal value: 0.28999999999999998,
      // 1.00499999999999989, 2.67499999999999982.
      {2, 0.29, 0.29, 0.29},
      {2, 1.005, 1.0, 1.01},
      {2, -1.005, -1.0, -1.01},
      {2, 2.675, 2.67, 2.68},
      {16, 0.1 + 0.2, 0.3, 0.3},
      // Carries into a new leading digit; nothing kept but the rounding digit.
      {2, 0.995, 0.99, 1.0},
      {0, 9.5, 9, 10},
      {1, 0.05, 0, 0.1},
      {1, 0.04, 0, 0},
      {1, 0.004, 0, 0},
      // Decimals above 20 count as 20.
      {25, 1.5e-20, 1e-20, 2e-20},
      {25, 1.5e-21, 0, 0},
      // Values without digits beyond the kept places come back unchanged,
      // far beyond the 64-bit integer range too.
      {0, 123456789012345678.0, 123456789012345678.0, 123456789012345678.0},
      {2, 1e300, 1e300, 1e300},
      {0, -DBL_MAX, -DBL_MAX, -DBL_MAX},
      {2, 5e-324, 0, 0},
      {3, 0.0, 0, 0},
      {3, -0.0, 0, 0},
      {2, kInf, kInf, kInf},
      {2, -kInf, -kInf, -kInf},
      {2, kNaN, 0, 0},
      // An extended value that is not a double keeps its own digits.
      {2, 0.29L, 0.29L, 0.29L},
      {0, 1e4000L, 1e4000L, 1e4000L},
  };
  for (const FloatRounding& c : cases) {
    SCOPED_TRACE(::testing::Message() << "decimals " << int{c.decimals} << ", value "
                                      << static_cast<double>(c.value));
    EXPECT_EQ(RoundFloat(c.decimals, c.value), c.cut);
    EXPECT_EQ(RoundFloatHalfUp(c.decimals, c.value), c.half_up);
  }
}

TEST(ScalarTest, FloatPower) {
  // An exponent of 0 gives 1 whatever the base, even NaN, while with exponent 3 a NaN passes
  // through.
  EXPECT_EQ(FloatPower(0, kNaN), 1);
  EXPECT_EQ(FloatPower(0, 0), 1);
  EXPECT_EQ(FloatPower(1, 7.5), 7.5);
  EXPECT_EQ(FloatPower(5, 0), 0);
  EXPECT_EQ(FloatPower(3, 2), 8);
  EXPECT_EQ(FloatPower(2, -1.5), 2.25);
  EXPECT_EQ(FloatPower(3, -2), -8);
  EXPECT_EQ(FloatPower(2, kInf), kInf);
  EXPECT_TRUE(std::isnan(FloatPower(3, kNaN)));
  EXPECT_EQ(FloatIntPart(-3.7), -3);
}

TEST(ScalarTest, CurrencyRounding) {
  struct Case {
    uint8_t decimals;
    // Currency counts ten-thousandths, so 12399 is 1.2399; cutting to two places gives 12300 and
    // half-up gives 12400.
    Currency value, cut, half_up;
  };
  const Case cases[] = {
      {2, 12399, 12300, 12400},             // 1.2399
      {0, -79000, -70000, -80000},          // -7.9
      {2, 12350, 12300, 12400},             // 1.235: half goes away from zero
      {2, -12350, -12300, -12400},
      {2, 12349, 12300, 12300},
      {0, 5000, 0, 10000},
      {0, -5000, 0, -10000},
      {0, 4999, 0, 0},
      {3, 99995, 99990, 100000},
      {4, 12345, 12345, 12345},
      {7, 12345, 12345, 12345},             // above 4 counts as 4
      {0, 0, 0, 0},
      // Rounding away from zero would leave the range: the value is cut.
      {0, kInt64Max, 9223372036854770000, 9223372036854770000},
      {0, kInt64Min, -9223372036854770000, -9223372036854770000},
      {2, kInt64Max, 9223372036854775800, 9223372036854775800},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "decimals " << int{c.decimals} << ", value " << c.value);
    EXPECT_EQ(RoundCurrency(c.decimals, c.value), c.cut);
    EXPECT_EQ(RoundCurrencyHalfUp(c.decimals, c.value), c.half_up);
  }
  EXPECT_EQ(CurrencyIntPart(-79000), -70000);
  EXPECT_EQ(CurrencyIntPart(kInt64Min), -9223372036854770000);
}

TEST(ScalarTest, CurrencyPowerRoundsEachStepAndSaturates) {
  struct Case {
    uint8_t exponent;
    Currency base, expected;
  };
  // Intermediate products stay in ten-thousandths: 0.5^5 ends at 312.5 units and becomes 313. A
  // product beyond the range stops at the limit with the sign of the true result, so the smallest
  // value squared gives the largest.
  const Case cases[] = {
      {0, 0, 10000},          {0, 123, 10000},      {1, 12345, 12345},
      {2, 15000, 22500},      {3, -15000, -33750},  {3, 1000, 10},  // 0.1^3 = 0.001
      {2, 5, 0},              // 0.0005^2 is below the last place
      {5, 5000, 313},         // 0.5^5 = 0.03125: the half rounds up at the last step
      {5, -5000, -313},
      {5, 100000, 1000000000},  // 10^5
      {2, kInt64Max, kInt64Max},
      {3, kInt64Min, kInt64Min},
      {2, kInt64Min, kInt64Max},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CurrencyPower(c.exponent, c.base), c.expected)
        << c.base << " ^ " << int{c.exponent};
  }
}

TEST(ScalarTest, PackedDecimalToCurr) {
  struct Case {
    int64_t packed;
    Currency expected;
  };
  // The last decimal digit holds the number of places, and the rest, with the sign, holds the
  // digits: 252 is 25 with two places, 0.25, stored as 2500. Places beyond four are rounded to the
  // nearest.
  const Case cases[] = {
      {252, 2500},                 // 0.25
      {52, 500},                   // 0.05
      {-451, -45000},              // -4.5
      {0, 0},
      {7, 0},                      // no digits, seven places
      {1230, 1230000},             // 123, no places
      {123456785, 1234568},        // 123.45678 rounds to 123.4568
      {123456789, 123},            // 0.012345678 rounds to 0.0123
      {kInt64Max, 922337203685478},   // 92233720368.54775807
      {kInt64Min, -92233720368548},   // -9223372036.85477580
      {9223372036854770, 9223372036854770000},
  };
  for (const Case& c : cases) {
    Currency value = 42;
    ASSERT_TRUE(PackedDecimalToCurr(c.packed, value)) << c.packed;
    EXPECT_EQ(value, c.expected) << c.packed;
  }
  // 922337203685478 whole units would need 9223372036854780000 ten-thousandths, more than int64
  // holds, so the call refuses and value keeps its 42.
  for (const int64_t packed : {int64_t{9223372036854780}, int64_t{-9223372036854780},
                               int64_t{9223372036854775800}}) {
    Currency value = 42;
    EXPECT_FALSE(PackedDecimalToCurr(packed, value)) << packed;
    EXPECT_EQ(value, 42);
  }
}

TEST(ScalarTest, BcdConversions) {
  platform::Bcd bcd;
  ASSERT_TRUE(CurrencyToBcd(-123456, bcd, 2));  // -12.3456 -> -12.35
  // Byte 0 holds the precision, 32, and byte 1 the scale with the top bit as sign: 0x82 is a
  // negative number with two places.
  EXPECT_EQ(bcd.bytes[0], 32);
  EXPECT_EQ(bcd.bytes[1], 0x82);
  Currency value = 0;
  ASSERT_TRUE(BcdToCurrency(bcd, value));
  EXPECT_EQ(value, -123500);
  EXPECT_FALSE(CurrencyToBcd(1, bcd, 33));

  // Precision 0 is zero whatever the other bytes hold.
  platform::Bcd empty;
  empty.bytes[1] = 0xFF;
  empty.bytes[2] = 0xFF;
  value = 42;
  ASSERT_TRUE(BcdToCurrency(empty, value));
  EXPECT_EQ(value, 0);
}

TEST(ScalarTest, CharacterClasses) {
  // The refused characters include the direct neighbours of the accepted ranges, such as @ before
  // A and [ after Z. Bytes from 0x80 up are negative where char is signed, so a plain signed
  // comparison would misjudge them.
  for (const char c : std::string_view("AZaz_\x80\xC9\xFE")) EXPECT_TRUE(IsIdentStartChar(c)) << c;
  for (const char c : std::string_view("@[`{09 \x7F\xFF")) EXPECT_FALSE(IsIdentStartChar(c)) << c;
  EXPECT_TRUE(IsIdentChar('0'));
  EXPECT_TRUE(IsIdentChar('9'));
  EXPECT_TRUE(IsIdentChar('\xE9'));
  EXPECT_FALSE(IsIdentChar('/'));
  EXPECT_FALSE(IsIdentChar(':'));
  EXPECT_FALSE(IsDigitChar('a'));

  constexpr std::string_view kSpecial = "!$@";
  constexpr std::string_view kSymbols = "*+,-./:;<=>\\`";
  // Running over all 256 byte values shows that no character outside the two lists is accepted,
  // NUL included.
  for (int code = 0; code < 256; ++code) {
    const char c = static_cast<char>(code);
    EXPECT_EQ(IsIdentSpecialChar(c), kSpecial.find(c) != std::string_view::npos) << code;
    EXPECT_EQ(IsSymbolChar(c), kSymbols.find(c) != std::string_view::npos) << code;
  }
}

}  // namespace
}  // namespace engine
