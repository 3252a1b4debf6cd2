// Windowed controls of the class library, as the UI library builds on them:
// a component with a parent, children, bounds, visibility, enabling,
// colour and font (inherited from the parent unless set), cursor, hint,
// tab stop and order, control style and state, and a message procedure.
//
// Messages: Perform sends a message to WndProc, the one virtual entry;
// overrides handle what they need and pass the rest to the base, whose
// Dispatch turns the standard messages into the virtual handlers below
// (mouse, keys, painting, focus) and answers the others with
// DefaultHandler. The numbers are those of messages.h.
//
// The window: a handle (HWND of a hidden message window, for timers and
// posted messages) and, when the control has a parent window (its parent's
// widget, or a host QWidget for a control placed in a Qt layout), a
// QWidget made by CreateWidget (the adapter of control_widget.h), created
// on demand by HandleNeeded and freed with the control. Painting goes to a
// device context: WM_ERASEBKGND and WM_PAINT carry it in WParam.
//
// The window system's frame: WM_NCCALCSIZE is sent when a window is made
// and whenever its size changes. A window region (SetWindowRgn) shapes the
// widget and survives the widget's re-creation. WM_CONTEXTMENU reaches
// DoContextPopup in client coordinates, (-1, -1) when from the keyboard.
// CM_DRAG carries the class library's drag (drag_control.h) to DragOver and
// DragDrop. With DragMode dmAutomatic (not at design time) a left press
// begins a pending drag and is not dispatched.
//
// Mouse capture is one process-wide control; replacing it sends
// WM_CAPTURECHANGED to the control that loses it. GUI thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/classlib/component.h"
#include "platform/gui/canvas.h"
#include "platform/gui/messages.h"
#include "platform/gui/region.h"
#include "platform/gui/window_services.h"

class QWidget;

namespace platform::gui {

class TDragObject;
class TDragImageList;
enum TDragState : uint8_t;

enum TMouseButton : uint8_t { mbLeft, mbRight, mbMiddle };
enum : uint16_t { ssShift = 1, ssAlt = 2, ssCtrl = 4, ssLeft = 8, ssRight = 16, ssMiddle = 32, ssDouble = 64 };
using TShiftState = uint16_t;
// Shift state of a mouse message's key flags (and the Alt key's state).
TShiftState KeysToShiftState(uint32_t keys);
TShiftState KeyboardShiftState();

enum TControlStyleFlag : uint32_t {
  csAcceptsControls = 1u << 0,
  csCaptureMouse = 1u << 1,
  csClickEvents = 1u << 3,
  csFramed = 1u << 4,
  csOpaque = 1u << 6,
  csDoubleClicks = 1u << 7,
  csDisplayDragImage = 1u << 14,
  csNoDesignVisible = 1u << 16,
  csParentBackground = 1u << 20,
};
using TControlStyle = uint32_t;
enum TControlStateFlag : uint32_t {
  csLButtonDown = 1u << 0,
  csClicked = 1u << 1,
  csCreating = 1u << 10,
  csPaintCopy = 1u << 11,
};
using TControlState = uint32_t;
enum TDragMode : uint8_t { dmManual, dmAutomatic };

class TWinControl : public platform::classlib::TComponent {
  QVD_CLASS(TWinControl, platform::classlib::TComponent)

 public:
  explicit TWinControl(TComponent* owner);
  ~TWinControl() override;

  // Parent and children (children in Z order, last on top). A control
  // frees its children when it is freed.
  TWinControl* Parent() const { return parent_; }
  void SetParent(TWinControl* parent);
  int ControlCount() const { return static_cast<int>(children_.size()); }
  TWinControl* Controls(int index) const { return children_[static_cast<size_t>(index)]; }
  void BringToFront();
  // A host widget as parent window (a control placed in a Qt layout).
  void SetParentWindow(QWidget* window);
  QWidget* ParentWindow() const { return parent_window_; }

  // Bounds in the parent's client coordinates.
  int Left() const { return left_; }
  int Top() const { return top_; }
  int Width() const { return width_; }
  int Height() const { return height_; }
  void SetWidth(int w) { SetBounds(left_, top_, w, height_); }
  void SetHeight(int h) { SetBounds(left_, top_, width_, h); }
  virtual void SetBounds(int left, int top, int width, int height);
  TRect BoundsRect() const { return Bounds(left_, top_, width_, height_); }
  virtual TRect ClientRect() const { return Rect(0, 0, width_, height_); }
  TPoint ClientToScreen(TPoint p) const;
  TPoint ScreenToClient(TPoint p) const;

  bool Visible() const { return visible_; }
  void SetVisible(bool value);
  bool Showing() const;
  bool Enabled() const { return enabled_; }
  void SetEnabled(bool value);
  TColor Color() const;
  void SetColor(TColor value);
  TFont* Font() { return &font_; }
  bool ParentColor() const { return parent_color_; }
  // Switching it on takes the parent's colour again (CM_COLORCHANGED).
  void SetParentColor(bool value);
  TCursor Cursor() const { return cursor_; }
  void SetCursor(TCursor value);
  std::string Hint;
  bool TabStop() const { return tab_stop_; }
  void SetTabStop(bool value);
  int TabOrder() const;
  TDragMode DragMode = dmManual;

  TControlStyle ControlStyle = csCaptureMouse | csClickEvents | csDoubleClicks;
  TControlState ControlState = 0;

  // Handles.
  bool HandleAllocated() const { return hwnd_ != 0; }
  // True until the control is destroyed; holders of a plain pointer that
  // may outlive the control (trackers, timers) keep this and test it.
  std::shared_ptr<const bool> AliveFlag() const { return alive_; }
  HWND Handle();  // creates the window when it can
  void HandleNeeded() { Handle(); }
  QWidget* Widget() const { return widget_; }
  // Whether a window can be made: a parent window exists up the chain.
  bool HasParentWindow() const;

  intptr_t Perform(uint32_t msg, uintptr_t wparam = 0, intptr_t lparam = 0);
  virtual void WndProc(TMessage& message);
  void Dispatch(TMessage& message);
  virtual void DefaultHandler(TMessage& message);

  void Invalidate();
  void Update();
  void Repaint() { Invalidate(); Update(); }
  // Paints into dc (erase then paint) as WM_PAINT would.
  void PaintTo(DeviceContext* dc);

  // Focus.
  bool CanFocus() const;
  bool Focused() const;
  virtual void SetFocus();
  // The form's active control: the focused control of the top-level parent.
  static TWinControl* FocusedControl();

  bool MouseCapture() const { return CaptureControl() == this; }
  void SetMouseCapture(bool value);
  static TWinControl* CaptureControl();
  static void SetCaptureControl(TWinControl* control);

  TCanvas* Canvas() { return &canvas_; }

  // Window region: the window's shape (its widget's mask); nullptr removes
  // it. Kept across handle re-creation.
  void SetWindowRgn(const Region* region);
  const Region* WindowRgn() const { return window_rgn_.get(); }

  // The class library's drag (drag_control.h).
  TCursor DragCursor = crDrag;
  void BeginDrag(bool immediate, int threshold = -1);
  void EndDrag(bool drop);
  bool Dragging() const;
  std::function<void(TObject* sender, TDragObject*& drag_object)> OnStartDrag;
  std::function<void(TObject* sender, TObject* source, int x, int y, TDragState state, bool& accept)> OnDragOver;
  std::function<void(TObject* sender, TObject* source, int x, int y)> OnDragDrop;
  std::function<void(TObject* sender, TObject* target, int x, int y)> OnEndDrag;
  // Called by the drag engine: the source makes (or leaves to the engine)
  // its drag object, and hears the end (target nullptr: not dropped).
  virtual void DoStartDrag(TDragObject*& drag_object);
  virtual void DoEndDrag(TObject* target, int x, int y);
  virtual TDragImageList* GetDragImages() { return nullptr; }

 protected:
  // CM_DRAG's handlers: accept is false unless OnDragOver is set (then
  // true until the event says otherwise).
  virtual void DragOver(TObject* source, int x, int y, TDragState state, bool& accept);
  virtual void DragDrop(TObject* source, int x, int y);

  // Virtual handlers the base dispatch calls.
  virtual void CreateWnd();
  virtual void DestroyWnd();
  virtual QWidget* CreateWidget(QWidget* parent);
  virtual void Paint() {}
  virtual void MouseDown(TMouseButton button, TShiftState shift, int x, int y) {}
  virtual void MouseMove(TShiftState shift, int x, int y) {}
  virtual void MouseUp(TMouseButton button, TShiftState shift, int x, int y) {}
  virtual bool DoMouseWheel(TShiftState shift, int delta, TPoint mouse_pos) { return false; }
  virtual void KeyDown(uint16_t& key, TShiftState shift) {}
  virtual void KeyUp(uint16_t& key, TShiftState shift) {}
  virtual void KeyPress(char& key) {}
  virtual void DoContextPopup(TPoint mouse_pos, bool& handled) {}
  virtual void DoEnter() {}
  virtual void DoExit() {}
  virtual void Resize() {}

 private:
  void NotifyChildren(uint32_t msg);
  void DispatchMouse(TMessage& m);

  TWinControl* parent_ = nullptr;
  QWidget* parent_window_ = nullptr;
  std::vector<TWinControl*> children_;
  int left_ = 0, top_ = 0, width_ = 0, height_ = 0;
  bool visible_ = true;
  bool enabled_ = true;
  TColor color_ = clBtnFace;
  bool parent_color_ = true;
  TFont font_;
  TCursor cursor_ = crDefault;
  bool tab_stop_ = false;
  HWND hwnd_ = 0;
  // False once destroyed: releasing the capture runs other handlers
  // (WM_CAPTURECHANGED) that may free this control.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  QWidget* widget_ = nullptr;
  TCanvas canvas_;
  std::unique_ptr<Region> window_rgn_;
};

using TCustomControl = TWinControl;

}  // namespace platform::gui
