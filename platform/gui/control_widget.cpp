#include "platform/gui/control_widget.h"

#include <QImage>
#include <algorithm>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPointer>
#include <QPainter>
#include <QWheelEvent>

#include "platform/gui/device_context.h"
#include "platform/gui/event_guard.h"
#include "platform/gui/text_convert.h"

namespace platform::gui {

uint16_t VirtualKeyOfQtKey(int k, bool keypad) {
  if (keypad) {
    if (k >= Qt::Key_0 && k <= Qt::Key_9) return static_cast<uint16_t>(VK_NUMPAD0 + (k - Qt::Key_0));
    switch (k) {
      case Qt::Key_Asterisk: return VK_MULTIPLY;
      case Qt::Key_Plus: return VK_ADD;
      case Qt::Key_Minus: return VK_SUBTRACT;
      case Qt::Key_Period:
      case Qt::Key_Comma: return VK_DECIMAL;
      case Qt::Key_Slash: return VK_DIVIDE;
      default: break;  // Enter, arrows, Home... as on the main keyboard
    }
  }
  if (k >= Qt::Key_0 && k <= Qt::Key_9) return static_cast<uint16_t>('0' + (k - Qt::Key_0));
  if (k >= Qt::Key_A && k <= Qt::Key_Z) return static_cast<uint16_t>('A' + (k - Qt::Key_A));
  if (k >= Qt::Key_F1 && k <= Qt::Key_F24) return static_cast<uint16_t>(VK_F1 + (k - Qt::Key_F1));
  switch (k) {
    case Qt::Key_Backspace: return VK_BACK;
    case Qt::Key_Tab:
    case Qt::Key_Backtab: return VK_TAB;
    case Qt::Key_Clear: return VK_CLEAR;
    case Qt::Key_Return:
    case Qt::Key_Enter: return VK_RETURN;
    case Qt::Key_Shift: return VK_SHIFT;
    case Qt::Key_Control: return VK_CONTROL;
    case Qt::Key_Alt: return VK_MENU;
    case Qt::Key_Pause: return VK_PAUSE;
    case Qt::Key_CapsLock: return VK_CAPITAL;
    case Qt::Key_Escape: return VK_ESCAPE;
    case Qt::Key_Space: return VK_SPACE;
    case Qt::Key_PageUp: return VK_PRIOR;
    case Qt::Key_PageDown: return VK_NEXT;
    case Qt::Key_End: return VK_END;
    case Qt::Key_Home: return VK_HOME;
    case Qt::Key_Left: return VK_LEFT;
    case Qt::Key_Up: return VK_UP;
    case Qt::Key_Right: return VK_RIGHT;
    case Qt::Key_Down: return VK_DOWN;
    case Qt::Key_Insert: return VK_INSERT;
    case Qt::Key_Delete: return VK_DELETE;
    case Qt::Key_Help: return VK_HELP;
    case Qt::Key_Menu: return VK_APPS;
    case Qt::Key_NumLock: return VK_NUMLOCK;
    case Qt::Key_ScrollLock: return VK_SCROLL;
    // Punctuation of the main keyboard: the keys of the US layout.
    case Qt::Key_Plus:
    case Qt::Key_Equal: return VK_OEM_PLUS;
    case Qt::Key_Comma:
    case Qt::Key_Less: return VK_OEM_COMMA;
    case Qt::Key_Minus:
    case Qt::Key_Underscore: return VK_OEM_MINUS;
    case Qt::Key_Period:
    case Qt::Key_Greater: return VK_OEM_PERIOD;
    case Qt::Key_Slash:
    case Qt::Key_Question: return VK_OEM_2;
    case Qt::Key_Semicolon:
    case Qt::Key_Colon: return VK_OEM_1;
    case Qt::Key_QuoteLeft:
    case Qt::Key_AsciiTilde: return VK_OEM_3;
    case Qt::Key_BracketLeft:
    case Qt::Key_BraceLeft: return VK_OEM_4;
    case Qt::Key_Backslash:
    case Qt::Key_Bar: return VK_OEM_5;
    case Qt::Key_BracketRight:
    case Qt::Key_BraceRight: return VK_OEM_6;
    case Qt::Key_Apostrophe:
    case Qt::Key_QuoteDbl: return VK_OEM_7;
    default:
      // Any other key that types a character (Qt names those by their
      // code point, below the special keys) still has a key-down.
      return k > 0 && k < Qt::Key_Escape ? VK_PACKET : 0;
  }
}

uint32_t MouseKeyFlags(Qt::MouseButtons buttons, Qt::KeyboardModifiers modifiers) {
  uint32_t f = 0;
  if (buttons & Qt::LeftButton) f |= MK_LBUTTON;
  if (buttons & Qt::RightButton) f |= MK_RBUTTON;
  if (buttons & Qt::MiddleButton) f |= MK_MBUTTON;
  if (modifiers & Qt::ShiftModifier) f |= MK_SHIFT;
  if (modifiers & Qt::ControlModifier) f |= MK_CONTROL;
  return f;
}

namespace adapter {

namespace {
void RecordModifiers(Qt::KeyboardModifiers m) {
  SetKeyDown(VK_SHIFT, (m & Qt::ShiftModifier) != 0);
  SetKeyDown(VK_CONTROL, (m & Qt::ControlModifier) != 0);
  SetKeyDown(VK_MENU, (m & Qt::AltModifier) != 0);
}
}  // namespace

uint32_t PressMessage(Qt::MouseButton b, bool dbl) {
  switch (b) {
    case Qt::LeftButton: return dbl ? WM_LBUTTONDBLCLK : WM_LBUTTONDOWN;
    case Qt::RightButton: return dbl ? WM_RBUTTONDBLCLK : WM_RBUTTONDOWN;
    case Qt::MiddleButton: return dbl ? WM_MBUTTONDBLCLK : WM_MBUTTONDOWN;
    default: return 0;
  }
}

uint32_t ReleaseMessage(Qt::MouseButton b) {
  switch (b) {
    case Qt::LeftButton: return WM_LBUTTONUP;
    case Qt::RightButton: return WM_RBUTTONUP;
    case Qt::MiddleButton: return WM_MBUTTONUP;
    default: return 0;
  }
}

void Paint(TWinControl* control, QWidget* widget, QPaintEvent* event) {
  const QPointer<QWidget> alive(widget);  // a control freed by its painting takes its widget
  GuardEvent([&] {
    const qreal dpr = widget->devicePixelRatioF();
    QImage buffer(widget->size() * dpr, QImage::Format_RGB32);
    buffer.setDevicePixelRatio(dpr);
    buffer.fill(Qt::white);
    {
      DeviceContext dc(&buffer);
      const QRect r = event->rect();
      dc.IntersectClipRect(r.left(), r.top(), r.right() + 1, r.bottom() + 1);
      control->PaintTo(&dc);
    }
    if (alive.isNull()) return;
    QPainter p(widget);
    p.drawImage(QPoint(0, 0), buffer);
  });
}

void Mouse(TWinControl* control, QMouseEvent* event, uint32_t msg) {
  GuardEvent([&] {
    RecordModifiers(event->modifiers());
    TWinControl* target = control;
    QPoint pos = event->position().toPoint();
    // Mouse messages go to the control that holds the capture.
    if (TWinControl* cap = TWinControl::CaptureControl(); cap != nullptr && cap != control) {
      const QPoint g = event->globalPosition().toPoint();
      const TPoint c = cap->ScreenToClient({g.x(), g.y()});
      target = cap;
      pos = QPoint(c.X, c.Y);
    }
    Qt::MouseButtons buttons = event->buttons();
    // Before a move the window is asked for its cursor (hit-test code 1,
    // the client area, in the low word; the mouse message in the high).
    if (msg == WM_MOUSEMOVE) {
      const std::shared_ptr<const bool> alive = target->AliveFlag();
      target->Perform(WM_SETCURSOR, target->HandleAllocated() ? target->Handle() : 0, MakeLParam(1, WM_MOUSEMOVE));
      if (!*alive) return;
    }
    target->Perform(msg, MouseKeyFlags(buttons, event->modifiers()), MakeLParam(pos.x(), pos.y()));
  });
  event->accept();
}

void Wheel(TWinControl* control, QWheelEvent* event) {
  GuardEvent([&] {
    RecordModifiers(event->modifiers());
    // A tilt of the wheel is the horizontal wheel message, never a
    // vertical scroll. The delta travels as a signed 16-bit word.
    const bool horizontal = event->angleDelta().y() == 0 && event->angleDelta().x() != 0;
    const int delta = std::clamp(horizontal ? event->angleDelta().x() : event->angleDelta().y(), -32768, 32767);
    const QPoint g = event->globalPosition().toPoint();
    const uint32_t keys = MouseKeyFlags(event->buttons(), event->modifiers());
    control->Perform(horizontal ? WM_MOUSEHWHEEL : WM_MOUSEWHEEL,
                     (static_cast<uint32_t>(static_cast<uint16_t>(delta)) << 16) | keys, MakeLParam(g.x(), g.y()));
  });
  event->accept();
}

bool Key(TWinControl* control, QWidget* widget, QKeyEvent* event, bool press) {
  bool consumed = true;
  GuardEvent([&] {
    RecordModifiers(event->modifiers());
    const uint16_t vk = VirtualKeyOfQtKey(event->key(), (event->modifiers() & Qt::KeypadModifier) != 0);
    if (vk == 0 && event->text().isEmpty()) {
      consumed = false;
      return;
    }
    if (vk == VK_TAB) {
      const intptr_t code = control->Perform(WM_GETDLGCODE, 0, 0);
      if ((code & (DLGC_WANTTAB | DLGC_WANTALLKEYS)) == 0) {
        consumed = false;  // a dialog key: Qt moves the focus
        return;
      }
    }
    const bool alt = (event->modifiers() & Qt::AltModifier) != 0;
    if (vk != 0) SetKeyDown(vk, press);
    if (!press) {
      if (vk != 0) control->Perform(alt ? WM_SYSKEYUP : WM_KEYUP, vk, 0);
      return;
    }
    // A handler may free the control (an editor closing on Escape); its
    // widget goes with it and nothing more is sent.
    const QPointer<QWidget> alive(widget);
    // The key-down notification comes first, as the form's message loop
    // sends it: a control that takes the key there (a popup menu's
    // shortcut, a cancelled drag) ends it; no key-down, no characters.
    if (vk != 0 && control->Perform(alt ? CN_SYSKEYDOWN : CN_KEYDOWN, vk, 0) != 0) return;
    if (alive.isNull()) return;
    if (vk != 0) control->Perform(alt ? WM_SYSKEYDOWN : WM_KEYDOWN, vk, 0);
    // With Alt the characters are system characters: menu mnemonics, never
    // text for the control.
    const uint32_t char_msg = alt ? WM_SYSCHAR : WM_CHAR;
    const std::string text = FromQString(event->text());
    for (char c : text) {
      if (alive.isNull()) return;
      control->Perform(char_msg, static_cast<uint8_t>(c), 0);
    }
  });
  return consumed;
}

void Focus(TWinControl* control, QWidget* widget, bool in) {
  const QPointer<QWidget> alive(widget);
  try {
    control->Perform(in ? WM_SETFOCUS : WM_KILLFOCUS, 0, 0);
  } catch (...) {
    HandleCurrentException();
    // The control refused to lose the focus: give it back.
    if (!in && !alive.isNull() && widget->isVisible()) widget->setFocus(Qt::OtherFocusReason);
  }
}

void Simple(TWinControl* control, uint32_t msg, uintptr_t wparam, intptr_t lparam) {
  GuardEvent([&] { control->Perform(msg, wparam, lparam); });
}

}  // namespace adapter
}  // namespace platform::gui
