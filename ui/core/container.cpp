/*
 * Keeps the look and mouse state of a control that draws a border, background and optional shadow
 * around an inner control it does not own. Mouse, focus, size and style events end in
 * UpdateHotState, where RefreshContainer recalculates the view info, pushes colour, font and
 * bounds to the inner control, sets the window mask and invalidates. Painting then draws from the
 * stored view info, so CalculateViewInfo has to run before anything that reads it. Counters and
 * flags (hot_state_counter_, style_updating_, creating_) stop the container's own changes from
 * re-entering this path or being written back as style values. Unit-level state with the message
 * hooks and the popup list lives between StartContainerUnit and StopContainerUnit.
 */
#include "ui/core/container.h"

#include <QApplication>
#include <QWidget>
#include <algorithm>
#include <cctype>

#include "platform/gui/control_widget.h"
#include "platform/gui/thread_hooks.h"
#include "platform/unit_counter.h"
#include "ui/core/office11.h"

namespace ui::core {

namespace pg = platform::gui;

namespace {

// Extents, visible bounds, the window mask and the drawn strips all use this width, so they stay
// in step when it changes.
constexpr int kShadowSize = 3;
constexpr uint32_t CM_REFRESHMOUSESTATE = 0x807F;
constexpr uint32_t CM_SYNCINNERSCROLLBARS = 0x8080;

// Name comparison without regard to case, used for style property names.
bool IEquals(const std::string& a, const std::string& b) { return StringsEqual(a, b, false); }

// The region of the two shadow strips below and right of r.
pg::Region ShadowRegion(const TRect& r) {
  // The right strip takes the bottom-right corner and the bottom strip stops at r.Right, so the
  // two never overlap. For r = (0, 0, 97, 17) they are (97, 3, 100, 20) and (3, 17, 97, 20).
  pg::Region right(r.Right, r.Top + kShadowSize, r.Right + kShadowSize, r.Bottom + kShadowSize);
  pg::Region bottom(r.Left + kShadowSize, r.Bottom, r.Right, r.Bottom + kShadowSize);
  pg::Region result;
  result.Combine(right, bottom, pg::RGN_OR);
  return result;
}

// State shared by the unit's routines. The popup pointers are not owned: deleting the unit drops
// the list and leaves the windows alone.
struct ContainerUnit {
  std::vector<TWinControl*> popups;
  std::vector<pg::HHOOK> hooks;
};
ContainerUnit* container_unit = nullptr;
platform::UnitCounter container_unit_counter;

// A hook of the popup windows: nothing to serve while none is open.
void PopupHook(QObject*, QEvent*) {
  if (container_unit == nullptr || container_unit->popups.empty()) return;
}

}  // namespace

// Does its work only when the counter's Start returns true. A hook that could not be installed is
// not recorded, so ContainerHookCount may be lower than the number of kinds requested.
void StartContainerUnit() {
  if (!container_unit_counter.Start()) return;
  container_unit = new ContainerUnit;
  for (int kind : {pg::WH_CALLWNDPROC, pg::WH_GETMESSAGE, pg::WH_MOUSE}) {
    if (pg::HHOOK h = pg::SetWindowsHookEx(kind, &PopupHook)) container_unit->hooks.push_back(h);
  }
}

// The hooks are removed before the state is deleted, because the list of handles lives in that
// state and the hook procedure reads it.
void StopContainerUnit() {
  if (!container_unit_counter.Stop()) return;
  FreeDefaultStyleController();
  if (container_unit == nullptr) return;
  for (pg::HHOOK h : container_unit->hooks) pg::UnhookWindowsHookEx(h);
  delete container_unit;
  container_unit = nullptr;
}

int ContainerHookCount() { return container_unit != nullptr ? static_cast<int>(container_unit->hooks.size()) : 0; }

// Without a running unit the caller gets a shared static list instead of a null dereference. A
// reference taken while the unit runs is valid only until StopContainerUnit deletes the state.
std::vector<TWinControl*>& OpenPopupWindows() {
  static std::vector<TWinControl*> none;
  return container_unit != nullptr ? container_unit->popups : none;
}

// ---- Unit routines

int GetContainerBorderWidth(TcxContainerBorderStyle style, bool skin) {
  // Under a skin, flat and 3-D borders shrink from 2 to 1; only cbsThick keeps 2.
  if (skin) return style == cbsNone ? 0 : style == cbsThick ? 2 : 1;
  switch (style) {
    case cbsNone: return 0;
    case cbsSingle: return 1;
    case cbsThick:
    case cbsFlat:
    case cbs3D: return 2;
    case cbsUltraFlat:
    case cbsOffice11: return 1;
  }
  return 0;
}

// Pure counterpart of TcxContainer::GetBorderExtent: the space taken on each side, held in a TRect
// as four widths. A transparent border wins over has_border, and both it and the native style
// ignore edges. For example cbsSingle with only the left and top edges plus a shadow gives (1, 1,
// 3, 3).
TRect GetContainerBorderExtent(TcxContainerBorderStyle style, bool transparent_border, bool native_style,
                               TcxBorders edges, bool has_border, bool shadow) {
  TRect r{0, 0, 0, 0};
  if (transparent_border) {
    r = {2, 2, 2, 2};
  } else if (!has_border) {
  } else if (native_style) {
    const int w = style == cbsNone ? 0 : 2;
    r = {w, w, w, w};
  } else {
    const int w = GetContainerBorderWidth(style);
    r = {(edges & bLeft) ? w : 0, (edges & bTop) ? w : 0, (edges & bRight) ? w : 0, (edges & bBottom) ? w : 0};
  }
  if (shadow) {
    r.Right += kShadowSize;
    r.Bottom += kShadowSize;
  }
  return r;
}

// Paints the same two strips that ShadowRegion describes; if they differed, the window mask would
// cut the shadow or expose unpainted pixels.
void DrawContainerShadow(TcxCanvas* canvas, const TRect& r) {
  canvas->FillRect(TRect{r.Right, r.Top + kShadowSize, r.Right + kShadowSize, r.Bottom + kShadowSize}, pg::clBtnShadow);
  canvas->FillRect(TRect{r.Left + kShadowSize, r.Bottom, r.Right, r.Bottom + kShadowSize}, pg::clBtnShadow);
}

// The ring between the two rectangles. An empty inner rectangle leaves the whole of outer.
pg::Region FrameRegion(const TRect& outer, const TRect& inner) {
  pg::Region result(outer);
  if (!pg::IsRectEmpty(inner)) result.Combine(result, pg::Region(inner), pg::RGN_DIFF);
  return result;
}

// With a widget, only the ring is scheduled for repainting, which spares the inner area; without
// one the whole control is invalidated.
void InvalidateRectFrame(TWinControl* control, const TRect& outer, const TRect& inner) {
  if (control == nullptr) return;
  if (QWidget* w = control->Widget()) {
    w->update(FrameRegion(outer, inner).AsQRegion());
  } else {
    control->Invalidate();
  }
}

bool IsControlWindow(TWinControl* control, TWinControl* window) {
  return control != nullptr && window != nullptr && control == window;
}

// Depth-first search through the child controls. The container itself does not count as its own
// inner window.
bool IsInnerControlWindow(TWinControl* container, TWinControl* window) {
  if (container == nullptr || window == nullptr) return false;
  for (int i = 0; i < container->ControlCount(); ++i) {
    TWinControl* child = container->Controls(i);
    if (child == window || IsInnerControlWindow(child, window)) return true;
  }
  return false;
}

bool StringsEqual(const std::string& a, const std::string& b, bool case_sensitive) {
  if (case_sensitive) return a == b;
  // Besides being a quick way out, this keeps b[i] within range in the loop below.
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    // The casts are needed because toupper is undefined for negative char values. Folding goes
    // byte by byte, so a multi-byte character is not folded as a unit.
    if (std::toupper(static_cast<unsigned char>(a[i])) != std::toupper(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

bool CanUseNativeTheme() { return false; }

pg::TShiftState GetShiftState() {
  pg::TShiftState s = pg::KeyboardShiftState();
  // A negative GetKeyState means that the high bit is set, that is, the button is down.
  if (pg::GetKeyState(pg::VK_LBUTTON) < 0) s |= pg::ssLeft;
  if (pg::GetKeyState(pg::VK_RBUTTON) < 0) s |= pg::ssRight;
  if (pg::GetKeyState(pg::VK_MBUTTON) < 0) s |= pg::ssMiddle;
  return s;
}

TRect GetControlRect(TWinControl* control) { return pg::Rect(0, 0, control->Width(), control->Height()); }

// Fills the ring one rectangle at a time, so the inner area is never painted over.
void FillRectFrame(TcxCanvas* canvas, const TRect& outer, const TRect& inner, TColor color) {
  for (const TRect& r : FrameRegion(outer, inner).Rects()) canvas->FillRect(r, color);
}

void RepaintWindowBuffered(TWinControl* control) {
  if (control != nullptr) control->Repaint();
}

void PaintWindowBuffered(TWinControl* control, pg::DeviceContext* dc) {
  if (control != nullptr && dc != nullptr) control->PaintTo(dc);
}

// Moves the focus to the next or previous tab stop in the same window. When a lap finds none, the
// focus stays where it was, which KeyDown relies on.
void SelectNextControl(TWinControl* from, bool forward) {
  QWidget* start = from != nullptr ? from->Widget() : nullptr;
  if (start == nullptr) return;
  QWidget* w = start;
  // The focus chain is a ring; one lap at most.
  for (int guard = 0; guard < 10000; ++guard) {
    w = forward ? w->nextInFocusChain() : w->previousInFocusChain();
    if (w == nullptr || w == start) return;
    // Descendants are passed over; otherwise tabbing out of a container would land on its own
    // inner control.
    if (start->isAncestorOf(w)) continue;
    if (w->window() != start->window()) continue;
    if ((w->focusPolicy() & Qt::TabFocus) == 0 || !w->isVisibleTo(start->window()) || !w->isEnabled()) continue;
    w->setFocus(forward ? Qt::TabFocusReason : Qt::BacktabFocusReason);
    return;
  }
}

// ---- TcxContainerViewInfo

void TcxContainerViewInfo::Assign(TcxContainerViewInfo* source) {
  // Carries over the inner control's rectangle and nothing else; a null source is ignored.
  if (source != nullptr) InnerControlRect = source->InnerControlRect;
}

std::unique_ptr<TcxRegion> TcxContainerViewInfo::GetUpdateRegion(TcxContainerViewInfo*) {
  return std::make_unique<TcxRegion>();
}

void TcxContainerViewInfo::Offset(int dx, int dy) {
  ClientRect = pg::OffsetRect(ClientRect, dx, dy);
  Bounds = pg::OffsetRect(Bounds, dx, dy);
  InnerControlRect = pg::OffsetRect(InnerControlRect, dx, dy);
}

void TcxContainerViewInfo::DrawBorder(TcxCanvas* canvas, TRect r) {
  // A skin gets a one-pixel frame on all four sides, whatever BorderStyle says.
  if (Painter != nullptr) {
    canvas->FrameRect(r, BorderColor);
    return;
  }
  switch (BorderStyle) {
    case cbsSingle:
    case cbsThick:
      canvas->FrameRect(r, BorderColor, BorderWidth);
      break;
    case cbsFlat:
      // Two nested one-pixel rings, which together fill the width of 2 that
      // GetContainerBorderWidth gives for this style.
      canvas->DrawEdge(r, true, true, Edges);
      canvas->FrameRect(pg::InflateRect(r, -1, -1), pg::clBtnFace);
      break;
    case cbs3D:
      canvas->DrawEdge(r, true, true, Edges);
      canvas->FrameRect3D(pg::InflateRect(r, -1, -1), pg::cl3DDkShadow, pg::cl3DLight);
      break;
    // cbsUltraFlat and cbsOffice11 have no case because CalculateViewInfo turns them into
    // cbsSingle outside the native style, and the native style does not draw a border here.
    default:
      break;
  }
}

void TcxContainerViewInfo::InternalPaint(TcxCanvas* canvas) {
  if (NativeStyle) {
    canvas->FillRect(Bounds, BackgroundColor);
    return;
  }
  // Builds the frame outwards from the client area, so a transparent margin stays outside it. A
  // 100 x 20 control with a transparent border and cbsSingle has ClientRect (2, 2, 98, 18) and a
  // frame at (1, 1, 99, 19).
  TRect r = ClientRect;
  const int w = BorderWidth;
  if (Edges & bLeft) r.Left -= w;
  if (Edges & bTop) r.Top -= w;
  if (Edges & bRight) r.Right += w;
  if (Edges & bBottom) r.Bottom += w;
  if (Shadow) DrawContainerShadow(canvas, r);
  DrawBorder(canvas, r);
  // Must come after the border. On a side whose edge is off, r was not widened, so a frame strip
  // drawn there lies inside ClientRect and is covered by this fill.
  canvas->FillRect(ClientRect, BackgroundColor);
}

// ---- TcxContainer

TcxContainer::TcxContainer(TComponent* owner, TcxContainerStyleClass style_class, bool inplace)
    : TcxControl(owner),
      style_class_(style_class != nullptr ? style_class : &TcxContainerStyle::Create),
      inplace_(inplace) {
  // While this is set, ContainerStyleChanged and CanRefreshContainer refuse to work, so setting up
  // the styles cannot trigger a refresh of a half-built container.
  creating_ = true;
  styles_ = std::make_unique<TcxContainerStyles>(this, style_class_);
  styles_->SetOnChanged([this](TObject* sender) { ContainerStyleChanged(static_cast<TcxContainerStyle*>(sender)); });
  LookAndFeel()->SetMasterLookAndFeel(Style()->LookAndFeel());
  SetTabStop(true);
  const bool parent_color = UsesButtonFaceColor() && !IsInplace() && !Style()->IsValueAssigned(svColor);
  // Marks the colour change as the container's own, so that CM_COLORCHANGED does not store it in
  // the style as if the user had chosen it.
  style_updating_ = true;
  if (parent_color) {
    SetParentColor(true);
  } else {
    SetColor(pg::clWindow);
  }
  style_updating_ = false;
  creating_ = false;
}

// Takes the container out of mouse tracking and free notification first, then detaches the change
// handler before the styles go, so their destruction cannot call back into a container that is
// being torn down.
TcxContainer::~TcxContainer() {
  StopMouseTracking(this);
  if (inner_control_ != nullptr) inner_control_->RemoveFreeNotification(this);
  inner_control_ = nullptr;
  view_info_.reset();
  styles_->SetOnChanged(nullptr);
  styles_.reset();
}

// Made on first use and owned here, so callers never need to check for null creation order
// themselves.
TcxContainerViewInfo* TcxContainer::ViewInfo() {
  if (!view_info_) view_info_.reset(CreateViewInfo());
  return view_info_.get();
}

// The container does not own the inner control; the free notification is what lets Notification
// clear the pointer when the control is destroyed elsewhere.
void TcxContainer::SetInnerControl(TWinControl* value) {
  if (value == inner_control_) return;
  if (inner_control_ != nullptr) inner_control_->RemoveFreeNotification(this);
  inner_control_ = value;
  if (value != nullptr) value->FreeNotification(this);
  InnerControlChanged();
}

void TcxContainer::Notification(TComponent* component, TOperation operation) {
  TcxControl::Notification(component, operation);
  if (operation == TOperation::opRemove && component == inner_control_) inner_control_ = nullptr;
}

void TcxContainer::Loaded() {
  TcxControl::Loaded();
  CalculateViewInfo(last_point_, false);
  // ContainerStyleChanged ignores changes that arrive during loading, so it is called once here to
  // apply them.
  ContainerStyleChanged(Style());
}

// Disabled beats focused, and focused beats hot. The hot style also needs HotTrack on the normal
// style, whatever the hot style itself says.
TcxContainerStyle* TcxContainer::GetActiveStyleEx() {
  const TcxContainerState st = ViewInfo()->ContainerState;
  if (st & csDisabled) return StyleDisabled();
  if (st & csActive) return StyleFocused();
  if (Style()->HotTrack() && (st & csHotTrack)) return StyleHot();
  return Style();
}

// The chosen style is cached with the state it was chosen for, and looked up again only when
// ContainerState differs. The state must therefore be stored in the view info before this is
// called for the new look.
TcxContainerStyle* TcxContainer::GetActiveStyle() {
  const TcxContainerState st = ViewInfo()->ContainerState;
  if (active_style_ == nullptr || st != last_state_) {
    active_style_ = GetActiveStyleEx();
    last_state_ = st;
  }
  return active_style_;
}

bool TcxContainer::HasShadow() { return GetActiveStyle()->Shadow() && !ViewInfo()->NativeStyle; }

TcxContainerState TcxContainer::ComputeState(TPoint p, bool hot_tracking, TcxContainerStyle*) {
  TcxContainerState st;
  if (!Enabled()) {
    st = csDisabled;
  } else if (IsDesigning()) {
    st = csNormal;
  } else {
    st = IsFocusedEx() ? csActive : csNormal;
  }
  // The hot bit is added to whichever state was chosen, even disabled; GetActiveStyleEx tests
  // disabled first. GetVisibleBounds still works from the previous state and border width here,
  // because the new state is not stored yet.
  if (hot_tracking && pg::PtInRect(GetVisibleBounds(), p)) st |= csHotTrack;
  return st;
}

// Recomputes the view info in dependency order: theme and painter, state and border, then the
// rectangles and colours derived from them. Does not touch the inner control or the screen.
void TcxContainer::CalculateViewInfo(TPoint p, bool hot_tracking) {
  TcxContainerViewInfo* vi = ViewInfo();
  last_point_ = p;
  vi->NativeStyle = UsesNativeTheme();
  vi->Painter = Style()->LookAndFeel()->SkinPainter();
  auto apply_state = [&] {
    vi->ContainerState = ComputeState(p, hot_tracking, nullptr);
    TcxContainerStyle* s = GetActiveStyle();
    if (!Style()->HotTrack()) vi->HotState = chsNoHotTrack;
    else vi->HotState = (vi->ContainerState & (csActive | csHotTrack)) ? chsSelected : chsNormal;
    TcxContainerBorderStyle bs;
    if (vi->NativeStyle) {
      // The native look takes its border from the normal style, so it does not change with the
      // state.
      bs = Style()->BorderStyle();
    } else {
      bs = s->BorderStyle();
      // Both are drawn as a plain single line; their special colours come from GetBorderColor,
      // which reads the unconverted style.
      if (bs == cbsUltraFlat || bs == cbsOffice11) bs = cbsSingle;
    }
    vi->BorderStyle = bs;
    const int old_width = vi->BorderWidth;
    vi->BorderWidth = GetContainerBorderWidth(bs, vi->Painter != nullptr);
    return vi->BorderWidth < old_width;
  };
  // A narrower border can move the visible bounds inwards, so a point that counted as hot may now
  // lie outside. With a transparent border, going from width 2 to 1 moves each edged side in by
  // one pixel. One more pass settles it, and there is never a third.
  if (apply_state()) apply_state();
  if (vi->NativeStyle) {
    vi->ThemedObjectType = GetThemedObjectType();
    vi->ThemePart = GetThemePart();
    vi->ThemeState = GetThemeState();
  }
  vi->Bounds = pg::Rect(0, 0, Width(), Height());
  const TRect e = GetBorderExtent();
  vi->ClientRect = TRect{vi->Bounds.Left + e.Left, vi->Bounds.Top + e.Top, vi->Bounds.Right - e.Right,
                         vi->Bounds.Bottom - e.Bottom};
  vi->InnerControlRect = vi->ClientRect;
  vi->Edges = GetActiveStyle()->Edges();
  vi->Shadow = HasShadow();
  vi->BorderColor = GetBorderColor();
  vi->SetBackgroundColor(GetBackgroundColor());
}

// Reads NativeStyle, BorderStyle and BorderWidth from the view info, so those must be current. A
// transparent border takes 2 on each side whatever the edges; with a shadow the result is (2, 2,
// 5, 5).
TRect TcxContainer::GetBorderExtent() {
  TcxContainerStyle* s = GetActiveStyle();
  const TcxContainerViewInfo* vi = ViewInfo();
  TRect r{0, 0, 0, 0};
  if (s->TransparentBorder()) {
    r = {2, 2, 2, 2};
  } else if (!s->HasBorder()) {
  } else if (vi->NativeStyle) {
    const int w = vi->BorderStyle == cbsNone ? 0 : 2;
    r = {w, w, w, w};
  } else {
    const int w = vi->BorderWidth;
    const TcxBorders edges = s->Edges();
    r = {(edges & bLeft) ? w : 0, (edges & bTop) ? w : 0, (edges & bRight) ? w : 0, (edges & bBottom) ? w : 0};
  }
  if (HasShadow()) {
    r.Right += kShadowSize;
    r.Bottom += kShadowSize;
  }
  return r;
}

TColor TcxContainer::GetBorderColor() {
  const TcxContainerViewInfo* vi = ViewInfo();
  TcxContainerStyle* s = GetActiveStyle();
  const TcxContainerState st = vi->ContainerState;
  // An enabled control in the designer is shown as hot, so its active border is visible there.
  const bool hot = (st & csActive) || ((st & csHotTrack) && s->HotTrack()) || (IsDesigning() && Enabled());
  if (vi->Painter != nullptr) return vi->Painter->EditorBorderColor(hot);
  const TcxContainerBorderStyle bs = s->BorderStyle();
  if (bs != cbsUltraFlat && bs != cbsOffice11) return s->BorderColor();
  if (!hot) return pg::clBtnShadow;
  return bs == cbsUltraFlat ? pg::clHighlight : Office11EntryColor(21);
}

// Leaving background at clDefault tells GetBackgroundColor to use the active style's colour.
void TcxContainer::GetColorSettings(TColor& background, TColor& border) {
  background = pg::clDefault;
  border = pg::clDefault;
}

TColor TcxContainer::GetBackgroundColor() {
  TColor background, border;
  GetColorSettings(background, border);
  if (background == pg::clDefault) background = GetActiveStyle()->GetColor();
  return background;
}

// The part of the control that is really drawn, without shadow or transparent margin. It serves as
// the hot-tracking area and as the base of the window mask. An in-place container always counts in
// full.
TRect TcxContainer::GetVisibleBounds() {
  TRect r = GetControlRect(this);
  if (IsInplace()) return r;
  TcxContainerStyle* s = GetActiveStyle();
  const TcxContainerViewInfo* vi = ViewInfo();
  if (HasShadow()) {
    r.Right -= kShadowSize;
    r.Bottom -= kShadowSize;
  }
  if (!s->HasBorder() && s->TransparentBorder()) {
    r = pg::InflateRect(r, -2, -2);
  } else if (vi->NativeStyle && s->TransparentBorder() && vi->BorderStyle == cbsNone) {
    r = pg::InflateRect(r, -2, -2);
  } else if (s->TransparentBorder()) {
    const int w = vi->BorderWidth;
    // Leaves out the part of the 2-pixel margin that the border does not use: width 1 insets by 1,
    // width 2 by nothing. A side without an edge then moves in by the width as well, to 2 in
    // total, where the client area begins.
    r = pg::InflateRect(r, w - 2, w - 2);
    const TcxBorders edges = s->Edges();
    if (!(edges & bLeft)) r.Left += w;
    if (!(edges & bTop)) r.Top += w;
    if (!(edges & bRight)) r.Right -= w;
    if (!(edges & bBottom)) r.Bottom -= w;
  }
  // A control lower than its insets would otherwise end above its own top; it collapses to zero
  // height instead.
  if (r.Top > r.Bottom) r.Bottom = r.Top;
  return r;
}

// The client area widened again by the border on each side that has an edge, so the result
// includes the border but not the shadow.
TRect TcxContainer::GetInnerControlBounds() {
  const TcxContainerViewInfo* vi = ViewInfo();
  const TRect e = GetBorderExtent();
  TRect r{vi->Bounds.Left + e.Left, vi->Bounds.Top + e.Top, vi->Bounds.Right - e.Right, vi->Bounds.Bottom - e.Bottom};
  const int w = vi->BorderWidth;
  const TcxBorders edges = GetActiveStyle()->Edges();
  if (edges & bLeft) r.Left -= w;
  if (edges & bTop) r.Top -= w;
  if (edges & bRight) r.Right += w;
  if (edges & bBottom) r.Bottom += w;
  return r;
}

// False only when the native theme draws a visible border. In that case there is no window mask
// and no clipping to it.
bool TcxContainer::CanHaveTransparentBorder() {
  return !(UsesNativeTheme() && GetActiveStyle()->HasBorder() && ViewInfo()->BorderStyle != cbsNone);
}

bool TcxContainer::CanRefreshContainer() {
  // A nonzero hot_state_counter_ means a refresh is already running, so this also blocks re-entry.
  if (hot_state_counter_ > 0 || creating_ || InState(platform::classlib::csDestroying)) return false;
  return HandleAllocated();
}

void TcxContainer::UpdateHotState(TPoint p, pg::TMouseButton button, pg::TShiftState shift, bool from_mouse,
                                  bool) {
  // Stays set when the refresh is refused. A nested call made during RefreshContainer is refused
  // as well and sets it again, which makes the outer call clear mouse_handled_.
  mouse_state_reported_ = true;
  if (!CanRefreshContainer()) return;
  mouse_state_reported_ = false;
  ++hot_state_counter_;
  const bool changed = RefreshContainer(p, button, shift, from_mouse);
  --hot_state_counter_;
  mouse_handled_ = changed && !mouse_state_reported_;
  // Checked again because the refresh may have changed the container's condition. The second
  // counter keeps MouseStateChanged from triggering itself through another mouse update.
  if (from_mouse && CanRefreshContainer() && mouse_state_changed_counter_ == 0) {
    ++mouse_state_changed_counter_;
    MouseStateChanged();
    --mouse_state_changed_counter_;
  }
}

bool TcxContainer::RefreshContainer(TPoint p, pg::TMouseButton, pg::TShiftState shift, bool) {
  // Any held modifier or mouse button turns hot tracking off for this pass, so dragging across the
  // control does not light it up.
  const pg::TShiftState held = shift & (pg::ssShift | pg::ssAlt | pg::ssCtrl | pg::ssLeft | pg::ssRight | pg::ssMiddle);
  CalculateViewInfo(p, held == 0 ? GetActiveStyle()->HotTrack() : false);
  // These steps read the view info just calculated, so they must follow it.
  AdjustInnerControl();
  AdjustInnerControlBounds();
  SetWindowRegionEx();
  // The inner control paints its own area, so only the ring around it is invalidated.
  if (inner_control_ != nullptr) InvalidateRectFrame(this, ViewInfo()->Bounds, ViewInfo()->InnerControlRect);
  else Invalidate();
  if (ViewInfo()->ContainerState & csHotTrack) StartMouseTracking(this, GetVisibleBounds(), this);
  return true;
}

void TcxContainer::UpdateMouseState(bool from_mouse) {
  // A point outside the control stands for no mouse over it. It is kept when the control is hidden
  // or the cursor is elsewhere, and then fails the hot test.
  TPoint p{-1, -1};
  const TPoint cursor = ScreenToClient(pg::GetCursorPos());
  if (Showing() && pg::PtInRect(GetControlRect(this), cursor)) p = cursor;
  UpdateHotState(p, pg::mbLeft, GetShiftState(), from_mouse, false);
}

// Locks nest, and an unlock without a matching lock is ignored, so the count never goes negative.
void TcxContainer::LockInnerBounds(bool lock) {
  if (lock) ++inner_bounds_lock_;
  else if (inner_bounds_lock_ > 0) --inner_bounds_lock_;
}

// Writes the text colour into the font that the style returns, not into a copy made here;
// clDefault leaves the font's colour as it is.
TFont* TcxContainer::GetDrawFont() {
  TcxContainerStyle* s = GetActiveStyle();
  TFont* f = s->GetVisibleFont();
  const TColor c = s->TextColor();
  if (c != pg::clDefault) f->SetColor(c);
  return f;
}

// Finds the style value with this name and answers from its bits. For a style other than the
// normal one, look and feel, controller and normal-only values are never stored. A name that
// matches no style value counts as stored.
bool TcxContainer::IsStylePropertyStored(const std::string& name, bool not_normal) {
  if (not_normal && (IEquals(name, "LookAndFeel") || IEquals(name, "StyleController"))) return false;
  TcxContainerStyle* s = Style();
  for (int v = 0; v < s->GetStyleValueCount(); ++v) {
    std::string value_name;
    if (!s->GetStyleValueName(v, value_name) || !IEquals(value_name, name)) continue;
    const TcxContainerStyleValues bit = StyleValueBit(v);
    if (not_normal && (s->GetNormalOnlyValues() & bit)) return false;
    return (GetNotStoredStyleValues() & bit) == 0;
  }
  return true;
}

void TcxContainer::ContainerStyleChanged(TcxContainerStyle*) {
  if (creating_ || InState(platform::classlib::csLoading)) return;
  UpdateMouseState();
  style_updating_ = true;
  // A container that follows its parent's colour keeps it unless the style has a colour assigned.
  if (!(ParentColor() && !Style()->IsValueAssigned(svColor))) SetColor(Style()->GetColorEx());
  if (TFont* f = Style()->Font()) Font()->Assign(f);
  style_updating_ = false;
  if (Style()->IsValueAssigned(svFont)) parent_font_ = false;
  // Without a refresh the call to UpdateMouseState above changed nothing, so the view info is
  // brought up to date directly.
  if (!CanRefreshContainer()) CalculateViewInfo(last_point_, false);
}

void TcxContainer::AdjustInnerControl() {
  if (inner_control_ == nullptr) return;
  inner_control_->SetColor(ViewInfo()->BackgroundColor);
  inner_control_->Font()->Assign(GetDrawFont());
}

// Unchanged bounds return early, so no move or change call is made. The lock is held only while
// SetBounds runs and is released before InnerControlBoundsChanged.
void TcxContainer::AdjustInnerControlBounds() {
  if (inner_control_ == nullptr) return;
  const TRect r = ViewInfo()->InnerControlRect;
  if (inner_control_->BoundsRect() == r) return;
  LockInnerBounds(true);
  inner_control_->SetBounds(r.Left, r.Top, r.Width(), r.Height());
  LockInnerBounds(false);
  InnerControlBoundsChanged();
}

void TcxContainer::UpdateScrollBarBounds(TScrollBarKind kind) {
  // The inner control's native scroll bars cannot be queried here: the
  // container's own bar stays hidden.
  TcxControlScrollBar* bar = kind == sbHorizontal ? HScrollBar() : VScrollBar();
  if (bar != nullptr) bar->SetVisible(false);
}

// No value means that the window is not masked at all, which differs from an empty region. With a
// shadow, the top-right and bottom-left corners beside the strips stay outside the mask.
std::optional<pg::Region> TcxContainer::GetWindowRegion() {
  if (!CanHaveTransparentBorder()) return std::nullopt;
  pg::Region result(GetVisibleBounds());
  if (HasShadow()) {
    TRect r = GetControlRect(this);
    r.Right -= kShadowSize;
    r.Bottom -= kShadowSize;
    result.Combine(result, ShadowRegion(r), pg::RGN_OR);
  }
  return result;
}

void TcxContainer::SetWindowRegionEx() {
  if (!HandleAllocated()) return;
  std::optional<pg::Region> region = GetWindowRegion();
  // Compares with the last region applied, so the widget's mask is touched only on a real change.
  if (region == window_region_) return;
  window_region_ = std::move(region);
  if (QWidget* w = Widget()) {
    if (window_region_) w->setMask(window_region_->AsQRegion());
    else w->clearMask();
  }
}

// Narrows the clip region to the window region when there is a shadow. The canvas takes over the
// new region, and the caller must save and restore the clip region around this, as Paint does.
void TcxContainer::UpdateCanvasClipRegion(TcxCanvas* canvas) {
  if (!ViewInfo()->Shadow || !CanHaveTransparentBorder()) return;
  std::optional<pg::Region> region = GetWindowRegion();
  if (region) canvas->SetClipRegion(new TcxRegion(*region), TcxRegionOperation::roIntersect);
}

int TcxContainer::GetVisualState() {
  if (!Enabled()) return 1;
  return IsFocusedEx() ? 0 : 2;
}

// The result is the part of the control inside bounds; true means the control fits completely. A
// control at (40, 0, 60, 10) in (0, 0, 50, 50) gives (40, 0, 50, 10) and false.
bool TcxContainer::GetVisibleControlRect(const TRect& bounds, TWinControl* control, TRect& result) {
  const TRect r = control->BoundsRect();
  result = pg::IntersectRect(r, bounds);
  return result == r;
}

// Read-only is tested before focus, so a focused read-only container gives 6 rather than 5.
int TcxContainer::GetThemeState() {
  const TcxContainerState st = ViewInfo()->ContainerState;
  if (st & csDisabled) return 4;
  if (IsReadOnly()) return 6;
  if (st & csActive) return 5;
  if (st & csHotTrack) return 2;
  return 1;
}

TRect TcxContainer::ScreenToClientRect(const TRect& r) {
  const TPoint tl = ScreenToClient({r.Left, r.Top});
  const TRect result{tl.X, tl.Y, tl.X + r.Width(), tl.Y + r.Height()};
  const TRect c = GetControlRect(this);
  // A rectangle that sticks out on any side is rejected as a whole, not clipped.
  if (result.Left < c.Left || result.Top < c.Top || result.Right > c.Right || result.Bottom > c.Bottom) return {};
  return result;
}

void TcxContainer::FocusInnerControl() {
  if (inner_control_ != nullptr) inner_control_->SetFocus();
}

void TcxContainer::SetDragKind(pg::TDragMode value) {
  DragMode = value;
  if (inner_control_ != nullptr) inner_control_->DragMode = value;
}

void TcxContainer::SetScrollBarVisible(TScrollBarKind kind, bool visible) {
  TcxControlScrollBar* bar = kind == sbHorizontal ? HScrollBar() : VScrollBar();
  if (bar != nullptr) bar->SetVisible(visible);
}

void TcxContainer::MouseTrackingLeave() {
  // Tracking stops first because the refresh below may start it again if the mouse still turns out
  // to be over the control.
  StopMouseTracking(this);
  UpdateMouseState(true);
}

// ---- TcxControl overrides

bool TcxContainer::IsFocused() const {
  if (IsDesigning()) return false;
  return Focused() || (inner_control_ != nullptr && inner_control_->Focused());
}

TRect TcxContainer::GetClientBounds() {
  TcxContainerViewInfo* vi = ViewInfo();
  return vi->InnerControlRect;
}

TCursor TcxContainer::GetCursor(int x, int y) {
  // Around an inner control the border shows the plain arrow, not the container's own cursor.
  if (inner_control_ != nullptr && !pg::PtInRect(ViewInfo()->InnerControlRect, {x, y})) return pg::crArrow;
  return TcxControl::GetCursor(x, y);
}

void TcxContainer::DoContextPopup(TPoint mouse_pos, bool& handled) {
  // (-1, -1) is the platform's mark for a menu opened from the keyboard, so there is no position
  // to test.
  if (mouse_pos.X == -1 && mouse_pos.Y == -1) return TcxControl::DoContextPopup(mouse_pos, handled);
  if (CanShowPopupMenu(ScreenToClient(mouse_pos))) TcxControl::DoContextPopup(mouse_pos, handled);
  else handled = true;
}

bool TcxContainer::CanFocusOnClick() {
  // A click on the border must not take the focus away from the inner control.
  return TcxControl::CanFocusOnClick() && !(inner_control_ != nullptr && inner_control_->Focused());
}

void TcxContainer::UpdateScrollBars() {
  TcxControl::UpdateScrollBars();
  SyncInnerScrollBars();
}

void TcxContainer::MouseEnter(pg::TWinControl* control) {
  TcxControl::MouseEnter(control);
  UpdateMouseState(true);
}

void TcxContainer::MouseLeave(pg::TWinControl* control) {
  TcxControl::MouseLeave(control);
  UpdateMouseState(true);
  StopMouseTracking(this);
}

void TcxContainer::BoundsChanged() {
  TcxControl::BoundsChanged();
  UpdateMouseState();
}

void TcxContainer::FocusChanged() {
  TcxControl::FocusChanged();
  UpdateMouseState();
}

void TcxContainer::SetFocus() {
  TcxControl::SetFocus();
  if (!IsDesigning() && inner_control_ != nullptr && inner_control_->CanFocus()) FocusInnerControl();
}

void TcxContainer::Paint() {
  TcxContainerViewInfo* vi = ViewInfo();
  // Covers a size change that has not gone through a refresh yet, so the border is not drawn at
  // the old size.
  if (vi->Bounds != pg::Rect(0, 0, Width(), Height())) CalculateViewInfo(last_point_, GetActiveStyle()->HotTrack());
  TcxCanvas* canvas = CxCanvas();
  canvas->SaveClipRegion();
  UpdateCanvasClipRegion(canvas);
  vi->Paint(canvas);
  canvas->RestoreClipRegion();
}

void TcxContainer::MouseDown(pg::TMouseButton button, pg::TShiftState shift, int x, int y) {
  TcxControl::MouseDown(button, shift, x, y);
  UpdateHotState({x, y}, button, shift, true, true);
}

void TcxContainer::MouseMove(pg::TShiftState shift, int x, int y) {
  TcxControl::MouseMove(shift, x, y);
  UpdateHotState({x, y}, pg::mbLeft, shift, true, false);
}

void TcxContainer::MouseUp(pg::TMouseButton button, pg::TShiftState shift, int x, int y) {
  TcxControl::MouseUp(button, shift, x, y);
  UpdateHotState({x, y}, button, shift, true, true);
}

void TcxContainer::KeyDown(uint16_t& key, pg::TShiftState shift) {
  TcxControl::KeyDown(key, shift);
  if (key == pg::VK_TAB && (shift & (pg::ssCtrl | pg::ssAlt)) == 0 && IsFocused() && AllowsTabNavigation()) {
    // Clearing the key marks it as used, so nothing later handles the same Tab again.
    key = 0;
    SelectNextControl(this, (shift & pg::ssShift) == 0);
    // Still focused means that no other tab stop was found, so the focus goes back to the inner
    // control.
    if (Focused()) FocusInnerControl();
  }
}

void TcxContainer::WndProc(pg::TMessage& m) {
  switch (m.Msg) {
    case pg::WM_KEYDOWN:
    case pg::WM_KEYUP:
    case pg::WM_CHAR:
      // Keystrokes that reach the container go to the inner control, and its result is returned as
      // the container's own.
      if (inner_control_ != nullptr && inner_control_->HandleAllocated()) {
        m.Result = inner_control_->Perform(m.Msg, m.WParam, m.LParam);
        return;
      }
      break;
    case pg::WM_KILLFOCUS:
      // Moving the focus to the inner control is not a loss of focus for the container, so the
      // base class does not get to see it.
      if (inner_control_ != nullptr && QApplication::focusWidget() != nullptr &&
          QApplication::focusWidget() == inner_control_->Widget()) {
        m.Result = 0;  // the focus stays within the container
        return;
      }
      break;
    case pg::WM_SETFOCUS:
      if (!Visible()) return;
      TcxControl::WndProc(m);
      if (!IsDesigning() && inner_control_ != nullptr && inner_control_->CanFocus()) FocusInnerControl();
      return;
    case pg::CM_ENABLEDCHANGED:
    case pg::CM_CTL3DCHANGED:
    case pg::CM_SYSCOLORCHANGE:
      TcxControl::WndProc(m);
      UpdateMouseState();
      return;
    case pg::CM_COLORCHANGED:
      TcxControl::WndProc(m);
      // A colour set by the style or taken from the parent only needs a refresh; any other change
      // is an explicit choice and is written to the style.
      if (style_updating_ || ParentColor()) {
        UpdateMouseState();
      } else {
        Style()->SetColor(Color());
      }
      return;
    case pg::CM_FONTCHANGED:
      if (style_updating_) {
        TcxControl::WndProc(m);
        CalculateViewInfo(last_point_, false);
        SyncInnerScrollBars();
      } else {
        // Remembers whether the style had its own font. If not, the bit is cleared again after
        // SetFont, so a font that merely reached the control does not become an assigned style
        // value.
        const bool was_assigned = Style()->OwnAssigned(svFont);
        Style()->SetFont(Font());
        if (!was_assigned) Style()->SetAssignedValues(Style()->AssignedValues() & ~StyleValueBit(svFont));
      }
      return;
    case pg::CM_CURSORCHANGED:
      TcxControl::WndProc(m);
      if (inner_control_ != nullptr) inner_control_->SetCursor(Cursor());
      return;
    case CM_REFRESHMOUSESTATE:
      UpdateMouseState();
      return;
    case CM_SYNCINNERSCROLLBARS:
      SyncInnerScrollBars();
      return;
    case pg::WM_WINDOWPOSCHANGED:
      TcxControl::WndProc(m);
      // A transparent container refreshes when it moves, even if its size stays the same.
      if (!InState(platform::classlib::csDestroying) && IsTransparentContainer()) UpdateMouseState();
      return;
    default:
      break;
  }
  TcxControl::WndProc(m);
}

}  // namespace ui::core
