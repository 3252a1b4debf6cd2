/*
 * Keeps a control's state apart from its window: setters store a value and hand it to the widget
 * if there is one, and CreateWnd replays the stored state on a new widget, so a window can be
 * destroyed and made again. Windows are torn down children first. Messages enter at WndProc,
 * through Perform or the hidden message window, and go on to Dispatch, which decodes them and
 * calls the virtual handlers. One pointer shared by all controls records which of them holds the
 * mouse capture.
 */
#include "platform/gui/win_control.h"

#include <QApplication>
#include <QWidget>
#include <algorithm>

#include "platform/gui/control_widget.h"
#include "platform/gui/drag_control.h"

namespace platform::gui {

namespace {
TWinControl* capture_control = nullptr;
}

// The message flags have no bit for Alt, so its live state is read instead; a negative GetKeyState
// means the key is down. MK_SHIFT with MK_LBUTTON gives 1 | 8 = 9, and 11 if Alt is held too.
TShiftState KeysToShiftState(uint32_t keys) {
  TShiftState s = 0;
  if (keys & MK_SHIFT) s |= ssShift;
  if (keys & MK_CONTROL) s |= ssCtrl;
  if (keys & MK_LBUTTON) s |= ssLeft;
  if (keys & MK_RBUTTON) s |= ssRight;
  if (keys & MK_MBUTTON) s |= ssMiddle;
  if (GetKeyState(VK_MENU) < 0) s |= ssAlt;
  return s;
}

// For key messages, which carry no such flags: every key is read live, and the mouse button bits
// stay clear.
TShiftState KeyboardShiftState() {
  TShiftState s = 0;
  if (GetKeyState(VK_SHIFT) < 0) s |= ssShift;
  if (GetKeyState(VK_CONTROL) < 0) s |= ssCtrl;
  if (GetKeyState(VK_MENU) < 0) s |= ssAlt;
  return s;
}

TWinControl::TWinControl(TComponent* owner) : TComponent(owner) {}

TWinControl::~TWinControl() {
  // A drag from this control ends without a drop; a drag over it forgets
  // it (the alive flag below).
  if (Dragging()) CancelDrag();
  *alive_ = false;
  // Cleared directly rather than through SetCaptureControl, which would send WM_CAPTURECHANGED to
  // a control already being destroyed.
  if (capture_control == this) capture_control = nullptr;
  // A parent frees its child controls, last first.
  while (!children_.empty()) {
    TWinControl* child = children_.back();
    // Takes the child out of children_, so the loop moves on and the child's own destructor finds
    // no parent to leave.
    child->SetParent(nullptr);
    delete child;
  }
  SetParent(nullptr);
  // SetParent returns early for a control without a parent, so a window hosted by a plain QWidget
  // is freed here. In a destructor this call reaches the base version, not an override.
  DestroyWnd();
}

void TWinControl::SetParent(TWinControl* parent) {
  if (parent == parent_) return;
  if (parent_ != nullptr) {
    auto& c = parent_->children_;
    c.erase(std::remove(c.begin(), c.end(), this), c.end());
  }
  // The old widget hangs under the former parent's widget, so it goes before parent_ changes. A
  // new one is made at once if the new parent has its handle; otherwise it waits until the
  // parent's CreateWnd walks its children.
  DestroyWnd();
  parent_ = parent;
  if (parent_ != nullptr) {
    parent_->children_.push_back(this);
    if (parent_->HandleAllocated()) HandleNeeded();
  }
}

// The end of the parent's list is the top of the Z order. The list also gives TabOrder, so raising
// the first of three children changes its tab order from 0 to 2 and moves the others down by one.
void TWinControl::BringToFront() {
  if (parent_ != nullptr) {
    auto& c = parent_->children_;
    c.erase(std::remove(c.begin(), c.end(), this), c.end());
    c.push_back(this);
  }
  if (widget_ != nullptr) widget_->raise();
}

void TWinControl::SetParentWindow(QWidget* window) {
  if (window == parent_window_) return;
  DestroyWnd();
  parent_window_ = window;
  if (window != nullptr) HandleNeeded();
}

bool TWinControl::HasParentWindow() const {
  for (const TWinControl* c = this; c != nullptr; c = c->parent_) {
    if (c->parent_window_ != nullptr) return true;
  }
  return false;
}

// Negative sizes become 0 before the comparison, so setting width -5 on a control of width 0
// changes nothing. Resize runs for a pure move as well, and also without a widget; WM_NCCALCSIZE
// needs a widget and a new size.
void TWinControl::SetBounds(int left, int top, int width, int height) {
  width = std::max(width, 0);
  height = std::max(height, 0);
  if (left == left_ && top == top_ && width == width_ && height == height_) return;
  left_ = left;
  top_ = top;
  const bool sized = width != width_ || height != height_;
  width_ = width;
  height_ = height;
  if (widget_ != nullptr) {
    widget_->setGeometry(left, top, width, height);
    // The frame is recomputed for a new size, as the window system does.
    if (sized) Perform(WM_NCCALCSIZE, 0, 0);
  }
  Resize();
}

TPoint TWinControl::ClientToScreen(TPoint p) const {
  if (widget_ != nullptr) {
    const QPoint g = widget_->mapToGlobal(QPoint(p.X, p.Y));
    return {g.x(), g.y()};
  }
  // Without a widget the offsets are added up the parent chain: point (1, 2) in a control at (10,
  // 20) whose parent is at (100, 50) gives (111, 72).
  for (const TWinControl* c = this; c != nullptr; c = c->parent_) {
    p.X += c->left_;
    p.Y += c->top_;
  }
  return p;
}

// The mapping is treated as a plain shift, so subtracting the screen position of the client origin
// inverts it.
TPoint TWinControl::ScreenToClient(TPoint p) const {
  const TPoint o = ClientToScreen({0, 0});
  return {p.X - o.X, p.Y - o.Y};
}

void TWinControl::SetVisible(bool value) {
  if (value == visible_) return;
  visible_ = value;
  if (widget_ != nullptr) widget_->setVisible(value);
  Perform(CM_VISIBLECHANGED, value ? 1 : 0, 0);
}

// One hidden ancestor is enough to make the control not showing, even if its own flag is set.
bool TWinControl::Showing() const {
  for (const TWinControl* c = this; c != nullptr; c = c->parent_) {
    if (!c->visible_) return false;
  }
  return true;
}

void TWinControl::SetEnabled(bool value) {
  if (value == enabled_) return;
  enabled_ = value;
  if (widget_ != nullptr) widget_->setEnabled(value);  // the adapter reports it
  else Perform(CM_ENABLEDCHANGED, 0, 0);
}

// The look-up climbs until it meets a control that has its own colour or no parent. color_ is kept
// while the parent's colour is in use.
TColor TWinControl::Color() const {
  if (parent_color_ && parent_ != nullptr) return parent_->Color();
  return color_;
}

void TWinControl::SetColor(TColor value) {
  parent_color_ = false;
  if (value == color_) return;
  color_ = value;
  Perform(CM_COLORCHANGED, 0, 0);
  NotifyChildren(CM_COLORCHANGED);
}

void TWinControl::SetParentColor(bool value) {
  if (value == parent_color_) return;
  parent_color_ = value;
  if (value && parent_ != nullptr) {
    Perform(CM_COLORCHANGED, 0, 0);
    NotifyChildren(CM_COLORCHANGED);
  }
}

// A child with its own colour ends the descent: neither it nor the children that inherit from it
// see a difference.
void TWinControl::NotifyChildren(uint32_t msg) {
  for (TWinControl* c : children_) {
    if (c->parent_color_) {
      c->Perform(msg, 0, 0);
      c->NotifyChildren(msg);
    }
  }
}

void TWinControl::SetCursor(TCursor value) {
  if (value == cursor_) return;
  cursor_ = value;
  if (widget_ != nullptr) widget_->setCursor(ScreenCursorShape(value));
  Perform(CM_CURSORCHANGED, 0, 0);
}

void TWinControl::SetTabStop(bool value) {
  tab_stop_ = value;
  if (widget_ != nullptr) widget_->setFocusPolicy(value ? Qt::TabFocus : Qt::NoFocus);
}

int TWinControl::TabOrder() const {
  if (parent_ == nullptr) return -1;
  const auto& c = parent_->children_;
  return static_cast<int>(std::find(c.begin(), c.end(), this) - c.begin());
}

HWND TWinControl::Handle() {
  if (hwnd_ == 0 && HasParentWindow() && !InState(platform::classlib::csDestroying)) {
    if (parent_ != nullptr) parent_->HandleNeeded();
    CreateWnd();
  }
  return hwnd_;
}

void TWinControl::CreateWnd() {
  QWidget* parent_widget = parent_ != nullptr ? parent_->widget_ : parent_window_;
  if (parent_widget == nullptr) parent_widget = parent_window_;
  // The message window calls back into this object, so it has to be deallocated before the control
  // is gone; DestroyWnd does that.
  hwnd_ = AllocateHWnd([this](TMessage& m) { WndProc(m); });
  widget_ = CreateWidget(parent_widget);
  widget_->setGeometry(left_, top_, width_, height_);
  widget_->setEnabled(enabled_);
  widget_->setCursor(ScreenCursorShape(cursor_));
  widget_->setFocusPolicy(tab_stop_ ? Qt::TabFocus : Qt::NoFocus);
  if (window_rgn_ != nullptr) widget_->setMask(window_rgn_->AsQRegion());
  // Shown after geometry, enabling, cursor and mask are set, so the widget first appears in its
  // final shape and place.
  widget_->setVisible(visible_);
  Perform(WM_NCCALCSIZE, 0, 0);
  // Children come last because their widgets are created inside this one's widget_.
  for (TWinControl* c : children_) c->HandleNeeded();
}

void TWinControl::SetWindowRgn(const Region* region) {
  // The region is copied, so the caller keeps its own. It is stored even without a widget, and
  // CreateWnd applies it later.
  window_rgn_ = region != nullptr ? std::make_unique<Region>(*region) : nullptr;
  if (widget_ == nullptr) return;
  if (window_rgn_ != nullptr) widget_->setMask(window_rgn_->AsQRegion());
  else widget_->clearMask();
}

void TWinControl::DestroyWnd() {
  // Deleting a QWidget also deletes its child widgets, so the child controls must drop theirs
  // first or their widget_ would dangle.
  for (TWinControl* c : children_) c->DestroyWnd();
  if (widget_ != nullptr) {
    if (auto* a = dynamic_cast<ControlAdapter*>(widget_)) a->DetachControl();
    QWidget* w = widget_;
    // Cleared before the delete, so code that runs during the widget's destruction finds no widget
    // here.
    widget_ = nullptr;
    delete w;
  }
  if (hwnd_ != 0) {
    DeallocateHWnd(hwnd_);
    hwnd_ = 0;
  }
}

void TWinControl::BeginDrag(bool immediate, int threshold) { platform::gui::BeginDrag(this, immediate, threshold); }

void TWinControl::EndDrag(bool drop) {
  if (Dragging()) DragDone(drop);
}

// No drag object, or one of a type that names no control, makes the cast null and counts as not
// dragging.
bool TWinControl::Dragging() const {
  auto* d = dynamic_cast<TBaseDragControlObject*>(DragObject());
  return d != nullptr && d->Control() == this;
}

void TWinControl::DoStartDrag(TDragObject*& drag_object) {
  if (OnStartDrag) OnStartDrag(this, drag_object);
}

void TWinControl::DoEndDrag(TObject* target, int x, int y) {
  if (OnEndDrag) OnEndDrag(this, target, x, y);
}

void TWinControl::DragOver(TObject* source, int x, int y, TDragState state, bool& accept) {
  accept = static_cast<bool>(OnDragOver);
  if (OnDragOver) OnDragOver(this, source, x, y, state, accept);
}

void TWinControl::DragDrop(TObject* source, int x, int y) {
  if (OnDragDrop) OnDragDrop(this, source, x, y);
}

TWinControl* ControlAdapter::ControlOf(const QWidget* widget) {
  const auto* a = dynamic_cast<const ControlAdapter*>(widget);
  return a != nullptr ? a->Control() : nullptr;
}

QWidget* TWinControl::CreateWidget(QWidget* parent) { return new ControlWidget<QWidget>(this, parent); }

// Calls WndProc directly and returns when it is done, so it works without a window. Result starts
// at 0, the answer if no handler sets it.
intptr_t TWinControl::Perform(uint32_t msg, uintptr_t wparam, intptr_t lparam) {
  TMessage m{msg, wparam, lparam, 0};
  WndProc(m);
  return m.Result;
}

void TWinControl::WndProc(TMessage& message) {
  // With automatic drag mode a left press begins a class-library drag
  // (pending until the mouse passes the threshold) instead of a click.
  if ((message.Msg == WM_LBUTTONDOWN || message.Msg == WM_LBUTTONDBLCLK) && DragMode == dmAutomatic &&
      !InState(platform::classlib::csDesigning) && !Dragging()) {
    BeginDrag(false);
    return;
  }
  Dispatch(message);
}

void TWinControl::DefaultHandler(TMessage& message) { message.Result = 0; }

void TWinControl::DispatchMouse(TMessage& m) {
  const TShiftState shift = KeysToShiftState(static_cast<uint32_t>(m.WParam));
  const int x = LParamX(m.LParam);
  const int y = LParamY(m.LParam);
  switch (m.Msg) {
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
    case WM_RBUTTONDOWN:
    case WM_RBUTTONDBLCLK:
    case WM_MBUTTONDOWN:
    case WM_MBUTTONDBLCLK: {
      // Relies on the message numbers running left, right, middle, with each button's double click
      // as its highest. WM_RBUTTONDOWN lies above WM_LBUTTONDBLCLK but not above WM_RBUTTONDBLCLK,
      // so it is the right button.
      const TMouseButton b = m.Msg <= WM_LBUTTONDBLCLK ? mbLeft : m.Msg <= WM_RBUTTONDBLCLK ? mbRight : mbMiddle;
      const bool dbl = m.Msg == WM_LBUTTONDBLCLK || m.Msg == WM_RBUTTONDBLCLK || m.Msg == WM_MBUTTONDBLCLK;
      if (ControlStyle & csCaptureMouse) SetMouseCapture(true);
      if (b == mbLeft) ControlState |= csClicked;
      MouseDown(b, dbl ? static_cast<TShiftState>(shift | ssDouble) : shift, x, y);
      break;
    }
    case WM_MOUSEMOVE:
      MouseMove(shift, x, y);
      break;
    default: {
      const TMouseButton b = m.Msg == WM_LBUTTONUP ? mbLeft : m.Msg == WM_RBUTTONUP ? mbRight : mbMiddle;
      // The local copy keeps the flag readable after the control and its member are gone; the
      // early return then touches no member.
      const std::shared_ptr<bool> alive = alive_;
      if (ControlStyle & csCaptureMouse) SetMouseCapture(false);
      if (!*alive) return;
      // Cleared before MouseUp, so an override of MouseUp no longer finds csClicked set.
      ControlState &= ~csClicked;
      MouseUp(b, shift, x, y);
      break;
    }
  }
}

void TWinControl::Dispatch(TMessage& m) {
  switch (m.Msg) {
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
    case WM_LBUTTONUP:
    case WM_RBUTTONDOWN:
    case WM_RBUTTONDBLCLK:
    case WM_RBUTTONUP:
    case WM_MBUTTONDOWN:
    case WM_MBUTTONDBLCLK:
    case WM_MBUTTONUP:
    case WM_MOUSEMOVE:
      DispatchMouse(m);
      return;
    case WM_MOUSEWHEEL: {
      // The high word is a signed distance: a wParam of 0xFF880000 gives 0xFF88, which reads as
      // -120. The low word holds the key flags, and the position is passed on without conversion
      // to client coordinates.
      const int delta = static_cast<int16_t>((static_cast<uint32_t>(m.WParam) >> 16) & 0xFFFF);
      const TShiftState shift = KeysToShiftState(static_cast<uint32_t>(m.WParam) & 0xFFFF);
      m.Result = DoMouseWheel(shift, delta, {LParamX(m.LParam), LParamY(m.LParam)}) ? 1 : 0;
      return;
    }
    case WM_KEYDOWN:
    case WM_SYSKEYDOWN: {
      uint16_t key = static_cast<uint16_t>(m.WParam);
      KeyDown(key, KeyboardShiftState());
      // KeyDown takes the key by reference, and a handler that sets it to 0 marks it as consumed,
      // which the sender sees as result 1.
      m.Result = key == 0 ? 1 : 0;
      return;
    }
    case WM_KEYUP:
    case WM_SYSKEYUP: {
      uint16_t key = static_cast<uint16_t>(m.WParam);
      KeyUp(key, KeyboardShiftState());
      return;
    }
    case WM_CHAR: {
      char c = static_cast<char>(m.WParam);
      KeyPress(c);
      return;
    }
    case WM_SETFOCUS:
      DoEnter();
      return;
    case WM_KILLFOCUS:
      DoExit();
      return;
    case WM_ERASEBKGND: {
      auto* dc = reinterpret_cast<DeviceContext*>(m.WParam);
      // An opaque control gets no background fill, but the message is still answered with 1.
      if (dc != nullptr && !(ControlStyle & csOpaque)) {
        TCanvas c;
        c.SetHandle(dc);
        c.Brush()->SetColor(Color());
        c.FillRect(ClientRect());
        c.SetHandle(nullptr);
      }
      m.Result = 1;
      return;
    }
    case WM_PAINT: {
      auto* dc = reinterpret_cast<DeviceContext*>(m.WParam);
      if (dc == nullptr) return;
      // Painting can nest, for example through PaintTo called from a Paint, so the outer context
      // is kept and put back afterwards, also when Paint throws.
      DeviceContext* saved = canvas_.HandleAllocated() ? canvas_.Handle() : nullptr;
      canvas_.SetHandle(dc);
      try {
        Paint();
      } catch (...) {
        canvas_.SetHandle(saved);
        throw;
      }
      canvas_.SetHandle(saved);
      return;
    }
    case WM_CANCELMODE:
      if (MouseCapture()) SetMouseCapture(false);
      return;
    case WM_CONTEXTMENU: {
      // The message carries a screen point; the handler gets it in client
      // coordinates, except (-1, -1), which says "from the keyboard".
      TPoint p{LParamX(m.LParam), LParamY(m.LParam)};
      if (p.X != -1 || p.Y != -1) p = ScreenToClient(p);
      bool handled = false;
      DoContextPopup(p, handled);
      m.Result = handled ? 1 : 0;
      return;
    }
    case WM_SIZE:
      return;
    case CM_INVALIDATE:
      // The parents hear of it (wParam 1: a child was invalidated); only
      // wParam 0 repaints this window.
      if (HandleAllocated() && !InState(platform::classlib::csDestroying)) {
        // The parent handles this the same way and tells its own parent, so the notice climbs
        // until a control has no handle or no parent.
        if (parent_ != nullptr) parent_->Perform(CM_INVALIDATE, 1, 0);
        if (m.WParam == 0 && widget_ != nullptr) widget_->update();
      }
      return;
    case CM_DRAG: {
      auto* rec = reinterpret_cast<TDragRec*>(m.LParam);
      if (rec == nullptr || rec->Source == nullptr) return;
      // The drag record holds a screen position, while DragOver and DragDrop expect client
      // coordinates.
      const TPoint p = ScreenToClient(rec->Pos);
      switch (static_cast<TDragMessage>(m.WParam)) {
        case dmDragEnter:
        case dmDragLeave:
        case dmDragMove: {
          const TDragState state = m.WParam == dmDragEnter   ? dsDragEnter
                                   : m.WParam == dmDragLeave ? dsDragLeave
                                                             : dsDragMove;
          bool accept = false;
          DragOver(rec->Source->Source(), p.X, p.Y, state, accept);
          m.Result = accept ? 1 : 0;
          return;
        }
        case dmDragDrop:
          DragDrop(rec->Source->Source(), p.X, p.Y);
          return;
        default:
          return;
      }
    }
    default:
      DefaultHandler(m);
  }
}

void TWinControl::Invalidate() { Perform(CM_INVALIDATE, 0, 0); }

// Paints at once, whereas Invalidate only has Qt schedule a paint; Repaint uses both in that
// order.
void TWinControl::Update() {
  if (widget_ != nullptr) widget_->repaint();
}

void TWinControl::PaintTo(DeviceContext* dc) {
  Perform(WM_ERASEBKGND, reinterpret_cast<uintptr_t>(dc), 0);
  Perform(WM_PAINT, reinterpret_cast<uintptr_t>(dc), 0);
}

// Stricter than Showing: the control and all its ancestors must be enabled as well as visible.
// Whether a window exists is not checked.
bool TWinControl::CanFocus() const {
  for (const TWinControl* c = this; c != nullptr; c = c->parent_) {
    if (!c->visible_ || !c->enabled_) return false;
  }
  return true;
}

bool TWinControl::Focused() const { return widget_ != nullptr && widget_->hasFocus(); }

void TWinControl::SetFocus() {
  // Creates the window on demand; if no parent window exists up the chain, widget_ stays null and
  // the call does nothing.
  Handle();
  if (widget_ != nullptr) {
    if (QWidget* w = widget_->window()) w->activateWindow();
    widget_->setFocus(Qt::OtherFocusReason);
  }
}

TWinControl* TWinControl::FocusedControl() {
  QWidget* w = QApplication::focusWidget();
  // Null when no widget has the focus or when the focused one is not a control's adapter.
  return ControlAdapter::ControlOf(w);
}

// Releasing acts only for the current holder, so a control cannot drop a capture that has since
// passed to another.
void TWinControl::SetMouseCapture(bool value) {
  if (value) {
    SetCaptureControl(this);
  } else if (capture_control == this) {
    SetCaptureControl(nullptr);
  }
}

TWinControl* TWinControl::CaptureControl() { return capture_control; }

void TWinControl::SetCaptureControl(TWinControl* control) {
  TWinControl* old = capture_control;
  if (old == control) return;
  // Stored before the old holder is told, so its WM_CAPTURECHANGED handler already reads the new
  // state. Setting the same control again sends nothing.
  capture_control = control;
  if (old != nullptr) old->Perform(WM_CAPTURECHANGED, 0, 0);
}

}  // namespace platform::gui
