// The base painter's buttons, arrows, expand buttons, check boxes and
// radio buttons. Lines go through the canvas pen and LineTo, which leaves
// out the end point; composites call their parts through the virtual
// operations, so a look that overrides a part changes them all.
#include "platform/gui/geometry.h"
#include "ui/core/button_images.h"
#include "ui/core/painter.h"
#include "ui/core/painter_support.h"

namespace ui::core {

namespace gui = platform::gui;

namespace {

// MulDiv(v, 1, 2): halves rounded away from zero.
int64_t HalfRounded(int64_t v) { return v >= 0 ? (v + 1) / 2 : -((-v + 1) / 2); }

// Brush and pen take the same colour, so the outline that Polygon draws merges with the interior.
// Both stay set on the canvas afterwards.
void FillPolygon(TcxCanvas* canvas, std::span<const TPoint> points, TColor color) {
  canvas->Brush()->SetStyle(gui::TBrushStyle::bsSolid);
  canvas->Brush()->SetColor(color);
  canvas->Pen()->SetColor(color);
  canvas->Polygon(points);
}

void Line(TcxCanvas* canvas, int64_t x0, int64_t y0, int64_t x1, int64_t y1) {
  canvas->MoveTo(Sat(x0), Sat(y0));
  canvas->LineTo(Sat(x1), Sat(y1));
}

// The double chevron of the chevron and group expand buttons (s = 3).
void DrawDoubleChevron(TcxCanvas* canvas, const TRect& r, bool up, TColor color) {
  constexpr int64_t s = 3;
  canvas->Pen()->SetColor(color);
  const int64_t x0 = (int64_t{r.Left} + r.Right - (2 * s + 1)) / 2;
  const int64_t y0 = (int64_t{r.Top} + r.Bottom - 2 * (s + 1)) / 2;
  const int64_t d = up ? 1 : -1;
  for (int64_t row = 0; row < 4; ++row) {
    // Rows 0 and 1 form the first chevron, rows 2 and 3 the second, so each is two pixels thick.
    // The extra s - 1 = 2 puts the four lines at offsets 0, 1, 4 and 5.
    int64_t y = y0 + row + (row >= 2 ? s - 1 : 0);
    if (up) y += s;
    // One line of each pair starts and ends a pixel further in, which puts the feet of both on the
    // same row. Pointing up with y0 = 0, row 0 climbs from y = 3 to its apex at 0, and row 1 from
    // y = 3 at x0 + 1 to its apex at 1.
    const int64_t b = up ? row % 2 : 1 - row % 2;
    canvas->MoveTo(Sat(x0 + b), Sat(y - d * b));
    canvas->LineTo(Sat(x0 + s), Sat(y - s * d));
    canvas->LineTo(Sat(x0 + 2 * s + 1 - b), Sat(y + (1 - b) * d));
  }
}

}  // namespace

// ---- arrows ----

void TcxCustomLookAndFeelPainter::DrawDropDownArrow(TcxCanvas* canvas, const TRect& r, TColor color) const {
  int64_t w = (int64_t{r.Right} - r.Left) / 2;
  // An odd width gives the apex a column of its own. In a 16 by 16 rectangle at the origin w goes
  // from 8 to 9 and h is 5, so the base covers x 3 to 11 at y 6 and the apex is at (7, 10).
  if (w % 2 == 0) ++w;
  const int64_t h = w / 2 + 1;
  const int64_t x0 = (int64_t{r.Left} + r.Right - w) / 2;
  const int64_t y0 = HalfRounded(int64_t{r.Top} + r.Bottom - h);
  const TPoint points[] = {{Sat(x0), Sat(y0)}, {Sat(x0 + w - 1), Sat(y0)}, {Sat(x0 + w / 2), Sat(y0 + h - 1)}};
  FillPolygon(canvas, points, color);
}

void TcxCustomLookAndFeelPainter::DrawScrollArrow(TcxCanvas* canvas, const TRect& r, bool background,
                                                  TcxPainterArrowDirection direction,
                                                  TcxPainterButtonState state) const {
  const auto points = GetArrowPoints(r, direction, 0, false);
  canvas->Brush()->SetStyle(gui::TBrushStyle::bsSolid);
  if (background) {
    DrawButtonBackground(canvas, r, state);
  } else {
    canvas->FillRect(r, ButtonColor(state));
  }
  FillPolygon(canvas, points, ButtonSymbolColor(state, gui::clDefault));
}

// ---- button backgrounds ----

void TcxCustomLookAndFeelPainter::DrawButtonBackground(TcxCanvas* canvas, const TRect& r,
                                                       TcxPainterButtonState state) const {
  canvas->Brush()->SetStyle(gui::TBrushStyle::bsSolid);
  // The fill covers all of r, so the border has to come second or it would be painted over.
  canvas->FillRect(r, ButtonColor(state));
  DrawButtonBorder(canvas, r, state);
}

void TcxCustomLookAndFeelPainter::DrawPlainButton(TcxCanvas* canvas, const TRect& r, TcxPainterButtonState state,
                                                  int /*count*/, int /*index*/, TColor /*frame_color*/) const {
  DrawButton(canvas, r, "", state, true, gui::clDefault, gui::clDefault, false, false);
}

// ---- close button ----

void TcxCustomLookAndFeelPainter::DrawCloseButton(TcxCanvas* canvas, const TRect& bounds,
                                                  TcxPainterButtonState state) const {
  DrawButtonBorder(canvas, bounds, state);
  // The face is measured with the normal border whatever the state, so the cross moves only by the
  // pressed shift below.
  const TRect r = Shrink(bounds, ButtonBorderSize(cxbsNormal));
  canvas->FillRect(r, ButtonColor(state));
  canvas->Pen()->SetColor(ButtonSymbolColor(state, gui::clDefault));
  int64_t n = CloseButtonSize().cx / 2;
  // An odd n lets the two diagonals meet on a pixel: a close button 16 wide gives 8, then 7.
  if (n % 2 == 0) --n;
  int64_t x = (int64_t{r.Left} + r.Right - n) / 2;
  int64_t y = (int64_t{r.Top} + r.Bottom - n) / 2;
  if (ButtonSymbolState(state) == cxbsPressed) {
    ++x;
    ++y;
  }
  // The second pass, one pixel to the right, makes each stroke two pixels wide. Since the end
  // point is left out, both diagonals cover rows y to y + n - 1; that is why the rising one aims
  // at y - 1.
  for (int64_t i = 0; i < 2; ++i) {
    Line(canvas, x + i, y, x + i + n, y + n);
    Line(canvas, x + i, y + n - 1, x + i + n, y - 1);
  }
}

// ---- expand buttons ----

void TcxCustomLookAndFeelPainter::DrawSmallExpandButton(TcxCanvas* canvas, const TRect& r, bool expanded,
                                                        TColor frame, TColor fill) const {
  canvas->Brush()->SetColor(frame);
  canvas->FrameRect(r, canvas->Brush()->Color(), 1, cxBordersAll);
  // A fill of clDefault leaves the inside of the frame as it was on the canvas.
  if (fill != gui::clDefault) canvas->FillRect(Shrink(r, 1), fill);
  const int64_t cx = (int64_t{r.Left} + r.Right) / 2;
  const int64_t cy = (int64_t{r.Top} + r.Bottom) / 2;
  // The bars keep clear of the frame. With a width of 9, d is 2 and the centre is 4, so a bar
  // covers pixels 2 to 6, with a one pixel gap before the frame at 0 and 8.
  const int64_t d = (int64_t{r.Right} - r.Left - 4) / 2;
  canvas->FillRect({Sat(cx - d), Sat(cy), Sat(cx + d + 1), Sat(cy + 1)}, gui::clBtnText);
  // The horizontal bar alone is the minus of an expanded item; this second bar turns it into a
  // plus.
  if (!expanded) canvas->FillRect({Sat(cx), Sat(cy - d), Sat(cx + 1), Sat(cy + d + 1)}, gui::clBtnText);
}

void TcxCustomLookAndFeelPainter::DrawChevronButton(TcxCanvas* canvas, const TRect& r, TcxPainterButtonState state,
                                                    bool up) const {
  DrawButton(canvas, r, "", state, true, gui::clDefault, gui::clDefault, false, false);
  DrawDoubleChevron(canvas, r, up, ButtonSymbolColor(state, gui::clDefault));
}

void TcxCustomLookAndFeelPainter::DrawGroupExpandButton(TcxCanvas* canvas, const TRect& r, bool up,
                                                        TcxPainterButtonState state) const {
  DrawButton(canvas, r, "", state, true, gui::clDefault, gui::clDefault, false, false);
  DrawDoubleChevron(canvas, r, up, ButtonSymbolColor(state, gui::clDefault));
}

// ---- check boxes ----

void TcxCustomLookAndFeelPainter::DrawCheck(TcxCanvas* canvas, const TRect& r, TcxPainterButtonState state,
                                            bool checked, TColor color) const {
  // A caller can set a clear brush to have the mark drawn over whatever is already there.
  if (canvas->Brush()->Style() != gui::TBrushStyle::bsClear) canvas->FillRect(r, CheckButtonColor(state));
  if (!checked) return;
  const int64_t w = int64_t{r.Right} - r.Left - 2;
  const int64_t h = int64_t{r.Bottom} - r.Top - 4;
  const int64_t cx = (int64_t{r.Left} + r.Right) / 2 - 1;
  canvas->Pen()->SetColor(color);
  // Three strokes, each a row lower, give the mark its thickness. In an 11 by 11 rectangle at the
  // origin w is 9, h is 7 and cx is 4, so the strokes start at x 1 and turn at (4, 7), (4, 8) and
  // (4, 9).
  for (int64_t i = 0; i < 3; ++i) {
    const int64_t yb = (int64_t{r.Top} + r.Bottom + h) / 2 - 2 + i;
    canvas->MoveTo(Sat(cx - (w / 2 - 1)), Sat(yb - h / 2));
    canvas->LineTo(Sat(cx), Sat(yb));
    canvas->LineTo(Sat(cx + w / 2 + 2), Sat(yb - h));
  }
}

void TcxCustomLookAndFeelPainter::DrawCheckBox(TcxCanvas* canvas, const TRect& r, TcxPainterButtonState state,
                                               TcxPainterCheckState check_state) const {
  DrawCheckBorder(canvas, r, state);
  const TColor mark = state == cxbsDisabled || check_state == cbsGrayed ? gui::clGrayText : gui::clBtnText;
  // The mark is laid out inside the border just drawn, so the fill in DrawCheck stays off it.
  DrawCheck(canvas, Shrink(r, CheckBorderSize()), state, check_state == cbsChecked, mark);
}

void TcxCustomLookAndFeelPainter::DrawCheckButton(TcxCanvas* canvas, const TRect& r, TcxPainterButtonState state,
                                                  bool checked) const {
  DrawCheckBox(canvas, r, state, checked ? cbsChecked : cbsUnchecked);
}

void TcxCustomLookAndFeelPainter::DrawCheckButton2(TcxCanvas* canvas, const TRect& r, TcxPainterButtonState state,
                                                   bool checked) const {
  DrawCheckButton(canvas, r, state, checked);
}

// ---- radio buttons ----

void TcxCustomLookAndFeelPainter::DrawRadioButton(TcxCanvas* canvas, int32_t x, int32_t y,
                                                  TcxPainterButtonState state, bool checked, bool forced_highlight,
                                                  TColor background, bool enabled_highlight) const {
  // The images have no default state; a default button shows as normal.
  if (state == cxbsDefault || state > cxbsDisabled) state = cxbsNormal;
  // Values past cxbsDisabled have also become normal by now, so the image list is asked only for
  // states up to cxbsDisabled.
  RadioButtonImageList()->Draw(canvas, x, y, RadioButtonKindOfStyle(LookAndFeelStyle()), state, checked,
                               forced_highlight, enabled_highlight, background);
}

}  // namespace ui::core
