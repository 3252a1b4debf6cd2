// The standard and flat painters' further operations: 3-D separators,
// expand buttons, check borders, header borders and sections, sorting
// marks, panel frames, drop-down buttons, tabs, etched separators, raised
// backgrounds and group-box frames. Most drawings are shared by the two
// looks; where they differ each has its own.
#include "platform/gui/geometry.h"
#include "ui/core/painter_support.h"
#include "ui/core/painters.h"

namespace ui::core {

namespace gui = platform::gui;

namespace {

using Painter = TcxCustomLookAndFeelPainter;

}  // namespace

// The expand sign shared by the standard, flat, ultra-flat and Office 11
// looks: a bar across the centre of r and, unless expanded, one down it.
void DrawExpandSign(TcxCanvas* canvas, const TRect& r, bool expanded, TColor color) {
  // The centre is worked out in 64 bits, so adding two large coordinates cannot overflow before
  // Sat brings the result back into range.
  const int64_t cx = (int64_t{r.Left} + r.Right) / 2;
  const int64_t cy = (int64_t{r.Top} + r.Bottom) / 2;
  // The half-length comes from the width alone and serves both bars, so r is expected to be about
  // square. With r 11 wide from 0, cx is 5 and w is 3, so the bar covers columns 2 to 8 and leaves
  // two free at each end.
  const int64_t w = (int64_t{r.Right} - r.Left - 4) / 2;
  canvas->FillRect({Sat(cx - w), Sat(cy), Sat(cx + w + 1), Sat(cy + 1)}, color);
  if (!expanded) canvas->FillRect({Sat(cx), Sat(cy - w), Sat(cx + 1), Sat(cy + w + 1)}, color);
}

namespace {

// An etched line: button shadow, then button highlight one pixel right and
// down, in a strip two wide across the middle of r.
void DrawEtchedLine(const Painter* p, TcxCanvas* canvas, const TRect& r, bool vertical) {
  // The strip loses its last column and row so that the highlight copy, moved by one pixel both
  // ways, still ends inside it. A vertical strip {4, 0, 6, 20} gives shadow {4, 0, 5, 19} and
  // highlight {5, 1, 6, 20}.
  TRect s = p->CenteredStripBounds(r, 2, vertical);
  s.Right = Sat(int64_t{s.Right} - 1);
  s.Bottom = Sat(int64_t{s.Bottom} - 1);
  canvas->FillRect(s, gui::clBtnShadow);
  canvas->FillRect(gui::OffsetRect(s, 1, 1), gui::clBtnHighlight);
}

// Draws the edge on all four sides first and then repaints single pixels on the sides that touch a
// neighbour. The order matters, because the edge would cover the pixels if it came last.
void DrawStandardHeaderBorder(TcxCanvas* canvas, const TRect& r, TcxPainterNeighbors neighbors) {
  canvas->DrawEdge(r, false, false, cxBordersAll);
  if (neighbors & bLeft) {
    // Only the second row from each end changes here. For r {0, 0, 50, 20} these are the pixels
    // (0, 1) and (0, 18), which take the face colour so that the line shows a gap near its ends.
    canvas->SetPixel(r.Left, Sat(int64_t{r.Top} + 1), gui::clBtnFace);
    canvas->SetPixel(r.Left, Sat(int64_t{r.Bottom} - 2), gui::clBtnFace);
  }
  if (neighbors & bRight) {
    // Right is exclusive, so the last column is Right - 1. This side also gets a highlight pixel
    // in the top row, which the left side does not need.
    const int32_t x = Sat(int64_t{r.Right} - 1);
    canvas->SetPixel(x, r.Top, gui::clBtnHighlight);
    canvas->SetPixel(x, Sat(int64_t{r.Top} + 1), gui::clBtnFace);
    canvas->SetPixel(x, Sat(int64_t{r.Bottom} - 2), gui::clBtnFace);
  }
}

void DrawStandardDropDownButton(const Painter* p, TcxCanvas* canvas, const TRect& bounds,
                                TcxPainterButtonState state, bool active) {
  // Both of DrawEdge's flags follow the pressed state, so a pressed button changes its edge as a
  // whole; the fill and the arrow keep their places.
  canvas->DrawEdge(bounds, state == cxbsPressed, state == cxbsPressed, cxBordersAll);
  const TRect r = Shrink(bounds, 1);
  canvas->FillRect(r, gui::clBtnFace);
  // A TColor holds red in its low byte, the layout DrawElement10 packs, so 0xFF0000 is pure blue.
  // It marks the active button; the others use the button text colour.
  p->DrawDropDownArrow(canvas, r, active ? TColor{0xFF0000} : gui::clBtnText);
}

// r is a copy holding the strip for one side of a tab. It is trimmed where it would meet another
// side, corner pixels are set beside it, and the rest is filled in one colour at the end.
// `borders` tells which adjoining sides are drawn too.
void DrawStandardTabBorder(TcxCanvas* canvas, TRect r, TcxBorder side, TcxBorders borders, bool vertical) {
  TColor brush;
  if (vertical) {
    if (side == bLeft) {
      // The line gives up one pixel at each end, and a second one where the top or bottom border
      // is drawn. With r {0, 0, 2, 20} and both borders present it runs from row 2 to row 17.
      r.Top = Sat(int64_t{r.Top} + 1 + ((borders & bTop) ? 1 : 0));
      r.Bottom = Sat(int64_t{r.Bottom} - 1 - ((borders & bBottom) ? 1 : 0));
      // The corner pixels use the trimmed r, so they sit just beyond the line's ends and one
      // column further in: (1, 1) and (1, 18) in the same example. They must follow the trimming.
      canvas->SetPixel(Sat(int64_t{r.Left} + 1), Sat(int64_t{r.Top} - 1), gui::clBtnHighlight);
      canvas->SetPixel(Sat(int64_t{r.Left} + 1), r.Bottom, gui::clBtnHighlight);
    } else if ((side == bTop || side == bBottom) && (borders & bLeft)) {
      r.Left = Sat(int64_t{r.Left} + 1);
    }
    // Of a vertical tab's sides only the bottom one is in shadow; the others take the highlight
    // colour.
    brush = side == bBottom ? gui::clBtnShadow : gui::clBtnHighlight;
  } else {
    if (side == bTop) {
      // The top line gives up one pixel at each end, and the corner pixels fill those columns one
      // row lower. For r {0, 0, 40, 2} the line spans columns 1 to 38 and the pixels are (0, 1)
      // and (39, 1).
      r.Left = Sat(int64_t{r.Left} + 1);
      r.Right = Sat(int64_t{r.Right} - 1);
      canvas->SetPixel(Sat(int64_t{r.Left} - 1), Sat(int64_t{r.Top} + 1), gui::clBtnHighlight);
      canvas->SetPixel(r.Right, Sat(int64_t{r.Top} + 1), gui::clBtnHighlight);
    } else if (side == bLeft || side == bRight) {
      // The side lines start below the two rows that the top line and its corner pixels use, and
      // stop one row short of a bottom border.
      if (borders & bTop) r.Top = Sat(int64_t{r.Top} + 2);
      if (borders & bBottom) r.Bottom = Sat(int64_t{r.Bottom} - 1);
    }
    brush = side == bRight ? gui::clBtnShadow : gui::clBtnHighlight;
  }
  // The corner pixels set above lie outside the trimmed r, so this fill does not paint over them.
  canvas->FillRect(r, brush);
}

// One pair of etched lines along r's top and bottom (`horizontal`) or its
// left and right; r then widens by 1 along the lines and loses 1 across.
void EtchPair(TcxCanvas* canvas, TRect& r, bool horizontal, TColor first, TColor second) {
  // r is both input and output, so repeated calls nest from the outside in. For r {0, 0, 100, 6}
  // the horizontal lines fall on rows 0 and 5 and r becomes {-1, 1, 101, 5}; a second call would
  // draw rows 1 and 4, one pixel longer at each end.
  if (horizontal) {
    canvas->FillRect({r.Left, r.Top, r.Right, Sat(int64_t{r.Top} + 1)}, first);
    canvas->FillRect({r.Left, Sat(int64_t{r.Bottom} - 1), r.Right, r.Bottom}, second);
    r = gui::InflateRect(r, 1, -1);
  } else {
    canvas->FillRect({r.Left, r.Top, Sat(int64_t{r.Left} + 1), r.Bottom}, first);
    canvas->FillRect({Sat(int64_t{r.Right} - 1), r.Top, r.Right, r.Bottom}, second);
    r = gui::InflateRect(r, -1, 1);
  }
}

// The borders of a scroll-arrows header by its neighbours.
TcxBorders ScrollArrowsHeaderBorders(TcxPainterNeighbors neighbors) {
  // A side that touches a neighbour loses its line, so two adjoining headers do not show a double
  // one. Only the left and right bits are read; top and bottom stay in every case.
  const bool left = neighbors & bLeft, right = neighbors & bRight;
  if (left && right) return bTop | bBottom;
  if (right) return bLeft | bTop | bBottom;
  if (left) return bTop | bRight | bBottom;
  return cxBordersAll;
}

}  // namespace

// ---- standard ----

void TcxStandardLookAndFeelPainter::DrawSeparator(TcxCanvas* canvas, const TRect& r, bool vertical) const {
  DrawEtchedLine(this, canvas, r, vertical);
}

void TcxStandardLookAndFeelPainter::DrawExpandButton(TcxCanvas* canvas, const TRect& bounds, bool expanded,
                                                     TColor color) const {
  TRect r = bounds;
  // The left and top get one line, the right and bottom two: one on the outer edge and one inside
  // it after the shrink.
  canvas->DrawEdge(r, false, false, bLeft | bTop);
  canvas->DrawEdge(r, false, true, bRight | bBottom);
  r = Shrink(r, 1);
  canvas->DrawEdge(r, false, false, bRight | bBottom);
  // The fill must stay clear of the inner right and bottom lines. Bounds {0, 0, 12, 12} shrink to
  // {1, 1, 11, 11} and then to {1, 1, 10, 10}, a 9 by 9 face on which the sign is centred.
  r.Right = Sat(int64_t{r.Right} - 1);
  r.Bottom = Sat(int64_t{r.Bottom} - 1);
  canvas->FillRect(r, color == gui::clDefault ? gui::clBtnFace : color);
  DrawExpandSign(canvas, r, expanded, gui::clBtnText);
  // Taking the button out of the clip region keeps later background painting on this canvas off
  // it. It has to come last, or the button's own drawing would be clipped away.
  canvas->ExcludeClipRect(bounds);
}

void TcxStandardLookAndFeelPainter::DrawGroupExpandButton(TcxCanvas* canvas, const TRect& r, bool up,
                                                          TcxPainterButtonState state) const {
  // The qualified call runs the base class's body and passes over any override, yet on the flat
  // painter's instance, so virtual calls made in that body are answered by the flat look.
  TcxFlatLookAndFeelPainter::Instance()->TcxCustomLookAndFeelPainter::DrawGroupExpandButton(canvas, r, up, state);
}

void TcxStandardLookAndFeelPainter::DrawCheckBorder(TcxCanvas* canvas, const TRect& r,
                                                    TcxPainterButtonState) const {
  // Two nested edges, the second one pixel inside the first. The state is ignored here, so the
  // border looks the same whether the box is hot, pressed or disabled.
  canvas->DrawEdge(r, true, false, cxBordersAll);
  canvas->DrawEdge(Shrink(r, 1), true, true, cxBordersAll);
}

void TcxStandardLookAndFeelPainter::DrawHeaderBorder(TcxCanvas* canvas, const TRect& r, TcxPainterNeighbors neighbors,
                                                     TcxBorders) const {
  DrawStandardHeaderBorder(canvas, r, neighbors);
}

void TcxStandardLookAndFeelPainter::DrawHeaderSectionBorder(TcxCanvas* canvas, const TRect& r, TcxBorders borders,
                                                            TcxPainterButtonState state) const {
  // A pressed section has one ring in a single colour and returns early, so the second, inner ring
  // below belongs to the other states only.
  if (state == cxbsPressed) {
    canvas->FrameRect3D(r, gui::clBtnShadow, gui::clBtnShadow, borders);
    return;
  }
  canvas->FrameRect3D(r, gui::clBtnHighlight, gui::cl3DDkShadow, borders);
  canvas->FrameRect3D(Shrink(r, 1), gui::cl3DLight, gui::clBtnShadow, borders);
}

void TcxStandardLookAndFeelPainter::DrawSortingMark(TcxCanvas* canvas, const TRect& r, bool ascending) const {
  DrawSortingTriangle(canvas, r, ascending, gui::clBtnHighlight, gui::clBtnShadow);
}

void TcxStandardLookAndFeelPainter::DrawPanelFrame(TcxCanvas* canvas, const TRect& bounds) const {
  canvas->DrawEdge(bounds, false, false, cxBordersAll);
}

void TcxStandardLookAndFeelPainter::DrawPanelBorder(TcxCanvas* canvas, const TRect& bounds) const {
  canvas->DrawEdge(bounds, true, true, cxBordersAll);
}

void TcxStandardLookAndFeelPainter::DrawDropDownButton(TcxCanvas* canvas, const TRect& r,
                                                       TcxPainterButtonState state, bool active) const {
  DrawStandardDropDownButton(this, canvas, r, state, active);
}

void TcxStandardLookAndFeelPainter::DrawTabBorder(TcxCanvas* canvas, const TRect& r, TcxBorder side,
                                                  TcxBorders borders, bool vertical) const {
  DrawStandardTabBorder(canvas, r, side, borders, vertical);
}

void TcxStandardLookAndFeelPainter::DrawTabsPane(TcxCanvas* canvas, const TRect& r, TcxBorders borders, bool) const {
  canvas->DrawEdge(r, false, false, borders);
}

void TcxStandardLookAndFeelPainter::DrawScrollArrowsHeader(TcxCanvas* canvas, const TRect& bounds,
                                                           const std::string& text, TcxPainterNeighbors neighbors,
                                                           const TcxPainterViewInfo& view, uint8_t arrows, int inset,
                                                           const TcxDrawBackgroundEvent& on_background) const {
  // Two border sets are in play: `borders` is for the black outer frame and for the space it takes
  // from the content, while HeaderBorders(neighbors) is for the header drawn inside it.
  const TcxBorders borders = ScrollArrowsHeaderBorders(neighbors);
  canvas->FrameRect(bounds, gui::clBlack, 1, borders);
  const TRect content = HeaderContentBounds(bounds, borders);
  DrawHeaderEx(canvas, content, content, neighbors, HeaderBorders(neighbors), cxbsNormal, phaCenter, pvaCenter, false,
               false, text, view.Font, view.TextColor, view.Color, on_background, false, false);
  // The arrows come last, over the finished header, and are placed by the full bounds rather than
  // by the content inside the frame.
  DrawScrollArrows(canvas, bounds, arrows, inset);
}

void TcxStandardLookAndFeelPainter::DrawEtchedSeparator(TcxCanvas* canvas, const TRect& bounds, bool horizontal,
                                                        const TcxViewParams& fill) const {
  TRect r = bounds;
  // The first call draws the outer pair and moves r in, so the second draws the inner pair. Bounds
  // {0, 0, 100, 6} leave {-2, 2, 102, 4} for the fill, two rows high.
  EtchPair(canvas, r, horizontal, gui::clBtnFace, gui::cl3DDkShadow);
  EtchPair(canvas, r, horizontal, gui::clBtnHighlight, gui::clBtnShadow);
  canvas->FillRectWithFrame(r, fill, 0, gui::clDefault);
}

void TcxStandardLookAndFeelPainter::DrawGroupBoxFrame(TcxCanvas* canvas, const TRect& bounds, bool, int,
                                                      TcxBorders borders) const {
  TRect r = bounds;
  // One column and row are held back so that the highlight frame, moved by one pixel, ends at
  // bounds. For {0, 0, 50, 30} the shadow frame is {0, 0, 49, 29} and the highlight frame {1, 1,
  // 50, 30}; drawn second, the highlight wins where they cross.
  r.Right = Sat(int64_t{r.Right} - 1);
  r.Bottom = Sat(int64_t{r.Bottom} - 1);
  canvas->FrameRect(r, gui::clBtnShadow, 1, borders, true);
  canvas->FrameRect(gui::OffsetRect(r, 1, 1), gui::clBtnHighlight, 1, borders, true);
}

// ---- flat ----

TColor TcxFlatLookAndFeelPainter::SplitterGripDarkColor(uint8_t state) const {
  return state != 0 ? gui::cl3DDkShadow : gui::clBtnShadow;
}

void TcxFlatLookAndFeelPainter::DrawSeparator(TcxCanvas* canvas, const TRect& r, bool vertical) const {
  DrawEtchedLine(this, canvas, r, vertical);
}

void TcxFlatLookAndFeelPainter::DrawExpandButton(TcxCanvas* canvas, const TRect& bounds, bool expanded,
                                                 TColor color) const {
  DrawButton(canvas, bounds, "", cxbsNormal, true, color, gui::clDefault, false);
  // The sign is drawn after the button, whose background would otherwise hide it, and one pixel in
  // from the bounds.
  DrawExpandSign(canvas, Shrink(bounds, 1), expanded, gui::clBtnText);
  canvas->ExcludeClipRect(bounds);
}

void TcxFlatLookAndFeelPainter::DrawCheckBorder(TcxCanvas* canvas, const TRect& r,
                                                TcxPainterButtonState state) const {
  canvas->DrawEdge(r, true, true, cxBordersAll);
  // The inner ring takes the check box's colour for its state, so unlike the standard look this
  // border has to be redrawn when the state changes.
  canvas->FrameRect(Shrink(r, 1), CheckButtonColor(state), 1, cxBordersAll);
}

void TcxFlatLookAndFeelPainter::DrawHeaderBorder(TcxCanvas* canvas, const TRect& r, TcxPainterNeighbors neighbors,
                                                 TcxBorders) const {
  DrawStandardHeaderBorder(canvas, r, neighbors);
}

void TcxFlatLookAndFeelPainter::DrawHeaderSectionBorder(TcxCanvas* canvas, const TRect& r, TcxBorders borders,
                                                        TcxPainterButtonState state) const {
  // One ring serves both cases, and pressing swaps its two colours. The frame's thickness does not
  // change, so the content need not be laid out anew.
  if (state == cxbsPressed) {
    canvas->FrameRect3D(r, gui::clBtnShadow, gui::clBtnHighlight, borders);
  } else {
    canvas->FrameRect3D(r, gui::clBtnHighlight, gui::clBtnShadow, borders);
  }
}

void TcxFlatLookAndFeelPainter::DrawSortingMark(TcxCanvas* canvas, const TRect& r, bool ascending) const {
  DrawSortingTriangle(canvas, r, ascending, gui::clBtnHighlight, gui::clBtnShadow);
}

void TcxFlatLookAndFeelPainter::DrawPanelFrame(TcxCanvas* canvas, const TRect& bounds) const {
  canvas->DrawEdge(bounds, false, false, cxBordersAll);
}

void TcxFlatLookAndFeelPainter::DrawPanelBorder(TcxCanvas* canvas, const TRect& bounds) const {
  canvas->DrawEdge(bounds, true, true, cxBordersAll);
}

void TcxFlatLookAndFeelPainter::DrawDropDownButton(TcxCanvas* canvas, const TRect& r, TcxPainterButtonState state,
                                                   bool active) const {
  DrawStandardDropDownButton(this, canvas, r, state, active);
}

void TcxFlatLookAndFeelPainter::DrawTabBorder(TcxCanvas* canvas, const TRect& r, TcxBorder side, TcxBorders borders,
                                              bool vertical) const {
  DrawStandardTabBorder(canvas, r, side, borders, vertical);
}

void TcxFlatLookAndFeelPainter::DrawTabsPane(TcxCanvas* canvas, const TRect& r, TcxBorders borders, bool) const {
  canvas->DrawEdge(r, false, false, borders);
}

void TcxFlatLookAndFeelPainter::DrawEtchedSeparator(TcxCanvas* canvas, const TRect& bounds, bool horizontal,
                                                    const TcxViewParams& fill) const {
  TRect r = bounds;
  // One pair here against two in the standard look, so the fill keeps one row or column more on
  // each side.
  EtchPair(canvas, r, horizontal, gui::clBtnHighlight, gui::clBtnShadow);
  canvas->FillRectWithFrame(r, fill, 0, gui::clDefault);
}

void TcxFlatLookAndFeelPainter::DrawRaisedBackground(TcxCanvas* canvas, TRect& r) const {
  // The fill covers the whole of r, so the bottom line has to come after it. r then loses that
  // row, which tells the caller what is left: {0, 0, 100, 20} comes back with Bottom 19.
  canvas->FillRect(r, DefaultColor37());
  canvas->FrameRect(r, gui::clBtnFace, 1, bBottom);
  r.Bottom = Sat(int64_t{r.Bottom} - 1);
}

void TcxFlatLookAndFeelPainter::DrawGroupBoxFrame(TcxCanvas* canvas, const TRect& r, bool, int,
                                                  TcxBorders borders) const {
  // The two frames are nested rather than shifted: the highlight lies inside the shadow on every
  // side drawn, so the outer frame can use the full r.
  canvas->FrameRect(r, gui::clBtnShadow, 1, borders, true);
  canvas->FrameRect(Shrink(r, 1), gui::clBtnHighlight, 1, borders, true);
}

}  // namespace ui::core
