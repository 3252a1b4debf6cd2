/*
 * Provides the base windowed control of the library, with its scroll bars, size grip, drag and
 * drop, middle-button panning, child components and helpers that paint a control into a device
 * context. Messages enter through WndProc, which finishes some itself and passes the rest to the
 * inherited handler, whose mouse events drive the drag state from ddsNone through ddsStarting to
 * ddsInProcess. Scroll data is collected as pending data on each bar, and UpdateScrollBars turns
 * it into visible bars once the layout settles. Event handlers may free the control, so code that
 * runs them holds an object link and tests its Ref before touching members again.
 */
#include "ui/core/control.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <algorithm>

#include "platform/gui/device_context.h"
#include "ui/core/object_links.h"
#include "ui/core/panning_window.h"
#include "ui/core/resource_strings.h"

namespace ui::core {

namespace pg = platform::gui;

namespace {
// Set by DragOver while a drag is over a control, and cleared when the drag leaves or drops. Read
// it through cxDragObject, which also checks that the same drag is still running.
pg::TDragObject* current_drag_object = nullptr;
}

// Only the running drag's object: a drag that ended without leaving the
// control (its target freed) leaves nothing behind.
pg::TDragObject* cxDragObject() {
  return current_drag_object != nullptr && current_drag_object == pg::DragObject() ? current_drag_object : nullptr;
}

// --- Drag-and-drop object ---------------------------------------------------------

TcxDragAndDropObject::TcxDragAndDropObject(TcxControl* control) : control_(control) {}

// The dirty flag is cleared before the cursor is chosen. SetDirty calls DirtyChanged only on a
// real change, so repeated moves over a clean object cost nothing extra.
void TcxDragAndDropObject::DragAndDrop(TPoint, bool& accepted) {
  SetDirty(false);
  pg::SetScreenCursor(GetDragAndDropCursor(accepted));
}

void TcxDragAndDropObject::SetDirty(bool value) {
  if (value == dirty_) return;
  dirty_ = value;
  DirtyChanged();
}

// Both positions start at the cursor in client coordinates, so the first move measures its
// distance from the starting point and not from a stale value.
void TcxDragAndDropObject::Init() {
  CurMousePos = PrevMousePos = control_->ScreenToClient(pg::GetCursorPos());
  BeginDragAndDrop();
}

// The positions shift before the virtual DragAndDrop runs, so it can compare them. After Init at
// (10,10), a move to (14,10) gives PrevMousePos (10,10) and CurMousePos (14,10).
void TcxDragAndDropObject::DoDragAndDrop(TPoint p, bool& accepted) {
  PrevMousePos = CurMousePos;
  CurMousePos = p;
  DragAndDrop(p, accepted);
}

void TcxDragAndDropObject::DoEndDragAndDrop(bool accepted) {
  AfterDragAndDrop(accepted);
  EndDragAndDrop(accepted);
}

// --- Control scroll bar and size grip ----------------------------------------------

TcxControlScrollBar::TcxControlScrollBar(TComponent* owner) : TcxScrollBar(owner) {
  // The bar starts hidden and out of the tab order; ApplyPendingData shows it once the control's
  // scroll data calls for it.
  ControlStyle = (ControlStyle & ~pg::csFramed) | pg::csNoDesignVisible;
  SetTabStop(false);
  SetVisible(false);
}

// Moves the data stored by SetScrollBarInfo to the real bar. The range is set before the bar is
// shown, so it does not appear with its previous range.
void TcxControlScrollBar::ApplyPendingData() {
  const Data& d = PendingData;
  // Disabled data (shown because hiding was not allowed) may be out of
  // range for the bar: only enabled data set the range.
  if (d.Visible && d.Enabled) {
    SetScrollParameters(d.Min, d.Max, true, d.PageSize, d.Position);
    SmallChange = d.SmallChange;
    LargeChange = d.LargeChange;
  }
  SetEnabled(d.Enabled);
  if (Visible() != d.Visible) SetVisible(d.Visible);
}

void TcxControlScrollBar::WndProc(pg::TMessage& m) {
  if (m.Msg == pg::WM_LBUTTONDOWN) {
    // Moving the focus runs handlers that may free this bar, so the link is tested before the
    // click goes on to the inherited handler. The focus goes to the parent because the bar itself
    // is no tab stop.
    TcxObjectLink* link = cxAddObjectLink(this);
    if (auto* parent = dynamic_cast<TcxControl*>(Parent())) {
      if (parent->FocusWhenChildIsClicked(this)) parent->SetFocus();
    } else if (Parent() != nullptr && Parent()->CanFocus()) {
      Parent()->SetFocus();
    }
    const bool alive = link->Ref != nullptr;
    cxRemoveObjectLink(link);
    if (!alive) return;
  } else if (m.Msg == pg::CM_DESIGNHITTEST) {
    // A result of 1 claims the mouse at design time, so the bar can be scrolled in the designer.
    m.Result = 1;
    return;
  }
  TcxScrollBar::WndProc(m);
}

TcxSizeGrip::TcxSizeGrip(TComponent* owner) : pg::TCustomControl(owner), look_and_feel_(this) {
  ControlStyle |= pg::csNoDesignVisible;
  SetColor(pg::clBtnFace);
  look_and_feel_.OnChanged = [this](TcxLookAndFeel*, TcxLookAndFeelValues) { Invalidate(); };
}

void TcxSizeGrip::WndProc(pg::TMessage& m) {
  // Reports the background as erased, because Paint fills the whole client area and a separate
  // erase would only flicker.
  if (m.Msg == pg::WM_ERASEBKGND) {
    m.Result = 1;
    return;
  }
  pg::TCustomControl::WndProc(m);
}

void TcxSizeGrip::Paint() {
  Canvas()->Brush()->SetColor(look_and_feel_.Painter()->SizeGripAreaColor());
  Canvas()->FillRect(ClientRect());
}

// --- TcxControl ---------------------------------------------------------------------

TcxControl::TcxControl(TComponent* owner) : pg::TCustomControl(owner) {
  cx_canvas_ = std::make_unique<TcxCanvas>(Canvas());
  own_cursor_ = Cursor();
  // The look-and-feel must exist before CreateScrollBars below, which makes it the master of the
  // bars' and the grip's own. Its handler ignores changes once destruction has begun, when the
  // virtual LookAndFeelChanged should no longer run.
  look_and_feel_ = std::make_unique<TcxLookAndFeel>(this);
  look_and_feel_->OnChanged = [this](TcxLookAndFeel* sender, TcxLookAndFeelValues values) {
    if (!InState(platform::classlib::csDestroying)) LookAndFeelChanged(sender, values);
  };
  if (HasDragImages()) ControlStyle |= pg::csDisplayDragImage;
  ControlStyle |= pg::csParentBackground;
  CreateScrollBars();
  SetTabStop(IsFocusable());
  GetResourceStringsRepository()->AddListener(this);
}

TcxControl::~TcxControl() {
  // Marks the control as being destroyed first, so that the look-and-feel handler and the later
  // parts of WndProc stand back during the steps below.
  Destroying();
  GetResourceStringsRepository()->RemoveListener(this);
  if (Dragging()) EndDrag(false);
  if (popup_menu_ != nullptr) popup_menu_->RemoveFreeNotification(this);
  // Iterates over a copy because RemoveChildComponent erases from child_components_. The
  // components are only detached here, not freed.
  for (TcxControlChildComponent* c : std::vector<TcxControlChildComponent*>(child_components_)) {
    RemoveChildComponent(c);
  }
  if (drag_state_ != ddsNone) FinishDragAndDrop(false);
  DestroyScrollBars();
  font_listeners_.clear();
  drag_images_.reset();
  // The object links are cleared last. The Ref tests in WndProc, MouseDown and DoPanning depend on
  // this to notice that the control has gone.
  cxClearObjectLinks(this);
}

platform::classlib::HRESULT TcxControl::QueryInterface(const platform::classlib::TGUID& iid, void** obj) {
  if (iid == IdxLocalizerListener::IID || iid == platform::classlib::IInterface::IID) {
    *obj = static_cast<IdxLocalizerListener*>(this);
    return platform::classlib::S_OK;
  }
  *obj = nullptr;
  return platform::classlib::E_NOINTERFACE;
}

// --- Popup menu, font listeners ------------------------------------------------------

void TcxControl::SetPopupMenu(TComponent* value) {
  // A component that is not a popup menu is treated as nil, so it clears the current menu instead
  // of being refused. The free notification lets Notification reset the pointer when the menu is
  // freed first.
  if (value != nullptr && !IsPopupMenuComponent(value)) value = nullptr;
  if (value == popup_menu_) return;
  if (popup_menu_ != nullptr) popup_menu_->RemoveFreeNotification(this);
  popup_menu_ = value;
  if (value != nullptr) value->FreeNotification(this);
}

void TcxControl::Notification(TComponent* component, platform::classlib::TOperation operation) {
  pg::TCustomControl::Notification(component, operation);
  if (operation == platform::classlib::TOperation::opRemove && component == popup_menu_) popup_menu_ = nullptr;
}

bool TcxControl::DoShowPopupMenu(TComponent* menu, int x, int y) { return ShowPopupMenu(this, menu, x, y); }

void TcxControl::DoContextPopup(TPoint mouse_pos, bool& handled) {
  pg::TCustomControl::DoContextPopup(mouse_pos, handled);
  if (handled) return;
  // From the keyboard the menu opens at the control's client origin.
  if (mouse_pos.X == -1 && mouse_pos.Y == -1) mouse_pos = {0, 0};
  const TPoint p = ClientToScreen(mouse_pos);
  handled = DoShowPopupMenu(popup_menu_, p.X, p.Y);
}

void TcxControl::AddFontListener(IcxFontListener* listener) {
  // Nil and repeated listeners are ignored, so a listener is told once per font change and a
  // single RemoveFontListener is enough. The list does not own its listeners.
  if (listener != nullptr && std::find(font_listeners_.begin(), font_listeners_.end(), listener) == font_listeners_.end()) {
    font_listeners_.push_back(listener);
  }
}

void TcxControl::RemoveFontListener(IcxFontListener* listener) {
  font_listeners_.erase(std::remove(font_listeners_.begin(), font_listeners_.end(), listener), font_listeners_.end());
}

// --- Class-library drag -----------------------------------------------------------------

std::unique_ptr<TcxDragImageList> TcxControl::CreateDragImages() { return std::make_unique<TcxDragImageList>(nullptr); }

void TcxControl::InitDragImages(TcxDragImageList* list) {
  const TPoint size = GetDragImagesSize();
  // With a zero width or height the list stays empty, and GetDragImages then returns nil.
  if (size.X == 0 || size.Y == 0) return;
  list->SetSize(size.X, size.Y);
  pg::TBitmap bitmap;
  bitmap.SetSize(size.X, size.Y);
  TcxCanvas canvas(bitmap.Canvas());
  DrawDragImage(&canvas, pg::Rect(0, 0, size.X, size.Y));
  list->AddMasked(&bitmap, bitmap.TransparentColor());
}

pg::TDragImageList* TcxControl::GetDragImages() {
  if (!HasDragImages()) return nullptr;
  // The list is built on first request and kept, even when empty, until DoEndDrag drops it. Each
  // drag therefore draws its image afresh from the control's current state.
  if (drag_images_ == nullptr) {
    drag_images_ = CreateDragImages();
    InitDragImages(drag_images_.get());
  }
  return drag_images_->Count() > 0 ? drag_images_.get() : nullptr;
}

void TcxControl::DoStartDrag(pg::TDragObject*& drag_object) {
  pg::TCustomControl::DoStartDrag(drag_object);
  // A start-drag handler may supply its own object; the control object is only the fallback. The
  // veto by AllowStartDragObject comes after that, so it also cancels a drag whose object came
  // from a handler.
  if (drag_object == nullptr) drag_object = new TcxDragControlObject(this);
  if (!AllowStartDragObject()) pg::CancelDrag();
}

void TcxControl::DoEndDrag(platform::classlib::TObject* target, int x, int y) {
  // The drag took the button's release: the press is over. The images
  // are done with; the end-drag event may free this control.
  mouse_pressed_ = false;
  drag_images_.reset();
  pg::TCustomControl::DoEndDrag(target, x, y);
}

void TcxControl::DragOver(platform::classlib::TObject* source, int x, int y, pg::TDragState state, bool& accept) {
  // Recorded before the inherited call, so a repaint caused by the drag-over handler can already
  // find the drag object and hide its image.
  current_drag_object = state == pg::dsDragLeave ? nullptr : pg::DragObject();
  pg::TCustomControl::DragOver(source, x, y, state, accept);
}

void TcxControl::DragDrop(platform::classlib::TObject* source, int x, int y) {
  current_drag_object = nullptr;
  pg::TCustomControl::DragDrop(source, x, y);
}

// While a button is held or a drag is pending or running, the control keeps the mouse at design
// time. WndProc asks this for both the cursor and the design hit test.
bool TcxControl::DesignHitTest(int, int, pg::TShiftState) { return drag_state_ != ddsNone || mouse_pressed_; }

void TcxControl::CreateWnd() {
  // During construction HasDragImages answers for this class only; a
  // descendant's answer is known by the time its window is made.
  if (HasDragImages()) ControlStyle |= pg::csDisplayDragImage;
  creating_window_ = true;
  pg::TCustomControl::CreateWnd();
  // The need for bars is asked again here, since the answer may differ from the one given in the
  // constructor. CreateScrollBars does nothing when the bars exist, and DestroyScrollBars accepts
  // that there are none.
  if (UsesScrollBars()) CreateScrollBars();
  else DestroyScrollBars();
  SetScrollBarsParent();
  creating_window_ = false;
}

void TcxControl::DestroyWnd() {
  // Drops a click that was in progress, so that it cannot complete on a window made later.
  ControlState &= ~pg::csClicked;
  pg::TCustomControl::DestroyWnd();
}

void TcxControl::SetScrollBarsParent() {
  if (!UsesScrollBars() || hbar_ == nullptr) return;
  hbar_->SetParent(this);
  vbar_->SetParent(this);
  size_grip_->SetParent(this);
}

bool TcxControl::CanFocusEx() {
  if (!CanFocus()) return false;
  // Beyond the ordinary focus test, the top-level window that hosts the outermost parent must be
  // enabled and visible. A control without a host window passes on CanFocus alone.
  const pg::TWinControl* root = this;
  while (root->Parent() != nullptr) root = root->Parent();
  const QWidget* form = root->ParentWindow() != nullptr ? root->ParentWindow()->window() : nullptr;
  return form == nullptr || (form->isEnabled() && form->isVisible());
}

bool TcxControl::IsMouseInPressedArea(int x, int y) {
  return DragMode == pg::dmManual || IsPointInDragThreshold(mouse_down_pos_, x, y);
}

void TcxControl::BringInternalControlsToFront() {
  if (hbar_ == nullptr) return;
  hbar_->BringToFront();
  vbar_->BringToFront();
  size_grip_->BringToFront();
}

void TcxControl::CreateScrollBars() {
  // The two bars and the grip are made and deleted together, so a test of hbar_ alone stands for
  // all three elsewhere. They are created without an owner, so DestroyScrollBars has to delete
  // them.
  if (!UsesScrollBars() || hbar_ != nullptr) return;
  hbar_ = new TcxControlScrollBar(nullptr);
  hbar_->SetKind(sbHorizontal);
  vbar_ = new TcxControlScrollBar(nullptr);
  vbar_->SetKind(sbVertical);
  for (TcxControlScrollBar* bar : {hbar_, vbar_}) {
    bar->LookAndFeel()->SetMasterLookAndFeel(look_and_feel_.get());
    bar->SetParent(this);
    const TScrollBarKind kind = bar->Kind();
    bar->OnScroll = [this, kind](platform::classlib::TObject*, TScrollCode code, int& pos) { Scroll(kind, code, pos); };
  }
  size_grip_ = new TcxSizeGrip(nullptr);
  size_grip_->LookAndFeel()->SetMasterLookAndFeel(look_and_feel_.get());
  size_grip_->SetVisible(false);
  size_grip_->SetParent(this);
  AddSettingsListener(this);
}

void TcxControl::DestroyScrollBars() {
  RemoveSettingsListener(this);
  delete hbar_;
  delete vbar_;
  delete size_grip_;
  // The pointers must be reset: a later CreateScrollBars tests hbar_, and a second
  // DestroyScrollBars would otherwise delete the same objects again.
  hbar_ = vbar_ = nullptr;
  size_grip_ = nullptr;
}

void TcxControl::SetScrollBars(TScrollStyle value) {
  if (value == scroll_bars_) return;
  scroll_bars_ = value;
  UpdateScrollBars();
}

int TcxControl::GetBorderSize() { return BorderStyle == 0 ? 0 : GetPainter()->BorderSize(); }

TRect TcxControl::GetBounds() {
  // A non-empty BoundsOverride replaces the client rectangle for all layout and border drawing
  // that starts from GetBounds.
  if (!pg::IsRectEmpty(BoundsOverride)) return BoundsOverride;
  return ClientRect();
}

TRect TcxControl::GetClientBounds() {
  // Takes the border and then the visible bars off the bounds. A 200 by 100 area with a border of
  // 2 and both bars 17 thick gives (2,2,181,81). The horizontal bar then lies at (2,81,181,98),
  // the vertical one at (181,2,198,81) and the grip at (181,81,198,98).
  TRect r = GetBounds();
  const int b = GetBorderSize();
  r = pg::InflateRect(r, -b, -b);
  if (IsHScrollBarVisible()) r.Bottom -= hbar_->Height();
  if (IsVScrollBarVisible()) r.Right -= vbar_->Width();
  return r;
}

TcxMouseWheelScrollingKind TcxControl::GetMouseWheelScrollingKind() {
  return IsVScrollBarVisible() ? mwskVertical : mwskNone;
}

bool TcxControl::CanFocusOnClick() { return !IsDesigning() && FocusOnClick && IsFocusable() && CanFocus(); }

bool TcxControl::IsInternalControl(pg::TWinControl* c) const {
  return c != nullptr && (c == hbar_ || c == vbar_ || c == size_grip_);
}

TRect TcxControl::GetHScrollBarBounds() {
  const TRect c = GetClientBounds();
  return pg::Rect(c.Left, c.Bottom, c.Right, c.Bottom + hbar_->Height());
}

TRect TcxControl::GetVScrollBarBounds() {
  const TRect c = GetClientBounds();
  return pg::Rect(c.Right, c.Top, c.Right + vbar_->Width(), c.Bottom);
}

TRect TcxControl::GetSizeGripBounds() {
  const TRect c = GetClientBounds();
  return pg::Rect(c.Right, c.Bottom, c.Right + vbar_->Width(), c.Bottom + hbar_->Height());
}

void TcxControl::SetScrollBarsBounds() {
  if (hbar_ == nullptr) return;
  auto place = [](pg::TWinControl* c, const TRect& r) { c->SetBounds(r.Left, r.Top, r.Width(), r.Height()); };
  if (hbar_->Visible()) place(hbar_, GetHScrollBarBounds());
  if (vbar_->Visible()) place(vbar_, GetVScrollBarBounds());
  if (size_grip_->Visible()) place(size_grip_, GetSizeGripBounds());
}

bool TcxControl::IsHScrollBarVisible() {
  if (!UsesScrollBars() || hbar_ == nullptr) return false;
  // During an update the pending visibility counts, not the bar's present one. GetClientBounds
  // thus reports the area as it will be, which lets the passes in UpdateScrollBars react to each
  // other's result.
  return updating_ ? hbar_->PendingData.Visible : hbar_->Visible();
}

bool TcxControl::IsVScrollBarVisible() {
  if (!UsesScrollBars() || vbar_ == nullptr) return false;
  return updating_ ? vbar_->PendingData.Visible : vbar_->Visible();
}

void TcxControl::SetScrollBarInfo(TScrollBarKind kind, int min, int max, int step, int page, int pos, bool allow_show,
                                  bool allow_hide) {
  TcxControlScrollBar* bar = kind == sbHorizontal ? hbar_ : vbar_;
  if (bar == nullptr) return;
  TcxControlScrollBar::Data& d = bar->PendingData;
  d.AllowShow = allow_show;
  d.AllowHide = allow_hide;
  // The ScrollBars setting must permit this bar as well as the caller. A permitted bar with
  // nothing to scroll is hidden, or shown disabled when hiding is not allowed.
  const bool allowed = allow_show && (kind == sbHorizontal ? (scroll_bars_ == ssHorizontal || scroll_bars_ == ssBoth)
                                                           : (scroll_bars_ == ssVertical || scroll_bars_ == ssBoth));
  // Max - Min + 1 in 64 bits: the full 32-bit range must not wrap.
  const bool valid = min <= max && int64_t{max} - min + 1 > page && pos >= min;
  if (allowed && valid) {
    d.Min = min;
    d.Max = max;
    d.Position = pos;
    d.PageSize = page;
    // Both steps are kept within 1 to 32767 to fit their 16-bit fields; a page of 50000 gives a
    // LargeChange of 32767, while PageSize keeps the full value.
    d.SmallChange = static_cast<int16_t>(std::clamp(step, 1, 32767));
    d.LargeChange = static_cast<int16_t>(std::clamp(page, 1, 32767));
    d.Enabled = true;
    d.Visible = true;
  } else if (allowed && !allow_hide) {
    d.Enabled = false;
    d.Visible = true;
  } else {
    d.Visible = false;
  }
}

void TcxControl::EndScrollBarsUpdate() {
  // Only the outermost end of nested locks updates, and only if UpdateScrollBars was called
  // meanwhile. An extra call without a lock is ignored, so the counter never goes below 0.
  if (scroll_lock_ > 0 && --scroll_lock_ == 0 && update_needed_) {
    update_needed_ = false;
    UpdateScrollBars();
  }
}

void TcxControl::UpdateScrollBars() {
  if (!UsesScrollBars() || hbar_ == nullptr) return;
  if (scroll_lock_ > 0) {
    update_needed_ = true;
    return;
  }
  // Tells the outermost call from a nested one, which arrives through BoundsChanged below. Only
  // the outermost call records the visibility at the start and resets the state at the end.
  const bool was_updating = updating_;
  if (!was_updating) {
    remembered_h_ = hbar_->Visible();
    remembered_v_ = vbar_->Visible();
  }
  updating_ = true;
  const bool start_h = hbar_->Visible();
  const bool start_v = vbar_->Visible();
  if (!calculation_) {
    // Each pass may change the client bounds through the pending
    // visibility; the bars' visibility settles within a few passes.
    for (int pass = 0; pass < 8; ++pass) {
      const bool h = hbar_->PendingData.Visible, v = vbar_->PendingData.Visible;
      InitScrollBarsParameters();
      if (h == hbar_->PendingData.Visible && v == vbar_->PendingData.Visible) break;
    }
    TcxControlScrollBar::Data& hd = hbar_->PendingData;
    TcxControlScrollBar::Data& vd = vbar_->PendingData;
    // For a range of 0 to 99, a page of 90 and a vertical bar 17 wide, the page without that bar
    // would be 107, which covers the 100 positions. When the same holds for the other axis,
    // neither bar is needed. This applies only to bars that scroll by pixels, where page and bar
    // width share a unit.
    if (hd.Visible && hd.Enabled && vd.Visible && vd.Enabled && IsPixelScrollBar(sbHorizontal) &&
        IsPixelScrollBar(sbVertical) && int64_t{hd.PageSize} + vbar_->Width() >= int64_t{hd.Max} - hd.Min + 1 &&
        int64_t{vd.PageSize} + hbar_->Height() >= int64_t{vd.Max} - vd.Min + 1) {
      // Two bars needed only because of each other disappear.
      const TcxControlScrollBar::Data h = hd, v = vd;
      // The enlarged page saturates: it only has to reach the range.
      SetScrollBarInfo(sbHorizontal, h.Min, h.Max, h.SmallChange,
                       pg::SaturateToInt32(int64_t{h.PageSize} + vbar_->Width()), h.Position, h.AllowShow, h.AllowHide);
      SetScrollBarInfo(sbVertical, v.Min, v.Max, v.SmallChange,
                       pg::SaturateToInt32(int64_t{v.PageSize} + hbar_->Height()), v.Position, v.AllowShow,
                       v.AllowHide);
    }
    // A nested call that arrives back at the visibility the outermost call began with has found a
    // cycle, such as hidden, shown, hidden. The flag stops further calculation until the outermost
    // call clears it, which ends the recursion.
    if (was_updating && hd.Visible == remembered_h_ && vd.Visible == remembered_v_) calculation_ = true;
  }
  for (auto [bar, remembered] : {std::pair{hbar_, remembered_h_}, std::pair{vbar_, remembered_v_}}) {
    if (calculation_ && bar->PendingData.Visible != remembered) {
      // Keep the bars from flipping: the remembered visibility, disabled.
      bar->SetEnabled(false);
      bar->SetVisible(remembered);
    } else {
      bar->ApplyPendingData();
    }
  }
  // A changed bar changes the client area, so the layout is run again through BoundsChanged, which
  // comes back here. The grip and the positions are set only by a call that changed nothing.
  if (hbar_->Visible() != start_h || vbar_->Visible() != start_v) {
    BoundsChanged();
  } else {
    size_grip_->SetVisible(hbar_->Visible() && vbar_->Visible());
    SetScrollBarsBounds();
    if (NeedsScrollBarsToFront()) BringInternalControlsToFront();
  }
  if (!was_updating) calculation_ = false;
  updating_ = was_updating;
}

void TcxControl::BoundsChanged() {
  UpdateScrollBars();
  if (NeedsFullInvalidate()) Invalidate();
}

void TcxControl::ScrollContent(TcxDirection direction) {
  if (direction == dirNone) return;
  const TScrollBarKind kind = direction == dirLeft || direction == dirRight ? sbHorizontal : sbVertical;
  // Panning may scroll a control that has no bars, when AllowPan agrees; Scroll then receives a
  // position of 0.
  if (!UsesScrollBars() && !AllowPan(kind)) return;
  const TScrollCode code = direction == dirLeft || direction == dirUp ? scLineUp : scLineDown;
  TcxControlScrollBar* bar = kind == sbHorizontal ? hbar_ : vbar_;
  int pos = bar != nullptr ? bar->Position() : 0;
  Scroll(kind, code, pos);
  // Repaints at once, so each of several steps in a row becomes visible.
  Update();
}

bool TcxControl::DoMouseWheel(pg::TShiftState shift, int delta, TPoint mouse_pos) {
  // The inherited handler comes first and may consume the wheel. After that only the sign of delta
  // counts: with a vertical kind and three wheel lines, a delta of -120 makes three scLineDown
  // steps.
  if (pg::TCustomControl::DoMouseWheel(shift, delta, mouse_pos)) return true;
  const TcxMouseWheelScrollingKind kind = GetMouseWheelScrollingKind();
  if (kind == mwskNone) return false;
  TcxDirection dir;
  if (kind == mwskVertical) dir = delta < 0 ? dirDown : dirUp;
  else dir = delta < 0 ? dirRight : dirLeft;
  const uint32_t lines = pg::GetWheelScrollLines();
  for (uint32_t i = 0; i < lines; ++i) ScrollContent(dir);
  return true;
}

void TcxControl::FocusChanged() {
  if (OnFocusChanged) OnFocusChanged(this);
}

void TcxControl::MouseEnter(pg::TWinControl*) {
  if (OnMouseEnter) OnMouseEnter(this);
}

void TcxControl::MouseLeave(pg::TWinControl*) {
  if (OnMouseLeave) OnMouseLeave(this);
}

TcxDragAndDropObject* TcxControl::DragAndDropObject() {
  // Made on first use, by DragAndDropObjectClass when one is set. FinishDragAndDrop frees it, so
  // the next drag starts with a new object.
  if (!dd_object_) {
    dd_object_ = DragAndDropObjectClass ? DragAndDropObjectClass(this) : std::make_unique<TcxDragAndDropObject>(this);
  }
  return dd_object_.get();
}

void TcxControl::SetDragAndDropState(TcxDragAndDropState value) {
  if (value == drag_state_) return;
  drag_state_ = value;
  // While FinishDragAndDrop runs, the notification is held back; it sends DragAndDropDone itself
  // after the drag object is freed, so the call comes once.
  if (value == ddsNone && !finishing_) DragAndDropDone();
}

void TcxControl::BeginDragAndDrop() {
  DragAndDropObject()->Init();
  SetMouseCapture(true);
  // The cursor is kept here because each DragAndDrop sets its own; EndDragAndDrop puts this one
  // back.
  saved_cursor_ = pg::ScreenCursor();
  SetDragAndDropState(ddsInProcess);
}

void TcxControl::DragAndDrop(TPoint p, bool& accepted) { DragAndDropObject()->DoDragAndDrop(p, accepted); }

void TcxControl::EndDragAndDrop(bool accepted) {
  // The state is reset before the capture is released. The capture-changed message that follows
  // then finds ddsNone and does not try to end the same drag again.
  SetDragAndDropState(ddsNone);
  pg::SetScreenCursor(saved_cursor_);
  if (MouseCapture()) SetMouseCapture(false);
  DragAndDropObject()->DoEndDragAndDrop(accepted);
}

void TcxControl::FinishDragAndDrop(bool accepted) {
  // Ending a drag can lead back here, for example through a lost capture, and the flag turns such
  // inner calls into no-ops. A drag still in ddsStarting was never begun, so its state is reset
  // without EndDragAndDrop.
  if (finishing_) return;
  finishing_ = true;
  if (drag_state_ == ddsInProcess) EndDragAndDrop(accepted);
  else drag_state_ = ddsNone;
  dd_object_.reset();
  finishing_ = false;
  DragAndDropDone();
}

void TcxControl::AfterMouseDownMessage(pg::TMouseButton button, int x, int y) {
  // An automatic drag starts only while the control still holds the capture, since the mouse-down
  // event may have given it up. BeginDrag can run handlers that free the control, hence the link
  // around it.
  if (DragMode == pg::dmAutomatic && button == pg::mbLeft && MouseCapture() && !(IsDesigning() && !CanDrag(x, y))) {
    if (CanStartDrag() && DragDetectLoop(this) == 1) {
      TcxObjectLink* link = cxAddObjectLink(this);
      BeginDrag(true);
      const bool alive = link->Ref != nullptr;
      cxRemoveObjectLink(link);
      if (!alive) return;
    }
  }
  if (button == pg::mbMiddle) DoPanning();
}

void TcxControl::MouseDown(pg::TMouseButton button, pg::TShiftState shift, int x, int y) {
  mouse_down_pos_ = {x, y};
  TcxObjectLink* link = cxAddObjectLink(this);
  struct LinkGuard {
    TcxObjectLink* l;
    ~LinkGuard() { cxRemoveObjectLink(l); }
  } guard{link};
  if (CanFocusOnClickAt(x, y) && !(shift & pg::ssDouble)) {
    const TPoint before{Left(), Top()};
    if (!Focused()) SetFocus();
    if (link->Ref == nullptr) return;
    // When the focus was refused, the press is dropped along with its capture, unless the control
    // keeps the capture without focus.
    if (!Focused() && HandleAllocated() && !KeepsCaptureWithoutFocus()) {
      // The focus was refused: no mouse-down event.
      SetMouseCapture(false);
      return;
    }
    // Taking the focus may have moved the control, so the point is shifted to stay at the same
    // place on screen. If Left goes from 10 to 30, an x of 50 becomes 30.
    if (link->Ref != nullptr && AdjustMouseOnFocusMove()) {
      x -= Left() - before.X;
      y -= Top() - before.Y;
    }
  }
  // A press either begins a drag at once or waits in ddsStarting until MouseMove leaves the drag
  // threshold. Any other press while a drag is pending or running cancels it.
  if (button == pg::mbLeft && !(shift & pg::ssDouble) && StartDragAndDrop({x, y})) {
    if (DragAndDropObject()->GetImmediateStart()) BeginDragAndDrop();
    else SetDragAndDropState(ddsStarting);
  } else if (drag_state_ != ddsNone) {
    FinishDragAndDrop(false);
  }
  if (link->Ref == nullptr) return;
  BeforeMouseDown(button, shift, x, y);
  if (link->Ref == nullptr) return;
  pg::TCustomControl::MouseDown(button, shift, x, y);
  // Set only if the control survived the event and still has the capture, so a handler that
  // released the mouse leaves no press behind. MouseUp and DoEndDrag clear it.
  if (link->Ref != nullptr && MouseCapture()) mouse_pressed_ = true;
}

void TcxControl::MouseMove(pg::TShiftState shift, int x, int y) {
  if (Widget() != nullptr) Widget()->setCursor(pg::ScreenCursorShape(GetCursor(x, y)));
  pg::TCustomControl::MouseMove(shift, x, y);
  // The move that leaves the threshold only begins the drag; DragAndDrop is first called by the
  // next move. The state is read after the inherited call, whose event may have ended the drag.
  if (drag_state_ == ddsStarting && !IsPointInDragThreshold(mouse_down_pos_, x, y)) {
    BeginDragAndDrop();
  } else if (drag_state_ == ddsInProcess) {
    bool accepted = false;
    DragAndDrop({x, y}, accepted);
  }
}

void TcxControl::MouseUp(pg::TMouseButton button, pg::TShiftState shift, int x, int y) {
  mouse_pressed_ = false;
  FinishMouseAction();
  pg::TCustomControl::MouseUp(button, shift, x, y);
}

void TcxControl::Paint() {
  pg::DeviceContext* dc = Canvas()->Handle();
  // The saved state takes away the clip that keeps OnPaint inside the border and the bars, so it
  // does not outlast this paint.
  const int saved = dc->SaveDC();
  if (BorderStyle != 0) {
    GetPainter()->DrawBorder(cx_canvas_.get(), GetBounds());
    const TRect c = GetClientBounds();
    dc->IntersectClipRect(c.Left, c.Top, c.Right, c.Bottom);
  }
  if (OnPaint) OnPaint(this);
  dc->RestoreDC(saved);
  UpdateScrollBarsState();
}

void TcxControl::WndProc(pg::TMessage& m) {
  TcxObjectLink* link = cxAddObjectLink(this);
  struct LinkGuard {
    TcxObjectLink* l;
    ~LinkGuard() { cxRemoveObjectLink(l); }
  } guard{link};
  // Cases that return here are complete. Those that break go to the inherited handler below, and
  // focus and button messages get their follow-up in the second switch.
  switch (m.Msg) {
    case pg::WM_CANCELMODE:
      pg::TCustomControl::WndProc(m);
      FinishDragAndDrop(false);
      return;
    case pg::WM_CAPTURECHANGED:
      // A drag that has not yet begun is cancelled through WM_CANCELMODE, so the inherited handler
      // also gives up its press; a running one is ended directly.
      if (drag_state_ == ddsStarting) Perform(pg::WM_CANCELMODE);
      else if (drag_state_ == ddsInProcess) FinishDragAndDrop(false);
      return;
    case pg::WM_ERASEBKGND:
      if (HasBackground()) pg::TCustomControl::WndProc(m);
      else m.Result = 0;
      return;
    case pg::WM_GETDLGCODE: {
      intptr_t r = 0;
      if (InputOptions & ioWantAllKeys) r += pg::DLGC_WANTALLKEYS;
      if (InputOptions & ioWantArrows) r += pg::DLGC_WANTARROWS;
      if (InputOptions & ioWantChars) r += pg::DLGC_WANTCHARS;
      // Tab is wanted only while Ctrl is up, as GetKeyState is negative for a key held down.
      // Ctrl+Tab thus stays with the dialog's navigation.
      if ((InputOptions & ioWantTab) && pg::GetKeyState(pg::VK_CONTROL) >= 0) r += pg::DLGC_WANTTAB;
      m.Result = r;
      return;
    }
    case pg::CN_KEYDOWN:
    case pg::CN_SYSKEYDOWN:
      if (!IsDesigning()) {
        // The popup menu of this control or of a library control above it
        // may take the key as its shortcut.
        for (pg::TWinControl* c = this; c != nullptr; c = c->Parent()) {
          auto* cx = dynamic_cast<TcxControl*>(c);
          if (cx == nullptr) continue;
          if (IsPopupMenuShortCut(cx->popup_menu_, m)) {
            m.Result = 1;
            return;
          }
          if (link->Ref == nullptr) return;
        }
      }
      if (drag_state_ != ddsNone) {
        FinishDragAndDrop(false);
        m.Result = 1;
        return;
      }
      break;
    case pg::WM_KEYDOWN:
    case pg::WM_SYSKEYDOWN:
      if (drag_state_ != ddsNone) {
        // A key during a drag-and-drop cancels it and goes no further.
        FinishDragAndDrop(false);
        m.Result = 1;
        return;
      }
      break;
    case CM_NCSIZECHANGED:
      if (UsesScrollBars() && hbar_ != nullptr &&
          (pg::GetSystemMetrics(pg::SM_CYHSCROLL) != hbar_->Height() ||
           pg::GetSystemMetrics(pg::SM_CXVSCROLL) != vbar_->Width())) {
        hbar_->SetHeight(pg::GetSystemMetrics(pg::SM_CYHSCROLL));
        vbar_->SetWidth(pg::GetSystemMetrics(pg::SM_CXVSCROLL));
        BoundsChanged();
      }
      return;
    case pg::CM_MOUSEENTER:
    case pg::CM_MOUSELEAVE: {
      pg::TCustomControl::WndProc(m);
      // A non-zero LParam carries the control the mouse entered or left; zero stands for this
      // control.
      auto* c = m.LParam != 0 ? reinterpret_cast<pg::TWinControl*>(m.LParam) : this;
      if (m.Msg == pg::CM_MOUSEENTER) MouseEnter(c);
      else MouseLeave(c);
      return;
    }
    case pg::CM_CURSORCHANGED:
      pg::TCustomControl::WndProc(m);
      own_cursor_ = Cursor();
      return;
    case pg::CM_FONTCHANGED: {
      pg::TCustomControl::WndProc(m);
      // Listeners may add or remove themselves while being told, so the loop runs over a copy and
      // skips those no longer in the list. The link is tested first, because the list itself goes
      // with the control.
      for (IcxFontListener* l : std::vector<IcxFontListener*>(font_listeners_)) {
        if (link->Ref == nullptr) return;
        if (std::find(font_listeners_.begin(), font_listeners_.end(), l) != font_listeners_.end()) l->Changed(this);
      }
      if (link->Ref != nullptr) Invalidate();
      return;
    }
    case pg::CM_INVALIDATE:
      pg::TCustomControl::WndProc(m);
      if (m.WParam == 0 && NeedsFullInvalidate() && HandleAllocated() &&
          !InState(platform::classlib::csDestroying)) {
        for (int i = 0; i < ControlCount(); ++i) {
          pg::TWinControl* child = Controls(i);
          // Only children that show this control's surface need repainting: those that are not
          // opaque or that draw the parent's background.
          if (!(child->ControlStyle & pg::csOpaque) || (child->ControlStyle & pg::csParentBackground)) {
            child->Invalidate();
          }
        }
      }
      return;
    case pg::CM_COLORCHANGED:
      ColorChanged();
      pg::TCustomControl::WndProc(m);
      return;
    case pg::CM_TEXTCHANGED:
    case pg::CM_VISIBLECHANGED:
      pg::TCustomControl::WndProc(m);
      if (link->Ref == nullptr) return;
      if (m.Msg == pg::CM_TEXTCHANGED) TextChanged();
      else VisibleChanged();
      return;
    case pg::WM_NCCALCSIZE:
      pg::TCustomControl::WndProc(m);
      // The bars follow the system's sizes once the frame is known.
      if (HandleAllocated()) pg::PostMessage(Handle(), CM_NCSIZECHANGED, 0, 0);
      return;
    case pg::WM_SETCURSOR:
      if (IsDesigning() && drag_state_ == ddsNone) {
        const TPoint p = ScreenToClient(pg::GetCursorPos());
        if (DesignHitTest(p.X, p.Y, pg::ssLeft)) {
          if (Widget() != nullptr) Widget()->setCursor(pg::ScreenCursorShape(GetCursor(p.X, p.Y)));
          m.Result = 1;
          return;
        }
      }
      break;
    case pg::CM_DESIGNHITTEST:
      pg::TCustomControl::WndProc(m);
      if (m.Result == 0) {
        m.Result = DesignHitTest(pg::LParamX(m.LParam), pg::LParamY(m.LParam),
                                 pg::KeysToShiftState(static_cast<uint32_t>(m.WParam)))
                       ? 1
                       : 0;
      }
      return;
    case pg::WM_PAINT: {
      // A drag image over the control is not painted into it.
      pg::TDragObject* drag = cxDragObject();
      if (drag != nullptr) drag->HideDragImage();
      pg::TCustomControl::WndProc(m);
      if (link->Ref == nullptr) return;
      // Painting may end the drag, so the image is shown again only if the same drag object is
      // still current.
      if (drag != nullptr && drag == cxDragObject()) drag->ShowDragImage();
      const bool parent_background = (ControlStyle & pg::csParentBackground) != 0;
      // ControlStyle is a plain set of flags that code changes directly, so a change of the parent
      // background flag is noticed here, at the next paint.
      if (parent_background != parent_background_ && !InState(platform::classlib::csDestroying)) {
        parent_background_ = parent_background;
        ParentBackgroundChanged();
      }
      return;
    }
    default:
      break;
  }
  pg::TCustomControl::WndProc(m);
  // The inherited handler may have freed the control or begun its destruction, and then none of
  // the follow-up below may run.
  if (link->Ref == nullptr || InState(platform::classlib::csDestroying)) return;
  switch (m.Msg) {
    case pg::WM_SETFOCUS:
    case pg::WM_KILLFOCUS:
      FocusChanged();
      break;
    case pg::WM_LBUTTONDOWN:
    case pg::WM_RBUTTONDOWN:
    case pg::WM_MBUTTONDOWN: {
      const pg::TMouseButton b =
          m.Msg == pg::WM_LBUTTONDOWN ? pg::mbLeft : m.Msg == pg::WM_RBUTTONDOWN ? pg::mbRight : pg::mbMiddle;
      AfterMouseDownMessage(b, pg::LParamX(m.LParam), pg::LParamY(m.LParam));
      break;
    }
    default:
      break;
  }
}

void TcxControl::CalculatePanning(int dx, int dy, bool h_visible, bool v_visible, int half_width,
                                  TcxDirection& direction, int& speed) {
  // The neutral zone: the bitmap around the anchor, the whole screen along
  // an axis without a visible bar.
  const int64_t adx = std::abs(int64_t{dx}), ady = std::abs(int64_t{dy});
  const bool in_x = !h_visible || adx <= half_width;
  const bool in_y = !v_visible || ady <= half_width;
  if (in_x && in_y) {
    direction = dirNone;
    speed = 0;
    return;
  }
  // With both bars visible the longer distance wins, and equal distances go to the vertical axis.
  const bool horizontal = h_visible && !(v_visible && ady >= adx);
  const int64_t distance = horizontal ? adx : ady;
  if (horizontal) direction = dx >= 0 ? dirRight : dirLeft;
  else direction = dy >= 0 ? dirDown : dirUp;
  // The speed grows by one for every 5 pixels beyond the neutral zone, up to 12. With a half width
  // of 16, a dx of 40 and a dy of 10 give dirRight at (40 - 16) / 5 + 1 = 5.
  speed = static_cast<int>(std::clamp<int64_t>((distance - half_width) / 5 + 1, 1, 12));
}

void TcxControl::DoPanning() {
  const bool hv = IsHScrollBarVisible(), vv = IsVScrollBarVisible();
  if (!hv && !vv) return;
  panning_ = true;
  // The anchor is in screen coordinates, as are the mouse positions the filter compares with it,
  // so it stays valid while the content scrolls.
  const TPoint anchor = pg::GetCursorPos();
  constexpr int kHalfWidth = kPanningBitmapSize / 2;
  const TcxPanningWindow window(anchor, hv, vv);
  TcxDirection direction = dirNone;
  int speed = 1;
  int counter = 0;
  bool moved = false;
  bool done = false;
  pg::SetScreenCursor(hv && vv ? crFullScroll : hv ? crHorScroll : crVerScroll);
  TcxTimer timer(nullptr);
  timer.SetInterval(20);
  // The loop dispatches events and scrolls: a handler may free the control.
  TcxObjectLink* link = cxAddObjectLink(this);
  struct LinkGuard {
    TcxObjectLink* l;
    ~LinkGuard() { cxRemoveObjectLink(l); }
  } guard{link};
  timer.SetOnTimer([&](platform::classlib::TObject*) {
    ++counter;
    // Higher speeds scroll on more of the 20 ms ticks: speed 12 on each tick, speed 1 on every
    // twelfth, about every 240 ms. In the neutral zone the speed is 0 and nothing scrolls.
    if (link->Ref != nullptr && speed > 0 && counter % (13 - speed) == 0) ScrollContent(direction);
  });
  SetMouseCapture(true);
  class Filter : public QObject {
   public:
    std::function<bool(QEvent*)> f;
    bool eventFilter(QObject*, QEvent* e) override { return f(e); }
  } filter;
  filter.f = [&](QEvent* e) {
    switch (e->type()) {
      case QEvent::MouseMove: {
        const QPoint g = static_cast<QMouseEvent*>(e)->globalPosition().toPoint();
        CalculatePanning(g.x() - anchor.X, g.y() - anchor.Y, hv, vv, kHalfWidth, direction, speed);
        if (direction != dirNone) moved = true;
        // Indexed by direction, so the order must follow the values of TcxDirection; entry 0 is
        // not used, because dirNone is handled separately.
        static constexpr TCursor kCursors[] = {0, crLeftScroll, crRightScroll, crUpScroll, crDownScroll};
        pg::SetScreenCursor(direction == dirNone ? static_cast<TCursor>(hv && vv ? crFullScroll : hv ? crHorScroll : crVerScroll)
                                                 : kCursors[direction]);
        return true;
      }
      case QEvent::MouseButtonRelease:
        if (static_cast<QMouseEvent*>(e)->button() == Qt::MiddleButton) {
          // Gives two ways to pan. Releasing the middle button after leaving the neutral zone ends
          // the panning; releasing it before that is swallowed, and panning goes on until another
          // click or Escape.
          if (moved) done = true;
          return !moved;
        }
        done = true;
        return true;
      case QEvent::MouseButtonPress:
      case QEvent::MouseButtonDblClick:
        done = true;
        return true;
      case QEvent::KeyPress:
      case QEvent::KeyRelease:
        if (static_cast<QKeyEvent*>(e)->key() == Qt::Key_Escape) done = true;
        return false;
      default:
        return false;
    }
  };
  // The filter sits on the application, so it sees the events of every object while the modal loop
  // runs. It must be removed before this function returns, as it lives on the stack.
  qApp->installEventFilter(&filter);
  // The loop also ends when the control is freed or loses the capture, so panning cannot outlive
  // either.
  pg::RunModalLoop([&] { return done || link->Ref == nullptr || !MouseCapture(); });
  qApp->removeEventFilter(&filter);
  // The cursor belongs to the whole screen and is restored even if the control is gone; the
  // capture and panning_ need a living control.
  pg::SetScreenCursor(pg::crDefault);
  if (link->Ref == nullptr) return;
  if (MouseCapture()) SetMouseCapture(false);
  panning_ = false;
}

void TcxControl::AddChildComponent(TcxControlChildComponent* c) {
  // A component is listed once however often it is added, but SetControl is called each time.
  if (std::find(child_components_.begin(), child_components_.end(), c) == child_components_.end()) {
    child_components_.push_back(c);
  }
  c->SetControl(this);
}

void TcxControl::RemoveChildComponent(TcxControlChildComponent* c) {
  child_components_.erase(std::remove(child_components_.begin(), child_components_.end(), c),
                          child_components_.end());
  c->SetControl(nullptr);
}

// --- Child components -----------------------------------------------------------------

TcxControlChildComponent::TcxControlChildComponent(TcxControl* control, bool assign_owner)
    : TcxComponent(assign_owner && control != nullptr ? control->Owner() : nullptr) {
  Initialize();
  // With assign_owner the component belongs to the control's owner, not to the control. The
  // control's destructor therefore only detaches it, and the destructor below takes it off the
  // control's list when it goes first.
  if (control != nullptr) control->AddChildComponent(this);
}

TcxControlChildComponent::~TcxControlChildComponent() {
  if (control_ != nullptr) control_->RemoveChildComponent(this);
}

void TcxControlChildComponent::SetParentComponent(TComponent* value) {
  // A parent that is not a TcxControl is ignored and leaves the present link as it is.
  if (auto* c = dynamic_cast<TcxControl*>(value)) c->AddChildComponent(this);
}

// --- Painting into a device context -------------------------------------------------

void cxPaintControlTo(pg::TWinControl* control, pg::DeviceContext* dc, TPoint origin, const TRect& r,
                      bool draw_border, bool with_children) {
  cxPaintControlTo(control, dc, origin, r, draw_border, false, with_children);
}

void cxPaintControlTo(pg::TWinControl* control, pg::DeviceContext* dc, TPoint origin, const TRect& r,
                      bool draw_border, bool use_window_region, bool with_children) {
  if (control == nullptr || dc == nullptr) return;
  const int saved = dc->SaveDC();
  const TPoint org = dc->GetWindowOrgEx();
  // Shifts the window origin so that the control's point (0,0) lands at origin: with an origin of
  // (10,20) and a former window origin of (0,0), the new one is (-10,-20). RestoreDC at the end
  // undoes this and the clipping.
  dc->SetWindowOrgEx(org.X - origin.X, org.Y - origin.Y);
  TRect box;
  dc->GetClipBox(&box);
  // An empty clip box means nothing could show, so the control and all its children are skipped.
  if (!pg::IsRectEmpty(box) && !control->InState(platform::classlib::csDestroying)) {
    TRect inner = control->ClientRect();
    if (draw_border) {
      pg::TCanvas c;
      c.SetHandle(dc);
      c.Brush()->SetColor(pg::clWindowFrame);
      c.FrameRect(inner);
      c.SetHandle(nullptr);
      inner = pg::InflateRect(inner, -1, -1);
    }
    if (use_window_region && control->WindowRgn() != nullptr) {
      // The window region is in control coordinates; the clip is held in
      // device ones.
      pg::Region shape = *control->WindowRgn();
      const TPoint w = dc->GetWindowOrgEx(), v = dc->GetViewportOrgEx();
      // Device coordinates are the logical ones less the window origin plus the viewport origin. A
      // window origin of (-10,-20) with no viewport shift moves the region by (10,20).
      shape.Offset(v.X - w.X, v.Y - w.Y);
      pg::Region current;
      // SelectClipRgn replaces the clip, so an existing one, reported by a result of 1, is
      // intersected first. Otherwise painting could reach outside the caller's area.
      if (dc->GetClipRgn(&current) == 1) shape.Combine(shape, current, pg::RGN_AND);
      dc->SelectClipRgn(&shape);
    }
    // The rectangle r is in the control's own coordinates, as is the client area it is cut with.
    const TRect clip = pg::IntersectRect(inner, r);
    dc->IntersectClipRect(clip.Left, clip.Top, clip.Right, clip.Bottom);
    control->ControlState |= pg::csPaintCopy;
    control->PaintTo(dc);
    control->ControlState &= ~pg::csPaintCopy;
    if (with_children) {
      for (int i = 0; i < control->ControlCount(); ++i) {
        pg::TWinControl* child = control->Controls(i);
        if (!child->Visible()) continue;
        const TPoint child_origin{origin.X + child->Left(), origin.Y + child->Top()};
        // child_origin counts from the caller's origin, so that origin is put back for the
        // recursive call. A child at (5,5) under an origin of (10,20) gets (15,25); without the
        // reset the parent's shift would be counted twice.
        dc->SetWindowOrgEx(org.X, org.Y);
        cxPaintControlTo(child, dc, child_origin, child->ClientRect(), false, use_window_region, true);
        dc->SetWindowOrgEx(org.X - origin.X, org.Y - origin.Y);
      }
    }
  }
  dc->RestoreDC(saved);
}

void DrawParentBackground(pg::TWinControl* control, pg::DeviceContext* dc, const TRect& r) {
  pg::TWinControl* parent = control != nullptr ? control->Parent() : nullptr;
  if (parent == nullptr) return;
  // Converts r to the parent's coordinates and shifts the parent the other way. For a control at
  // (30,40), the area (0,0,10,10) becomes (30,40,40,50), and the parent's point (30,40) is drawn
  // at (0,0). Children are left out, because the control is one of them and would be painted into
  // its own background.
  const TRect pr = pg::OffsetRect(r, control->Left(), control->Top());
  cxPaintControlTo(parent, dc, {-control->Left(), -control->Top()}, pr, false, false);
}

}  // namespace ui::core
