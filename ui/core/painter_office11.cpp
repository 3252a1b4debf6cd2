// The Office 11 painter's further operations: the palette's colours,
// header gradients with blended corners, the shared expand glyphs blended
// into the background, and the Windows XP drawing of the parts whose
// visual style is available.
#include "platform/gui/geometry.h"
#include "ui/core/control.h"
#include "ui/core/office11.h"
#include "ui/core/painter_support.h"
#include "ui/core/painters.h"

namespace ui::core {

namespace gui = platform::gui;

namespace {

// The painter keeps no copy of a colour; each query asks the palette again by index.
TColor Entry(int n) { return Office11EntryColor(n); }

// Decides whether group boxes go to the Windows XP painter. The text colour and the frame both ask
// here, so they switch together.
bool ButtonThemed() { return VisualStylesAvailable(ThemedTypes(totButton)); }

}  // namespace

// ---- queries ----

TColor TcxOffice11LookAndFeelPainter::DefaultColor10() const { return Entry(16); }
// This colour and the mid-shadow ones below come from functions of their own, not from a numbered
// palette entry.
TColor TcxOffice11LookAndFeelPainter::DefaultColor11() const { return Office11EdgeHighlightColor(); }
TColor TcxOffice11LookAndFeelPainter::DefaultColor13() const { return Entry(2); }
TColor TcxOffice11LookAndFeelPainter::DefaultColor17() const { return Office11MidShadowColor(); }
TColor TcxOffice11LookAndFeelPainter::DefaultColor18() const { return Entry(0); }
TColor TcxOffice11LookAndFeelPainter::DefaultColor19() const { return Entry(32); }
TColor TcxOffice11LookAndFeelPainter::DefaultColor21() const { return Office11MidShadowColor(); }
// DrawRaisedBackground fills with this colour.
TColor TcxOffice11LookAndFeelPainter::DefaultColor37() const { return Entry(2); }
TColor TcxOffice11LookAndFeelPainter::DefaultColor41() const { return Entry(33); }
// DrawProgressBarBorder frames with this colour, and so does the etched separator inherited from
// the ultra-flat painter. DrawSideButton reads the same entry directly, so a change here alone
// would not reach it.
TColor TcxOffice11LookAndFeelPainter::DefaultColor50() const { return Entry(35); }
TColor TcxOffice11LookAndFeelPainter::DefaultColor51() const { return Entry(34); }
TColor TcxOffice11LookAndFeelPainter::DefaultColor61() const { return Entry(3); }
TColor TcxOffice11LookAndFeelPainter::DefaultColor63() const { return Entry(3); }
TColor TcxOffice11LookAndFeelPainter::DefaultColor66() const { return Entry(2); }
TColor TcxOffice11LookAndFeelPainter::DefaultColor68() const { return Entry(34); }

TColor TcxOffice11LookAndFeelPainter::CheckButtonColor(TcxPainterButtonState state) const {
  // These three states look like a button in the same state; the remaining ones keep the
  // ultra-flat colour.
  if (state == cxbsHot || state == cxbsPressed || state == cxbsDisabled) return ButtonColor(state);
  return TcxUltraFlatLookAndFeelPainter::CheckButtonColor(state);
}

TColor TcxOffice11LookAndFeelPainter::SplitterGripLightColor(uint8_t) const { return Entry(15); }

TColor TcxOffice11LookAndFeelPainter::SplitterGripDarkColor(uint8_t state) const {
  // A state of 0 gives the dark edge colour, and any other value the selection border colour, as
  // these are the same entries.
  return state != 0 ? Entry(21) : Entry(14);
}

TSize TcxOffice11LookAndFeelPainter::SplitterGripSize(bool horizontal) const {
  // The ultra-flat override would cut the grip to one pixel, so the call goes round it to the base
  // class's body, run on the standard painter's instance.
  return TcxStandardLookAndFeelPainter::Instance()->TcxCustomLookAndFeelPainter::SplitterGripSize(horizontal);
}

TColor TcxOffice11LookAndFeelPainter::GroupBoxTextColor(bool enabled) const {
  if (ButtonThemed()) return TcxWinXPLookAndFeelPainter::Instance()->GroupBoxTextColor(enabled);
  return TcxCustomLookAndFeelPainter::GroupBoxTextColor(enabled);
}

TColor TcxOffice11LookAndFeelPainter::ButtonFrameColor(TcxPainterButtonState state) const {
  // Every state but normal, disabled included, takes the selection border colour's entry.
  return state == cxbsNormal ? DarkEdgeColor() : Entry(21);
}

TColor TcxOffice11LookAndFeelPainter::SelectionBorderColor() const { return Entry(21); }
TColor TcxOffice11LookAndFeelPainter::HeaderGradientEndColor() const { return Entry(1); }
TColor TcxOffice11LookAndFeelPainter::DarkEdgeColor() const { return Entry(14); }
TColor TcxOffice11LookAndFeelPainter::LightEdgeColor() const { return Entry(15); }
TColor TcxOffice11LookAndFeelPainter::HeaderGradientStartColor() const {
  // The header starts from a blend of the two entries instead of the pure first one. DrawContent
  // shows the pure first entry for a hot header, which is how the two differ.
  return BlendColors(Entry(0), Entry(1), 50);
}

// ---- content and headers ----

void TcxOffice11LookAndFeelPainter::DrawContent(TcxCanvas* canvas, const TRect& r, const TRect& text_bounds,
                                                int state, TcxPainterHorzAlignment horz,
                                                TcxPainterVertAlignment vert, bool multi_line,
                                                bool show_end_ellipsis, const std::string& text, TFont* font,
                                                TColor text_color, TColor /*background_color*/,
                                                const TcxDrawBackgroundEvent& on_background, bool solid) const {
  DeviceContext* dc = canvas->Handle();
  const bool hot = state == cxbsHot;
  // The handler is tested before it is called because it may be empty, as when DrawHeaderEx passes
  // {}. A handler that returns true replaces only the background; the text and the hot strip are
  // still drawn.
  if (!(on_background && on_background(canvas, r))) {
    // When hot, both colours are the same entry, so the gradient below turns into a plain fill and
    // needs no branch of its own.
    const TColor c1 = hot ? Entry(0) : HeaderGradientStartColor();
    const TColor c2 = hot ? Entry(0) : HeaderGradientEndColor();
    if (solid) {
      FillSolidRect(dc, r, c1);
    } else {
      // The body is one colour and only the last four rows shade into the end colour. With r from
      // row 0 to 20 the solid part covers rows 0 to 16 and the gradient rows 16 to 19; they share
      // row 16, which the gradient paints last.
      FillSolidRect(dc, {r.Left, r.Top, r.Right, Sat(int64_t{r.Bottom} - 3)}, c1);
      FillGradientRect(dc, {r.Left, Sat(int64_t{r.Bottom} - 4), r.Right, r.Bottom}, c1, c2, false);
    }
  }
  if (!text.empty()) {
    // A clear brush keeps the text from painting a box over the gradient. It is set back to solid
    // afterwards, because later fills use the same brush.
    canvas->Brush()->SetStyle(gui::TBrushStyle::bsClear);
    // Assign copies the colour along with the face and size, so the text colour must be set after
    // it. Without a font the canvas keeps the one it has.
    if (font != nullptr) canvas->Font()->Assign(font);
    canvas->Font()->SetColor(text_color);
    canvas->DrawText(text, text_bounds, PainterTextFlags(horz, vert, multi_line, show_end_ellipsis), true);
    canvas->Brush()->SetStyle(gui::TBrushStyle::bsSolid);
  }
  if (hot) {
    // The strip reaches one pixel left of r and one row below it: r {10, 0, 60, 20} gives {9, 18,
    // 60, 21}. A clip region set to r would cut it off.
    FillGradientRect(dc, {Sat(int64_t{r.Left} - 1), Sat(int64_t{r.Bottom} - 2), r.Right, Sat(int64_t{r.Bottom} + 1)},
                     Entry(22), Entry(23), false);
  }
}

void TcxOffice11LookAndFeelPainter::DrawHeaderEx(TcxCanvas* canvas, const TRect& bounds, const TRect& text_bounds,
                                                 TcxPainterNeighbors neighbors, TcxBorders borders,
                                                 TcxPainterButtonState state, TcxPainterHorzAlignment horz,
                                                 TcxPainterVertAlignment vert, bool multi_line,
                                                 bool show_end_ellipsis, const std::string& text, TFont* font,
                                                 TColor text_color, TColor background_color,
                                                 const TcxDrawBackgroundEvent&, bool further1, bool) const {
  // The caller's background handler and last flag are dropped: the base gets {} and false. The
  // qualified call also keeps this override from calling itself.
  TcxUltraFlatLookAndFeelPainter::DrawHeaderEx(canvas, bounds, text_bounds, neighbors, borders, state, horz, vert,
                                               multi_line, show_end_ellipsis, text, font, text_color,
                                               background_color, {}, further1, false);
}

void TcxOffice11LookAndFeelPainter::DrawHeaderBorder(TcxCanvas* canvas, const TRect& r, TcxPainterNeighbors neighbors,
                                                     TcxBorders borders) const {
  DeviceContext* dc = canvas->Handle();
  const TColor cs = HeaderGradientStartColor(), ce = HeaderGradientEndColor(), dark = DarkEdgeColor();
  const int64_t top = r.Top, bottom = r.Bottom, left = r.Left, right = r.Right;
  // Both helpers take 64-bit coordinates and saturate them, so the sums below need no Sat. column
  // paints one pixel wide and stops before `to`.
  auto pixel = [&](int64_t x, int64_t y, TColor c) { canvas->SetPixel(Sat(x), Sat(y), c); };
  auto column = [&](int64_t x, int64_t from, int64_t to, TColor c) {
    FillSolidRect(dc, {Sat(x), Sat(from), Sat(x + 1), Sat(to)}, c);
  };
  // The top and bottom rows go first, since the right side then replaces their end pixels where it
  // has to blend a corner.
  if (borders & bTop) FillSolidRect(dc, {r.Left, r.Top, r.Right, Sat(top + 1)}, cs);
  if (borders & bBottom) FillSolidRect(dc, {r.Left, Sat(bottom - 1), r.Right, r.Bottom}, dark);
  if (borders & bLeft) {
    pixel(left, top + 1, cs);
    // Next to a neighbour the line is shortened so that the headers seem to run together. With r
    // from row 0 to 20 the light line covers rows 2 to 16, row 1 keeps the gradient's start
    // colour, row 17 a blend and row 18 the end colour.
    if (neighbors & bLeft) {
      pixel(left, top + 2, cs);
      pixel(left, bottom - 3, BlendColors(cs, ce, 25));
      pixel(left, bottom - 2, ce);
      column(left, top + 2, bottom - 3, LightEdgeColor());
    } else {
      // Without a neighbour the line is longer, rows 1 to 17 in the same example, and only row 18
      // takes the end colour.
      pixel(left, bottom - 2, ce);
      column(left, top + 1, bottom - 2, LightEdgeColor());
    }
  }
  if (borders & bRight) {
    const int64_t x = right - 1;
    // The shortened line is built as on the left but in the dark colour, so it and the next
    // header's light line form an etched divider.
    if (neighbors & bRight) {
      pixel(x, top + 1, cs);
      pixel(x, top + 2, cs);
      pixel(x, bottom - 3, BlendColors(cs, ce, 25));
      pixel(x, bottom - 2, ce);
      column(x, top + 2, bottom - 3, dark);
    } else {
      // The outer right side softens its corners: the pixels above and below the dark line mix the
      // line's colour with the gradient's start or end colour. They replace what the top row left
      // there.
      pixel(x, top, BlendColors(cs, dark, 50));
      pixel(x, bottom - 2, BlendColors(ce, dark, 50));
      column(x, top + 1, bottom - 2, dark);
    }
  }
}

void TcxOffice11LookAndFeelPainter::DrawHeaderSection(TcxCanvas* canvas, const TRect& bounds, const TRect& text_bounds,
                                                      int, TcxBorders borders, TcxPainterButtonState state,
                                                      TcxPainterHorzAlignment horz, TcxPainterVertAlignment vert,
                                                      bool multi_line, bool show_end_ellipsis,
                                                      const std::string& text, TFont* font, TColor text_color,
                                                      TColor background_color) const {
  // A section passes no neighbours, so DrawHeaderBorder takes the long-line branches on both
  // sides.
  DrawHeaderEx(canvas, bounds, text_bounds, 0, borders, state, horz, vert, multi_line, show_end_ellipsis, text, font,
               text_color, background_color, {}, false, false);
  // The pressed look is laid over the finished header, so it has to follow DrawHeaderEx.
  if (state == cxbsPressed) DrawHeaderPressed(canvas, bounds);
}

void TcxOffice11LookAndFeelPainter::DrawSortingMark(TcxCanvas* canvas, const TRect& r, bool ascending) const {
  DrawSortingTriangle(canvas, r, ascending, LightEdgeColor(), DarkEdgeColor());
}

void TcxOffice11LookAndFeelPainter::DrawScrollArrowsHeader(TcxCanvas* canvas, const TRect& bounds,
                                                           const std::string& text, TcxPainterNeighbors,
                                                           const TcxPainterViewInfo& view, uint8_t arrows, int inset,
                                                           const TcxDrawBackgroundEvent& on_background) const {
  // The background handler, the fill and the text all work one pixel inside bounds; only the
  // arrows are placed by the full rectangle.
  const TRect r = Shrink(bounds, 1);
  // Here the handler is called directly, because DrawHeaderEx in this painter would discard it.
  // Without one, or when it returns false, the view's bitmap and colour fill the area.
  if (!(on_background && on_background(canvas, r))) {
    canvas->FillRectWithFrame(r, TcxViewParams{view.Bitmap, view.Color}, 0, gui::clDefault);
  }
  if (!text.empty()) {
    // As in DrawContent, the brush is cleared only while the text is drawn, and goes back to solid
    // before the arrows.
    canvas->Brush()->SetStyle(gui::TBrushStyle::bsClear);
    if (view.Font != nullptr) canvas->Font()->Assign(view.Font);
    canvas->Font()->SetColor(view.TextColor);
    canvas->DrawText(text, r, PainterTextFlags(phaCenter, pvaCenter, false, false), true);
    canvas->Brush()->SetStyle(gui::TBrushStyle::bsSolid);
  }
  DrawScrollArrows(canvas, bounds, arrows, inset);
}

// ---- buttons and the rest ----

void TcxOffice11LookAndFeelPainter::DrawSideButton(TcxCanvas* canvas, const TRect& r, const TRect& glyph, bool side,
                                                   TcxPainterButtonState state) const {
  canvas->FillRect(r, state == cxbsHot ? Entry(22) : state == cxbsPressed ? Entry(24) : Entry(2));
  // The frame leaves one side open: the right when `side` is true, the left otherwise. It comes
  // after the fill, which covers all of r.
  canvas->FrameRect3D(r, Entry(35), Entry(35), side ? (bLeft | bTop | bBottom) : (bTop | bRight | bBottom), 1);
  DrawSideButtonGlyph(canvas, glyph, ButtonSymbolColor(state, gui::clDefault), side);
}

void TcxOffice11LookAndFeelPainter::DrawSeparator(TcxCanvas* canvas, const TRect& r, bool vertical) const {
  TRect s = CenteredStripBounds(r, 2, vertical);
  // The strip is cut by one pixel each way to make room for the shifted second line, as
  // DrawEtchedLine does with the system colours; here the dark and light edge entries take their
  // place.
  s.Right = Sat(int64_t{s.Right} - 1);
  s.Bottom = Sat(int64_t{s.Bottom} - 1);
  canvas->FillRect(s, Entry(14));
  canvas->FillRect(gui::OffsetRect(s, 1, 1), Entry(15));
}

void TcxOffice11LookAndFeelPainter::DrawExpandButton(TcxCanvas* canvas, const TRect& r, bool expanded,
                                                     TColor color) const {
  TBitmap* glyph = Office11Glyph(expanded ? "DXEXPANDBUTTON_MINUS" : "DXEXPANDBUTTON_PLUS");
  if (glyph == nullptr) {
    // The glyphs exist only while the Office 11 colours are held.
    TcxUltraFlatLookAndFeelPainter::DrawExpandButton(canvas, r, expanded, color);
    return;
  }
  // The background under two corners is read before the glyph covers it; reading after Draw would
  // return the glyph's own pixels.
  const TColor top_left = canvas->Pixels(r.Left, r.Top);
  const TColor bottom_right = canvas->Pixels(Sat(int64_t{r.Right} - 1), Sat(int64_t{r.Bottom} - 1));
  // One blend, based on the bottom right background pixel, serves three corners; only the top left
  // gets its own.
  const TColor outer = BlendColors(Office11ExpandCornerColor2(), bottom_right, 25);
  gui::TCanvas* g = glyph->Canvas();
  // The glyph bitmap itself is changed, and the next call repeats this for its own background. The
  // blend starts from the fixed corner colours and not from the glyph's pixels, so repeated
  // drawing does not build up. The indexes 0 and 10 assume a glyph of 11 by 11.
  g->SetPixels(0, 0, BlendColors(Office11ExpandCornerColor1(), top_left, 25));
  g->SetPixels(10, 10, outer);
  g->SetPixels(0, 10, outer);
  g->SetPixels(10, 0, outer);
  // The glyph goes at r's top left corner in its own size. r's right and bottom served only to
  // choose the pixel to sample.
  canvas->Draw(r.Left, r.Top, glyph);
}

void TcxOffice11LookAndFeelPainter::DrawSmallExpandButton(TcxCanvas* canvas, const TRect& r, bool expanded,
                                                          TColor frame, TColor) const {
  // There is no smaller drawing here. The frame colour is handed on as the button colour, which
  // matters only when the glyph is absent and the ultra-flat button is drawn.
  DrawExpandButton(canvas, r, expanded, frame);
}

void TcxOffice11LookAndFeelPainter::DrawSizeGrip(TcxCanvas* canvas, const TRect& r, TColor color) const {
  // The grip is painted straight onto the device context, over the fill, so the fill has to come
  // first.
  canvas->FillRect(r, color);
  DrawOffice11SizeGrip(canvas->Handle(), r);
}

void TcxOffice11LookAndFeelPainter::DrawProgressBarBorder(TcxCanvas* canvas, const TRect& r) const {
  canvas->FrameRect(r, DefaultColor50(), 1, cxBordersAll);
}

void TcxOffice11LookAndFeelPainter::DrawToolBarButton(TcxCanvas* canvas, const TRect& r,
                                                      TcxPainterButtonState state) const {
  TcxWinXPLookAndFeelPainter::Instance()->DrawToolBarButton(canvas, r, state);
}

void TcxOffice11LookAndFeelPainter::DrawRaisedBackground(TcxCanvas* canvas, TRect& r) const {
  // r stays as it was, whereas the flat painter takes a bottom row from it. A caller can use r
  // afterwards in either case.
  canvas->FillRect(r, DefaultColor37());
}

void TcxOffice11LookAndFeelPainter::DrawGroupBoxFrame(TcxCanvas* canvas, const TRect& r, bool flag, int further,
                                                      TcxBorders borders) const {
  // The same test chooses GroupBoxTextColor, so a themed frame goes with the themed caption
  // colour.
  if (ButtonThemed()) {
    TcxWinXPLookAndFeelPainter::Instance()->DrawGroupBoxFrame(canvas, r, flag, further, borders);
  } else {
    TcxUltraFlatLookAndFeelPainter::DrawGroupBoxFrame(canvas, r, flag, further, borders);
  }
}

void TcxOffice11LookAndFeelPainter::DrawShadedBackground(TcxCanvas* canvas, gui::TWinControl* control, const TRect& r,
                                                         TColor color_a, TColor color_b) const {
  // The two colours select the mode: no first colour shows the parent's background, a first colour
  // alone gives a plain fill, and both give a gradient. Without a first colour and without a
  // control nothing is painted.
  if (color_a == gui::clDefault) {
    if (control != nullptr) DrawParentBackground(control, canvas->Handle(), r);
  } else if (color_b == gui::clDefault) {
    canvas->FillRect(r, color_a);
  } else {
    FillGradientRect(canvas->Handle(), r, color_a, color_b, false);
  }
}

void TcxOffice11LookAndFeelPainter::DrawElement9(TcxCanvas* canvas, const TRect& r) const {
  // This gradient runs between the pure entries, while a header's starts from their blend.
  FillGradientRect(canvas->Handle(), r, Entry(0), Entry(1), false);
}

}  // namespace ui::core
