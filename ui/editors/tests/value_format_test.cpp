#include "ui/editors/value_format.h"

#include <gtest/gtest.h>

#include <cmath>

#include "platform/classlib/exceptions.h"

namespace ui::editors {
namespace {

TEST(ValueFormatFloat, FormatsTable) {
  struct Case {
    const char* format;
    double value;
    const char* text;
  };
  const Case cases[] = {
      {"0.00", 3.14159, "3.14"},
      {"0.00", 2.005, "2.00"},  // 2.005 is stored just below: no carry
      {"0", 2.5, "3"},          // half away from zero
      {"0", -2.5, "-3"},
      {"0.##", 1.5, "1.5"},
      {"0.##", 2.0, "2"},
      {"#.##", 0.25, ".25"},
      {".00", 12.5, "12.50"},
      {"000", 7, "007"},
      {"#,##0.00", 1234567.891, "1,234,567.89"},
      {"#,##0", 999.6, "1,000"},
      {"#,##0", 12, "12"},
      {"0.00;(0.00)", -4.5, "(4.50)"},
      {"0.00;(0.00);'zero'", 0, "zero"},
      {"0.00;;'zero'", -1, "-1.00"},
      {"0", -0.2, "0"},  // rounds to zero: no sign
      {"'$'#,##0.00", 12345.6, "$12,345.60"},
      {"0.00E+00", 12345, "1.23E+04"},
      {"0.00E-00", 0.000123, "1.23E-04"},
      {"0.00E-00", 123, "1.23E02"},
      {"0.0E+0", 9.99, "1.0E+1"},  // the mantissa's carry moves the exponent
      {"", 1.5, "1.5"},
      {"", 100, "100"},
      {"0.0", NAN, "NAN"},
      {"0.0", -INFINITY, "-INF"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(std::string(k.format) + " " + std::to_string(k.value));
    EXPECT_EQ(FormatFloat(k.format, k.value), k.text);
  }
}

// Values near the ends of the double range keep their exact decimal
// exponent: tiny subnormals have no power of ten to divide by.
TEST(ValueFormatFloat, ScientificAtTheEndsOfTheRange) {
  struct Case {
    const char* format;
    double value;
    const char* text;
  };
  const Case cases[] = {
      {"0.00E+00", 5e-324, "4.94E-324"},
      {"0000E+0", 1e-320, "1000E-323"},
      {"0.00E+00", -2.2250738585072014e-308, "-2.23E-308"},
      {"0.00E+00", 1.7976931348623157e308, "1.80E+308"},
      {"00.0E+0", 12345, "12.3E+3"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.format);
    EXPECT_EQ(FormatFloat(k.format, k.value), k.text);
  }
}

// The sign follows the rounded number, never digits of quoted text; an
// empty positive section gives the general form.
TEST(ValueFormatFloat, SignAndEmptyPositiveSection) {
  struct Case {
    const char* format;
    double value;
    const char* text;
  };
  const Case cases[] = {
      {"0.00' m2'", -0.001, "0.00 m2"},
      {"0.00' m2'", -1.5, "-1.50 m2"},
      {";(0)", 2.5, "2.5"},
      {";;'zero'", -2.5, "-2.5"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.format);
    EXPECT_EQ(FormatFloat(k.format, k.value), k.text);
  }
}

// Digit placeholders after the exponent have no digits left to show.
TEST(ValueFormatFloat, PlaceholdersAfterTheExponentAddNothing) {
  for (double v : {1.0, 123456.0, 0.5}) {
    SCOPED_TRACE(v);
    const std::string text = FormatFloat("0000000000000000E+0 0#0", v);
    EXPECT_EQ(text, FormatFloat("0000000000000000E+0 ", v));
    EXPECT_EQ(text.find('\0'), std::string::npos);
  }
}

TEST(ValueFormatFloat, UsesTheSettingsSeparators) {
  TcxFormatSettings s;
  s.DecimalSeparator = ',';
  s.ThousandSeparator = '.';
  EXPECT_EQ(FormatFloat("#,##0.00", 1234.5, s), "1.234,50");
  EXPECT_EQ(FormatFloat("", 0.5, s), "0,5");
}

TEST(ValueFormatDate, FormatsTable) {
  struct Case {
    const char* format;
    double value;
    const char* text;
  };
  // 45000 is 2023-03-15, a Wednesday; .75 is 18:00.
  const Case cases[] = {
      {"c", 45000, "3/15/2023"},
      {"c", 45000.75, "3/15/2023 6:00:00 PM"},
      {"yyyy-mm-dd hh:nn:ss", 45000.75, "2023-03-15 18:00:00"},
      {"dd/mm/yy", 45000, "15/03/23"},
      {"ddd dddd mmm mmmm", 45000, "Wed Wednesday Mar March"},
      {"h:mm", 45000.75 + 5.0 / 1440, "18:05"},
      {"hh:mm am/pm", 45000.25, "06:00 am"},
      {"'day' d", 45000, "day 15"},
      {"ddddd", 2, "1/1/1900"},
      {"yyyy/mm/dd", -1, "1899/12/29"},
      {"zzz", 45000 + 0.5 / 86400, "500"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.format);
    EXPECT_EQ(FormatDateTime(k.format, k.value), k.text);
  }
  EXPECT_EQ(DateTimeToStr(0.5), "12/30/1899 12:00:00 PM");
}

TEST(ValueFormatDate, OutOfRangeValuesRaise) {
  for (double v : {1e12, -1e12, static_cast<double>(NAN)}) {
    EXPECT_THROW(FormatDateTime("c", v), platform::classlib::EConvertError) << v;
  }
}

}  // namespace
}  // namespace ui::editors
