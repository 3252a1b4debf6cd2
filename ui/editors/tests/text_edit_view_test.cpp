/*
 * Checks how text editor settings and a style turn into a calculated view and then into pixels. A
 * case sets the shared properties or style, makes fresh view data from them, adjusts its fields
 * and calculates into one shared view info, whose text, flags, rectangles and colours are compared
 * with a table. The painting tests go one step further and read the bitmap behind the canvas.
 * Because properties, style, canvas and view info outlive a single case, each case has to set
 * again whatever an earlier one changed.
 */
#include "ui/editors/text_edit_view.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/gui/testing/pixel_grid.h"
#include "ui/editors/text_edit_properties.h"

namespace ui::editors {
namespace {

namespace pg = platform::gui;
namespace pgt = platform::gui::testing;
namespace uc = ui::core;
using platform::classlib::TypedVariant;

// Text settings, a stand-alone single-border style and a canvas.
class TextView : public ::testing::Test {
 protected:
  TextView() {
    style_->SetBorderStyle(uc::cbsSingle);
    style_->SetTransparentBorder(false);
  }
  // Hands ownership from the base pointer to one of the text type. The static_cast is not checked
  // at run time, so it relies on these properties making text view data.
  std::unique_ptr<TcxCustomTextEditViewData> Data(bool inplace = false) {
    auto d = props_.CreateViewData(style_.get(), inplace);
    return std::unique_ptr<TcxCustomTextEditViewData>(static_cast<TcxCustomTextEditViewData*>(d.release()));
  }
  // The result lands in vi_, which the cases share, so a check must read it before the next Calc.
  // The point (-1, -1) lies outside the bounds used here, which all start at (0, 0).
  void Calc(TcxCustomTextEditViewData& d, TRect bounds) {
    d.Calculate(&canvas_, bounds, {-1, -1}, pg::mbLeft, 0, &vi_, false);
  }
  // TextHeight measures with the font the canvas holds, so the style's font is assigned first. The
  // canvas keeps that font afterwards.
  int LineHeight() {
    canvas_.Font()->Assign(style_->GetVisibleFont());
    return canvas_.TextHeight("Zg");
  }

  TcxTextEditProperties props_{nullptr};
  std::unique_ptr<TcxCustomEditStyle> style_{static_cast<TcxCustomEditStyle*>(TcxEditStyle::Create(nullptr, false))};
  // Must stay declared before canvas_, which is built from this bitmap's canvas; members are
  // constructed in declaration order and destroyed in reverse.
  pg::TBitmap bitmap_{1, 1};
  TcxCanvas canvas_{bitmap_.Canvas()};
  TcxCustomTextEditViewInfo vi_;
};

TEST_F(TextView, PropertiesMakeTheTextViewClasses) {
  EXPECT_NE(dynamic_cast<TcxCustomTextEditViewInfo*>(props_.CreateViewInfo().get()), nullptr);
  EXPECT_NE(Data().get(), nullptr);
}

// A password character replaces the text one for one, so secret gives six stars, and the letter
// case then makes no difference. In the last row the value is set but preview mode without an edit
// value leaves the text empty.
TEST_F(TextView, DisplayTextPreparationTable) {
  struct Case {
    TEditCharCase char_case;
    char password;
    TypedVariant value;
    bool preview_without_value;
    const char* text;
  };
  const Case cases[] = {
      {ecNormal, 0, TypedVariant::String("Abc d"), false, "Abc d"},
      {ecUpperCase, 0, TypedVariant::String("Abc \xE9"), false, "ABC \xC9"},
      {ecLowerCase, 0, TypedVariant::String("AbC"), false, "abc"},
      {ecNormal, '*', TypedVariant::String("secret"), false, "******"},
      {ecUpperCase, '*', TypedVariant::String("ab"), false, "**"},
      {ecNormal, 0, TypedVariant::Double(2.5), false, "2.5"},
      {ecNormal, 0, TypedVariant::Null(), false, ""},
      {ecNormal, 0, TypedVariant::String("shown"), true, ""},
  };
  for (const Case& c : cases) {
    props_.SetCharCase(c.char_case);
    props_.SetPasswordChar(c.password);
    // Set on every row, since props_ is shared: without the reset to eemNormal the rows after a
    // password row would stay masked.
    props_.SetEchoMode(c.password != 0 ? eemPassword : eemNormal);
    auto d = Data();
    d->EditValue = c.value;
    d->PreviewMode = c.preview_without_value;
    d->HasEditValue = !c.preview_without_value;
    Calc(*d, {0, 0, 100, 21});
    EXPECT_EQ(vi_.Text, c.text) << c.text;
  }
}

// Horizontal and vertical alignment contribute independently to the flags. Left and top give
// 786944; centre adds 1, right adds 2, vertical centre adds 16 and bottom adds 32, so right with
// bottom is 786944 + 2 + 32 = 786978.
TEST_F(TextView, OutputFlagsTable) {
  struct Case {
    TAlignment horz;
    TcxEditVertAlignment vert;
    uint32_t flags;
  };
  const Case cases[] = {
      {taLeftJustify, taTopJustify, 786944},      {taCenter, taTopJustify, 786945},
      {taRightJustify, taTopJustify, 786946},     {taLeftJustify, taVCenter, 786944 + 16},
      {taRightJustify, taBottomJustify, 786946 + 32},
  };
  for (const Case& c : cases) {
    props_.Alignment()->SetHorz(c.horz);
    props_.Alignment()->SetVert(c.vert);
    auto d = Data();
    Calc(*d, {0, 0, 100, 21});
    EXPECT_EQ(vi_.DrawTextFlags, c.flags) << int(c.horz) << " " << int(c.vert);
  }
}

// Styles 2 and 3 push the text one pixel down and one pixel in from the side it is aligned to, and
// take a pixel off the bottom offset. Right alignment therefore moves the extra pixel from Left to
// Right, while centred text keeps it on the left.
TEST_F(TextView, TextOffsetsByEditingStyleAndAlignment) {
  struct Case {
    uint8_t editing_style;
    TAlignment horz;
    TRect delta;  // against editing style 0
  };
  const Case cases[] = {
      {0, taLeftJustify, {0, 0, 0, 0}}, {1, taLeftJustify, {0, 0, 0, 0}},   {2, taLeftJustify, {1, 1, 0, -1}},
      {3, taLeftJustify, {1, 1, 0, -1}}, {3, taRightJustify, {0, 1, 1, -1}}, {3, taCenter, {1, 1, 0, -1}},
  };
  for (const Case& c : cases) {
    props_.Alignment()->SetHorz(c.horz);
    auto d = Data();
    // Both readings come from the same object, so GetTextOffsets has to work from the current
    // EditingStyle; a value kept from the first call would make the differences zero.
    const TRect base = d->GetTextOffsets();
    d->EditingStyle = c.editing_style;
    const TRect got = d->GetTextOffsets();
    EXPECT_EQ(got, (TRect{base.Left + c.delta.Left, base.Top + c.delta.Top, base.Right + c.delta.Right,
                          base.Bottom + c.delta.Bottom}))
        << int(c.editing_style) << " " << int(c.horz);
  }
}

TEST_F(TextView, TextRectRisesToOneLineWithinTheInnerRectangle) {
  const int line = LineHeight();
  struct Case {
    int height;
    bool inplace_custom_height;
  };
  const Case cases[] = {{line + 10, false}, {line + 4, false}, {line - 2, false}, {6, false}, {6, true}};
  for (const Case& c : cases) {
    // One flag drives both conditions: the data is in-place and has a custom height. That pair
    // keeps the plain bottom edge even when a line does not fit.
    auto d = Data(c.inplace_custom_height);
    d->HasCustomHeight = c.inplace_custom_height;
    Calc(*d, {0, 0, 120, c.height});
    const TRect offsets = d->GetTextOffsets();
    const TRect inner = vi_.InnerControlRect;
    // The max keeps a very low editor from getting a bottom edge above its top; the rectangle may
    // be empty but not inverted.
    const int plain_bottom = std::max(inner.Top + offsets.Top, inner.Bottom - offsets.Bottom);
    int expected = plain_bottom;
    // Say a line is 13 high, the inner rectangle runs from 1 to 12 and both offsets are 2. The
    // text starts at 3 and its plain bottom is 10, only 7 high, so the bottom rises towards 3 + 13
    // = 16 and is stopped at 12 by the inner rectangle.
    if (!c.inplace_custom_height && plain_bottom - (inner.Top + offsets.Top) < line) {
      expected = std::max(inner.Top + offsets.Top, std::min(inner.Top + offsets.Top + line, inner.Bottom));
    }
    EXPECT_EQ(vi_.TextRect.Top, inner.Top + offsets.Top) << c.height;
    EXPECT_EQ(vi_.TextRect.Bottom, expected) << c.height;
    EXPECT_EQ(vi_.TextRect.Left, inner.Left + offsets.Left);
    EXPECT_EQ(vi_.InnerEditRect, inner);
  }
}

// When only one selection colour is set, the other is its complement: 0xFFFFFF - 0x102030 =
// 0xEFDFCF. With neither set the highlight pair is used, except that a clWindowText style gives
// black on white. A hidden selection reports no colours even if the style sets both.
TEST_F(TextView, SelectionColoursTable) {
  constexpr TColor N = kNoSelectionColor;
  struct Case {
    TColor style_text_color;
    TColor sel_text, sel_back;
    bool show;
    TColor want_text, want_back;
  };
  const Case cases[] = {
      {pg::clWindowText, N, N, true, pg::clBlack, pg::clWhite},
      {0x0000FF, N, N, true, pg::clHighlightText, pg::clHighlight},
      {0x0000FF, 0x102030, 0x405060, true, 0x102030, 0x405060},
      {0x0000FF, 0x102030, N, true, 0x102030, 0xEFDFCF},
      {0x0000FF, N, 0x405060, true, 0xBFAF9F, 0x405060},
      {0x0000FF, 0x102030, 0x405060, false, N, N},
  };
  for (const Case& c : cases) {
    style_->SetTextColor(c.style_text_color);
    auto d = Data();
    d->ShowSelection = c.show;
    d->StyleSelTextColor = c.sel_text;
    d->StyleSelBackgroundColor = c.sel_back;
    Calc(*d, {0, 0, 100, 21});
    EXPECT_EQ(vi_.SelTextColor, c.want_text);
    EXPECT_EQ(vi_.SelBackgroundColor, c.want_back);
  }
}

// A width of -1 asks for the size that fits the text, and centred text gets one extra pixel. Empty
// text still takes a full line in height.
TEST_F(TextView, EditSizeFollowsTheTextAndTheFrame) {
  const int line = LineHeight();
  canvas_.Font()->Assign(style_->GetVisibleFont());
  const int wide = canvas_.TextWidth("Wide text");
  struct Case {
    TAlignment horz;
    int width;
    const char* text;
    int text_width;
  };
  const Case cases[] = {
      {taLeftJustify, -1, "Wide text", wide}, {taCenter, -1, "Wide text", wide}, {taLeftJustify, -1, "", 0}};
  for (const Case& c : cases) {
    props_.Alignment()->SetHorz(c.horz);
    auto d = Data();
    const TRect o = d->GetTextOffsets();
    const TSize s = d->GetEditSize(&canvas_, c.width, TypedVariant::String(c.text));
    // A single border: one pixel on each side.
    EXPECT_EQ(s.cx, c.text_width + 2 + o.Left + o.Right + (c.horz == taCenter ? 1 : 0)) << c.text;
    EXPECT_EQ(s.cy, line + 2 + o.Top + o.Bottom);
  }
  auto d = Data();
  // An explicit width is returned as given, even though the text needs more.
  EXPECT_EQ(d->GetEditSize(&canvas_, 10, TypedVariant::String("Wide text")).cx, 10);
}

// A hint needs both text wider than the editor and a point inside it: (-5, 8) lies left of the
// bounds, so even the long text gives none. The output text and rectangle are meaningful only when
// GetTextHint returns true.
TEST_F(TextView, HintOnlyForTextThatDoesNotFit) {
  struct Case {
    const char* text;
    TPoint p;
    bool hint;
  };
  const Case cases[] = {{"ab", {10, 8}, false},
                        {"a rather long text that cannot fit", {10, 8}, true},
                        {"a rather long text that cannot fit", {-5, 8}, false}};
  for (const Case& c : cases) {
    auto d = Data();
    d->EditValue = TypedVariant::String(c.text);
    Calc(*d, {0, 0, 60, 21});
    std::string text;
    TRect r;
    EXPECT_EQ(vi_.GetTextHint(c.p, text, r), c.hint) << c.text;
    EXPECT_EQ(vi_.GetHintText(c.p), c.hint ? c.text : "");
    if (c.hint) {
      EXPECT_EQ(r, vi_.TextRect);
    }
  }
}

TEST_F(TextView, OffsetMovesRectanglesAndLayoutRows) {
  auto d = Data();
  d->EditValue = TypedVariant::String("text");
  Calc(*d, {0, 0, 80, 21});
  // The rows hold absolute text origins once prepared, so Offset has to move them along with the
  // rectangles, or the text would be drawn at its old place.
  vi_.PrepareTextLayout(&canvas_);
  ASSERT_EQ(vi_.TextLayoutRowCount, 1);
  const TPoint origin{vi_.TextLayout[0].TextOriginX, vi_.TextLayout[0].TextOriginY};
  const TRect text = vi_.TextRect, inner = vi_.InnerEditRect;
  vi_.Offset(5, -3);
  EXPECT_EQ(vi_.TextLayout[0].TextOriginX, origin.X + 5);
  EXPECT_EQ(vi_.TextLayout[0].TextOriginY, origin.Y - 3);
  EXPECT_EQ(vi_.TextRect, pg::OffsetRect(text, 5, -3));
  EXPECT_EQ(vi_.InnerEditRect, pg::OffsetRect(inner, 5, -3));
}

// Painting on a distinct system palette: the focus rectangle of the no-edit
// style, and the text colour by state.
class TextViewPaint : public TextView {
 protected:
  int CountColor(const TRect& r, TColor color) {
    // Drawing may still be queued on the canvas; it has to reach the bitmap before the pixels are
    // read.
    bitmap_.Canvas()->Handle()->Flush();
    const pg::COLORREF want = pg::ColorToRGB(color);
    int n = 0;
    for (int y = r.Top; y < r.Bottom; ++y) {
      for (int x = r.Left; x < r.Right; ++x) n += pgt::PixelColor(bitmap_.Image(), x, y) == want;
    }
    return n;
  }
  // The properties are set before Data() makes the view data from them, and the bitmap is sized to
  // the same 80 by 21 as the bounds.
  void Paint(uint8_t editing_style, bool focused, bool enabled, bool inner_edit, bool selected = false) {
    props_.SetEditingStyle(editing_style);
    style_->SetColor(pg::clWindow);
    bitmap_.SetSize(80, 21);
    bitmap_.SetPixelFormat(pg::TPixelFormat::pf32bit);
    auto d = Data();
    d->Focused = focused;
    d->Enabled = enabled;
    d->InnerEditShowsText = inner_edit;
    d->EditValue = TypedVariant::String("MWM");
    Calc(*d, {0, 0, 80, 21});
    // Written after Calc and just before Paint, so painting sees this case's value whatever the
    // view info held before.
    vi_.IsSelected = selected;
    // Wipes the previous case, whose pixels would otherwise be counted again.
    canvas_.FillRect({0, 0, 80, 21}, 0xFFFFFF);
    vi_.Paint(&canvas_);
  }
  pgt::DistinctSysColors colors_;
};

TEST_F(TextViewPaint, FocusRectangleOnlyInTheNoEditStyle) {
  struct Case {
    uint8_t editing_style;
    bool focused, inner_edit, selected;
    TColor dots;  // the colour of the focus frame's corner, clNone: no frame
  };
  const Case cases[] = {
      {3, true, false, false, pg::clWindowText}, {3, true, false, true, pg::clHighlightText},
      {3, false, false, false, pg::clNone},      {3, true, true, false, pg::clNone},
      {0, true, false, false, pg::clNone},
  };
  for (const Case& c : cases) {
    Paint(c.editing_style, c.focused, true, c.inner_edit, c.selected);
    const TRect f = pg::InflateRect(vi_.TextRect, -1, -1);
    // The top edge of the frame, right of the text: dots on every other
    // pixel counted from the left corner.
    const TRect top_right{f.Right - 8, f.Top, f.Right - 1, f.Top + 1};
    int dots = 0;
    for (int x = top_right.Left; x < top_right.Right; ++x) dots += (x - f.Left) % 2 == 0;
    // Without a frame the corner shows the plain background.
    const TColor corner = c.dots == pg::clNone ? (c.selected ? pg::clHighlight : pg::clWindow) : c.dots;
    EXPECT_EQ(pgt::PixelColor(bitmap_.Image(), f.Left, f.Top), pg::ColorToRGB(corner)) << int(c.editing_style);
    if (c.dots != pg::clNone) {
      EXPECT_EQ(CountColor(top_right, c.dots), dots) << int(c.editing_style);
    } else {
      EXPECT_EQ(CountColor(top_right, pg::clWindowText), 0);
    }
  }
}

// Text is antialiased: its pixels are judged by tint. Grey text is pure
// red here, highlight text pure green on blue, window text black on white.
TEST_F(TextViewPaint, TextColourByState) {
  const int indexes[] = {pg::COLOR_WINDOW, pg::COLOR_WINDOWTEXT, pg::COLOR_GRAYTEXT, pg::COLOR_HIGHLIGHTTEXT,
                         pg::COLOR_HIGHLIGHT};
  const pg::COLORREF colors[] = {pg::RGB(255, 255, 255), pg::RGB(0, 0, 0), pg::RGB(255, 0, 0), pg::RGB(0, 255, 0),
                                 pg::RGB(0, 0, 255)};
  pg::SetSysColors(indexes, colors);
  // Reads vi_.TextRect at the time of the call, so it follows the latest Calc and leaves the
  // border out of the count.
  auto count = [&](auto tinted) {
    bitmap_.Canvas()->Handle()->Flush();
    int n = 0;
    for (int y = vi_.TextRect.Top; y < vi_.TextRect.Bottom; ++y) {
      for (int x = vi_.TextRect.Left; x < vi_.TextRect.Right; ++x) {
        const pg::COLORREF c = pgt::PixelColor(bitmap_.Image(), x, y);
        n += tinted(int(pg::GetRValue(c)), int(pg::GetGValue(c)), int(pg::GetBValue(c)));
      }
    }
    return n;
  };
  // Pure system colours keep blended edge pixels apart. A half-covered pixel of red on white is
  // about (255, 128, 128): red exceeds green by 127 and green equals blue, so it counts as red and
  // not as dark. Green on blue keeps its red channel near zero, which the white background never
  // does.
  auto dark = [](int r, int g, int b) { return r < 128 && r == g && g == b; };
  auto red = [](int r, int g, int b) { return r - g > 60 && g == b; };
  auto green = [](int r, int g, int) { return g > 60 && r < 40; };
  struct Case {
    bool enabled, selected;
    int dark, red, green;  // 1: some pixels, 0: none
  };
  const Case cases[] = {{true, false, 1, 0, 0}, {false, false, 0, 1, 0}, {true, true, 0, 0, 1}};
  for (const Case& c : cases) {
    Paint(0, false, c.enabled, false, c.selected);
    // More than five pixels are asked for, so a few stray blends do not decide a row. Each row
    // wants one tint and the absence of the other two.
    EXPECT_EQ(count(dark) > 5, c.dark == 1) << c.enabled << c.selected;
    EXPECT_EQ(count(red) > 5, c.red == 1) << c.enabled << c.selected;
    EXPECT_EQ(count(green) > 5, c.green == 1) << c.enabled << c.selected;
  }
  // An in-place editor whose inner control shows the text draws none.
  auto d = Data(true);
  d->InnerEditShowsText = true;
  d->EditValue = TypedVariant::String("MWM");
  Calc(*d, {0, 0, 80, 21});
  // The last row left its text in the bitmap, so it is wiped first; clWindow is white in this
  // palette and does not count as dark.
  canvas_.FillRect({0, 0, 80, 21}, pg::clWindow);
  vi_.Paint(&canvas_);
  EXPECT_EQ(count(dark), 0);
}

}  // namespace
}  // namespace ui::editors
