#include "platform/gui/text_convert.h"

#include <gtest/gtest.h>

#include <string>

namespace platform::gui {
namespace {

TEST(TextConvert, BytesDecodeToTheirWindows1252CodePoints) {
  struct Case {
    unsigned char byte;
    char16_t code_point;
  };
  const Case cases[] = {
      {0x00, 0x0000}, {0x41, 0x0041}, {0x7F, 0x007F}, {0x80, 0x20AC}, {0x81, 0x0081}, {0x82, 0x201A},
      {0x8A, 0x0160}, {0x8D, 0x008D}, {0x8F, 0x008F}, {0x90, 0x0090}, {0x96, 0x2013}, {0x99, 0x2122},
      {0x9D, 0x009D}, {0x9F, 0x0178}, {0xA0, 0x00A0}, {0xE9, 0x00E9}, {0xFF, 0x00FF},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.byte));
    const QString decoded = ToQString(std::string(1, static_cast<char>(c.byte)));
    ASSERT_EQ(decoded.size(), 1);
    EXPECT_EQ(decoded[0].unicode(), c.code_point);
  }
}

TEST(TextConvert, EveryByteStringSurvivesARoundTrip) {
  std::string all;
  for (int i = 0; i < 256; ++i) all.push_back(static_cast<char>(i));
  const QString wide = ToQString(all);
  EXPECT_EQ(wide.size(), 256);
  EXPECT_EQ(FromQString(wide), all);
  // No two bytes share a code point, so the table is a true inverse.
  for (int i = 0; i < 256; ++i) {
    for (int j = i + 1; j < 256; ++j) ASSERT_NE(wide[i], wide[j]) << i << " " << j;
  }
}

TEST(TextConvert, CharactersOutsideTheCodePageBecomeOneQuestionMarkEach) {
  struct Case {
    QString text;
    std::string bytes;
  };
  const Case cases[] = {
      {QString::fromUtf8("caf\xC3\xA9 \xE2\x82\xAC"), "caf\xE9 \x80"},
      {QString(QChar(0x0080)), "?"},           // C1 control whose byte is the euro sign
      {QString(QChar(0x0100)), "?"},           // A with macron: no best fit to 'A'
      {QString::fromUtf8("a\xF0\x9F\x98\x80z"), "a?z"},  // one character, two UTF-16 units
      {QString(QChar(0xD800)) + "x", "?x"},    // a lone surrogate
      {QString::fromUtf8("\xE2\x80\x9Cq\xE2\x80\x9D"), "\x93q\x94"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.toStdString());
    EXPECT_EQ(FromQString(c.text), c.bytes);
  }
}

}  // namespace
}  // namespace platform::gui
