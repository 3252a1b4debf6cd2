// The base painter's queries beyond the twenty the controls call, and its
// painting of text cells, headers, sorting marks, indicators and panels.
// Composites always reach their parts through the virtual operations so a
// look that overrides a part changes every composite built on it.
#include <algorithm>

#include "platform/gui/geometry.h"
#include "platform/gui/window_services.h"
#include "ui/core/button_images.h"
#include "ui/core/os_flags.h"
#include "ui/core/painter.h"
#include "ui/core/painter_support.h"

namespace ui::core {

namespace gui = platform::gui;

namespace {

// Text in `r` in `color` with the canvas's font set from `font` (when
// given); nothing for an empty text.
void DrawCellText(TcxCanvas* canvas, const std::string& text, const TRect& r, int flags, TFont* font, TColor color) {
  // An empty text returns before the font is touched, so the canvas then keeps its earlier font
  // and colour.
  if (text.empty()) return;
  if (font != nullptr) canvas->Font()->Assign(font);
  // The colour goes on after Assign, because Assign brings the font's own colour with it. Only the
  // canvas's font is recoloured, not the caller's.
  canvas->Font()->SetColor(color);
  canvas->DrawText(text, r, flags, true);
}

}  // namespace

int PainterTextFlags(TcxPainterHorzAlignment horz, TcxPainterVertAlignment vert, bool multi_line,
                     bool show_end_ellipsis) {
  // Both tables are indexed by the alignment enums, so their entries must stay in enum order, with
  // the centred value last, as the range checks below rely on it.
  static constexpr int kHorz[] = {cxAlignLeft, cxAlignRight, cxAlignHCenter};
  static constexpr int kVert[] = {cxAlignTop, cxAlignBottom, cxAlignVCenter};
  // Out-of-range alignments read as left and top.
  const int h = horz <= phaCenter ? kHorz[horz] : cxAlignLeft;
  const int v = vert <= pvaCenter ? kVert[vert] : cxAlignTop;
  // Exactly one of word break and single line is set. Centred both ways, with multi_line and
  // show_end_ellipsis false, the result is cxAlignHCenter, cxAlignVCenter and cxSingleLine
  // together.
  return h | v | (multi_line ? cxWordBreak : cxSingleLine) | (show_end_ellipsis ? cxShowEndEllipsis : 0);
}

// ---- queries ----

TColor TcxCustomLookAndFeelPainter::DefaultColor1() const {
  // Before Vista the colour is a system one and follows the user's scheme; from Vista on it is
  // fixed.
  return OSVersionFlags().IsWinVistaOrLater ? TColor{0xCC6600} : gui::clHighlightText;
}

TColor TcxCustomLookAndFeelPainter::DefaultColor36() const {
  // clDefault from DefaultColor6 means that it has no colour to offer, and DefaultColor2 steps in,
  // so callers get clDefault only if that returns it too.
  const TColor c = DefaultColor6(false);
  return c == gui::clDefault ? DefaultColor2() : c;
}

TRect TcxCustomLookAndFeelPainter::ButtonFocusRect(TcxCanvas* canvas, const TRect& r) const {
  const TRect shrunk = Shrink(r, 4);
  // A button too small for the inset keeps its whole rectangle as the focus rectangle: one 8
  // pixels wide would shrink to a width of 0.
  return gui::IsRectEmpty(shrunk) ? r : shrunk;
}

TRect TcxCustomLookAndFeelPainter::ButtonContentOffsets(int /*count*/, int /*index*/) const {
  const int b = ButtonBorderSize(cxbsNormal);
  // The TRect carries four distances from the button's sides, not a position. They come from the
  // normal border, so the content does not move when the state changes.
  return {b, b, b, b};
}

bool TcxCustomLookAndFeelPainter::IsPointOverGroupExpandButton(const TRect& r, const TPoint& p) const {
  // Right and bottom edges are outside, as usual for rectangles: with Left 0 and Right 10, x = 9
  // hits and x = 10 does not. An empty rectangle contains no point.
  return p.X >= r.Left && p.X < r.Right && p.Y >= r.Top && p.Y < r.Bottom;
}

TColor TcxCustomLookAndFeelPainter::CheckButtonColor(TcxPainterButtonState state) const {
  // Pressed and disabled boxes take the button face colour, which sets them apart from the window
  // colour of a box that can be clicked.
  return state == cxbsPressed || state == cxbsDisabled ? gui::clBtnFace : gui::clWindow;
}

TSize TcxCustomLookAndFeelPainter::CheckButtonAreaSize() const { return CheckButtonSize(); }

// The size comes from the same image list that DrawRadioButton draws from, so the area and the
// picture agree.
TSize TcxCustomLookAndFeelPainter::RadioButtonAreaSize() const { return RadioButtonImageList()->GetSize(); }

int TcxCustomLookAndFeelPainter::HeaderHeight(int font_height) const {
  // Above and below the text there is the border plus two pixels: a font height of 13 with a
  // border of 1 gives 13 + 2 * 3 = 19. The sum is taken in 64 bits so that it cannot overflow
  // before Sat narrows it.
  return Sat(int64_t{font_height} + 2 * (int64_t{HeaderBorderSize()} + 2));
}

TSize TcxCustomLookAndFeelPainter::SortingMarkAreaSize() const { return {16, SortingMarkSize().cy}; }

TSize TcxCustomLookAndFeelPainter::SizeGripSize() const {
  // The grip fills the corner where the two scroll bars meet, so it takes the width of the
  // vertical bar and the height of the horizontal one. The metrics are read on each call and
  // follow changes in the system settings.
  return {gui::GetSystemMetrics(gui::SM_CXVSCROLL), gui::GetSystemMetrics(gui::SM_CYHSCROLL)};
}

// ---- bounds ----

TRect TcxCustomLookAndFeelPainter::CenteredStripBounds(const TRect& r, int width, bool vertical) const {
  TRect result = r;
  // C++ division truncates toward zero, as the bounds ask.
  if (vertical) {
    const int64_t cx = (int64_t{r.Left} + r.Right) / 2;
    // The far edge is computed from the near one, so the strip has exactly the asked width even
    // when halves are cut off. With Left 10, Right 21 and width 5 the centre is 15 and the strip
    // runs from 13 to 18. A width larger than r reaches beyond it, as nothing is clipped.
    result.Left = Sat(cx - width / 2);
    result.Right = Sat(int64_t{result.Left} + width);
  } else {
    const int64_t cy = (int64_t{r.Top} + r.Bottom) / 2;
    result.Top = Sat(cy - width / 2);
    result.Bottom = Sat(int64_t{result.Top} + width);
  }
  return result;
}

TRect TcxCustomLookAndFeelPainter::PanelContentBounds(const TRect& r) const { return Shrink(r, PanelBorderSize()); }

// Text sits two pixels inside the content, measured from PanelContentBounds, so a change to the
// border moves both.
TRect TcxCustomLookAndFeelPainter::PanelTextBounds(const TRect& r) const { return Shrink(PanelContentBounds(r), 2); }

TRect TcxCustomLookAndFeelPainter::HeaderContentBounds(const TRect& r, TcxBorders borders) const {
  const int b = HeaderBorderSize();
  TRect result = r;
  // Only sides that have a border move inwards. Nothing stops Left from passing Right when r is
  // narrower than its borders.
  if (borders & bLeft) result.Left = Sat(int64_t{result.Left} + b);
  if (borders & bTop) result.Top = Sat(int64_t{result.Top} + b);
  if (borders & bRight) result.Right = Sat(int64_t{result.Right} - b);
  if (borders & bBottom) result.Bottom = Sat(int64_t{result.Bottom} - b);
  return result;
}

TRect TcxCustomLookAndFeelPainter::HeaderDrawingBounds(const TRect& r, TcxPainterNeighbors neighbors,
                                                       TcxBorders borders) const {
  // What remains are the requested sides that HeaderBorders does not grant for these neighbors. If
  // all four are requested and only bRight is not granted, Right alone moves out by b and the
  // other edges stay.
  const TcxBorders grow = borders & ~HeaderBorders(neighbors);
  const int b = HeaderBorderSize();
  TRect result = r;
  if (grow & bLeft) result.Left = Sat(int64_t{result.Left} - b);
  if (grow & bTop) result.Top = Sat(int64_t{result.Top} - b);
  if (grow & bRight) result.Right = Sat(int64_t{result.Right} + b);
  if (grow & bBottom) result.Bottom = Sat(int64_t{result.Bottom} + b);
  return result;
}

int TcxCustomLookAndFeelPainter::HeaderWidth(TcxCanvas* canvas, TcxBorders borders, const std::string& text,
                                             TFont* font) const {
  // A null font measures with whatever font the canvas holds. A given one stays assigned to the
  // canvas after the call.
  if (font != nullptr) canvas->Font()->Assign(font);
  int64_t width = int64_t{canvas->TextWidth(text)} + 4;
  // The right side subtracts the border: a header with both sides is as
  // wide as one with none.
  if (borders & bLeft) width += HeaderBorderSize();
  if (borders & bRight) width -= HeaderBorderSize();
  return Sat(width);
}

TRect TcxCustomLookAndFeelPainter::HeaderSectionContentBounds(const TRect& r, TcxPainterButtonState state) const {
  return Shrink(r, HeaderSectionBorderSize(state));
}

TRect TcxCustomLookAndFeelPainter::HeaderSectionTextBounds(const TRect& r, TcxPainterButtonState state) const {
  // DrawHeaderSectionContent applies this shift itself, so its callers pass the unshifted text
  // bounds; shifting beforehand would move the text twice.
  return state == cxbsPressed ? gui::OffsetRect(r, 1, 1) : r;
}

// ---- backgrounds and frames ----

void TcxCustomLookAndFeelPainter::DrawBackground(TcxCanvas* canvas, const TRect& r, TBitmap* bitmap, TColor color,
                                                 bool transparent) const {
  // The bitmap counts only when transparent is set. Without transparent the colour covers r, and
  // with transparent but no bitmap the canvas is left alone.
  if (!transparent) {
    canvas->Brush()->SetColor(color);
    canvas->FillRect(r);
  } else if (bitmap != nullptr) {
    canvas->FillRect(r, bitmap);
  }
}

void TcxCustomLookAndFeelPainter::DrawBackground2(TcxCanvas* canvas, const TRect& r, TBitmap* bitmap, TColor color,
                                                  bool transparent) const {
  // Variants 2 and 3 both end in DrawBackground, so a look that overrides only that one changes
  // all three.
  DrawBackground(canvas, r, bitmap, color, transparent);
}

void TcxCustomLookAndFeelPainter::DrawBackground3(TcxCanvas* canvas, const TRect& r, TBitmap* bitmap, TColor color,
                                                  bool transparent) const {
  DrawBackground(canvas, r, bitmap, color, transparent);
}

void TcxCustomLookAndFeelPainter::DrawFaceBackground(TcxCanvas* canvas, const TRect& r) const {
  canvas->FillRect(r, gui::clBtnFace);
}

void TcxCustomLookAndFeelPainter::DrawFramedContent(TcxCanvas* canvas, const TRect& r,
                                                    const TcxPainterViewInfo& view) const {
  if (gui::IsRectEmpty(r)) return;
  canvas->FillRectWithFrame(r, TcxViewParams{view.Bitmap, view.Color}, 0, gui::clDefault, 1, false);
}

void TcxCustomLookAndFeelPainter::DrawFramedEnds(TcxCanvas* canvas, const TRect& r, int width, TColor color,
                                                 const TcxPainterViewInfo& view) const {
  // Both ends share the view's fill, and the plain colour goes between them. With r from 0 to 100
  // and a width of 10 the pieces are 0 to 10, 90 to 100 and 10 to 90. The width should be at most
  // half of r, or the ends overlap and the middle turns inside out.
  const TcxViewParams fill{view.Bitmap, view.Color};
  canvas->FillRectWithFrame({r.Left, r.Top, Sat(int64_t{r.Left} + width), r.Bottom}, fill, 0, gui::clDefault, 1,
                            false);
  canvas->FillRectWithFrame({Sat(int64_t{r.Right} - width), r.Top, r.Right, r.Bottom}, fill, 0, gui::clDefault, 1,
                            false);
  canvas->FillRect({Sat(int64_t{r.Left} + width), r.Top, Sat(int64_t{r.Right} - width), r.Bottom}, color);
}

void TcxCustomLookAndFeelPainter::DrawSunkenBorders(TcxCanvas* canvas, const TRect& r, TColor top_left,
                                                    TColor bottom_right, int orientation) const {
  // Shadow at the top left and highlight at the bottom right give the sunken look; each default is
  // replaced separately, so a caller can override just one.
  if (top_left == gui::clDefault) top_left = gui::clBtnShadow;
  if (bottom_right == gui::clDefault) bottom_right = gui::clBtnHighlight;
  // Zero selects the horizontal edges, and any other orientation the vertical ones.
  const TcxBorders sides = orientation == 0 ? (bTop | bBottom) : (bLeft | bRight);
  canvas->FrameRect3D(r, top_left, bottom_right, sides, 1);
}

// ---- content and headers ----

void TcxCustomLookAndFeelPainter::DrawContent(TcxCanvas* canvas, const TRect& bounds, const TRect& text_bounds,
                                              int state, TcxPainterHorzAlignment horz, TcxPainterVertAlignment vert,
                                              bool multi_line, bool show_end_ellipsis, const std::string& text,
                                              TFont* font, TColor text_color, TColor background_color,
                                              const TcxDrawBackgroundEvent& on_background, bool further) const {
  // A handler that returns true has painted the background itself. With no handler, or one that
  // returns false, the whole of bounds is filled here; the text is drawn in either case.
  if (!(on_background && on_background(canvas, bounds))) {
    canvas->Brush()->SetColor(background_color);
    canvas->FillRect(bounds);
  }
  if (!text.empty()) {
    // With a clear brush the text leaves the background between its letters visible, which matters
    // when a handler has painted a picture. The brush ends up solid rather than in its former
    // style, so callers cannot rely on a style set earlier.
    canvas->Brush()->SetStyle(gui::TBrushStyle::bsClear);
    DrawCellText(canvas, text, text_bounds, PainterTextFlags(horz, vert, multi_line, show_end_ellipsis), font,
                 text_color);
    canvas->Brush()->SetStyle(gui::TBrushStyle::bsSolid);
  }
}

void TcxCustomLookAndFeelPainter::DrawHeaderEx(TcxCanvas* canvas, const TRect& bounds, const TRect& text_bounds,
                                               TcxPainterNeighbors neighbors, TcxBorders borders,
                                               TcxPainterButtonState state, TcxPainterHorzAlignment horz,
                                               TcxPainterVertAlignment vert, bool multi_line, bool show_end_ellipsis,
                                               const std::string& text, TFont* font, TColor text_color,
                                               TColor background_color, const TcxDrawBackgroundEvent& on_background,
                                               bool further1, bool further2) const {
  // The border uses the full bounds, and the content gets them reduced by the same set of borders,
  // so the background fill does not reach the sides just drawn. text_bounds passes through as
  // given and is not reduced.
  DrawHeaderBorder(canvas, bounds, neighbors, borders);
  DrawContent(canvas, HeaderContentBounds(bounds, borders), text_bounds, state, horz, vert, multi_line,
              show_end_ellipsis, text, font, text_color, background_color, on_background, false);
}

void TcxCustomLookAndFeelPainter::DrawHeader(TcxCanvas* canvas, const TRect& bounds, const TRect& text_bounds,
                                             TcxPainterNeighbors neighbors, TcxBorders borders,
                                             TcxPainterButtonState state, TcxPainterHorzAlignment horz,
                                             TcxPainterVertAlignment vert, bool multi_line, bool show_end_ellipsis,
                                             const std::string& text, TFont* font, TColor text_color,
                                             TColor background_color,
                                             const TcxDrawBackgroundEvent& on_background) const {
  // Everything goes on to DrawHeaderEx, so a look needs to override only that one to change both.
  DrawHeaderEx(canvas, bounds, text_bounds, neighbors, borders, state, horz, vert, multi_line, show_end_ellipsis, text,
               font, text_color, background_color, on_background, false, false);
}

void TcxCustomLookAndFeelPainter::DrawHeaderPressed(TcxCanvas* canvas, const TRect& r) const {
  // Inverting works on the pixels already there, so the header must be drawn first. A second call
  // on the same rectangle brings the old picture back.
  canvas->InvertRect(r);
}

void TcxCustomLookAndFeelPainter::DrawScrollArrowsHeader(TcxCanvas* canvas, const TRect& bounds,
                                                         const std::string& text, TcxPainterNeighbors neighbors,
                                                         const TcxPainterViewInfo& view, uint8_t arrows, int inset,
                                                         const TcxDrawBackgroundEvent& on_background) const {
  // The text is centred in the full bounds, without making room for the arrows, which are then
  // drawn on top.
  DrawHeaderEx(canvas, bounds, bounds, neighbors, HeaderBorders(neighbors), cxbsNormal, phaCenter, pvaCenter, false,
               false, text, view.Font, view.TextColor, view.Color, on_background, false, false);
  DrawScrollArrows(canvas, bounds, arrows, inset);
}

void TcxCustomLookAndFeelPainter::DrawScrollArrows(TcxCanvas* canvas, const TRect& bounds, uint8_t arrows,
                                                   int inset) const {
  // The arrow area: below the border, less a pixel at the top and bottom.
  const int64_t top = int64_t{bounds.Top} + BorderSize() + 1;
  const int64_t bottom = int64_t{bounds.Bottom} - 1;
  int64_t h = (bottom - top) / 2;
  if (h % 2 == 0) ++h;  // odd, so the apex sits on a row
  // With bounds from 0 to 20 and a border of 1, top is 2 and bottom 19, so h goes from 8 to 9 and
  // y0 is 5. The base then runs from y 5 to 15 and the apex is at y 10, midway between.
  const int64_t y0 = (top + bottom - h) / 2 - 1;
  canvas->Brush()->SetColor(gui::clWindowText);
  canvas->Pen()->SetColor(gui::clWindowText);
  auto arrow = [&](int64_t base_x, int64_t apex_x) {
    const TPoint points[] = {{Sat(base_x), Sat(y0)},
                             {Sat(base_x), Sat(y0 + h + 1)},
                             {Sat(apex_x), Sat(y0 + h / 2 + 1)}};
    canvas->Polygon(points);
  };
  // 1 asks for the left arrow, 2 for the right and 3 for both. These are compared as whole values,
  // so any other number draws nothing.
  if (arrows == 1 || arrows == 3) {
    const int64_t x = int64_t{bounds.Left} + inset - 1;
    // The apex lies h / 2 + 1 pixels from the base, the same as half the base's length, which
    // makes the sides 45 degrees. With h = 9 and an inset of 10 the base is at Left + 9 and the
    // apex at Left + 4.
    arrow(x, x - (h / 2 + 1));
  }
  if (arrows == 2 || arrows == 3) {
    const int64_t x = int64_t{bounds.Right} - inset + 1;
    arrow(x, x + (h / 2 + 1));
  }
}

void TcxCustomLookAndFeelPainter::DrawHeaderSection(TcxCanvas* canvas, const TRect& bounds, const TRect& text_bounds,
                                                    int further, TcxBorders borders, TcxPainterButtonState state,
                                                    TcxPainterHorzAlignment horz, TcxPainterVertAlignment vert,
                                                    bool multi_line, bool show_end_ellipsis, const std::string& text,
                                                    TFont* font, TColor text_color, TColor background_color) const {
  DrawHeaderSectionBorder(canvas, bounds, borders, state);
  // The border width depends on the state, so the content bounds must be asked for with the same
  // state that the border was drawn in.
  DrawHeaderSectionContent(canvas, HeaderSectionContentBounds(bounds, state), text_bounds, state, horz, vert,
                           multi_line, show_end_ellipsis, text, font, text_color, background_color);
}

void TcxCustomLookAndFeelPainter::DrawHeaderSectionContent(TcxCanvas* canvas, const TRect& bounds,
                                                           const TRect& text_bounds, TcxPainterButtonState state,
                                                           TcxPainterHorzAlignment horz, TcxPainterVertAlignment vert,
                                                           bool multi_line, bool show_end_ellipsis,
                                                           const std::string& text, TFont* font, TColor text_color,
                                                           TColor background_color) const {
  canvas->FillRect(bounds, background_color);
  DrawHeaderSectionText(canvas, HeaderSectionTextBounds(text_bounds, state), state, horz, vert, multi_line,
                        show_end_ellipsis, text, font, text_color);
}

void TcxCustomLookAndFeelPainter::DrawHeaderSectionText(TcxCanvas* canvas, const TRect& r,
                                                        TcxPainterButtonState state, TcxPainterHorzAlignment horz,
                                                        TcxPainterVertAlignment vert, bool multi_line,
                                                        bool show_end_ellipsis, const std::string& text, TFont* font,
                                                        TColor text_color) const {
  const int flags = PainterTextFlags(horz, vert, multi_line, show_end_ellipsis);
  canvas->Brush()->SetStyle(gui::TBrushStyle::bsClear);
  if (state == cxbsDisabled) {
    // A disabled text is embossed: a highlight copy goes one pixel right and down, then the shadow
    // copy on top. The order matters, and so does the clear brush, since an opaque second text
    // would wipe out the first. The caller's text_color is not used in this state.
    DrawCellText(canvas, text, gui::OffsetRect(r, 1, 1), flags, font, gui::clBtnHighlight);
    text_color = gui::clBtnShadow;
  }
  DrawCellText(canvas, text, r, flags, font, text_color);
  canvas->Brush()->SetStyle(gui::TBrushStyle::bsSolid);
}

// ---- sorting marks ----

void TcxCustomLookAndFeelPainter::DrawSortingTriangle(TcxCanvas* canvas, const TRect& r, bool ascending, TColor light,
                                                      TColor dark) const {
  const TSize size = SortingMarkSize();
  const int64_t w = size.cx, h = size.cy;
  const int64_t d = ascending ? 1 : -1;
  int64_t x = (int64_t{r.Left} + r.Right) / 2;
  // An even width has two middle columns, and x then names the left one. With a width of 8 in a
  // rectangle from 0 to 16, x is 7, half is 4 and k is 3, so the apex covers x 7 and 8 and the
  // base x 4 to 11.
  if (w % 2 == 0) --x;
  // y is the row of the apex and d the direction from there to the base. Ascending starts at the
  // top of the mark, descending at its last row, hence the - 1.
  const int64_t y = ascending ? (int64_t{r.Top} + r.Bottom - h) / 2 : (int64_t{r.Top} + r.Bottom + h) / 2 - 1;
  const int64_t half = w / 2;
  const int64_t k = w % 2 == 0 ? half - 1 : half;
  canvas->Pen()->SetColor(light);
  canvas->MoveTo(Sat(x + half), Sat(y + (h - 2) * d));
  canvas->LineTo(Sat(x + half - k), Sat(y));
  canvas->LineTo(Sat(x + half), Sat(y + (h - 1) * d));
  // The base changes colour with the direction: at the top of a descending mark it is dark, at the
  // bottom of an ascending one light. The right side is light and the left side dark in both, so
  // the light seems to fall the same way.
  if (!ascending) canvas->Pen()->SetColor(dark);
  canvas->LineTo(Sat(x - k), Sat(y + (h - 1) * d));
  if (ascending) canvas->Pen()->SetColor(dark);
  canvas->LineTo(Sat(x), Sat(y));
  canvas->LineTo(Sat(x - k), Sat(y + (h - w % 2) * d));
}

// ---- indicators ----

void TcxCustomLookAndFeelPainter::DrawIndicatorImage(TcxCanvas* canvas, const TRect& r, uint8_t kind) const {
  TcxImageList* images = IndicatorImages();
  // Kinds count from 1 and 0 means no image, so kind 1 draws image 0 and the last valid kind
  // equals Count().
  if (kind == 0 || images == nullptr || kind > images->Count()) return;
  const int64_t x = (int64_t{r.Left} + r.Right - images->Width()) / 2;
  const int64_t y = (int64_t{r.Top} + r.Bottom - images->Height()) / 2;
  images->Draw(canvas->Canvas(), Sat(x), Sat(y), kind - 1, true);
}

void TcxCustomLookAndFeelPainter::DrawIndicatorItemEx(TcxCanvas* canvas, const TRect& r, uint8_t kind,
                                                      TColor background_color,
                                                      const TcxDrawBackgroundEvent& on_background) const {
  // The empty text makes DrawContent skip its text step, so the null font and clNone are not used
  // there. The image follows the header because the background fill would cover it.
  DrawHeaderEx(canvas, r, r, 0, HeaderBorders(bTop | bBottom), cxbsNormal, phaLeft, pvaTop, false, false, {}, nullptr,
               gui::clNone, background_color, on_background, false, false);
  DrawIndicatorImage(canvas, r, kind);
}

void TcxCustomLookAndFeelPainter::DrawIndicatorItem(TcxCanvas* canvas, const TRect& r, uint8_t kind,
                                                    TColor background_color,
                                                    const TcxDrawBackgroundEvent& on_background) const {
  DrawHeader(canvas, r, r, 0, cxBordersAll, cxbsNormal, phaLeft, pvaTop, false, false, {}, nullptr, gui::clNone,
             background_color, on_background);
  DrawIndicatorImage(canvas, r, kind);
}

void TcxCustomLookAndFeelPainter::DrawIndicatorListMark(TcxCanvas* canvas, const TRect& r, TColor color) const {
  canvas->Pen()->SetColor(color);
  const int64_t x0 = int64_t{r.Left} + 3;
  const int64_t w = int64_t{r.Right} - r.Left - 6;
  // Five lines two rows apart take up 9 rows. In a rectangle 16 wide and 20 high at the origin the
  // lines cover x 5 to 12 on rows 5, 7, 9, 11 and 13, with dots at x 3 on rows 5, 9 and 13.
  int64_t y = (int64_t{r.Top} + r.Bottom - 9) / 2;
  for (int row = 0; row < 5; ++row, y += 2) {
    canvas->MoveTo(Sat(x0 + 2), Sat(y));
    canvas->LineTo(Sat(x0 + w), Sat(y));
    if (row % 2 == 0) canvas->SetPixel(Sat(x0), Sat(y), canvas->Pen()->Color());
  }
}

// ---- panels ----

void TcxCustomLookAndFeelPainter::DrawPanel(TcxCanvas* canvas, const TRect& bounds, TcxPainterHorzAlignment horz,
                                            TcxPainterVertAlignment vert, bool multi_line, const std::string& text,
                                            TFont* font, TColor text_color, TColor background_color,
                                            const TcxDrawBackgroundEvent& on_background) const {
  DrawPanelBorder(canvas, bounds);
  DrawPanelContent(canvas, bounds, horz, vert, multi_line, text, font, text_color, background_color, on_background);
}

void TcxCustomLookAndFeelPainter::DrawPanelContent(TcxCanvas* canvas, const TRect& bounds,
                                                   TcxPainterHorzAlignment horz, TcxPainterVertAlignment vert,
                                                   bool multi_line, const std::string& text, TFont* font,
                                                   TColor text_color, TColor background_color,
                                                   const TcxDrawBackgroundEvent& on_background) const {
  // bounds is the panel's outer rectangle, and both insets are taken here; passing in content
  // bounds would apply the border twice. Text that does not fit gets no ellipsis.
  DrawContent(canvas, PanelContentBounds(bounds), PanelTextBounds(bounds), 0, horz, vert, multi_line, false, text,
              font, text_color, background_color, on_background, true);
}

void TcxCustomLookAndFeelPainter::DrawPanelLine(TcxCanvas* canvas, const TRect& r) const {
  canvas->FillRect(r, PanelLineColor());
}

void TcxCustomLookAndFeelPainter::DrawPanelFrameWithLine(TcxCanvas* canvas, const TRect& bounds, int further) const {
  // The line and the frame share this edge, so they neither overlap nor leave a gap: with Top 0
  // and a line width of 2, the line takes rows 0 and 1 and the frame starts at row 2.
  const int32_t line_bottom = Sat(int64_t{bounds.Top} + PanelLineWidth());
  DrawPanelLine(canvas, {bounds.Left, bounds.Top, bounds.Right, line_bottom});
  DrawPanelFrame(canvas, {bounds.Left, line_bottom, bounds.Right, bounds.Bottom});
}

}  // namespace ui::core
