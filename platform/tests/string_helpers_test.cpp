#include "platform/string_helpers.h"

#include <gtest/gtest.h>

#include <string>

namespace platform {
namespace {

TEST(TrimBlanks, CutsBlanksAndControlCharactersAtBothEndsOnly) {
  struct Case {
    std::string text, trimmed;
  } cases[] = {
      {"", ""},
      {"   ", ""},
      {std::string("\0\x01\t\r\n \x1F\x20", 8), ""},
      {" a ", "a"},
      {"\ta b\tc\n", "a b\tc"},                         // inner blanks stay
      {"\x21x\x7E", "\x21x\x7E"},                       // the first and last printable ASCII
      {"\x7F\xA0\xFF", "\x7F\xA0\xFF"},                 // DEL, no-break space and y-diaeresis are text
      {std::string(" \0x\0 ", 5), "x"},
  };
  for (const Case& c : cases) EXPECT_EQ(TrimBlanks(c.text), c.trimmed) << '"' << c.text << '"';

  const std::string text = "  kept  ";
  const std::string_view trimmed = TrimBlanks(text);
  EXPECT_EQ(trimmed.data(), text.data() + 2);  // a view into the text, not a copy
  static_assert(TrimBlanks(" x ") == "x");
}

}  // namespace
}  // namespace platform
