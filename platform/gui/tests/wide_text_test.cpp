// Wide text of the device context: extents as sums of character widths,
// partial extents, fitting counts, tabs, justification and wide output.
#include <gtest/gtest.h>

#include "platform/gui/device_context.h"
#include "platform/gui/testing/pixel_grid.h"

namespace platform::gui {
namespace {

// Independent yardstick for the tests below: it adds the width of each UTF-16 unit on its own, so
// an extent that equals it has no kerning or rounding between characters.
int32_t Sum(const DeviceContext& dc, std::u16string_view s) {
  int32_t w = 0;
  for (char16_t c : s) w += dc.CharWidthW(c);
  return w;
}

TEST(WideTextTest, ExtentsArePartialSumsOfCharacterWidths) {
  DeviceContext& dc = *ScreenDC();
  const std::u16string text = u"Wide text, iiii MMMM";
  TSize size;
  ASSERT_TRUE(dc.GetTextExtentPoint32W(text, &size));
  EXPECT_EQ(size.cx, Sum(dc, text));
  TextMetric tm;
  dc.GetTextMetrics(&tm);
  EXPECT_EQ(size.cy, tm.tmHeight);
  std::vector<int32_t> dx(text.size());
  int32_t fit = -1;
  // The limit is exactly the width of the first seven characters, so a fit of 7 shows that a
  // prefix ending right on the limit still counts. One pixel less must drop the last one and give
  // 6.
  const int32_t limit = Sum(dc, u"Wide te");
  ASSERT_TRUE(dc.GetTextExtentExPointW(text, limit, &fit, dx.data(), &size));
  EXPECT_EQ(fit, 7);
  for (size_t i = 0; i < text.size(); ++i) EXPECT_EQ(dx[i], Sum(dc, std::u16string_view(text).substr(0, i + 1)));
  ASSERT_TRUE(dc.GetTextExtentExPointW(text, limit - 1, &fit, nullptr, nullptr));
  EXPECT_EQ(fit, 6);
  ASSERT_TRUE(dc.GetTextExtentExPointW(text, 0, &fit, nullptr, nullptr));
  EXPECT_EQ(fit, 0);
  // A surrogate pair counts as one character of its pair's width.
  const std::u16string pair = u"\U0001D11E";
  // The second unit adds nothing, so a per-unit sum such as Sum counts the pair's width once.
  EXPECT_EQ(dc.CharWidthW(pair[1]), 0);
}

TEST(WideTextTest, JustificationSpreadsExtraPixelsOverTheSpaces) {
  DeviceContext& dc = *ScreenDC();
  const std::u16string text = u"a b c d";
  TSize plain;
  dc.GetTextExtentPoint32W(text, &plain);
  // ScreenDC() is used by other tests too, so the justification is set back to 0, 0 right after
  // measuring.
  dc.SetTextJustification(7, 3);
  std::vector<int32_t> dx(text.size());
  TSize justified;
  // The limit of 0 restricts only the fitting count, which is not asked for here; dx and the size
  // still cover the whole text.
  dc.GetTextExtentExPointW(text, 0, nullptr, dx.data(), &justified);
  dc.SetTextJustification(0, 0);
  EXPECT_EQ(justified.cx, plain.cx + 7);
  const int32_t a = dc.CharWidthW(u'a'), sp = dc.CharWidthW(u' '), b = dc.CharWidthW(u'b');
  EXPECT_EQ(dx[1], a + sp + 3);          // 7 over 3: the first breaks get 3, 2, 2
  EXPECT_EQ(dx[3], a + sp + 3 + b + sp + 2);
}

TEST(WideTextTest, TabbedExtentsUseStopsAndKeepSixteenBits) {
  DeviceContext& dc = *ScreenDC();
  const int32_t stops[] = {40};
  const uint32_t e = dc.GetTabbedTextExtentW(u"a\tb", stops);
  EXPECT_EQ(static_cast<int32_t>(e & 0xFFFF), 40 + dc.CharWidthW(u'b'));
  const int32_t several[] = {10, 100};
  // Stops are positions from the start of the text, not widths to add: the second tab lands on
  // 100, whatever the width of b.
  const uint32_t e2 = dc.GetTabbedTextExtentW(u"a\tb\tc", several);
  EXPECT_EQ(static_cast<int32_t>(e2 & 0xFFFF), 100 + dc.CharWidthW(u'c'));
  // Without stops, tabs stand every eight average character widths.
  TextMetric tm;
  dc.GetTextMetrics(&tm);
  EXPECT_EQ(static_cast<int32_t>(dc.GetTabbedTextExtentW(u"\tx", {}) & 0xFFFF), 8 * tm.tmAveCharWidth + dc.CharWidthW(u'x'));
  // The width field wraps beyond 65535.
  const std::u16string wide(70000 / dc.CharWidthW(u'W') + 1, u'W');
  // With a W of 11 pixels, for example, there are 6364 characters and 70004 pixels, which leaves
  // 4468 in the low word.
  const int32_t full = Sum(dc, wide);
  ASSERT_GT(full, 65535);
  EXPECT_EQ(dc.GetTabbedTextExtentW(wide, {}) & 0xFFFFu, static_cast<uint32_t>(full) & 0xFFFFu);
  // The overflow of the width must not carry into the height in the high word.
  EXPECT_EQ(dc.GetTabbedTextExtentW(wide, {}) >> 16, static_cast<uint32_t>(tm.tmHeight));
}

TEST(WideTextTest, OutputDrawsWithinTheMeasuredBox) {
  QImage image = testing::WhiteImage(120, 20);
  DeviceContext dc(&image);
  dc.SetBkMode(TRANSPARENT);
  const std::u16string text = u"Hallo\twelt";
  const int32_t stops[] = {50};
  // The tab origin equals the x of the text, so the stop at 50 falls on surface column 52.
  const uint32_t e = dc.TabbedTextOutW(2, 1, text, stops, 2);
  const int32_t w = static_cast<int32_t>(e & 0xFFFF);
  EXPECT_EQ(w, 50 + Sum(dc, u"welt"));
  // Start values outside the image: if nothing is drawn, ink_right stays -1 and the check against
  // 52 fails.
  int ink_left = 1000, ink_right = -1;
  for (int y = 0; y < 20; ++y) {
    for (int x = 0; x < 120; ++x) {
      if (image.pixel(x, y) != 0xFFFFFFFFu) {
        ink_left = std::min(ink_left, x);
        ink_right = std::max(ink_right, x);
      }
    }
  }
  EXPECT_GE(ink_left, 2);
  EXPECT_LE(ink_right, 2 + w);
  EXPECT_GE(ink_right, 52);  // the part after the tab starts at the stop
  // DrawTextW measures by the same widths.
  TRect r{0, 0, 1000, 0};
  // DT_CALCRECT only measures, and Left is 0, so Right is the text width itself.
  dc.DrawTextW(u"Hallo welt", &r, DT_CALCRECT | DT_SINGLELINE);
  EXPECT_EQ(r.Right, Sum(dc, u"Hallo welt"));
}

}  // namespace
}  // namespace platform::gui
