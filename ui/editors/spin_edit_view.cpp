/*
 * Lays out and paints the buttons of a spin editor. The view data places the visible buttons,
 * takes their widths off the area left for the text and works out a state for each; the view info
 * draws from the records this leaves behind. Button states are 0 disabled, 1 normal, 2 pressed and
 * 3 hot throughout, and tables are indexed by them. Calculate must store the mouse input before
 * the base layout runs, because the button layout reads it from members. For one button, painting
 * has to go frame, background, content, since the three steps hand over the current button and its
 * background rectangle through members.
 */
#include "ui/editors/spin_edit_view.h"

#include <algorithm>

#include "ui/core/os_flags.h"
#include "ui/core/painters.h"
#include "ui/core/theme.h"

namespace ui::editors {

namespace pg = platform::gui;
namespace uc = ui::core;

namespace {

// Sides of a rectangle as bits, so one mask can name several; 15 is all four.
constexpr uint8_t kLeft = 1, kTop = 2, kRight = 4, kBottom = 8;

// 0 .. 3 (a button index or state used to index a table).
int Clamp3(int v) { return v < 0 ? 0 : v > 3 ? 3 : v; }

// Rectangles that only touch count as disjoint: with a right side of 10 against a left side of 10
// the result is the all-zero rectangle, not a zero-width one at 10.
TRect Intersect(const TRect& a, const TRect& b) {
  const TRect r{std::max(a.Left, b.Left), std::max(a.Top, b.Top), std::min(a.Right, b.Right),
                std::min(a.Bottom, b.Bottom)};
  return r.Left < r.Right && r.Top < r.Bottom ? r : TRect{};
}

}  // namespace

// ---- Button record

void TcxSpinEditButtonViewInfo::Assign(TPersistent* source) {
  TcxEditButtonViewInfoEx::Assign(source);
  // A source of another button type still passes on the base fields; the theme fields then keep
  // their values.
  if (auto* src = dynamic_cast<TcxSpinEditButtonViewInfo*>(source)) {
    ThemePart = src->ThemePart;
    BackgroundPartiallyTransparent = src->BackgroundPartiallyTransparent;
  }
}

// ---- View info

bool TcxSpinEditViewInfo::IsButtonCustomDrawn(int index) const {
  // One handler answering true is enough, so a button with only its border custom drawn counts as
  // custom drawn as a whole. Later handlers are not asked once one has said yes.
  return (OnCustomDrawButton && OnCustomDrawButton(index)) ||
         (OnCustomDrawButtonBackground && OnCustomDrawButtonBackground(index)) ||
         (OnCustomDrawButtonBorder && OnCustomDrawButtonBorder(index));
}

void TcxSpinEditViewInfo::InternalPaint(TcxCanvas* canvas) {
  TcxCustomTextEditViewInfo::InternalPaint(canvas);
  // The separator belongs to themed buttons that sit side by side or stacked. With
  // sbpHorzLeftRight the text lies between buttons 0 and 1, and for a custom drawn button 0
  // PlaceButtons leaves no gap to fill. The empty test must come first, as SpinButton(0) needs a
  // record.
  if (ButtonsInfo.empty() || SpinButton(0).ThemePart == 0 || ButtonsPosition == sbpHorzLeftRight ||
      IsButtonCustomDrawn(0)) {
    return;
  }
  // The line comes from button bounds that may reach past the client area, so it is clipped to it;
  // the saved region is restored for whatever is painted next.
  canvas->SaveClipRegion();
  canvas->IntersectClipRect(ClientRect);
  DrawPolyline(canvas, DelimiterLine, 1, true, BackgroundColor);
  canvas->RestoreClipRegion();
}

// Hot-flat frame kinds: the sides in clBtnShadow, then those in the face
// colour (1 left, 2 top, 4 right, 8 bottom; 15 a frame on all sides).
//   kind        0    1    2    3    4    5    6    7
//   shadow    LTB  all  TRB  all  TRB   RB  all  LRB
//   face        R    -    L    -    L   LT    -    T
int TcxSpinEditViewInfo::HotFlatFrameKind(int index) const {
  // Rows are picked by button and by whether more than two buttons are shown, columns by
  // ButtonsPosition, so the column order must match that enumeration. Button 1 of four in sbpVert
  // takes row 1 + 2 = 3, column 2, which gives kind 4: shadow on the top, right and bottom, face
  // colour on the left.
  static constexpr int kTable[6][3] = {
      // sbpHorzLeftRight, sbpHorzRight, sbpVert
      {1, 3, 7},  // button 0 of two
      {3, 2, 6},  // button 1 of two
      {1, 2, 5},  // button 0 of four
      {3, 2, 4},  // button 1 of four
      {0, 3, 3},  // button 2
      {2, 2, 2},  // button 3
  };
  const bool four = ButtonsInfo.size() > 2;
  // Only buttons 0 and 1 look different when the fast buttons are present; buttons 2 and 3 exist
  // only then and have one row each, 4 and 5.
  const int row = index >= 2 ? index + 2 : index + (four ? 2 : 0);
  return kTable[std::clamp(row, 0, 5)][ButtonsPosition];
}

// Returns a kind for the switch in DrawUltraFlatFrame. In sbpVert button 0 gives 6 when it is one
// of two but 4 when fast buttons are shown.
int TcxSpinEditViewInfo::UltraFlatFrameKind(int index) const {
  const bool four = ButtonsInfo.size() > 2;
  switch (index) {
    case 0:
      if (ButtonsPosition == sbpVert) return four ? 4 : 6;
      return ButtonsPosition == sbpHorzLeftRight && !four ? 0 : 1;
    case 1: return ButtonsPosition == sbpHorzLeftRight ? 0 : 1;
    case 2: return 2;
    default: return ButtonsPosition == sbpVert ? 3 : 1;
  }
}

void TcxSpinEditViewInfo::DrawHotFlatFrame(TcxCanvas* c, const TcxEditButtonViewInfoEx& b, TRect& r, TColor& face,
                                           TColor& text) {
  static constexpr uint8_t kShadow[8] = {kLeft | kTop | kBottom, 15, kTop | kRight | kBottom, 15,
                                         kTop | kRight | kBottom, kRight | kBottom, 15, kLeft | kRight | kBottom};
  static constexpr uint8_t kFace[8] = {kRight, 0, kLeft, 0, kLeft, kLeft | kTop, 0, kTop};
  const int state = b.ButtonVisibleState;
  const bool pressed = state == 2, hot = state == 3;
  // A custom colour wins over every state, so a pressed or hot button with one keeps its face and
  // shows its state through the text colour alone.
  face = b.HasCustomColor ? b.Color : pressed ? pg::clBtnText : hot ? pg::clBtnShadow : pg::clBtnFace;
  // Highlight text stands out on the dark pressed and hot faces. A hot button with a custom colour
  // keeps that colour as its face and gets shadow text instead.
  text = (pressed || hot) ? (hot && b.HasCustomColor ? pg::clBtnShadow : pg::clBtnHighlight) : pg::clBtnText;
  const int kind = HotFlatFrameKind(b.ButtonIndex);
  DrawEdges(c, r, kShadow[kind], pg::clBtnShadow);
  if (kFace[kind] != 0) DrawEdges(c, r, kFace[kind], face);
}

// Ultra-flat and Office 11 frame kinds with a border (hot or pressed in a
// bordered editor): the sides in the border colour; the background
// rectangle loses the same sides; the content is the button less one pixel
// on each side. "At the edge": the button's left is the client area's.
//   0 R   1 R at the edge, else L R   2 L   3 L R B   4 L T R
//   5 B, and L unless at the edge     6 T, and L unless at the edge
void TcxSpinEditViewInfo::DrawUltraFlatFrame(TcxCanvas* c, const TcxEditButtonViewInfoEx& b, TRect& r,
                                             TColor& face, TColor& text) {
  const bool office11 = b.Data.Style == btsOffice11;
  const int state = b.ButtonVisibleState;
  const bool pressed = state == 2, hot = state == 3;
  text = state == 0 ? pg::clBtnShadow : b.Data.TextColor;
  // The order decides: a custom colour first, then disabled, then hot or pressed, and last the
  // normal face, which for btsOffice11 comes from that style's painter.
  if (b.HasCustomColor) {
    face = b.Color;
  } else if (state == 0) {
    face = pg::clBtnFace;
  } else if (hot || pressed) {
    face = GetHotButtonColor(pressed, office11);
  } else {
    face = office11 ? uc::TcxOffice11LookAndFeelPainter::Instance()->ButtonColor(uc::cxbsNormal) : pg::clBtnFace;
  }
  const TColor border = GetEditButtonBorderColor(office11);
  const TRect button = r;
  // Default for the two cases that frame the whole button, and for a transparent idle button,
  // which gets no frame: the fill stays one pixel inside. The bordered case below replaces it.
  background_rect_ = pg::InflateRect(button, -1, -1);
  if ((hot || pressed) && EditBorderStyle != ebsNone) {
    // A button starting at the client area's left side has nothing to be divided from there, so
    // kinds 1, 5 and 6 drop their left line.
    const bool at_edge = button.Left <= ClientRect.Left;
    uint8_t sides = 0;
    switch (UltraFlatFrameKind(b.ButtonIndex)) {
      case 0: sides = kRight; break;
      case 1: sides = at_edge ? kRight : kLeft | kRight; break;
      case 2: sides = kLeft; break;
      case 3: sides = kLeft | kRight | kBottom; break;
      case 4: sides = kLeft | kTop | kRight; break;
      case 5: sides = kBottom | (at_edge ? 0 : kLeft); break;
      default: sides = kTop | (at_edge ? 0 : kLeft); break;
    }
    // Starts again from the full button, because only the sides that get a line are to be kept out
    // of the fill; the default would leave an unpainted pixel along the others.
    background_rect_ = button;
    DrawEdges(c, background_rect_, sides, border);
  } else if (hot || pressed) {
    c->FrameRect(button, border);
  } else if (!Transparent) {
    c->FrameRect(button, face);
  }
  background_rect_set_ = true;
  // The content rectangle is the same whatever border was drawn, so the arrow does not move when
  // the button turns hot or pressed.
  r = pg::InflateRect(button, -1, -1);
}

// First of the three paint steps. It records the button for DrawButtonBackground and forgets the
// previous button's background rectangle, which would otherwise be filled again for styles that
// set none. The record must be a TcxSpinEditButtonViewInfo, as the cast is unchecked.
void TcxSpinEditViewInfo::DrawButtonFrame(TcxCanvas* c, const TcxEditButtonViewInfoEx& b, TRect& r, TColor& face,
                                          TColor& text) {
  painting_ = &b;
  background_rect_set_ = false;
  const auto& sb = static_cast<const TcxSpinEditButtonViewInfo&>(b);
  if (b.NativeStyle && sb.ThemePart != 0) {
    // The themed part carries its own frame and arrow.
    if (!IsButtonCustomDrawn(b.ButtonIndex)) r = TRect{};
    return;
  }
  switch (b.Data.Style) {
    case btsHotFlat: DrawHotFlatFrame(c, b, r, face, text); break;
    case btsUltraFlat:
    case btsOffice11: DrawUltraFlatFrame(c, b, r, face, text); break;
    default: TcxCustomTextEditViewInfo::DrawButtonFrame(c, b, r, face, text); break;
  }
}

// For a themed button both arguments are ignored: r may have been emptied by DrawButtonFrame, so
// the part is drawn over the record's own Bounds. If the theme cannot be opened nothing is filled.
// Other buttons use the rectangle left by DrawUltraFlatFrame, or r when there is none.
void TcxSpinEditViewInfo::DrawButtonBackground(TcxCanvas* c, const TRect& r, TColor face) {
  const auto* sb = static_cast<const TcxSpinEditButtonViewInfo*>(painting_);
  if (sb != nullptr && sb->NativeStyle && sb->ThemePart != 0) {
    if (const pg::HTHEME theme = uc::OpenThemeForType(uc::totSpin)) {
      uc::DrawThemeBackground(theme, c->Handle(), sb->ThemePart, sb->NativeState, sb->Bounds, nullptr);
    }
    return;
  }
  c->FillRect(background_rect_set_ ? background_rect_ : r, face);
}

void TcxSpinEditViewInfo::DrawButtonContent(TcxCanvas* c, const TcxEditButtonViewInfoEx& b, const TRect& r,
                                            TColor text, bool pressed_shift) {
  // Cleared before the early return, so the pointer does not outlive this button's painting even
  // when there is no content to draw.
  painting_ = nullptr;
  if (pg::IsRectEmpty(r)) return;
  const int index = b.ButtonIndex;
  const int state = b.ButtonVisibleState;
  if (Painter != nullptr) {
    static constexpr uc::TcxPainterButtonState kStates[] = {uc::cxbsDisabled, uc::cxbsNormal, uc::cxbsPressed,
                                                            uc::cxbsHot};
    // Even indexes step down and odd ones step up, so parity alone selects the painter's kind, for
    // the fast buttons as well.
    const int kind = ButtonsPosition == sbpVert ? (index % 2 == 0 ? 5 : 4) : (index % 2 == 0 ? 6 : 7);
    Painter->DrawEditButtonContent(c, r, kind, kStates[Clamp3(state)]);
    return;
  }
  // In the vertical layout only buttons 0 and 1 are stacked and point down and up; the fast
  // buttons stand beside them and point sideways.
  static constexpr TcxArrowDirection kVert[] = {adDown, adUp, adLeft, adRight};
  static constexpr TcxArrowDirection kHorz[] = {adLeft, adRight, adLeft, adRight};
  const TcxArrowDirection direction = (ButtonsPosition == sbpVert ? kVert : kHorz)[Clamp3(index)];
  const int extra = index >= 2 ? 1 : 0;
  if (state == 0) {
    // The highlight copy, one pixel right and down, has to go first so that the shadow arrow
    // covers it and only a light rim remains, the usual engraved look of a disabled arrow.
    DrawEditArrows(c, ArrowSize, pg::OffsetRect(r, 1, 1), pg::clBtnHighlight, pressed_shift, extra, direction);
    DrawEditArrows(c, ArrowSize, r, pg::clBtnShadow, pressed_shift, extra, direction);
  } else {
    DrawEditArrows(c, ArrowSize, r, text, pressed_shift, extra, direction);
  }
}

// The client area is part -1 and anything outside it is -2. GetPartRect must keep to the same
// numbers, as it turns -1 back into the client rectangle.
int TcxSpinEditViewInfo::GetHitTestIndex(TPoint p) const { return pg::PtInRect(ClientRect, p) ? -1 : -2; }

TRect TcxSpinEditViewInfo::GetPartRect(int index) const { return index == -1 ? ClientRect : TRect{}; }

void TcxSpinEditViewInfo::Offset(int dx, int dy) {
  TcxCustomTextEditViewInfo::Offset(dx, dy);
  // Two zero points mean that there is no separator. Shifting them would turn that marker into a
  // real line.
  if (DelimiterLine[0] != TPoint{} || DelimiterLine[1] != TPoint{}) {
    for (TPoint& p : DelimiterLine) p = TPoint{p.X + dx, p.Y + dy};
  }
}

void TcxSpinEditViewInfo::Assign(uc::TcxContainerViewInfo* source) {
  TcxCustomTextEditViewInfo::Assign(source);
  // The pointer to the button being painted and its background rectangle are left out, since they
  // refer to the source's own records and matter only during painting.
  if (auto* src = dynamic_cast<TcxSpinEditViewInfo*>(source)) {
    ArrowSize = src->ArrowSize;
    ButtonsPosition = src->ButtonsPosition;
    DelimiterLine[0] = src->DelimiterLine[0];
    DelimiterLine[1] = src->DelimiterLine[1];
  }
}

// ---- View data

TcxSpinEditButtons* TcxSpinEditViewData::SpinButtons() const {
  // Settings without spin support, and no settings at all, end up with the default buttons, so
  // Position() has an answer in either case.
  if (auto* s = dynamic_cast<IcxSpinEditSettings*>(Properties)) return s->SpinButtons();
  return const_cast<TcxSpinEditButtons*>(&default_buttons_);
}

TcxSpinEditButtonsPosition TcxSpinEditViewData::Position() const { return SpinButtons()->Position(); }

// The result counts from 1, so that 0 can mean no arrow: 2 stands for button 1. ButtonState
// compares it with index + 1.
int TcxSpinEditViewData::KeyboardPressedArrow() const {
  if (auto* k = dynamic_cast<IcxSpinEditKeyboardState*>(Edit)) return k->KeyboardPressedArrow();
  return 0;
}

bool TcxSpinEditViewData::IsSpinThemeUsable(const TcxCustomEditViewInfo* vi) const {
  return vi->NativeStyle && uc::OpenThemeForType(uc::totSpin) != 0;
}

bool TcxSpinEditViewData::IsWindowsVistaOrLater() const { return uc::OSVersionFlags().IsWinVistaOrLater; }

void TcxSpinEditViewData::Calculate(TcxCanvas* canvas, const TRect& bounds, TPoint p, pg::TMouseButton button,
                                    pg::TShiftState shift, TcxCustomEditViewInfo* view_info, bool is_mouse_event) {
  // These must be set before the base call: CalculateButtonsViewInfo leaves its own mouse
  // parameters unnamed and, like ButtonState, works from these members.
  mouse_ = p;
  mouse_button_ = button;
  shift_ = shift;
  mouse_event_ = is_mouse_event;
  TcxCustomTextEditViewData::Calculate(canvas, bounds, p, button, shift, view_info, is_mouse_event);
  auto* vi = dynamic_cast<TcxSpinEditViewInfo*>(view_info);
  if (vi == nullptr) return;
  // The theme states (the spin theme's numbers), after the whole layout.
  const bool themed = vi->NativeStyle && IsSpinThemeUsable(vi);
  const pg::HTHEME theme = themed ? uc::OpenThemeForType(uc::totSpin) : 0;
  // Indexed by button state, giving the theme's number: a hot button, state 3, becomes 2 and a
  // pressed one, state 2, becomes 3.
  static constexpr int kThemeStates[] = {4, 1, 3, 2};  // disabled, normal, pressed, hot
  for (int i = 0; i < static_cast<int>(vi->ButtonsInfo.size()); ++i) {
    TcxSpinEditButtonViewInfo& b = vi->SpinButton(i);
    if (themed) {
      // Replaces the value CalculateButtonsViewInfo stored in NativeState, which is why this loop
      // has to follow the base calculation. Transparency is asked for afterwards because it
      // depends on the state.
      b.NativeState = kThemeStates[Clamp3(b.ButtonVisibleState)];
      b.BackgroundPartiallyTransparent =
          theme != 0 && uc::IsThemeBackgroundPartiallyTransparent(theme, b.ThemePart, b.NativeState);
    } else {
      b.NativeState = 0;
      b.BackgroundPartiallyTransparent = false;
    }
  }
}

void TcxSpinEditViewData::CalculateButtonsViewInfo(TcxCanvas* canvas, TRect& area, TPoint, pg::TMouseButton,
                                                   pg::TShiftState, TcxCustomEditViewInfo* view_info, bool) {
  auto* vi = dynamic_cast<TcxSpinEditViewInfo*>(view_info);
  if (vi == nullptr) {
    TcxCustomTextEditViewData::CalculateButtonsViewInfo(canvas, area, mouse_, mouse_button_, shift_, view_info,
                                                        mouse_event_);
    return;
  }
  // Everything from an earlier calculation is dropped before the first return for missing settings
  // or no visible buttons, so neither leaves stale buttons, a hot or pressed index or a separator
  // behind.
  vi->ButtonsInfo.clear();
  vi->PressedButton = -1;
  vi->HotButton = -1;
  vi->CaptureMouse = false;
  vi->DelimiterLine[0] = vi->DelimiterLine[1] = TPoint{};
  vi->ButtonsPosition = Position();
  ButtonVisibleCount = 0;
  if (Properties == nullptr) return;
  TcxEditButtons* buttons = Properties->Buttons();
  for (int i = 0; i < buttons->Count(); ++i) {
    if (!buttons->Items(i)->Visible()) continue;
    // Records are numbered by visible buttons, not by place in the collection: with item 0 hidden,
    // item 1 gets record 0. The collection is therefore reached through a record's ButtonIndex,
    // while placement goes by record number.
    vi->ButtonsInfo.push_back(vi->CreateButtonViewInfo());
    CalculateButtonViewInfo(canvas, vi, ButtonVisibleCount++, i);
  }
  if (ButtonVisibleCount == 0) return;
  // Taken before PlaceButtons shrinks the area, and in 64 bits so that extreme coordinates cannot
  // overflow the subtraction.
  const int64_t area_width = int64_t{area.Right} - area.Left;
  PlaceButtons(canvas, vi, area);
  const int64_t leftover = int64_t{area.Right} - area.Left;
  for (int i = 0; i < ButtonVisibleCount; ++i) vi->ButtonsInfo[static_cast<size_t>(i)]->VisibleBounds =
      vi->ButtonsInfo[static_cast<size_t>(i)]->Bounds;
  // Buttons wider than the area leave a negative rest, which counts as 0 for their share: in an
  // area of 50, buttons needing 60 give a rest of -10, and StretchButtons gets 50 and -10.
  StretchButtons(vi, pg::SaturateToInt32(area_width - std::max<int64_t>(leftover, 0)),
                 pg::SaturateToInt32(leftover));
  const TcxSpinEditButtonsPosition position = vi->ButtonsPosition;
  if (position == sbpVert && ButtonVisibleCount >= 2) {
    // Stretching may have changed one of the stacked buttons; the lower one takes over the upper
    // one's left and right so that they stay aligned.
    vi->ButtonsInfo[0]->Bounds.Left = vi->ButtonsInfo[1]->Bounds.Left;
    vi->ButtonsInfo[0]->Bounds.Right = vi->ButtonsInfo[1]->Bounds.Right;
  }
  // Needs the final bounds, and must come before the states, because ButtonState tests the mouse
  // against VisibleBounds.
  for (auto& b : vi->ButtonsInfo) b->VisibleBounds = Intersect(b->Bounds, vi->ClientRect);
  // The separator between the buttons of the themed styles.
  const bool theme = IsSpinThemeUsable(vi);
  if (theme && ButtonVisibleCount >= 2) {
    const TRect& b0 = vi->ButtonsInfo[0]->Bounds;
    const TRect& b1 = vi->ButtonsInfo[1]->Bounds;
    if (position == sbpHorzRight) {
      // The line fills the one pixel gap PlaceButtons leaves between the two buttons. Placed with
      // button 1 at 75 to 85, button 0 ends at 74, and the line runs down column 74.
      vi->DelimiterLine[0] = {b0.Right, b0.Top};
      vi->DelimiterLine[1] = {b0.Right, b0.Bottom - 1};
    } else if (position == sbpVert) {
      vi->DelimiterLine[0] = {b1.Left, b1.Bottom};
      vi->DelimiterLine[1] = {b1.Right - 1, b1.Bottom};
    }
  }
  for (int i = 0; i < ButtonVisibleCount; ++i) {
    TcxEditButtonViewInfoEx& r = *vi->ButtonsInfo[static_cast<size_t>(i)];
    r.ButtonVisibleState = ButtonState(vi, i);
    r.NativeState = GetButtonNativeState(r.ButtonVisibleState);
  }
}

// Each button takes its width off R, so R is at once the room for the next button and, at the end,
// the text area. The caller guarantees at least one visible button, which the lookup of the last
// record needs.
void TcxSpinEditViewData::PlaceButtons(TcxCanvas* canvas, TcxSpinEditViewInfo* vi, TRect& R) {
  const TcxSpinEditButtonsPosition position = vi->ButtonsPosition;
  // The button width and text height below are measured with the canvas font, so the editor's font
  // has to be selected first.
  canvas->Font()->Assign(Style->GetVisibleFont());
  const int n = ButtonVisibleCount;
  auto rec = [&](int i) -> TcxSpinEditButtonViewInfo& { return vi->SpinButton(i); };
  // Metrics.
  TcxEditButton* last = Properties->Buttons()->Items(rec(n - 1).ButtonIndex);
  TcxEditButtonWidthInfo info;
  info.Kind = last->Kind();
  info.Width = last->Width();
  info.Caption = last->DisplayCaption();
  info.NativeStyle = NativeThemeAvailable();
  const int bw = CalcEditButtonWidth(canvas, info);
  const int a = GetArrowSize(TSize{bw + 2, (R.Bottom - R.Top) / 2 + 2}, adUp).cy;
  vi->ArrowSize = a;
  const bool theme = IsSpinThemeUsable(vi);
  // g1 is the separator's gap between buttons 0 and 1, and g2 a pixel taken off the bottom of most
  // horizontal buttons; g2 needs g1, so both are 0 without the theme or with button 0 custom
  // drawn.
  const int g1 = theme && !vi->IsButtonCustomDrawn(0) ? 1 : 0;
  const int g2 = g1 == 1 && IsWindowsVistaOrLater() ? 1 : 0;
  int w, fw;
  const uc::TcxCustomLookAndFeelPainterClass skin = Style->LookAndFeel()->SkinPainter();
  if (theme) {
    const TRect border = GetBorderExtent();
    const TRect& offset = ClientExtent.ContentOffset;
    const int h = GetTextMarginsSum().cy + canvas->TextHeight("Zg") + border.Top + border.Bottom - offset.Top -
                  offset.Bottom - 1;
    // Half the height, rounded up, with the fast buttons half as wide again: h = 19 gives w = 10
    // and fw = 15.
    w = h / 2 + (h % 2 != 0 ? 1 : 0);
    fw = pg::MulDiv(w, 3, 2);
  } else if (skin != nullptr) {
    const int c = skin->EditButtonContentSize().cy;
    // Adds the arrow size to half the skin's content height: c = 15 and a = 3 give w = 7 + 3 = 10
    // and fw = 15 + 1 = 16.
    w = c / 2 + a;
    fw = 3 * w / 2 + (c % 2 != 0 ? 1 : 0);
  } else {
    w = 4 * a - 3;
    fw = pg::MulDiv(w, 3, 2);
  }
  const bool fast = n >= 4;
  auto set = [&](int i, TRect r) {
    // Skips buttons that are not shown, so the layout below can place 1 and 0 without checking the
    // count.
    if (i < n) rec(i).Bounds = r;
  };
  // The fast up button at the right edge.
  if (fast) {
    set(3, {R.Right - fw, R.Top, R.Right, R.Bottom - g2});
    R.Right -= fw;
  }
  // The plain buttons at the right.
  if (position == sbpVert) {
    // An odd pixel goes to the lower button: a height of 21 without a gap splits into 10 and 11,
    // while with the gap both get 10.
    const int m = R.Top + (R.Bottom - R.Top - g1) / 2;
    set(1, {R.Right - bw, R.Top, R.Right, m});
    set(0, {R.Right - bw, m + g1, R.Right, R.Bottom});
    R.Right -= bw;
  } else {
    set(1, {R.Right - w, R.Top, R.Right, R.Bottom - g2});
    R.Right -= w + g1;
  }
  // The rest.
  switch (position) {
    // From left to right this gives 2, 0, text, 1, 3. Here R.Left moves, so the text starts after
    // the left buttons.
    case sbpHorzLeftRight:
      if (fast) {
        set(2, {R.Left, R.Top, R.Left + fw, R.Bottom - g2});
        R.Left += fw;
      }
      set(0, {R.Left, R.Top, R.Left + w, R.Bottom - g2});
      R.Left += w;
      break;
    // Works leftwards, giving text, 2, 0, 1, 3. With a right side of 100, w = 10, fw = 15 and g1 =
    // 1, button 3 starts at 85, 1 at 75, 0 at 64 and 2 at 49, where the text area ends.
    case sbpHorzRight:
      set(0, {R.Right - w, R.Top, R.Right, R.Bottom});
      R.Right -= w;
      if (fast) {
        set(2, {R.Right - fw, R.Top, R.Right, R.Bottom - g2});
        R.Right -= fw;
      }
      break;
    case sbpVert:
      if (fast) {
        set(2, {R.Right - fw, R.Top, R.Right, R.Bottom - g2});
        R.Right -= fw;
      }
      break;
  }
  // Theme parts: up 1, down 2, horizontal up 3, horizontal down 4.
  const bool native = NativeThemeAvailable();
  for (int i = 0; i < n; ++i) {
    // Part 0 marks a button as not themed; the paint methods test for it to choose their own
    // drawing.
    int part = 0;
    if (native) {
      if (i == 0) part = position == sbpVert ? 2 : 4;
      if (i == 1) part = position == sbpVert ? 1 : 3;
      if (i == 2) part = 4;
      if (i == 3) part = 3;
    }
    rec(i).ThemePart = part;
    rec(i).LeftAlignment = position == sbpHorzLeftRight && (i == 0 || i == 2);
  }
}

// The tests run by priority: disabled, pressed by keyboard, mouse elsewhere, pressed by mouse,
// hot. Only the mouse cases set PressedButton, HotButton and CaptureMouse; a keyboard press
// changes the look alone.
int TcxSpinEditViewData::ButtonState(TcxSpinEditViewInfo* vi, int index) {
  TcxEditButtonViewInfoEx& r = *vi->ButtonsInfo[static_cast<size_t>(index)];
  TcxEditButton* b = Properties->Buttons()->Items(r.ButtonIndex);
  const int keyboard = KeyboardPressedArrow();
  const bool left_held = (shift_ & pg::ssLeft) != 0;
  const bool any_held = (shift_ & (pg::ssLeft | pg::ssRight | pg::ssMiddle)) != 0;
  int state;
  if (!(Enabled && (b->Enabled() || IsButtonReallyForcedEnabled(index)))) {
    state = 0;
  } else if (keyboard == index + 1) {
    state = 2;
  } else if (IgnoresMouse() || !pg::PtInRect(r.VisibleBounds, mouse_)) {
    // This also applies to a captured button: dragging off it shows it normal, and coming back
    // with the left button still down shows it pressed again.
    state = 1;
  } else if ((mouse_event_ && mouse_button_ == pg::mbLeft && left_held &&
              (shift_ & ~pg::ssDouble & ~pg::ssLeft) == 0) ||
             (left_held && CaptureButton == index) || (PreviousPressedButton == index && left_held)) {
    state = 2;
    vi->PressedButton = index;
    vi->CaptureMouse = true;
  } else if (!any_held && keyboard == 0) {
    state = 3;
    vi->HotButton = index;
  } else {
    state = 1;
  }
  // Called last, after the pressed, hot and capture fields were set from the computed state.
  if (OnGetButtonState) OnGetButtonState(this, index, state);
  return state;
}

}  // namespace ui::editors
