#include "platform/cp1252.h"

#include <gtest/gtest.h>
#include <unicode/uchar.h>
#include <unicode/ucnv.h>

#include <memory>

namespace platform {
namespace {

TEST(Cp1252, EveryByteRoundTripsAndAssignedBytesMatchIcu) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<UConverter, decltype(&ucnv_close)> icu(ucnv_open("windows-1252", &status), &ucnv_close);
  ASSERT_TRUE(U_SUCCESS(status));
  for (int b = 0; b < 256; ++b) {
    const char16_t u = Cp1252ToUnicode(static_cast<uint8_t>(b));
    uint8_t back = 0;
    ASSERT_TRUE(UnicodeToCp1252(u, back)) << b;
    EXPECT_EQ(back, b);
    if (b == 0x81 || b == 0x8D || b == 0x8F || b == 0x90 || b == 0x9D) {
      EXPECT_EQ(u, b);  // unassigned: the C1 control of the same value
      continue;
    }
    const char in = static_cast<char>(b);
    char16_t out[4];
    status = U_ZERO_ERROR;
    const int32_t n = ucnv_toUChars(icu.get(), out, 4, &in, 1, &status);
    ASSERT_TRUE(U_SUCCESS(status));
    ASSERT_EQ(n, 1);
    EXPECT_EQ(u, out[0]) << "byte " << b;
  }
  uint8_t byte = 0;
  EXPECT_FALSE(UnicodeToCp1252(0x0100, byte));  // A with macron: not in the code page
  EXPECT_FALSE(UnicodeToCp1252(0x1F600, byte));
}

// The fixed tables are the simple Unicode case mapping wherever its result
// has a byte in the code page, and the byte itself elsewhere.
TEST(Cp1252, FixedCaseTablesAreUnicodeSimpleMappingWithinTheCodePage) {
  for (int b = 0; b < 256; ++b) {
    const char16_t u = Cp1252ToUnicode(static_cast<uint8_t>(b));
    uint8_t expected_upper = static_cast<uint8_t>(b);
    uint8_t expected_lower = static_cast<uint8_t>(b);
    uint8_t mapped = 0;
    if (UnicodeToCp1252(static_cast<char32_t>(u_toupper(u)), mapped)) expected_upper = mapped;
    if (UnicodeToCp1252(static_cast<char32_t>(u_tolower(u)), mapped)) expected_lower = mapped;
    EXPECT_EQ(Cp1252UpperTable()[b], expected_upper) << "byte " << b;
    EXPECT_EQ(Cp1252LowerTable()[b], expected_lower) << "byte " << b;
  }
}

}  // namespace
}  // namespace platform
