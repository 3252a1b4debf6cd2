// Row layout of wide text as probe tables, with a fixed-width measuring
// routine (every character 10 pixels wide, rows 12 high); placement by
// alignment; prefix removal; the wide twins' limits. No pixel tests on text.
#include <gtest/gtest.h>

#include "platform/gui/testing/pixel_grid.h"
#include "ui/core/text_drawing.h"

namespace ui::core {
namespace {

namespace gui = platform::gui;
using Texts = std::vector<std::u16string>;

constexpr int kCharWidth = 10;
constexpr int kRowHeight = 12;

void FixedWidth(DeviceContext*, const char16_t*, int length, TSize& size, bool) {
  size = {length * kCharWidth, kRowHeight};
}

TcxTextOutputSettings Settings(uint32_t flags) {
  TcxTextOutputSettings s;
  CalcTextOutputSettings(gui::ScreenDC(), flags, s);
  s.FontHeight = kRowHeight;
  s.RowHeight = kRowHeight;
  s.ExternalLeading = 0;
  s.EllipsisWidth = s.EndEllipsis ? 3 * kCharWidth : 0;
  return s;
}

struct Layout {
  Texts rows;
  bool fits;
  TcxTextRows raw;
};

Layout Lay(std::u16string_view text, uint32_t flags, int width, int height, int row_limit = 0) {
  Layout out;
  int count = 0;
  const TcxTextOutputSettings s = Settings(flags);
  out.fits = LayoutTextRows(gui::ScreenDC(), text.data(), static_cast<int>(text.size()), FixedWidth, row_limit, count,
                            out.raw, s, gui::Rect(0, 0, width, height));
  for (int i = 0; i < count; ++i) out.rows.emplace_back(out.raw[i].Text, static_cast<size_t>(out.raw[i].TextLength));
  return out;
}

std::string Show(const Texts& rows) {
  std::string s;
  for (const auto& r : rows) {
    s.push_back('[');
    for (char16_t c : r) s.push_back(static_cast<char>(c));
    s.push_back(']');
  }
  return s;
}

TEST(TextLayout, RowsByProbe) {
  struct Case {
    const char16_t* text;
    uint32_t flags;
    int width, height, limit;
    Texts rows;
    bool fits;
  };
  const uint32_t wrap = CXTO_WORDBREAK;
  const Case cases[] = {
      // Line breaks: CR LF, CR and LF each break one row; LF CR is one pair.
      {u"ab\r\ncd\ref\ngh", 0, 200, 200, 0, {u"ab", u"cd", u"ef", u"gh"}, true},
      {u"a\n\rb", 0, 200, 200, 0, {u"a", u"b"}, true},
      {u"a\r\r\nb", 0, 200, 200, 0, {u"a", u"", u"b"}, true},
      {u"a\r\n", 0, 200, 200, 0, {u"a"}, true},
      {u"", 0, 200, 200, 0, {}, true},
      // Word wrap: a blank at the break is skipped (left), blanks before it
      // are not counted (centre, right).
      {u"aaa bbb ccc", wrap, 70, 200, 0, {u"aaa bbb", u"ccc"}, true},
      {u"aaa bbb ccc", wrap, 60, 200, 0, {u"aaa ", u"bbb ", u"ccc"}, true},
      {u"aaa bbb ccc", wrap | CXTO_CENTER_HORIZONTALLY, 60, 200, 0, {u"aaa", u"bbb", u"ccc"}, true},
      {u"aaa bbb ccc", wrap | CXTO_RIGHT, 60, 200, 0, {u"aaa", u"bbb", u"ccc"}, true},
      {u"aaa bbb", wrap, 30, 200, 0, {u"aaa", u"bbb"}, true},
      // Right-aligned, the blank at the break would start a row of nothing
      // but itself: it is dropped, no empty row appears.
      {u"aaa bbb", wrap | CXTO_RIGHT, 30, 200, 0, {u"aaa", u"bbb"}, true},
      {u"aaa  bbb", wrap | CXTO_RIGHT, 30, 200, 0, {u"aaa", u"bbb"}, true},
      {u"aa   bb", wrap, 30, 200, 0, {u"aa ", u" bb"}, true},
      {u"aa   bb", wrap | CXTO_SKIPSPACES, 30, 200, 0, {u"aa ", u"bb"}, true},
      // Without wrapping, or with a single row, nothing wraps.
      {u"aaa bbb ccc", 0, 60, 200, 0, {u"aaa bbb ccc"}, true},
      {u"aaa bbb\nccc", wrap | CXTO_SINGLELINE, 60, 200, 0, {u"aaa bbb"}, false},
      {u"aaa bbb\nccc", CXTO_SINGLELINE | CXTO_CALCRECT, 60, 200, 0, {u"aaa bbb\nccc"}, true},
      // A word wider than the row: whole (overflowing), or broken between
      // characters with bit 14.
      {u"abcdefghij kl", wrap, 35, 200, 0, {u"abcdefghij", u"kl"}, true},
      {u"abcdefghij kl", wrap | CXTO_CHARBREAK, 35, 200, 0, {u"abc", u"def", u"ghi", u"j ", u"kl"}, true},
      {u"abcdefghij", wrap | CXTO_CHARBREAK, 5, 200, 0, {u"a", u"b", u"c", u"d", u"e", u"f", u"g", u"h", u"i", u"j"}, true},
      // Double-byte characters are chunks of their own; a character that
      // may not begin a line stays with the one before it.
      {u"\u4E00\u4E01\u4E02\u3002", wrap, 30, 200, 0, {u"\u4E00\u4E01", u"\u4E02\u3002"}, true},
      // Row limit 1: one row; the result says whether the rest fitted.
      {u"aa bb cc", wrap, 30, 200, 1, {u"aa "}, false},
      {u"aa", wrap, 30, 200, 1, {u"aa"}, true},
      // The height: rows stop once it is used up; with bit 14 only whole
      // rows are laid out.
      {u"a\nb\nc\nd", 0, 100, 30, 0, {u"a", u"b", u"c"}, false},
      {u"a\nb\nc\nd", CXTO_CHARBREAK, 100, 30, 0, {u"a", u"b"}, false},
      {u"a\nb\nc\nd", 0, 100, 24, 0, {u"a", u"b"}, false},
      {u"a\nb\nc\nd", CXTO_NOCLIP | CXTO_CHARBREAK, 100, 30, 0, {u"a", u"b", u"c"}, false},
      // Not top-aligned, or calculating: the height does not limit.
      {u"a\nb\nc\nd", CXTO_BOTTOM, 100, 12, 0, {u"a", u"b", u"c", u"d"}, true},
      {u"a\nb\nc\nd", CXTO_CALCROWCOUNT, 100, 12, 0, {u"a", u"b", u"c", u"d"}, true},
      // The ellipsis row runs on to its line's end instead of wrapping.
      {u"aa bb cc dd\nee", wrap | CXTO_END_ELLIPSIS, 45, 24, 0, {u"aa ", u"bb cc dd"}, false},
      {u"aa bb cc dd\nee", wrap, 45, 24, 0, {u"aa ", u"bb "}, false},
      {u"aa bb cc dd", wrap | CXTO_END_ELLIPSIS | CXTO_NOCLIP, 45, 24, 0, {u"aa ", u"bb "}, false},
  };
  for (const Case& c : cases) {
    const Layout got = Lay(c.text, c.flags, c.width, c.height, c.limit);
    const std::u16string t(c.text);
    EXPECT_EQ(Show(got.rows), Show(c.rows)) << std::string(t.begin(), t.end()) << " flags " << std::hex << c.flags;
    EXPECT_EQ(got.fits, c.fits) << std::string(t.begin(), t.end()) << " flags " << std::hex << c.flags;
  }
}

TEST(TextLayout, JustifiedRowsCountTheirInnerBlanks) {
  Layout every = Lay(u"a b c d e f", CXTO_DISTRIBUTE_HORIZONTALLY, 60, 200);
  ASSERT_EQ(every.rows.size(), 2u);
  EXPECT_EQ(Show(every.rows), "[a b c][d e f]");
  EXPECT_EQ(every.raw[0].BreakCount, 2);
  EXPECT_EQ(every.raw[0].TextExtentX, 50);
  // Alignment 3 justifies only rows that end by wrapping.
  Layout wrapped = Lay(u"a b c d\ne f", CXTO_JUSTIFY_HORIZONTALLY, 60, 200);
  EXPECT_EQ(Show(wrapped.rows), "[a b c][d][e f]");
  EXPECT_EQ(wrapped.raw[0].BreakCount, 2);
  EXPECT_EQ(wrapped.raw[1].BreakCount, 0);
  EXPECT_EQ(wrapped.raw[2].BreakCount, 0);
}

TEST(TextLayout, MoreThanThirtyTwoRowsGoToTheArray) {
  std::u16string text;
  for (int i = 0; i < 40; ++i) text += u"x\n";
  Layout many = Lay(text, 0, 100, 10000);
  ASSERT_EQ(many.raw.Count(), 40);
  EXPECT_EQ(many.raw[39].StartOffset, 78);
  EXPECT_EQ(many.raw[35].TextLength, 1);
  many.raw.Reset(36);
  EXPECT_EQ(many.raw[35].TextLength, 0);  // the last row is zeroed
}

struct Placed {
  int x, y;
  friend bool operator==(const Placed&, const Placed&) = default;
};

std::vector<Placed> Place(uint32_t flags, const std::vector<int>& widths, TRect r, int external_leading = 0) {
  TcxTextOutputSettings s = Settings(flags);
  s.ExternalLeading = external_leading;
  TcxTextRows rows;
  rows.Reset(static_cast<int>(widths.size()));
  for (size_t i = 0; i < widths.size(); ++i) rows[static_cast<int>(i)].TextExtentX = widths[i];
  DistributeTextRows(gui::ScreenDC(), r, s, static_cast<int>(widths.size()), rows);
  std::vector<Placed> out;
  for (size_t i = 0; i < widths.size(); ++i) out.push_back({rows[static_cast<int>(i)].TextOriginX, rows[static_cast<int>(i)].TextOriginY});
  return out;
}

TEST(TextLayout, RowsArePlacedByAlignment) {
  const TRect r = gui::Rect(10, 20, 110, 80);  // 100 by 60
  struct Case {
    uint32_t flags;
    std::vector<int> widths;
    std::vector<Placed> placed;
  };
  const Case cases[] = {
      {CXTO_LEFT | CXTO_TOP, {30, 50}, {{10, 20}, {10, 32}}},
      {CXTO_CENTER_HORIZONTALLY, {30, 51}, {{45, 20}, {34, 32}}},      // (100 - 51) / 2 = 24
      {CXTO_RIGHT, {30, 50}, {{80, 20}, {60, 32}}},
      {CXTO_RIGHT, {130}, {{-20, 20}}},
      {CXTO_RIGHT | CXTO_PREVENT_LEFT_EXCEED, {130}, {{10, 20}}},
      {CXTO_CENTER_VERTICALLY, {10, 10}, {{10, 38}, {10, 50}}},        // (60 - 24) / 2 = 18
      {CXTO_CENTER_VERTICALLY, {10, 10, 10, 10, 10, 10}, {{10, 14}, {10, 26}, {10, 38}, {10, 50}, {10, 62}, {10, 74}}},
      {CXTO_CENTER_VERTICALLY | CXTO_PREVENT_TOP_EXCEED, {10, 10, 10, 10, 10, 10},
       {{10, 20}, {10, 32}, {10, 44}, {10, 56}, {10, 68}, {10, 80}}},
      {CXTO_BOTTOM, {10, 10}, {{10, 56}, {10, 68}}},
      // Distributed: the spare 24 over two gaps; 25 gives the first an extra pixel.
      {CXTO_DISTRIBUTE_VERTICALLY, {10, 10, 10}, {{10, 20}, {10, 44}, {10, 68}}},
  };
  for (const Case& c : cases) EXPECT_EQ(Place(c.flags, c.widths, r), c.placed) << std::hex << c.flags;
  EXPECT_EQ(Place(CXTO_DISTRIBUTE_VERTICALLY, {10, 10, 10}, gui::Rect(0, 0, 10, 61)),
            (std::vector<Placed>{{0, 0}, {0, 25}, {0, 49}}));
  // Bottom alignment lets the last row's leading hang below the rectangle.
  EXPECT_EQ(Place(CXTO_BOTTOM, {10}, r, 2), (std::vector<Placed>{{10, 70}}));
}

TEST(TextLayout, OutputRectangleAndItsBounds) {
  TcxTextOutputSettings s = Settings(CXTO_AUTOINDENTS);
  TRect out;
  GetTextOutputRect(gui::Rect(0, 0, 100, 50), s, 3, out, 1);
  EXPECT_EQ(out, gui::Rect(5, 2, 97, 48));
  TRect back;
  GetTextOutputBounds(out, s, 3, back, 1);
  EXPECT_EQ(back, gui::Rect(0, 0, 100, 50));
}

TEST(TextLayout, PrefixRemovalAndCalculation) {
  struct Case {
    const char16_t* in;
    const char16_t* out;
  };
  const Case cases[] = {{u"&File", u"File"}, {u"a&&b", u"a&b"}, {u"end&", u"end"}, {u"&&&x", u"&x"}, {u"", u""}};
  for (const Case& c : cases) EXPECT_EQ(RemoveAccelChars(c.in), std::u16string(c.out));
  // Calculating with bit 24: the rectangle the stripped text needs.
  TcxMultilineTextParams params;
  params.Measure = FixedWidth;
  TRect r = gui::Rect(5, 7, 1000, 7);
  EXPECT_EQ(DrawMultilineText(gui::ScreenDC(), u"&Open\nA&&B", r, CXTO_CALCRECT | CXTO_HIDEPREFIX, params), 2);
  TcxTextOutputSettings s;
  CalcTextOutputSettings(gui::ScreenDC(), 0, s);
  EXPECT_EQ(r, gui::Rect(5, 7, 45, 7 + s.RowHeight + s.FontHeight));
  r = gui::Rect(5, 7, 1000, 7);
  DrawMultilineText(gui::ScreenDC(), u"&Open", r, CXTO_CALCRECT, params);
  EXPECT_EQ(r.Width(), 50);
  r = gui::Rect(5, 7, 5, 7);  // no width: nothing is laid out
  EXPECT_EQ(DrawMultilineText(gui::ScreenDC(), u"Open", r, CXTO_CALCRECT, params), 0);
}

TEST(TextLayout, WideTwinsKeepTheirLimits) {
  DeviceContext* dc = gui::ScreenDC();
  // TabbedTextOut draws at most 4096 characters.
  const std::u16string long_text(5000, u'x');
  QImage image = gui::testing::WhiteImage(8, 8);
  DeviceContext drawing(&image);
  const TSize drawn = cxTabbedTextOutW(&drawing, 0, 0, long_text.data(), 5000);
  const TSize first = cxGetTabbedTextExtentW(dc, long_text.data(), kMaxTabbedTextOutLength);
  EXPECT_EQ(drawn.cx, first.cx);
  // A tabbed extent beyond 65535 pixels is corrected past the 16-bit field.
  const std::u16string wide(7000, u'W');
  TSize exact;
  cxGetTextExtentPoint32W(dc, wide.data(), 7000, exact);
  ASSERT_GT(exact.cx, 65535);
  EXPECT_EQ(cxGetTabbedTextExtentW(dc, wide.data(), 7000).cx, exact.cx);
  // Rows of 4096 characters and more with tabs are measured by DrawText.
  TSize row;
  GetTextRowExtent(dc, long_text.data(), 5000, row, true);
  TSize plain;
  cxGetTextExtentPoint32W(dc, long_text.data(), 5000, plain);
  EXPECT_EQ(row.cx, plain.cx);
  // Fitting counts and partial extents.
  int fit = 0;
  std::vector<int> dx(3);
  TSize size;
  cxGetTextExtentExPointW(dc, u"abc", 3, dx[1], &fit, dx.data(), size);
  cxGetTextExtentExPointW(dc, u"abc", 3, dx[1], &fit, dx.data(), size);
  EXPECT_EQ(fit, 2);
  EXPECT_EQ(dx[2], size.cx);
}

TEST(TextLayout, DoubleByteAndNoBeginCharacters) {
  EXPECT_TRUE(IsDoubleByteChar(u'\u4E00'));
  EXPECT_TRUE(IsDoubleByteChar(u'\u30A2'));
  EXPECT_TRUE(IsDoubleByteChar(u'\uAC00'));
  EXPECT_FALSE(IsDoubleByteChar(u'\u00E9'));          // single-byte in the system code page
  EXPECT_TRUE(IsDoubleByteChar(u'\u00E9', 932) || !IsDoubleByteChar(u'a', 932));
  EXPECT_TRUE(IsDoubleByteChar(u'\u03B1', 932));      // Greek alpha takes two bytes in Shift-JIS
  EXPECT_FALSE(IsDoubleByteChar(u'a', 932));
  for (char16_t c : {u'!', u'%', u')', u',', u'.', u':', u';', u'>', u'?', u']', u'}', u'\u3001', u'\uFF01', u'\uFFE5'}) {
    EXPECT_TRUE(IsNoBeginLineChar(c)) << int{c};
  }
  for (char16_t c : {u'a', u'(', u'\u3000', u'\u3004', u'\uFE32', u'\uFF03'}) EXPECT_FALSE(IsNoBeginLineChar(c)) << int{c};
}

}  // namespace
}  // namespace ui::core
