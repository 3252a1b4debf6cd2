// The one adapter between Qt widgets and windowed controls: a QWidget
// subclass over any Qt base (QWidget, QLineEdit, ...) that holds no
// behaviour of its own. Each Qt event becomes the message a windowed
// control expects and goes through the control's WndProc, under the event
// guard:
//
//   paint            WM_ERASEBKGND, WM_PAINT on a device context over the
//                    widget's back-buffer image, then the image is drawn
//   press / double   WM_{L,R,M}BUTTON{DOWN,DBLCLK}, WParam MK_ flags,
//   release / move   WM_{L,R,M}BUTTONUP, WM_MOUSEMOVE, LParam client point
//   wheel            WM_MOUSEWHEEL, WParam high word the delta (120 a notch)
//   key press        CN_KEYDOWN (CN_SYSKEYDOWN with Alt): a non-zero answer
//                    takes the key; else WM_KEYDOWN (WM_SYSKEYDOWN), then WM_CHAR for
//                    each Windows-1252 character of the text; release
//                    WM_KEYUP. Keys the control's WM_GETDLGCODE does not
//                    ask for are the form's: Tab moves the focus along Qt's
//                    focus chain.
//   focus in / out   WM_SETFOCUS / WM_KILLFOCUS (an exception from focus-out
//                    handling is shown and the focus given back)
//   enter / leave    CM_MOUSEENTER / CM_MOUSELEAVE
//   resize / move    WM_SIZE / WM_WINDOWPOSCHANGED
//   context menu     WM_CONTEXTMENU, LParam screen point ((-1,-1) from keys)
//   grab lost        WM_CANCELMODE
//
// sizeHint is the control's bounds. A message the control leaves to the
// default handler is not passed to the Qt base: the control owns input.
#pragma once

#include <QWidget>

#include "platform/gui/control_adapter.h"
#include "platform/gui/win_control.h"

class QEvent;
class QFocusEvent;
class QKeyEvent;
class QMouseEvent;
class QPaintEvent;
class QWheelEvent;

namespace platform::gui {

// The virtual key of a Qt key; keypad tells a key of the numeric keypad
// (the numpad keys) from its twin on the main keyboard. Punctuation is that
// of the US layout; any other key that types a character is VK_PACKET, so
// every typed character comes with a key-down; 0 for a key with neither.
uint16_t VirtualKeyOfQtKey(int qt_key, bool keypad = false);
// MK_ flags of Qt's buttons and modifiers.
uint32_t MouseKeyFlags(Qt::MouseButtons buttons, Qt::KeyboardModifiers modifiers);

// Shared event translation (control_widget.cpp); each returns whether the
// event was consumed.
namespace adapter {
void Paint(TWinControl* control, QWidget* widget, QPaintEvent* event);
void Mouse(TWinControl* control, QMouseEvent* event, uint32_t msg);
void Wheel(TWinControl* control, QWheelEvent* event);
bool Key(TWinControl* control, QWidget* widget, QKeyEvent* event, bool press);
void Focus(TWinControl* control, QWidget* widget, bool in);
void Simple(TWinControl* control, uint32_t msg, uintptr_t wparam, intptr_t lparam);
uint32_t PressMessage(Qt::MouseButton button, bool double_click);
uint32_t ReleaseMessage(Qt::MouseButton button);
}  // namespace adapter

template <class Base = QWidget>
class ControlWidget : public Base, public ControlAdapter {
 public:
  ControlWidget(TWinControl* control, QWidget* parent) : Base(parent), ControlAdapter(control) {
    this->setMouseTracking(true);
    this->setAttribute(Qt::WA_OpaquePaintEvent);
  }

  QSize sizeHint() const override {
    return control_ != nullptr ? QSize(control_->Width(), control_->Height()) : Base::sizeHint();
  }

 protected:
  void paintEvent(QPaintEvent* e) override {
    if (control_ != nullptr) adapter::Paint(control_, this, e);
  }
  void mousePressEvent(QMouseEvent* e) override { Mouse(e, adapter::PressMessage(ButtonOf(e), false)); }
  void mouseDoubleClickEvent(QMouseEvent* e) override { Mouse(e, adapter::PressMessage(ButtonOf(e), true)); }
  void mouseReleaseEvent(QMouseEvent* e) override { Mouse(e, adapter::ReleaseMessage(ButtonOf(e))); }
  void mouseMoveEvent(QMouseEvent* e) override { Mouse(e, WM_MOUSEMOVE); }
  void wheelEvent(QWheelEvent* e) override {
    if (control_ != nullptr) adapter::Wheel(control_, e);
  }
  void keyPressEvent(QKeyEvent* e) override {
    if (control_ == nullptr || !adapter::Key(control_, this, e, true)) Base::keyPressEvent(e);
  }
  void keyReleaseEvent(QKeyEvent* e) override {
    if (control_ == nullptr || !adapter::Key(control_, this, e, false)) Base::keyReleaseEvent(e);
  }
  void focusInEvent(QFocusEvent* e) override {
    Base::focusInEvent(e);
    if (control_ != nullptr) adapter::Focus(control_, this, true);
  }
  void focusOutEvent(QFocusEvent* e) override {
    Base::focusOutEvent(e);
    if (control_ != nullptr) adapter::Focus(control_, this, false);
  }
  void enterEvent(QEnterEvent* e) override {
    Base::enterEvent(e);
    if (control_ != nullptr) adapter::Simple(control_, CM_MOUSEENTER, 0, 0);
  }
  void leaveEvent(QEvent* e) override {
    Base::leaveEvent(e);
    if (control_ != nullptr) adapter::Simple(control_, CM_MOUSELEAVE, 0, 0);
  }
  void resizeEvent(QResizeEvent* e) override {
    Base::resizeEvent(e);
    if (control_ != nullptr)
      adapter::Simple(control_, WM_SIZE, 0, MakeLParam(this->width(), this->height()));
  }
  void moveEvent(QMoveEvent* e) override {
    Base::moveEvent(e);
    if (control_ != nullptr) adapter::Simple(control_, WM_WINDOWPOSCHANGED, 0, 0);
  }
  void contextMenuEvent(QContextMenuEvent* e) override;
  bool focusNextPrevChild(bool next) override { return Base::focusNextPrevChild(next); }
  bool event(QEvent* e) override;

 private:
  static Qt::MouseButton ButtonOf(QMouseEvent* e);
  void Mouse(QMouseEvent* e, uint32_t msg) {
    if (control_ != nullptr && msg != 0) adapter::Mouse(control_, e, msg);
  }
};

}  // namespace platform::gui

#include "platform/gui/control_widget_impl.h"
