/*
 * Turns an editor's properties, resolved style and mouse position into the state, colours and
 * rectangles of a view info object, and measures the editor. Calculate settles the container state
 * and border first, then the colours, then the buttons, which take their room from the sides of
 * the client rectangle, and last the text rectangle that remains. The order matters: theme state,
 * border colour and button transparency read the ContainerState member, and the text frame reads
 * the placed button bounds. The size methods take the frame from a calculated view info, running
 * Calculate themselves on a huge rectangle when given none.
 */
#include "ui/editors/edit_view_data.h"

#include <algorithm>

namespace ui::editors {

namespace pg = platform::gui;
namespace uc = ui::core;

// The extent holds four distances from the edges, not a rectangle: {0, 0, 100, 20} by {2, 2, 5, 5}
// gives {2, 2, 95, 15}. The sums are made in 64 bits and clamped, so huge bounds cannot wrap
// round. An extent larger than the rectangle gives an inverted result, which the caller has to
// deal with.
TRect DeflateRectByExtent(const TRect& r, const TRect& e) {
  return {pg::SaturateToInt32(int64_t{r.Left} + e.Left), pg::SaturateToInt32(int64_t{r.Top} + e.Top),
          pg::SaturateToInt32(int64_t{r.Right} - e.Right), pg::SaturateToInt32(int64_t{r.Bottom} - e.Bottom)};
}

TRect InflateRectByExtent(const TRect& r, const TRect& e) {
  return {pg::SaturateToInt32(int64_t{r.Left} - e.Left), pg::SaturateToInt32(int64_t{r.Top} - e.Top),
          pg::SaturateToInt32(int64_t{r.Right} + e.Right), pg::SaturateToInt32(int64_t{r.Bottom} + e.Bottom)};
}

// The properties may be null, and the methods that read them then fall back to defaults; the style
// is dereferenced without a test, so it must exist before any value is resolved. Both init calls
// need the members set by the initialiser list.
TcxCustomEditViewData::TcxCustomEditViewData(TcxCustomEditProperties* properties, TcxCustomEditStyle* style,
                                             bool inplace)
    : Properties(properties), Style(style), IsInplace(inplace) {
  InitFromProperties();
  InitEditClientExtent();
}

void TcxCustomEditViewData::InitFromProperties() {
  if (Properties == nullptr) return;
  TcxEditAlignment* a = Properties->Alignment();
  HorzAlignment = a->Horz();
  VertAlignment = a->Vert();
}

// Puts back just these two values; focus, container state and the stored mouse data stay as the
// last calculation left them.
void TcxCustomEditViewData::Reset() {
  InplaceBorderExtent = TRect{};
  Enabled = true;
}

// ---- Resolved styles

TcxEditBorderStyle TcxCustomEditViewData::StyleBorderStyle() const {
  // The border value is carried over by number alone, so the edit border styles must keep the
  // numbering of the container's.
  return static_cast<TcxEditBorderStyle>(Style->BorderStyle());
}

uc::TcxLookAndFeelKind TcxCustomEditViewData::LookAndFeelKind() const { return Style->LookAndFeel()->Kind(); }

TcxEditButtonStyle TcxCustomEditViewData::GetButtonStyle() const {
  const TcxEditButtonStyle own = Style->ButtonStyle();
  // The style's own choice wins; btsDefault is the request to derive one from the look and feel or
  // the border.
  if (own != btsDefault) return own;
  const TcxEditBorderStyle border = StyleBorderStyle();
  // In place, or without both border and hot tracking, the border says nothing about the button,
  // so the look-and-feel kind decides. A kind not listed falls through to the border switch.
  if (IsInplace || (border == ebsNone && !Style->HotTrack())) {
    switch (LookAndFeelKind()) {
      case uc::lfFlat: return btsFlat;
      case uc::lfStandard: return bts3D;
      case uc::lfUltraFlat: return btsUltraFlat;
      case uc::lfOffice11: return btsOffice11;
    }
  }
  switch (border) {
    // A borderless stand-alone editor gets here only with hot tracking on; without it the
    // look-and-feel switch has answered already.
    case ebsNone: return btsSimple;
    case ebsSingle: return btsHotFlat;
    case ebsThick: return bts3D;
    case ebsFlat: return btsFlat;
    case ebs3D: return bts3D;
    case ebsUltraFlat: return btsUltraFlat;
    case ebsOffice11: return btsOffice11;
  }
  return bts3D;
}

namespace {

TcxEditPopupBorderStyle PopupStyleOfKind(uc::TcxLookAndFeelKind kind) {
  switch (kind) {
    case uc::lfFlat: return epbsFlat;
    case uc::lfStandard: return epbsFrame3D;
    default: return epbsSingle;
  }
}

}  // namespace

TcxEditPopupBorderStyle TcxCustomEditViewData::GetPopupBorderStyle() const {
  const TcxEditPopupBorderStyle own = Style->PopupBorderStyle();
  // Without properties the own value is returned even when it is epbsDefault, so callers can
  // receive that value unresolved.
  if (own != epbsDefault || Properties == nullptr) return own;
  if (IsInplace) return PopupStyleOfKind(LookAndFeelKind());
  const TcxEditButtons* buttons = Properties->Buttons();
  const TcxEditBorderStyle border = StyleBorderStyle();
  // With no border to go by, the first button stands in for it: a drop-down first button means the
  // standard kind and so epbsFrame3D, a glyph one means flat and so epbsFlat.
  if (border == ebsNone && buttons->Count() > 0) {
    return PopupStyleOfKind(GetEditLookAndFeelKind(false, Style, buttons->Count(), buttons->Items(0)->Kind()));
  }
  return border == ebsNone || border == ebsFlat ? epbsFlat : epbsSingle;
}

TcxEditBorderStyle TcxCustomEditViewData::GetPaintedBorderStyle() const {
  if (IsInplace) return ebsNone;
  const TcxEditBorderStyle b = StyleBorderStyle();
  // The ultra-flat and Office 11 borders are painted as a single line; what sets them apart is the
  // colour from GetBorderColor.
  return b == ebsUltraFlat || b == ebsOffice11 ? ebsSingle : b;
}

TcxEditBorderStyle TcxCustomEditViewData::GetViewInfoBorderStyle() const {
  // With a native theme the view info keeps the style's real border, while painting widths still
  // come from GetPaintedBorderStyle.
  if (!IsInplace && NativeThemeAvailable()) return StyleBorderStyle();
  return GetPaintedBorderStyle();
}

// ---- States

uc::TcxContainerState TcxCustomEditViewData::GetContainerState(const TRect& bounds, TPoint p, bool capture) const {
  if (!Enabled) return uc::csDisabled;
  // Comes before the focus test, so an editor that ignores the mouse reports normal even while
  // focused.
  if (IgnoresMouse()) return uc::csNormal;
  uc::TcxContainerState state = Focused ? uc::csActive : uc::csNormal;
  // Hot tracking is added to the active or normal state as a flag. With `capture` set, a capture
  // held elsewhere suppresses it, so dragging from another control over this one does not light it
  // up.
  if (pg::PtInRect(bounds, p) && (!capture || !CaptureHeldElsewhere)) state |= uc::csHotTrack;
  return state;
}

int TcxCustomEditViewData::GetEditNativeState() const {
  // The tests run in order of precedence: a focused read-only editor gives 6, not 3, and a
  // disabled one gives 4 whatever else holds. The hot test reads ContainerState, which must be up
  // to date.
  if (!Enabled) return 4;
  if (Properties != nullptr && Properties->ReadOnly()) return 6;
  if (Focused) return 3;
  return (ContainerState & uc::csHotTrack) ? 2 : 1;
}

int TcxCustomEditViewData::GetButtonNativeState(int state) const {
  // Indexed by the button state of CalculateButtonBounds. Pressed and hot change places: state 2
  // becomes 3 and state 3 becomes 2. A state outside 0 to 3 counts as normal.
  static constexpr int kStates[] = {4, 1, 3, 2};  // disabled, normal, pressed, hot
  return state >= 0 && state < 4 ? kStates[state] : 1;
}

uc::TcxContainerHotState TcxCustomEditViewData::GetHotState(uc::TcxContainerState state) const {
  if (IgnoresMouse() || !Style->HotTrack() || IsInplace) return uc::chsNoHotTrack;
  // Focus alone is enough for the selected look; the mouse need not be over the editor.
  return (state & (uc::csActive | uc::csHotTrack)) ? uc::chsSelected : uc::chsNormal;
}

// ---- Extents

TRect TcxCustomEditViewData::GetTextMargins() const { return IsInplace ? TRect{1, 1, 1, 1} : TRect{1, 1, 1, 3}; }

void TcxCustomEditViewData::InitEditClientExtent() {
  ClientExtent.ContentOffset = TRect{};
  ClientExtent.TextMargins = GetTextMargins();
  ClientExtent.Flags = 2;
  // Makes left margin, right margin and correction add up to 3 whatever the margins are: with 1
  // and 1 the correction is 1. GetTextMarginsSum relies on this.
  ClientExtent.HorzCorrection = 3 - (ClientExtent.TextMargins.Left + ClientExtent.TextMargins.Right);
  const bool buttons = Properties != nullptr && Properties->Buttons()->VisibleCount() > 0;
  // An in-place editor with themed buttons gets one more pixel of height, so its vertical sum is 1
  // + 1 + 1 = 3 instead of 2. The value is fixed here, so later changes to button visibility need
  // another call.
  ClientExtent.VertCorrection = NativeThemeAvailable() && IsInplace && buttons ? 1 : 0;
}

TRect TcxCustomEditViewData::GetBorderWidths(int w) const {
  const uc::TcxBorders e = Style->Edges();
  // An edge the style leaves out takes no room, so the client area reaches the bounds on that
  // side.
  return {(e & uc::bLeft) ? w : 0, (e & uc::bTop) ? w : 0, (e & uc::bRight) ? w : 0, (e & uc::bBottom) ? w : 0};
}

bool TcxCustomEditViewData::HasShadow() const { return !IsInplace && ui::editors::HasShadow(Style); }

TRect TcxCustomEditViewData::GetBorderExtent() const {
  if (IsInplace) return InplaceBorderExtent;
  TRect r;
  // Tested first, so a transparent border keeps its two pixels on each side even when the style
  // has no border.
  if (Style->TransparentBorder()) {
    r = {2, 2, 2, 2};
  } else if (!Style->HasBorder() || (NativeThemeAvailable() && StyleBorderStyle() == ebsNone)) {
    r = {0, 0, 0, 0};
  } else if (NativeThemeAvailable()) {
    r = {2, 2, 2, 2};
  } else {
    r = GetBorderWidths(uc::GetContainerBorderWidth(static_cast<uc::TcxContainerBorderStyle>(GetPaintedBorderStyle())));
  }
  // The shadow falls to the right and below only, so a themed border of {2, 2, 2, 2} becomes {2,
  // 2, 5, 5}.
  if (HasShadow()) {
    r.Right += 3;
    r.Bottom += 3;
  }
  return r;
}

// Unlike GetBorderExtent, the themed answers leave out the shadow; without a theme the two methods
// agree.
TRect TcxCustomEditViewData::GetContentMargins() const {
  if (IsInplace) return InplaceBorderExtent;
  if (NativeThemeAvailable()) {
    if (StyleBorderStyle() == ebsNone) return Style->TransparentBorder() ? TRect{2, 2, 2, 2} : TRect{0, 0, 0, 0};
    return TRect{2, 2, 2, 2};  // the themed edit part's content margins
  }
  return GetBorderExtent();
}

// Gives the distances from the bounds to the text area. It reads the buttons' final bounds, so it
// must run after they have been placed and stretched.
TRect TcxCustomEditViewData::GetTextAreaFrame(TcxCustomEditViewInfo* vi) const {
  TRect f = GetBorderExtent();
  if (Properties != nullptr && Properties->ButtonsViewStyle() != bvsNormal && !vi->ButtonsInfo.empty()) {
    const TRect m = GetContentMargins();
    f.Left = m.Left;
    f.Right = m.Right;
  }
  // The scroll bars are added before the buttons are looked at; a button's distance is then
  // compared with the sum, not added to it.
  f.Bottom = pg::SaturateToInt32(int64_t{f.Bottom} + HScrollBarHeight);
  f.Right = pg::SaturateToInt32(int64_t{f.Right} + VScrollBarWidth);
  for (const auto& b : vi->ButtonsInfo) {
    // A button that got no room has a zero rectangle; measured from the right edge it would claim
    // the editor's whole width.
    if (pg::IsRectEmpty(b->Bounds)) continue;
    if (b->LeftAlignment) {
      f.Left = std::max(f.Left, pg::SaturateToInt32(int64_t{b->Bounds.Right} - vi->Bounds.Left));
    } else {
      // The distance runs from the outer edge and already includes the border, hence the maximum
      // and not a sum. With bounds ending at 100, a border of 2 and a button from 81 to 98, the
      // right side becomes max(2, 19) = 19.
      f.Right = std::max(f.Right, pg::SaturateToInt32(int64_t{vi->Bounds.Right} - b->Bounds.Left));
    }
  }
  return f;
}

TSize TcxCustomEditViewData::GetTextMarginsSum() const {
  const TRect& m = ClientExtent.TextMargins;
  return {m.Left + m.Right + ClientExtent.HorzCorrection, m.Top + m.Bottom + ClientExtent.VertCorrection};
}

TSize TcxCustomEditViewData::GetMinTextSize(TcxCanvas* canvas, const TypedVariant& value) {
  if (Properties != nullptr && Properties->ButtonsViewStyle() != bvsNormal) {
    // The font has to be set before measuring, and it stays on the canvas afterwards. The sample
    // text has a capital and a descender, so the height covers a full line; the width is zero as
    // no text needs room beside the buttons.
    canvas->Font()->Assign(Style->GetVisibleFont());
    return {0, GetTextMarginsSum().cy + canvas->TextHeight("Zg")};
  }
  return GetEditContentSize(canvas, value);
}

// ---- Colours

TColor TcxCustomEditViewData::GetBorderColor() const {
  // Focus always highlights, but the mouse does so only when the style hot-tracks.
  const bool highlighted = (ContainerState & uc::csActive) || ((ContainerState & uc::csHotTrack) && Style->HotTrack());
  const TcxEditBorderStyle b = StyleBorderStyle();
  if (b == ebsUltraFlat || b == ebsOffice11) {
    // At design time an enabled editor shows the highlighted colour without focus or mouse.
    if (highlighted || (Enabled && IsDesigning)) return GetEditButtonBorderColor(b == ebsOffice11);
    return pg::clBtnShadow;
  }
  return Style->BorderColor();
}

// ---- Calculate

void TcxCustomEditViewData::Calculate(TcxCanvas* canvas, const TRect& bounds, TPoint p,
                                      pg::TMouseButton button, pg::TShiftState shift, TcxCustomEditViewInfo* vi,
                                      bool is_mouse_event) {
  // Kept in members because CalculateButtonBounds, which is not passed them, needs them to find
  // pressed and hot buttons.
  mouse_ = p;
  mouse_button_ = button;
  shift_ = shift;
  mouse_event_ = is_mouse_event;
  // 1. State and border style.
  ContainerState = GetContainerState(bounds, p, true);
  const TcxEditBorderStyle border = GetViewInfoBorderStyle();
  // 2. Copy to the view info.
  vi->EditBorderStyle = border;
  // The view info carries two borders: EditBorderStyle may stay ultra-flat or Office 11 under a
  // theme, while this one is the painted form that the width is taken from.
  vi->BorderStyle = static_cast<uc::TcxContainerBorderStyle>(GetPaintedBorderStyle());
  vi->BorderWidth = uc::GetContainerBorderWidth(vi->BorderStyle);
  vi->ContainerState = ContainerState;
  vi->HotState = GetHotState(ContainerState);
  vi->Bounds = bounds;
  vi->NativeStyle = NativeThemeAvailable();
  vi->Focused = Focused;
  vi->Enabled = Enabled;
  vi->IsInplace = IsInplace;
  vi->Transparent = Properties != nullptr && Properties->Transparent();
  vi->Edges = Style->Edges();
  vi->Font = Style->IsStandAlone() ? Style->Font() : Style->GetVisibleFont();
  vi->Shadow = HasShadow();
  const TcxEditButtonsViewStyle selector = Properties != nullptr ? Properties->ButtonsViewStyle() : bvsNormal;
  // In place, a right bound of kMaxEditBound marks a measuring pass, where stretching would spread
  // the buttons over the huge rectangle. A stand-alone editor stretches them only when it shows
  // nothing but buttons.
  ButtonsFill = IsInplace ? bounds.Right != kMaxEditBound && selector != bvsNormal : selector == bvsButtonsOnly;
  vi->ThemeState = vi->NativeStyle ? GetEditNativeState() : 0;
  vi->ClientRect = DeflateRectByExtent(bounds, GetBorderExtent());
  if (!IsInplace) vi->BorderColor = GetBorderColor();
  TColor background = pg::clDefault, text = pg::clDefault;
  // A colour still at clDefault after this call counts as not supplied and is taken from the
  // style. An attached edit that uses the button face colour gets the style's background even when
  // another was supplied.
  vi->GetSkinBackgroundColors(background, text);
  if (text == pg::clDefault) text = Style->GetTextColor();
  if (Edit != nullptr && Edit->UsesButtonFaceColor()) {
    background = Style->GetColor();
  } else if (background == pg::clDefault) {
    background = Style->GetColor();
  }
  BackgroundColor = background;
  TextColor = text;
  vi->TextColor = text;
  vi->SetBackgroundColor(background);
  // 3. Buttons, then the text area.
  TRect area = vi->ClientRect;
  // The local area shrinks as buttons are placed and is not used again: the text area is worked
  // out from the button bounds instead, since stretching may move them afterwards.
  CalculateButtonsViewInfo(canvas, area, p, button, shift, vi, is_mouse_event);
  // A button wider than the area can leave no text area at all: the
  // rectangle is then empty at its left and top, never inverted.
  vi->InnerControlRect = DeflateRectByExtent(bounds, GetTextAreaFrame(vi));
  vi->InnerControlRect.Right = std::max(vi->InnerControlRect.Right, vi->InnerControlRect.Left);
  vi->InnerControlRect.Bottom = std::max(vi->InnerControlRect.Bottom, vi->InnerControlRect.Top);
  vi->TextRect = vi->InnerControlRect;
  vi->PopupBorderStyle = GetPopupBorderStyle();
}

void TcxCustomEditViewData::CalculateButtonsViewInfo(TcxCanvas* canvas, TRect& area, TPoint, pg::TMouseButton,
                                                     pg::TShiftState, TcxCustomEditViewInfo* vi, bool) {
  // The list is rebuilt on each pass, so pointers or indexes into the previous one do not survive
  // a calculation.
  vi->ButtonsInfo.clear();
  vi->PressedButton = -1;
  vi->HotButton = -1;
  vi->CaptureMouse = false;
  if (Properties == nullptr) return;
  TcxEditButtons* buttons = Properties->Buttons();
  // Maps positions in ButtonsInfo to positions in the properties' collection. With the middle of
  // three buttons hidden it holds {0, 2}, so view info 1 describes button 2. PressedButton,
  // HotButton and CaptureButton use the first numbering, ButtonIndex the second.
  std::vector<int> visible;
  for (int i = 0; i < buttons->Count(); ++i) {
    if (buttons->Items(i)->Visible()) visible.push_back(i);
  }
  ButtonVisibleCount = static_cast<int>(visible.size());
  // All entries are made up front because the loop below fills them from the back by position.
  for (size_t i = 0; i < visible.size(); ++i) vi->ButtonsInfo.push_back(vi->CreateButtonViewInfo());
  const int64_t area_width = int64_t{area.Right} - area.Left;
  // Placing from last to first puts the last button outermost on its side. In an area from 2 to
  // 98, two right-hand buttons 17 wide land at 81 to 98 for the second and 64 to 81 for the first.
  for (int i = ButtonVisibleCount - 1; i >= 0; --i) {
    TcxEditButton* b = buttons->Items(visible[static_cast<size_t>(i)]);
    // Must come before the bounds are calculated, as the caption's width is measured with the
    // canvas's current font.
    if (b->Kind() == bkText) canvas->Font()->Assign(Style->Font());
    CalculateButtonViewInfo(canvas, vi, i, visible[static_cast<size_t>(i)]);
    CalculateButtonBounds(canvas, vi, i, area);
    // The last one placed on a side is the one next to the text area.
    TcxEditButtonViewInfoEx& r = *vi->ButtonsInfo[static_cast<size_t>(i)];
    // A button without room must not take the text-side mark from the one placed before it.
    if (pg::IsRectEmpty(r.Bounds)) continue;
    for (auto& other : vi->ButtonsInfo) {
      if (other.get() != &r && other->LeftAlignment == r.LeftAlignment) other->IsTextSide = false;
    }
    r.IsTextSide = true;
  }
  // What the buttons left over. Two 17 wide in an area of 96 leave 62, and 96 - 62 = 34 is the
  // width they used. The area can be inverted from the start when the bounds are smaller than the
  // border; the maximum keeps that from inflating the used width.
  const int64_t leftover = int64_t{area.Right} - area.Left;
  StretchButtons(vi, pg::SaturateToInt32(area_width - std::max<int64_t>(leftover, 0)),
                 pg::SaturateToInt32(leftover));
}

void TcxCustomEditViewData::CalculateButtonViewInfo(TcxCanvas*, TcxCustomEditViewInfo* vi, int index,
                                                    int button_index) {
  TcxEditButton* b = Properties->Buttons()->Items(button_index);
  TcxEditButtonViewInfoEx& r = *vi->ButtonsInfo[static_cast<size_t>(index)];
  r.ButtonIndex = button_index;
  r.Data.Kind = b->Kind();
  r.Data.Style = GetButtonStyle();
  r.Data.Default = b->Default();
  r.Data.Caption = b->DisplayCaption();
  r.Data.TextColor = b->TextColor();
  const TcxEditButtonTransparency t = Style->ButtonTransparency();
  // Inactive transparency ends as soon as the editor is focused or hot, so this depends on the
  // ContainerState of the current pass. The two hiding values leave the flag false here.
  r.Data.Transparent = t == ebtAlways || (t == ebtInactive && !(ContainerState & (uc::csActive | uc::csHotTrack)));
  r.Data.Gradient = Style->GradientButtons();
  r.LeftAlignment = b->LeftAlignment();
  r.Stretchable = b->Stretchable();
  r.Glyph = b->HasGlyph() ? b->Glyph() : nullptr;
  r.ContentAlignment = b->ContentAlignment();
  r.Hint = b->Hint();
  r.NativeStyle = NativeThemeAvailable();
}

void TcxCustomEditViewData::CalculateButtonBounds(TcxCanvas* canvas, TcxCustomEditViewInfo* vi, int index,
                                                  TRect& area) {
  TcxEditButtonViewInfoEx& r = *vi->ButtonsInfo[static_cast<size_t>(index)];
  TcxEditButton* b = Properties->Buttons()->Items(r.ButtonIndex);
  // Earlier buttons have used up the room. The empty rectangles also keep the hit test below from
  // finding this button.
  if (area.Right <= area.Left) {
    r.Bounds = r.VisibleBounds = TRect{};
  } else {
    TcxEditButtonWidthInfo info;
    info.Kind = b->Kind();
    info.Width = b->Width();
    info.Caption = b->DisplayCaption();
    info.GlyphWidth = b->HasGlyph() ? b->Glyph()->Width() : 0;
    info.NativeStyle = NativeThemeAvailable();
    const int w = CalcEditButtonWidth(canvas, info);
    // Bounds keeps the full width while VisibleBounds is cut to the room left, and only the
    // visible part is taken from the area. A right-hand button 17 wide in an area from 2 to 12
    // gets bounds from -5 to 12 and visible bounds from 2 to 12, and the next button gets none.
    const int vw = std::min(w, area.Width());
    if (b->LeftAlignment()) {
      r.Bounds = TRect{area.Left, area.Top, pg::SaturateToInt32(int64_t{area.Left} + w), area.Bottom};
      r.VisibleBounds = TRect{area.Left, area.Top, area.Left + vw, area.Bottom};
      area.Left += vw;
    } else {
      r.Bounds = TRect{pg::SaturateToInt32(int64_t{area.Right} - w), area.Top, area.Right, area.Bottom};
      r.VisibleBounds = TRect{area.Right - vw, area.Top, area.Right, area.Bottom};
      area.Right -= vw;
    }
  }
  // 5. The state from the mouse.
  int state;
  // Forcing overrides the button's own flag but not the editor's: in a disabled editor each button
  // is disabled.
  const bool enabled = Enabled && (b->Enabled() || IsButtonReallyForcedEnabled(index));
  const bool left_held = (shift_ & pg::ssLeft) != 0;
  const bool any_held = (shift_ & (pg::ssLeft | pg::ssRight | pg::ssMiddle)) != 0;
  if (!enabled) {
    state = 0;
  } else if (IgnoresMouse() || !pg::PtInRect(r.VisibleBounds, mouse_)) {
    state = 1;
  } else if ((mouse_event_ && mouse_button_ == pg::mbLeft && left_held &&
              (shift_ & ~pg::ssDouble & ~pg::ssLeft) == 0) ||
             (left_held && CaptureButton == index) || (PreviousPressedButton == index && left_held)) {
    // Pressed by a plain left click, or by a left button still held after this button took the
    // capture or was the pressed one before. In each case the pointer must be over the visible
    // part, so dragging off the button releases its look and dragging back restores it.
    state = 2;
    vi->PressedButton = index;
    vi->CaptureMouse = true;
  } else if (!any_held) {
    // Hot needs all mouse buttons up; a press begun elsewhere and dragged over this button leaves
    // it normal.
    state = 3;
    vi->HotButton = index;
  } else {
    state = 1;
  }
  // Runs before the state is stored and translated for the theme, but after PressedButton,
  // HotButton and CaptureMouse were set; those do not follow a different state.
  if (OnGetButtonState) OnGetButtonState(this, index, state);
  r.ButtonVisibleState = state;
  r.NativeState = GetButtonNativeState(state);
}

void TcxCustomEditViewData::StretchButtons(TcxCustomEditViewInfo* vi, int buttons_area_width, int leftover) {
  // Room left over also means that no button was cut, so bounds and visible bounds are still equal
  // here and can grow by the same amounts.
  if (!ButtonsFill || leftover <= 0 || vi->ButtonsInfo.empty()) return;
  std::vector<int> part;
  int64_t total = 0;
  for (int i = 0; i < static_cast<int>(vi->ButtonsInfo.size()); ++i) {
    const auto& b = vi->ButtonsInfo[static_cast<size_t>(i)];
    if (b->Stretchable && !IsButtonFixed(i)) {
      part.push_back(i);
      total += b->Bounds.Width();
    }
  }
  // With no button free to stretch, all of them share the room, fixed ones included.
  if (part.empty()) {
    for (int i = 0; i < static_cast<int>(vi->ButtonsInfo.size()); ++i) part.push_back(i);
    total = buttons_area_width;
  }
  // Guards the division below when the sharing buttons have no width.
  if (total <= 0) return;
  int64_t remaining = leftover;
  for (size_t k = part.size(); k-- > 0;) {
    auto& b = *vi->ButtonsInfo[static_cast<size_t>(part[k])];
    // Each gets a share in proportion to its width, rounded down, and the first in the list takes
    // the rest so that no pixel is lost. Three buttons 17 wide sharing 50 get 17 * 50 / 51 = 16,
    // 16 and 18. Earlier turns only shift the other buttons, so the width read here is still the
    // original one.
    const int64_t add64 = k == 0 ? remaining : int64_t{b.Bounds.Width()} * leftover / total;
    remaining -= add64;
    const int add = pg::SaturateToInt32(add64);
    if (add == 0) continue;
    if (b.LeftAlignment) {
      // A left-hand button grows towards the text and pushes the ones beyond it. Its left edge
      // stays put, so comparing left edges still tells which those are.
      b.Bounds.Right = pg::SaturateToInt32(int64_t{b.Bounds.Right} + add);
      b.VisibleBounds.Right = pg::SaturateToInt32(int64_t{b.VisibleBounds.Right} + add);
      for (auto& o : vi->ButtonsInfo) {
        if (o.get() != &b && o->LeftAlignment && o->Bounds.Left > b.Bounds.Left) {
          o->Bounds = pg::OffsetRect(o->Bounds, add, 0);
          o->VisibleBounds = pg::OffsetRect(o->VisibleBounds, add, 0);
        }
      }
    } else {
      // The mirror case: the right edge stays put, the button grows leftwards and those further
      // left move with it.
      b.Bounds.Left = pg::SaturateToInt32(int64_t{b.Bounds.Left} - add);
      b.VisibleBounds.Left = pg::SaturateToInt32(int64_t{b.VisibleBounds.Left} - add);
      for (auto& o : vi->ButtonsInfo) {
        if (o.get() != &b && !o->LeftAlignment && o->Bounds.Right < b.Bounds.Right) {
          o->Bounds = pg::OffsetRect(o->Bounds, -add, 0);
          o->VisibleBounds = pg::OffsetRect(o->VisibleBounds, -add, 0);
        }
      }
    }
  }
}

// ---- Sizes

void TcxCustomEditViewData::GetButtonsContentAndFrameSizes(TcxCanvas* canvas, const TcxEditSizeProperties&,
                                                           TcxCustomEditViewInfo* vi, TSize& content, TSize& frame) {
  // The frame is whatever lies between bounds and text area, so it does not depend on the size of
  // the bounds: bounds 0 to 100 with text from 2 to 81 give 2 + 19 = 21, and a measuring pass
  // gives the same if nothing is stretched.
  frame.cx = pg::SaturateToInt32((int64_t{vi->InnerControlRect.Left} - vi->Bounds.Left) +
                                 (int64_t{vi->Bounds.Right} - vi->InnerControlRect.Right));
  frame.cy = pg::SaturateToInt32((int64_t{vi->InnerControlRect.Top} - vi->Bounds.Top) +
                                 (int64_t{vi->Bounds.Bottom} - vi->InnerControlRect.Bottom));
  content = TSize{0, 0};
  if (Properties == nullptr) return;
  TcxEditButtons* buttons = Properties->Buttons();
  bool font_set = false;
  int64_t h = 0;
  for (int i = 0; i < buttons->Count(); ++i) {
    TcxEditButton* b = buttons->Items(i);
    if (!b->Visible()) continue;
    if (b->Kind() == bkGlyph && b->HasGlyph()) h = std::max<int64_t>(h, b->Glyph()->Height());
    // Captions count towards the height only in place; a glyph counts either way.
    if (IsInplace && b->Kind() == bkText) {
      if (!font_set) {
        canvas->Font()->Assign(Style->GetVisibleFont());
        font_set = true;
      }
      if (!b->DisplayCaption().empty()) h = std::max<int64_t>(h, canvas->TextHeight(b->DisplayCaption()));
    }
  }
  // Without a glyph or caption to fit, the buttons ask for no height and the content stays zero.
  if (h <= 0) return;
  const TRect m = GetContentMargins();
  h += int64_t{m.Top} + m.Bottom + GetButtonContentOffset(canvas, GetButtonStyle(), NativeThemeAvailable());
  // The frame is taken off because callers add it back: a needed height of 24 with a frame of 4
  // gives a content of 20. When the frame alone is high enough the content is zero, not negative.
  content.cy = pg::SaturateToInt32(std::max<int64_t>(0, h - frame.cy));
}

void TcxCustomEditViewData::GetEditSizes(TcxCanvas* canvas, const TcxEditSizeProperties& size_properties,
                                         TcxCustomEditViewInfo* view_info, TSize& content, TSize& frame) {
  std::unique_ptr<TcxCustomEditViewInfo> own;
  // A view info that is passed in must already be calculated, since its bounds and text area are
  // read as they are.
  if (view_info == nullptr) {
    own = Properties != nullptr ? Properties->CreateViewInfo() : std::make_unique<TcxCustomEditViewInfo>();
    view_info = own.get();
    // The point lies outside the rectangle, so no button comes out hot or pressed. The pass still
    // overwrites this object's own state, such as ContainerState, ButtonsFill and the stored mouse
    // data, so painting needs a fresh Calculate.
    Calculate(canvas, TRect{0, 0, kMaxEditBound, kMaxEditBound}, TPoint{-1, -1}, pg::mbLeft, 0, view_info, false);
  }
  GetButtonsContentAndFrameSizes(canvas, size_properties, view_info, content, frame);
}

TSize TcxCustomEditViewData::GetEditSize(TcxCanvas* canvas, int width, const TypedVariant&,
                                         TcxCustomEditViewInfo* view_info) {
  TcxEditSizeProperties size_properties;
  // The measuring in this class does not read these settings, nor the value; the result is the
  // button height and frame alone.
  size_properties.Height = -1;
  size_properties.MaxLineCount = 1;
  size_properties.Width = width;
  TSize content{0, 0}, frame{0, 0};
  GetEditSizes(canvas, size_properties, view_info, content, frame);
  return {pg::SaturateToInt32(int64_t{content.cx} + frame.cx), pg::SaturateToInt32(int64_t{content.cy} + frame.cy)};
}

}  // namespace ui::editors
