// The ultra-flat painter's further operations: single-pixel frames in the
// branch's border colours, selection colours for hot and pressed parts.
// The Office 11 painter inherits every one it does not replace.
#include "platform/gui/geometry.h"
#include "ui/core/painter_support.h"
#include "ui/core/painters.h"

namespace ui::core {

namespace gui = platform::gui;

// ---- queries ----

TColor TcxUltraFlatLookAndFeelPainter::ButtonFrameColor(TcxPainterButtonState state) const {
  // Every state but normal, disabled included, is framed in the highlight colour.
  return state == cxbsNormal ? gui::clBtnShadow : gui::clHighlight;
}

TRect TcxUltraFlatLookAndFeelPainter::ButtonFocusRect(TcxCanvas*, const TRect& r) const {
  // The focus rectangle lies three pixels in on each side: 20 by 20 becomes 14 by 14. A button 6
  // pixels wide or high would have nothing left, so it uses its whole rectangle.
  const TRect shrunk = Shrink(r, 3);
  return gui::IsRectEmpty(shrunk) ? r : shrunk;
}

TRect TcxUltraFlatLookAndFeelPainter::ButtonContentOffsets(int count, int index) const {
  // The TRect holds four margins here, not a position. In a group of three the first button gets
  // {2, 2, 1, 2}, the middle one {1, 2, 1, 2} and the last {1, 2, 2, 2}, so the group's outer ends
  // have the wider margin.
  TRect result{1, 2, 1, 2};
  if (index == 0) {
    result.Left = 2;
  } else if (index == count - 1) {
    result.Right = 2;
  }
  return result;
}

TcxBorders TcxUltraFlatLookAndFeelPainter::HeaderBorders(TcxPainterNeighbors neighbors) const {
  TcxBorders result = TcxCustomLookAndFeelPainter::HeaderBorders(neighbors);
  // DrawHeaderBorder draws a header's right and bottom lines in every case. A header with a
  // neighbour to its left or above therefore leaves out its own line there, or the shared edge
  // would be two pixels thick.
  if (neighbors & bLeft) result &= ~bLeft;
  if (neighbors & bTop) result &= ~bTop;
  return result;
}

TSize TcxUltraFlatLookAndFeelPainter::CloseButtonSize() const {
  TSize size = TcxCustomLookAndFeelPainter::CloseButtonSize();
  // Only the height grows, by one pixel; the width stays that of the base class.
  ++size.cy;
  return size;
}

TColor TcxUltraFlatLookAndFeelPainter::SplitterGripDarkColor(uint8_t state) const {
  return state != 0 ? gui::clHighlight : TcxCustomLookAndFeelPainter::SplitterGripDarkColor(state);
}

TSize TcxUltraFlatLookAndFeelPainter::SplitterGripSize(bool horizontal) const {
  TSize size = TcxCustomLookAndFeelPainter::SplitterGripSize(horizontal);
  // The grip becomes a one-pixel line across its direction, and its length stays the base class's.
  // The Office 11 painter goes round this override to keep the full grip.
  if (horizontal) {
    size.cy = 1;
  } else {
    size.cx = 1;
  }
  return size;
}

// ---- drawing ----

void TcxUltraFlatLookAndFeelPainter::DrawSeparator(TcxCanvas* canvas, const TRect& r, bool vertical) const {
  // The separator is a single flat strip as thick as BorderSize(), without the shifted highlight
  // line of the standard and flat looks.
  canvas->FillRect(CenteredStripBounds(r, BorderSize(), vertical), gui::clBtnShadow);
}

void TcxUltraFlatLookAndFeelPainter::DrawPlainButton(TcxCanvas* canvas, const TRect& bounds,
                                                     TcxPainterButtonState state, int count, int index,
                                                     TColor frame_color) const {
  // One pixel is left free above and below, and at the outer ends of the group, the width of the
  // frame DrawButtonGroupBorder draws. Inner sides are not trimmed, so neighbouring buttons meet.
  TRect r = gui::InflateRect(bounds, 0, -1);
  const bool first = index == 0, last = index == count - 1;
  if (first) r.Left = Sat(int64_t{r.Left} + 1);
  if (last) r.Right = Sat(int64_t{r.Right} - 1);
  // A button at rest or disabled has a full frame in the caller's colour, and the shrink keeps the
  // final fill off it.
  if (state == cxbsNormal || state == cxbsDisabled) {
    canvas->FrameRect(r, frame_color, 1, cxBordersAll);
    r = Shrink(r, 1);
  } else {
    // The FillRect calls below name no colour and use the current brush, so it has to be set
    // first.
    canvas->Brush()->SetColor(SelectionBorderColor());
    // Highlighted buttons get lines only towards neighbours within the group. The middle one of
    // three at {20, 0, 40, 20} has lines in columns 20 and 39 and its fill is {21, 1, 39, 19}; the
    // first has no line on its left.
    if (index > 0) {
      canvas->FillRect({r.Left, r.Top, Sat(int64_t{r.Left} + 1), r.Bottom});
      r.Left = Sat(int64_t{r.Left} + 1);
    }
    if (index < count - 1) {
      canvas->FillRect({Sat(int64_t{r.Right} - 1), r.Top, r.Right, r.Bottom});
      r.Right = Sat(int64_t{r.Right} - 1);
    }
  }
  canvas->FillRect(r, ButtonColor(state));
}

void TcxUltraFlatLookAndFeelPainter::DrawButtonGroupBorder(TcxCanvas* canvas, const TRect& r, bool first_flag,
                                                           bool second_flag) const {
  // The first flag wins when both are set.
  const TColor color = first_flag ? gui::clBtnText : second_flag ? SelectionBorderColor() : gui::clBtnShadow;
  canvas->FrameRect(r, color, 1, cxBordersAll);
}

void TcxUltraFlatLookAndFeelPainter::DrawExpandButton(TcxCanvas* canvas, const TRect& bounds, bool expanded,
                                                      TColor color) const {
  canvas->FrameRect(bounds, gui::clBtnShadow, 1, cxBordersAll);
  const TRect r = Shrink(bounds, 1);
  // The frame has taken one pixel on every side, so only the inside is filled; the sign follows,
  // as the fill would hide it.
  canvas->FillRect(r, color == gui::clDefault ? gui::clBtnFace : color);
  DrawExpandSign(canvas, r, expanded, gui::clBtnText);
  // From here on, painting on this canvas leaves the button alone, so a caller can draw the button
  // first and the row's background after it.
  canvas->ExcludeClipRect(bounds);
}

void TcxUltraFlatLookAndFeelPainter::DrawHeader(TcxCanvas* canvas, const TRect& bounds, const TRect& text_bounds,
                                                TcxPainterNeighbors neighbors, TcxBorders borders,
                                                TcxPainterButtonState state, TcxPainterHorzAlignment horz,
                                                TcxPainterVertAlignment vert, bool multi_line,
                                                bool show_end_ellipsis, const std::string& text, TFont* font,
                                                TColor text_color, TColor background_color,
                                                const TcxDrawBackgroundEvent& on_background) const {
  // The content fills all of bounds and so must come before the border. The text keeps one pixel
  // more distance from the edge than the caller gave.
  DrawContent(canvas, bounds, Shrink(text_bounds, 1), state, horz, vert, multi_line, show_end_ellipsis, text, font,
              text_color, background_color, on_background, false);
  // The lines lie one pixel inside bounds, with the content's background showing around them.
  DrawHeaderBorder(canvas, Shrink(bounds, 1), neighbors, borders);
}

void TcxUltraFlatLookAndFeelPainter::DrawHeaderBorder(TcxCanvas* canvas, const TRect& r, TcxPainterNeighbors,
                                                      TcxBorders borders) const {
  canvas->Brush()->SetColor(gui::clBtnText);
  // Only left and top depend on `borders`. HeaderBorders relies on this: it removes just those
  // two, and the right and bottom lines are left for the neighbouring header to share.
  if (borders & bLeft) canvas->FillRect({r.Left, r.Top, Sat(int64_t{r.Left} + 1), r.Bottom});
  if (borders & bTop) canvas->FillRect({r.Left, r.Top, r.Right, Sat(int64_t{r.Top} + 1)});
  canvas->FillRect({Sat(int64_t{r.Right} - 1), r.Top, r.Right, r.Bottom});
  canvas->FillRect({r.Left, Sat(int64_t{r.Bottom} - 1), r.Right, r.Bottom});
}

void TcxUltraFlatLookAndFeelPainter::DrawHeaderSectionBorder(TcxCanvas* canvas, const TRect& r, TcxBorders borders,
                                                             TcxPainterButtonState state) const {
  const TColor color = state == cxbsDisabled ? gui::clBtnShadow : gui::clBlack;
  canvas->FrameRect3D(r, color, color, borders, 1);
}

void TcxUltraFlatLookAndFeelPainter::DrawHeaderSectionContent(
    TcxCanvas* canvas, const TRect& bounds, const TRect& text_bounds, TcxPainterButtonState state,
    TcxPainterHorzAlignment horz, TcxPainterVertAlignment vert, bool multi_line, bool show_end_ellipsis,
    const std::string& text, TFont* font, TColor text_color, TColor background_color) const {
  // For hot, pressed and disabled sections the button colour replaces the caller's background
  // colour, which is then not used. The caller's text colour applies in every state.
  const bool selected = state == cxbsHot || state == cxbsPressed || state == cxbsDisabled;
  canvas->FillRect(bounds, selected ? ButtonColor(state) : background_color);
  canvas->Font()->SetColor(text_color);
  // The text bounds are adjusted for the state before drawing, so the text position can follow a
  // press without moving the fill.
  DrawHeaderSectionText(canvas, HeaderSectionTextBounds(text_bounds, state), state, horz, vert, multi_line,
                        show_end_ellipsis, text, font, text_color);
}

void TcxUltraFlatLookAndFeelPainter::DrawSortingMark(TcxCanvas* canvas, const TRect& r, bool ascending) const {
  // Passing one colour twice gives a flat triangle; the other looks pass a light and a dark one
  // for a raised effect.
  DrawSortingTriangle(canvas, r, ascending, gui::clBtnShadow, gui::clBtnShadow);
}

void TcxUltraFlatLookAndFeelPainter::DrawCheckBorder(TcxCanvas* canvas, const TRect& r,
                                                     TcxPainterButtonState state) const {
  canvas->FrameRect(r, gui::clBtnText, 1, cxBordersAll);
  // The inner ring depends on the state through CheckButtonColor, which the Office 11 painter
  // replaces; the outer ring does not change.
  canvas->FrameRect(Shrink(r, 1), CheckButtonColor(state), 1, cxBordersAll);
}

void TcxUltraFlatLookAndFeelPainter::DrawPanelFrameWithLine(TcxCanvas* canvas, const TRect& bounds,
                                                            int further) const {
  // `further` carries a border set in an int. The mask drops other bits before the cast.
  canvas->FrameRect(bounds, PanelLineColor(), PanelLineWidth(), static_cast<TcxBorders>(further & cxBordersAll));
}

void TcxUltraFlatLookAndFeelPainter::DrawPanelFrame(TcxCanvas* canvas, const TRect& bounds) const {
  // Only the right and bottom lines are drawn, so panels placed side by side do not double them.
  DrawPanelFrameWithLine(canvas, bounds, bRight | bBottom);
}

void TcxUltraFlatLookAndFeelPainter::DrawPanelBorder(TcxCanvas* canvas, const TRect& bounds) const {
  // All four sides, and one pixel thick whatever PanelLineWidth() returns.
  canvas->FrameRect(bounds, PanelLineColor(), 1, cxBordersAll);
}

void TcxUltraFlatLookAndFeelPainter::DrawDropDownButton(TcxCanvas* canvas, const TRect& bounds,
                                                        TcxPainterButtonState state, bool active) const {
  canvas->FrameRect(bounds, ButtonFrameColor(state), 1, cxBordersAll);
  const TRect r = Shrink(bounds, 1);
  canvas->FillRect(r, ButtonColor(state));
  // The active arrow is blue in every state; otherwise its colour follows the state, so that it
  // stays in step with the fill beneath it.
  DrawDropDownArrow(canvas, r, active ? TColor{0xFF0000} : ButtonSymbolColor(state, gui::clDefault));
}

void TcxUltraFlatLookAndFeelPainter::DrawTabBorder(TcxCanvas* canvas, const TRect& bounds, TcxBorder side,
                                                   TcxBorders, bool vertical) const {
  TRect r = bounds;
  // The far side, drawn dark, is the bottom of a vertical tab and the right of a horizontal one;
  // the other sides are light.
  const bool far_side = vertical ? side == bBottom : side == bRight;
  if (far_side) {
    // The right line of a horizontal tab stops short at the bottom by the border's thickness. With
    // a thickness of 1, {39, 0, 40, 20} is filled down to row 18.
    if (!vertical) r.Bottom = Sat(int64_t{r.Bottom} - TabBorderSize());
    canvas->FillRect(r, DarkBorderColor());
  } else {
    canvas->FillRect(r, LightBorderColor());
  }
}

void TcxUltraFlatLookAndFeelPainter::DrawTabsPane(TcxCanvas* canvas, const TRect& r, TcxBorders borders,
                                                  bool) const {
  // Both frame colours are the same, so the pane looks flat, and it is as thick as the tab borders
  // that meet it.
  canvas->FrameRect3D(r, LightBorderColor(), LightBorderColor(), borders, TabBorderSize());
}

void TcxUltraFlatLookAndFeelPainter::DrawSideButton(TcxCanvas* canvas, const TRect& r, const TRect& glyph, bool side,
                                                    TcxPainterButtonState state) const {
  canvas->FillRect(r, gui::clBtnFace);
  // Only the hot state lightens the frame. The face keeps one colour, so frame and glyph alone
  // show the state.
  const TColor c = state == cxbsHot ? LightBorderColor() : DarkBorderColor();
  canvas->FrameRect3D(r, c, c, side ? (bLeft | bTop | bBottom) : (bTop | bRight | bBottom), 1);
  DrawSideButtonGlyph(canvas, glyph, ButtonSymbolColor(state, gui::clDefault), side);
}

void TcxUltraFlatLookAndFeelPainter::DrawToolBarButton(TcxCanvas* canvas, const TRect& r,
                                                       TcxPainterButtonState state) const {
  DrawButton(canvas, r, "", state, state == cxbsHot || state == cxbsPressed, gui::clDefault, gui::clDefault, false);
}

void TcxUltraFlatLookAndFeelPainter::DrawEtchedSeparator(TcxCanvas* canvas, const TRect& bounds, bool horizontal,
                                                         const TcxViewParams& fill) const {
  TRect r = bounds;
  // Both lines share this brush. DefaultColor50 is answered by the painter in use, so the Office
  // 11 look gets its own colour without overriding this method.
  canvas->Brush()->SetColor(DefaultColor50());
  if (horizontal) {
    canvas->FillRect({r.Left, r.Top, r.Right, Sat(int64_t{r.Top} + 1)});
    canvas->FillRect({r.Left, Sat(int64_t{r.Bottom} - 1), r.Right, r.Bottom});
    // As in EtchPair, the rest grows by one along the lines and gives up one across: {0, 0, 100,
    // 6} leaves {-1, 1, 101, 5} for the fill.
    r = gui::InflateRect(r, 1, -1);
  } else {
    canvas->FillRect({r.Left, r.Top, Sat(int64_t{r.Left} + 1), r.Bottom});
    canvas->FillRect({Sat(int64_t{r.Right} - 1), r.Top, r.Right, r.Bottom});
    r = gui::InflateRect(r, -1, 1);
  }
  canvas->FillRectWithFrame(r, fill, 0, gui::clDefault);
}

void TcxUltraFlatLookAndFeelPainter::DrawGroupBoxFrame(TcxCanvas* canvas, const TRect& r, bool flag, int,
                                                       TcxBorders borders) const {
  canvas->FrameRect(r, flag ? gui::clHighlight : gui::clBtnShadow, 1, borders, true);
}

void TcxUltraFlatLookAndFeelPainter::DrawElement10(TcxCanvas* canvas, const TRect& r) const {
  // A system colour is a code and not a mix of channels, so it is turned into RGB before the bytes
  // are taken apart.
  const TColor shadow = gui::ColorToRGB(gui::clBtnShadow);
  // Moves a channel a third of the way to white, rounding down: 128 becomes 128 + 127 / 3 = 170,
  // and 255 stays 255. The result cannot pass 255, so no channel spills into the next when they
  // are packed.
  auto lighter = [](uint32_t c) { return c + (255 - c) / 3; };
  const uint32_t red = lighter(shadow & 0xFF), green = lighter((shadow >> 8) & 0xFF),
                 blue = lighter((shadow >> 16) & 0xFF);
  // Red goes back into the low byte and blue into the third, so a shadow of 0x808080 is filled as
  // 0xAAAAAA.
  canvas->FillRect(r, static_cast<TColor>(red | green << 8 | blue << 16));
}

}  // namespace ui::core
