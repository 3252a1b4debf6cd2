// The Windows XP painter's further operations. Each opens the theme of its
// themed object type; without a handle it answers or draws as the
// standard painter (or the base, where that is the fallback), so without
// visual styles the look is the standard one operation by operation.
//
// Theme answers: sizes are asked with TS_TRUE and no rectangle; a routine
// that fails leaves the answer at its starting value (0 for colours and
// sizes, the probe or base rectangle otherwise).
#include <memory>

#include "platform/gui/geometry.h"
#include "ui/core/bitmaps.h"
#include "ui/core/control.h"
#include "ui/core/office11.h"
#include "ui/core/painter_support.h"
#include "ui/core/painters.h"

namespace ui::core {

namespace gui = platform::gui;

namespace {

using Base = TcxCustomLookAndFeelPainter;
using Standard = TcxStandardLookAndFeelPainter;

// Passed on every size query, so GetThemePartSize reports the size the theme would really draw the
// part at, not its minimum.
constexpr int kTrueSize = 1;  // TS_TRUE
constexpr int kBorderColorProp = 3801;
constexpr int kTextColorProp = 3803;
// Sample rectangle for margin queries that have no real bounds to work with. It starts at 0,0, so
// the Left and Top of a returned content rectangle are margins as they stand, while right and
// bottom margins need subtracting from 100.
constexpr TRect kProbe{0, 0, 100, 100};

// The push button's theme state of each TcxPainterButtonState.
constexpr int kButtonStates[] = {5, 1, 2, 3, 4};
// Tab items, close buttons and drop-down buttons: default and normal 1.
constexpr int kItemStates[] = {1, 1, 2, 3, 4};

// Keeps the index inside the five-entry state tables. States up to cxbsDisabled are their own
// index, and a later one is treated as cxbsNormal, so a new state table needs exactly these five
// entries in the same order.
int ButtonStateIndex(TcxPainterButtonState state) { return state <= cxbsDisabled ? state : cxbsNormal; }

// Measuring uses the screen's context because most size and margin queries are not given a canvas.
DeviceContext* MeasureDC() { return gui::ScreenDC(); }

TSize PartSize(HTHEME theme, int part, int state) {
  TSize size{0, 0};
  GetThemePartSize(theme, MeasureDC(), part, state, kTrueSize, size);
  return size;
}

// Measures a part's margins by asking what content area the theme leaves inside kProbe. On failure
// the probe itself is returned, which reads as margins of zero. The reset is needed in case the
// failed call has already written to content.
TRect ProbeContent(HTHEME theme, int part, int state) {
  TRect content = kProbe;
  if (GetThemeBackgroundContentRect(theme, MeasureDC(), part, state, kProbe, content) != 0) content = kProbe;
  return content;
}

// The result 0 is also a valid colour (black), so a caller can't tell a failed lookup from a theme
// that really answers black.
TColor ThemeColor(HTHEME theme, int part, int state, int property) {
  COLORREF color = 0;
  if (GetThemeColor(theme, part, state, property, color) != 0) return 0;
  return static_cast<TColor>(color);
}

// A themed part drawn into a 32-bit bitmap laid on its side (the canvas
// under r turned by -90 degrees), then turned back onto the canvas.
void DrawRotatedPart(TcxCanvas* canvas, HTHEME theme, const TRect& r, int part, int state, bool from_canvas) {
  // An empty rectangle has no pixels to hold, so no bitmap is made or rotated for it.
  if (gui::IsRectEmpty(r)) return;
  // With from_canvas the bitmap starts with the pixels already under r, so they stay visible
  // wherever the theme part is transparent. Without it, the part is drawn into a new bitmap of the
  // same size.
  std::unique_ptr<TcxBitmap32> bitmap =
      from_canvas ? CopyBitmapFromDC(canvas->Handle(), r) : std::make_unique<TcxBitmap32>(r.Width(), r.Height());
  // The quarter turn swaps the sides, so ClientRect must be read after it. For an r of 20 by 100
  // the part is drawn as 100 by 20, and the second turn brings the bitmap back to 20 by 100 to
  // match r.
  cxRotateBitmap(bitmap.get(), TcxRotationAngle::raMinus90);
  DrawThemeBackground(theme, bitmap->Canvas()->Handle(), part, state, bitmap->ClientRect());
  cxRotateBitmap(bitmap.get(), TcxRotationAngle::raPlus90);
  // SRCCOPY replaces all the pixels of r and does no blending, so whatever should show through
  // must already be in the bitmap.
  cxBitBlt(canvas->Handle(), bitmap->Canvas()->Handle(), r, {0, 0}, gui::SRCCOPY);
}

}  // namespace

// ---- queries ----

bool TcxWinXPLookAndFeelPainter::FollowsVisualStyle() const { return VisualStylesAvailable(0); }

TColor TcxWinXPLookAndFeelPainter::DefaultColor50() const {
  const HTHEME theme = OpenThemeForType(totComboBox);
  return theme == 0 ? 0 : ThemeColor(theme, 1, 1, kBorderColorProp);
}

// When the theme's push button has transparent pixels, the background grows by one pixel on each
// side: base bounds of {10, 10, 60, 30} become {9, 9, 61, 31}. ButtonContentOffsets makes the same
// transparency test and takes one pixel off its offsets, so the two should be changed together.
TRect TcxWinXPLookAndFeelPainter::ButtonBackgroundBounds(const TRect& r, int further1, int further2) const {
  const TRect bounds = Base::ButtonBackgroundBounds(r, further1, further2);
  const HTHEME theme = OpenThemeForType(totButton);
  if (theme == 0 || !IsThemeBackgroundPartiallyTransparent(theme, 1, 1)) return bounds;
  return gui::InflateRect(bounds, 1, 1);
}

// Measures with the real rectangle, not the probe. A failed query falls through to the standard
// focus rectangle, just as a missing handle does.
TRect TcxWinXPLookAndFeelPainter::ButtonFocusRect(TcxCanvas* canvas, const TRect& r) const {
  const HTHEME theme = OpenThemeForType(totButton);
  TRect content = r;
  if (theme != 0 && GetThemeBackgroundContentRect(theme, MeasureDC(), 1, 1, r, content) == 0) return content;
  return Standard::ButtonFocusRect(canvas, r);
}

TRect TcxWinXPLookAndFeelPainter::ButtonContentOffsets(int count, int index) const {
  const HTHEME theme = OpenThemeForType(totButton);
  if (theme == 0) return Standard::ButtonContentOffsets(count, index);
  const TRect c = ProbeContent(theme, 1, 1);
  // Turns the content rectangle into distances from the probe's edges. Content of {3, 3, 97, 97}
  // gives offsets {3, 3, 3, 3}, which become {2, 2, 2, 2} if the part is partially transparent.
  // The subtraction is done in 64 bits so that it can't overflow before Sat narrows it.
  TRect result{c.Left, c.Top, Sat(int64_t{kProbe.Right} - c.Right), Sat(int64_t{kProbe.Bottom} - c.Bottom)};
  // The rectangle holds four offsets, not a rectangle: each one shrinks.
  if (IsThemeBackgroundPartiallyTransparent(theme, 1, 1)) {
    result = {Sat(int64_t{result.Left} - 1), Sat(int64_t{result.Top} - 1), Sat(int64_t{result.Right} - 1),
              Sat(int64_t{result.Bottom} - 1)};
  }
  return result;
}

// Measures the same part that DrawExpandButton paints, in its expanded state. Only the width is
// returned, so one number serves for both sides.
int TcxWinXPLookAndFeelPainter::ExpandButtonSize() const {
  const HTHEME theme = OpenThemeForType(totTreeView);
  return theme == 0 ? Standard::ExpandButtonSize() : PartSize(theme, 2, 2).cx;
}

int TcxWinXPLookAndFeelPainter::GroupExpandButtonSize() const {
  const HTHEME theme = OpenThemeForType(totExplorerBar);
  return theme == 0 ? Base::GroupExpandButtonSize() : PartSize(theme, 7, 1).cx;
}

// Under a theme, small and normal expand buttons share one size, in step with
// DrawSmallExpandButton, which then paints the normal button.
int TcxWinXPLookAndFeelPainter::SmallExpandButtonSize() const {
  return OpenThemeForType(totTreeView) == 0 ? Base::SmallExpandButtonSize() : ExpandButtonSize();
}

// Tests against the theme's own outline of the button, so a point inside r but on a transparent
// corner does not count as a hit. If the region can't be obtained, no point is a hit.
bool TcxWinXPLookAndFeelPainter::IsPointOverGroupExpandButton(const TRect& r, const TPoint& p) const {
  const HTHEME theme = OpenThemeForType(totExplorerBar);
  if (theme == 0) return Base::IsPointOverGroupExpandButton(r, p);
  gui::Region region;
  if (GetThemeBackgroundRegion(theme, MeasureDC(), 7, 1, r, region) != 0) return false;
  return region.Contains(p.X, p.Y);
}

// The themed check box image includes its own border, so no extra border width is reported.
// DrawCheckBorder likewise paints nothing when the theme is present.
int TcxWinXPLookAndFeelPainter::CheckBorderSize() const {
  return OpenThemeForType(totButton) == 0 ? Base::CheckBorderSize() : 0;
}

// State 5 is the checked box in its normal state, as DrawCheck computes it (1 + 4).
TSize TcxWinXPLookAndFeelPainter::CheckButtonAreaSize() const {
  const HTHEME theme = OpenThemeForType(totButton);
  return theme == 0 ? Base::CheckButtonAreaSize() : PartSize(theme, 3, 5);
}

TSize TcxWinXPLookAndFeelPainter::RadioButtonAreaSize() const {
  const HTHEME theme = OpenThemeForType(totButton);
  return theme == 0 ? Standard::RadioButtonAreaSize() : PartSize(theme, 2, 1);
}

// Averages the left and top margins of the header part into one width that is at least 1. Margins
// of 3 and 2 give 5 / 2 = 2, margins of 1 and 2 give 1, and a failed query, with margins of 0,
// also gives 1.
int TcxWinXPLookAndFeelPainter::HeaderBorderSize() const {
  const HTHEME theme = OpenThemeForType(totHeader);
  if (theme == 0) return Standard::HeaderBorderSize();
  const TRect c = ProbeContent(theme, 1, 1);
  const int64_t size = (int64_t{c.Left} + c.Top) / 2;
  return size < 2 ? 1 : Sat(size);
}

// The state makes no difference: sections use the same width as the whole header.
int TcxWinXPLookAndFeelPainter::HeaderSectionBorderSize(TcxPainterButtonState) const { return HeaderBorderSize(); }

// Takes the header border off all four sides, so under a theme the content is at least one pixel
// in from each edge of r.
TRect TcxWinXPLookAndFeelPainter::HeaderSectionContentBounds(const TRect& r, TcxPainterButtonState state) const {
  if (OpenThemeForType(totHeader) == 0) return Base::HeaderSectionContentBounds(r, state);
  const int b = HeaderBorderSize();
  return gui::InflateRect(r, -b, -b);
}

// Takes the left margin as the width for all sides. It comes from the same part and state that
// DrawPanel paints.
int TcxWinXPLookAndFeelPainter::PanelBorderSize() const {
  const HTHEME theme = OpenThemeForType(totTrackBar);
  return theme == 0 ? Standard::PanelBorderSize() : ProbeContent(theme, 1, 1).Left;
}

TSize TcxWinXPLookAndFeelPainter::CheckGlyphSize() const {
  const HTHEME theme = OpenThemeForType(totButton);
  return theme == 0 ? Base::CheckGlyphSize() : PartSize(theme, 3, 5);
}

// Adds 4 to each dimension of the theme's size, so a part of 13 by 13 is reported as 17 by 17. If
// the size query fails, the answer is 4 by 4.
TSize TcxWinXPLookAndFeelPainter::CloseButtonSize() const {
  const HTHEME theme = OpenThemeForType(totWindow);
  if (theme == 0) return Base::CloseButtonSize();
  const TSize size = PartSize(theme, 19, 1);
  return {Sat(int64_t{size.cx} + 4), Sat(int64_t{size.cy} + 4)};
}

int TcxWinXPLookAndFeelPainter::DefaultSize5() const {
  return OpenThemeForType(totTab) == 0 ? Base::DefaultSize5() : 1;
}

int TcxWinXPLookAndFeelPainter::DefaultSize6() const {
  return OpenThemeForType(totTab) == 0 ? Base::DefaultSize6() : 1;
}

// Uses the group box part with state 1 for enabled and 2 for disabled, the same pair
// DrawGroupBoxFrame picks from its flag.
TColor TcxWinXPLookAndFeelPainter::GroupBoxTextColor(bool enabled) const {
  const HTHEME theme = OpenThemeForType(totButton);
  return theme == 0 ? Base::GroupBoxTextColor(enabled) : ThemeColor(theme, 4, enabled ? 1 : 2, kTextColorProp);
}

// ---- drawing ----

void TcxWinXPLookAndFeelPainter::DrawSideButton(TcxCanvas* canvas, const TRect& r, const TRect& glyph, bool side,
                                                TcxPainterButtonState state) const {
  const HTHEME theme = OpenThemeForType(totTab);
  if (theme == 0) {
    Standard::DrawSideButton(canvas, r, glyph, side, state);
    return;
  }
  // The tab image is drawn over a copy of the canvas, so what lies behind the button shows through
  // its transparent pixels.
  DrawRotatedPart(canvas, theme, r, 1, kItemStates[ButtonStateIndex(state)], true);
  // The glyph must come after the rotated part, whose copy onto the canvas would otherwise cover
  // it. It is drawn upright, directly on the canvas.
  DrawSideButtonGlyph(canvas, glyph, ButtonSymbolColor(state, gui::clDefault), side);
}

void TcxWinXPLookAndFeelPainter::DrawButtonBackground(TcxCanvas* canvas, const TRect& r,
                                                      TcxPainterButtonState state) const {
  const HTHEME theme = OpenThemeForType(totButton);
  if (theme == 0) {
    Standard::DrawButtonBackground(canvas, r, state);
    return;
  }
  DrawThemeBackground(theme, canvas->Handle(), 1, kButtonStates[ButtonStateIndex(state)], r);
}

void TcxWinXPLookAndFeelPainter::DrawSeparator(TcxCanvas* canvas, const TRect& r, bool vertical) const {
  const HTHEME theme = OpenThemeForType(totToolBar);
  if (theme == 0) {
    Standard::DrawSeparator(canvas, r, vertical);
    return;
  }
  DrawThemeBackground(theme, canvas->Handle(), vertical ? 5 : 6, 1, r);
}

void TcxWinXPLookAndFeelPainter::DrawExpandButton(TcxCanvas* canvas, const TRect& r, bool expanded,
                                                  TColor color) const {
  const HTHEME theme = OpenThemeForType(totTreeView);
  if (theme == 0) {
    Standard::DrawExpandButton(canvas, r, expanded, color);
    return;
  }
  DrawThemeBackground(theme, canvas->Handle(), 2, expanded ? 2 : 1, r);
  // Removes the button from the clip region so that later painting, such as a row background,
  // can't cover it. This has to follow the drawing, or the button itself would be clipped away.
  // The exclusion stays on the canvas after the method returns.
  canvas->ExcludeClipRect(r);
}

void TcxWinXPLookAndFeelPainter::DrawGroupExpandButton(TcxCanvas* canvas, const TRect& r, bool up,
                                                       TcxPainterButtonState state) const {
  const HTHEME theme = OpenThemeForType(totExplorerBar);
  if (theme == 0) {
    Standard::DrawGroupExpandButton(canvas, r, up, state);
    return;
  }
  // Only hot and pressed have their own look here; default, normal and disabled all use state 1.
  const int theme_state = state == cxbsHot ? 2 : state == cxbsPressed ? 3 : 1;
  DrawThemeBackground(theme, canvas->Handle(), up ? 6 : 7, theme_state, r);
}

void TcxWinXPLookAndFeelPainter::DrawSmallExpandButton(TcxCanvas* canvas, const TRect& r, bool expanded,
                                                       TColor frame, TColor fill) const {
  if (OpenThemeForType(totTreeView) == 0) {
    Base::DrawSmallExpandButton(canvas, r, expanded, fill, gui::clDefault);
    return;
  }
  // Painting through DrawExpandButton also excludes r from the clip region. The frame and fill
  // colours have no effect on the themed button.
  DrawExpandButton(canvas, r, expanded, gui::clDefault);
}

void TcxWinXPLookAndFeelPainter::DrawCheck(TcxCanvas* canvas, const TRect& r, TcxPainterButtonState state,
                                           bool checked, TColor color) const {
  const HTHEME theme = OpenThemeForType(totButton);
  if (theme == 0) {
    Standard::DrawCheck(canvas, r, state, checked, color);
    return;
  }
  // The theme lists the four unchecked states first and the four checked ones after them, so
  // adding 4 moves to the checked twin. Hot is 2 unchecked and 6 checked; disabled is 4 and 8.
  const int unchecked_state = kItemStates[ButtonStateIndex(state)];
  DrawThemeBackground(theme, canvas->Handle(), 3, checked ? unchecked_state + 4 : unchecked_state, r);
}

void TcxWinXPLookAndFeelPainter::DrawCheckBorder(TcxCanvas* canvas, const TRect& r,
                                                 TcxPainterButtonState state) const {
  if (OpenThemeForType(totButton) == 0) Standard::DrawCheckBorder(canvas, r, state);
}

void TcxWinXPLookAndFeelPainter::DrawRadioButton(TcxCanvas* canvas, int32_t x, int32_t y,
                                                 TcxPainterButtonState state, bool checked, bool forced_highlight,
                                                 TColor background, bool enabled_highlight) const {
  const HTHEME theme = OpenThemeForType(totButton);
  if (theme == 0) {
    Standard::DrawRadioButton(canvas, x, y, state, checked, forced_highlight, background, enabled_highlight);
    return;
  }
  // The caller gives only the top left corner, so the rectangle is built from the theme's own size
  // for the part. At x = 10 and a width of 13 it ends at 23. The highlight flags and the
  // background colour matter only to the standard drawing.
  const TSize size = RadioButtonAreaSize();
  const int unchecked_state = kItemStates[ButtonStateIndex(state)];
  DrawThemeBackground(theme, canvas->Handle(), 2, checked ? unchecked_state + 4 : unchecked_state,
                      {x, y, Sat(int64_t{x} + size.cx), Sat(int64_t{y} + size.cy)});
}

void TcxWinXPLookAndFeelPainter::DrawHeaderEx(TcxCanvas* canvas, const TRect& bounds, const TRect& text_bounds,
                                              TcxPainterNeighbors neighbors, TcxBorders borders,
                                              TcxPainterButtonState state, TcxPainterHorzAlignment horz,
                                              TcxPainterVertAlignment vert, bool multi_line, bool show_end_ellipsis,
                                              const std::string& text, TFont* font, TColor text_color,
                                              TColor background_color, const TcxDrawBackgroundEvent& on_background,
                                              bool further1, bool further2) const {
  const HTHEME theme = OpenThemeForType(totHeader);
  if (theme == 0) {
    Standard::DrawHeaderEx(canvas, bounds, text_bounds, neighbors, borders, state, horz, vert, multi_line,
                           show_end_ellipsis, text, font, text_color, background_color, on_background, further1,
                           further2);
    return;
  }
  // A disabled header shares state 1 with the normal one, so it is not drawn differently.
  static constexpr int kHeaderStates[] = {1, 1, 2, 3, 1};
  const int theme_state = kHeaderStates[ButtonStateIndex(state)];
  const TdxOffice11Scheme scheme = GetOffice11Scheme();
  // Part 3 needs all three conditions: further1 is set, the header is at rest and the colour
  // scheme is one of the two named. A hot or pressed header therefore goes back to part 1 even
  // with further1 set. The text below uses the same part and state as the background.
  const int part = further1 && theme_state == 1 && (scheme == schNormalColor || scheme == schHomestead) ? 3 : 1;
  DrawThemeBackground(theme, canvas->Handle(), part, theme_state, bounds);
  // The text moves one pixel right and down while pressed, so the header seems to sink. The
  // background stays in place.
  const TRect r = state == cxbsPressed ? gui::OffsetRect(text_bounds, 1, 1) : text_bounds;
  DrawThemedText(canvas, theme, r, text, font, text_color, horz, vert, multi_line, show_end_ellipsis, part,
                 theme_state);
}

void TcxWinXPLookAndFeelPainter::DrawHeaderSection(TcxCanvas* canvas, const TRect& bounds, const TRect& text_bounds,
                                                   int, TcxBorders borders, TcxPainterButtonState state,
                                                   TcxPainterHorzAlignment horz, TcxPainterVertAlignment vert,
                                                   bool multi_line, bool show_end_ellipsis, const std::string& text,
                                                   TFont* font, TColor text_color, TColor background_color) const {
  // The fill must come first, as it covers the whole of bounds and would erase the header drawn by
  // DrawHeaderEx.
  canvas->FillRect(bounds, gui::clBtnFace);
  // With further1 false, DrawHeaderEx uses part 1 whatever the colour scheme.
  DrawHeaderEx(canvas, bounds, text_bounds, 0, borders, state, horz, vert, multi_line, show_end_ellipsis, text, font,
               text_color, background_color, {}, false, false);
}

// The mark comes from the ultra flat painter with no theme check, so it looks the same with and
// without visual styles.
void TcxWinXPLookAndFeelPainter::DrawSortingMark(TcxCanvas* canvas, const TRect& r, bool ascending) const {
  TcxUltraFlatLookAndFeelPainter::Instance()->DrawSortingMark(canvas, r, ascending);
}

void TcxWinXPLookAndFeelPainter::DrawPanel(TcxCanvas* canvas, const TRect& bounds, TcxPainterHorzAlignment horz,
                                           TcxPainterVertAlignment vert, bool multi_line, const std::string& text,
                                           TFont* font, TColor text_color, TColor background_color,
                                           const TcxDrawBackgroundEvent& on_background) const {
  const HTHEME theme = OpenThemeForType(totTrackBar);
  if (theme == 0) {
    Standard::DrawPanel(canvas, bounds, horz, vert, multi_line, text, font, text_color, background_color,
                        on_background);
    return;
  }
  DrawThemeBackground(theme, canvas->Handle(), 1, 1, bounds);
  DrawThemedText(canvas, theme, PanelTextBounds(bounds), text, font, text_color, horz, vert, multi_line, false, 1, 1);
}

void TcxWinXPLookAndFeelPainter::DrawPanelFrame(TcxCanvas* canvas, const TRect& bounds) const {
  const HTHEME theme = OpenThemeForType(totEdit);
  if (theme == 0) {
    Standard::DrawPanelFrame(canvas, bounds);
    return;
  }
  // Draws only a thin raised edge along all four sides and leaves the interior untouched. The null
  // last argument means that the rectangle left inside the edge is not wanted.
  DrawThemeEdge(theme, canvas->Handle(), 0, 0, bounds, gui::BDR_RAISEDINNER, gui::BF_RECT, nullptr);
}

void TcxWinXPLookAndFeelPainter::DrawCloseButton(TcxCanvas* canvas, const TRect& r,
                                                 TcxPainterButtonState state) const {
  const HTHEME theme = OpenThemeForType(totWindow);
  if (theme == 0) {
    Standard::DrawCloseButton(canvas, r, state);
    return;
  }
  // Stretches the part to r, which is meant to be sized by CloseButtonSize from the same part.
  DrawThemeBackground(theme, canvas->Handle(), 19, kItemStates[ButtonStateIndex(state)], r);
}

void TcxWinXPLookAndFeelPainter::DrawDropDownButton(TcxCanvas* canvas, const TRect& r, TcxPainterButtonState state,
                                                    bool active) const {
  const HTHEME theme = OpenThemeForType(totComboBox);
  if (theme == 0) {
    Standard::DrawDropDownButton(canvas, r, state, active);
    return;
  }
  DrawThemeBackground(theme, canvas->Handle(), 1, kItemStates[ButtonStateIndex(state)], r);
}

void TcxWinXPLookAndFeelPainter::DrawTab(TcxCanvas* canvas, const TRect& r, const TRect& text_bounds,
                                         const std::string& text, TcxPainterButtonState state, bool vertical,
                                         TFont* font, TColor text_color) const {
  const HTHEME theme = OpenThemeForType(totTab);
  if (theme == 0) {
    Standard::DrawTab(canvas, r, text_bounds, text, state, vertical, font, text_color);
    return;
  }
  const int theme_state = kItemStates[ButtonStateIndex(state)];
  // The theme's tab image is horizontal, so a vertical tab goes through the rotating helper. Both
  // branches build the image in a new bitmap and replace all the pixels of r.
  if (vertical) {
    DrawRotatedPart(canvas, theme, r, 1, theme_state, false);
  } else if (!gui::IsRectEmpty(r)) {
    auto bitmap = std::make_unique<TcxBitmap32>(r.Width(), r.Height());
    DrawThemeBackground(theme, bitmap->Canvas()->Handle(), 1, theme_state, bitmap->ClientRect());
    cxBitBlt(canvas->Handle(), bitmap->Canvas()->Handle(), r, {0, 0}, gui::SRCCOPY);
  }
  // The text goes directly onto the canvas after the image, which would otherwise overwrite it. It
  // is centred in text_bounds, is not rotated here for vertical tabs, and is drawn even when r is
  // empty.
  DrawThemedText(canvas, theme, text_bounds, text, font, text_color, phaCenter, pvaCenter, false, false, 1,
                 theme_state);
}

void TcxWinXPLookAndFeelPainter::DrawTabBorder(TcxCanvas* canvas, const TRect& r, TcxBorder side, TcxBorders borders,
                                               bool vertical) const {
  // Nothing is added under a theme, because the tab image drawn by DrawTab already has its
  // borders.
  if (OpenThemeForType(totTab) == 0) Standard::DrawTabBorder(canvas, r, side, borders, vertical);
}

void TcxWinXPLookAndFeelPainter::DrawTabsPane(TcxCanvas* canvas, const TRect& r, TcxBorders borders,
                                              bool vertical) const {
  const HTHEME theme = OpenThemeForType(totTab);
  if (theme == 0) {
    Standard::DrawTabsPane(canvas, r, borders, vertical);
    return;
  }
  DeviceContext* dc = canvas->Handle();
  TRect c = r;
  // On failure c is set back to r, so all margins below count as zero and only the fixed 10 pixels
  // are added.
  if (GetThemeBackgroundContentRect(theme, dc, 9, 0, r, c) != 0) c = r;
  TRect p = r;
  // The pane is drawn larger than r along both axes. One axis grows by the difference between its
  // far and near margins, the other by 10 pixels. With r {0, 0, 200, 100}, content {3, 3, 195, 95}
  // and vertical false, the right side becomes 200 + 5 - 3 = 202 and the bottom 110.
  if (vertical) {
    p.Bottom = Sat(int64_t{p.Bottom} + (int64_t{r.Bottom} - c.Bottom) - (int64_t{c.Top} - r.Top));
    p.Right = Sat(int64_t{p.Right} + 10);
  } else {
    p.Right = Sat(int64_t{p.Right} + (int64_t{r.Right} - c.Right) - (int64_t{c.Left} - r.Left));
    p.Bottom = Sat(int64_t{p.Bottom} + 10);
  }
  // Passing r as the clip rectangle cuts off the extra size, so the pane's far edge falls outside
  // the visible area and nothing is painted beyond r.
  DrawThemeBackground(theme, dc, 9, 0, p, &r);
}

void TcxWinXPLookAndFeelPainter::DrawIndicatorItemEx(TcxCanvas* canvas, const TRect& r, uint8_t kind,
                                                     TColor background_color,
                                                     const TcxDrawBackgroundEvent& on_background) const {
  // The qualified call runs the base implementation on the flat painter's instance, bypassing any
  // override of this method. Virtual calls made inside it resolve to the flat painter, not to this
  // one.
  TcxFlatLookAndFeelPainter::Instance()->Base::DrawIndicatorItemEx(canvas, r, kind, background_color, on_background);
}

void TcxWinXPLookAndFeelPainter::DrawSizeGrip(TcxCanvas* canvas, const TRect& r, TColor color) const {
  const HTHEME theme = OpenThemeForType(totScrollBar);
  if (theme == 0) {
    Standard::DrawSizeGrip(canvas, r, color);
    return;
  }
  // The fill comes first so that the area around the grip's marks has the given colour.
  canvas->FillRect(r, color);
  DrawThemeBackground(theme, canvas->Handle(), 10, 1, r);
}

void TcxWinXPLookAndFeelPainter::DrawScrollArrowsHeader(TcxCanvas* canvas, const TRect& bounds,
                                                        const std::string& text, TcxPainterNeighbors neighbors,
                                                        const TcxPainterViewInfo& view, uint8_t arrows, int inset,
                                                        const TcxDrawBackgroundEvent& on_background) const {
  // Goes directly to the base version, passing over the standard painter, and makes no theme
  // check.
  Base::DrawScrollArrowsHeader(canvas, bounds, text, neighbors, view, arrows, inset, on_background);
}

void TcxWinXPLookAndFeelPainter::DrawProgressBar(TcxCanvas* canvas, const TRect& bounds, const TRect& bar,
                                                 const TcxPainterViewInfo& view, bool transparent) const {
  const HTHEME theme = OpenThemeForType(totProgress);
  if (theme == 0) {
    Standard::DrawProgressBar(canvas, bounds, bar, view, transparent);
    return;
  }
  // The track is drawn over the full bounds first, then the filled portion on top of it; the
  // reverse order would hide the bar.
  DrawThemeBackground(theme, canvas->Handle(), 1, 0, bounds);
  DrawThemeBackground(theme, canvas->Handle(), 3, 0, bar);
}

void TcxWinXPLookAndFeelPainter::DrawToolBarButton(TcxCanvas* canvas, const TRect& r,
                                                   TcxPainterButtonState state) const {
  const HTHEME theme = OpenThemeForType(totToolBar);
  if (theme == 0) {
    Standard::DrawToolBarButton(canvas, r, state);
    return;
  }
  // The normal state shows as hot and the hot state as checked.
  static constexpr int kToolBarStates[] = {2, 2, 5, 3, 4};
  DrawThemeBackground(theme, canvas->Handle(), 1, kToolBarStates[ButtonStateIndex(state)], r);
}

void TcxWinXPLookAndFeelPainter::DrawEtchedSeparator(TcxCanvas* canvas, const TRect& bounds, bool horizontal,
                                                     const TcxViewParams& fill) const {
  const HTHEME combo = OpenThemeForType(totComboBox);
  // Both themes must open, although only the combo box theme is used below, to supply the line
  // colour. The list view handle is just tested.
  if (combo == 0 || OpenThemeForType(totListView) == 0) {
    Standard::DrawEtchedSeparator(canvas, bounds, horizontal, fill);
    return;
  }
  TRect r = bounds;
  canvas->Brush()->SetColor(ThemeColor(combo, 1, 1, kBorderColorProp));
  // Draws a one-pixel line along each long side, then narrows r so that the fill leaves the lines
  // visible. For a horizontal separator from y = 0 to 4, the lines take rows 0 and 3 and the fill
  // rows 1 and 2.
  if (horizontal) {
    canvas->FillRect({r.Left, r.Top, r.Right, Sat(int64_t{r.Top} + 1)});
    canvas->FillRect({r.Left, Sat(int64_t{r.Bottom} - 1), r.Right, r.Bottom});
    r = gui::InflateRect(r, 1, -1);
  } else {
    canvas->FillRect({r.Left, r.Top, Sat(int64_t{r.Left} + 1), r.Bottom});
    canvas->FillRect({Sat(int64_t{r.Right} - 1), r.Top, r.Right, r.Bottom});
    r = gui::InflateRect(r, -1, 1);
  }
  canvas->FillRectWithFrame(r, fill, 0, gui::clDefault);
}

// r is passed by reference, but the themed branch leaves it unchanged.
void TcxWinXPLookAndFeelPainter::DrawRaisedBackground(TcxCanvas* canvas, TRect& r) const {
  const HTHEME theme = OpenThemeForType(totHeader);
  if (theme == 0) {
    Standard::DrawRaisedBackground(canvas, r);
    return;
  }
  DrawThemeBackground(theme, canvas->Handle(), 2, 1, r);
}

void TcxWinXPLookAndFeelPainter::DrawGroupBoxFrame(TcxCanvas* canvas, const TRect& r, bool flag, int further,
                                                   TcxBorders borders) const {
  const HTHEME theme = OpenThemeForType(totButton);
  if (theme == 0) {
    Standard::DrawGroupBoxFrame(canvas, r, flag, further, borders);
    return;
  }
  DrawThemeBackground(theme, canvas->Handle(), 4, flag ? 1 : 2, r);
}

// No theme is opened here. An explicit color_a fills r, clDefault lets the parent's background
// show through the control, and clDefault without a control paints nothing. The second colour is
// ignored, so there is no gradient.
void TcxWinXPLookAndFeelPainter::DrawShadedBackground(TcxCanvas* canvas, gui::TWinControl* control, const TRect& r,
                                                      TColor color_a, TColor) const {
  if (color_a != gui::clDefault) {
    canvas->FillRect(r, color_a);
  } else if (control != nullptr) {
    DrawParentBackground(control, canvas->Handle(), r);
  }
}

// Shared text routine of the header, panel and tab drawing. It changes the canvas font and does
// not restore it, so later text on the same canvas starts from this font and colour.
void TcxWinXPLookAndFeelPainter::DrawThemedText(TcxCanvas* canvas, HTHEME theme, const TRect& text_bounds,
                                                const std::string& text, TFont* font, TColor text_color,
                                                TcxPainterHorzAlignment horz, TcxPainterVertAlignment vert,
                                                bool multi_line, bool show_end_ellipsis, int part, int state) const {
  if (text.empty()) return;
  // A null font keeps the one already on the canvas. The colour is set after Assign because Assign
  // also copies the font's own colour.
  if (font != nullptr) canvas->Font()->Assign(font);
  canvas->Font()->SetColor(text_color);
  const int flags = PainterTextFlags(horz, vert, multi_line, show_end_ellipsis);
  TRect r = text_bounds;
  // Wrapped text needs its rectangle worked out from the text first; single-line text is placed in
  // text_bounds by the flags alone.
  if (multi_line) canvas->CalculateTextRect(text, r, flags);
  // DrawThemeText works on the raw device context, so the canvas must first select its font into
  // it. Without this step the text could appear in whatever font was selected before.
  canvas->Canvas()->RequiredState(gui::TCanvas::csFontValid);
  DrawThemeText(theme, canvas->Handle(), part, state, text, -1, cxFlagsToDTFlags(flags) | gui::DT_EDITCONTROL, 0, r);
}

}  // namespace ui::core
