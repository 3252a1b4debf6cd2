// Out-of-line members of the ControlWidget template (included by
// control_widget.h only).
#pragma once

#include <QContextMenuEvent>
#include <QEvent>
#include <QKeyEvent>
#include <QMouseEvent>

namespace platform::gui {

template <class Base>
Qt::MouseButton ControlWidget<Base>::ButtonOf(QMouseEvent* e) {
  return e->button();
}

// Goes out with the control's window handle, or 0 before it has one, and with the global position
// of the event. A menu asked for by key has no mouse position, so it sends (-1, -1) instead.
template <class Base>
void ControlWidget<Base>::contextMenuEvent(QContextMenuEvent* e) {
  if (control_ == nullptr) return;
  const QPoint g = e->globalPos();
  const bool keyboard = e->reason() == QContextMenuEvent::Keyboard;
  adapter::Simple(control_, WM_CONTEXTMENU, control_->HandleAllocated() ? control_->Handle() : 0,
                  keyboard ? MakeLParam(-1, -1) : MakeLParam(g.x(), g.y()));
}

// Translates the events handled here by type, then hands them on to Base so that Qt's own reaction
// still happens. The one exception is a Tab the control has taken.
template <class Base>
bool ControlWidget<Base>::event(QEvent* e) {
  if (control_ != nullptr) {
    switch (e->type()) {
      case QEvent::EnabledChange:
        adapter::Simple(control_, CM_ENABLEDCHANGED, 0, 0);
        break;
      case QEvent::FontChange:
        adapter::Simple(control_, CM_FONTCHANGED, 0, 0);
        break;
      case QEvent::UngrabMouse:
        adapter::Simple(control_, WM_CANCELMODE, 0, 0);
        break;
      case QEvent::KeyPress: {
        // Tab reaches keyPressEvent only when the control asks for it.
        auto* k = static_cast<QKeyEvent*>(e);
        // QWidget::event turns Tab into a focus move before keyPressEvent sees it, so the control
        // is asked first. When Key answers false, Base::event moves the focus.
        if (k->key() == Qt::Key_Tab || k->key() == Qt::Key_Backtab) {
          if (adapter::Key(control_, this, k, true)) return true;
          return Base::event(e);
        }
        break;
      }
      default:
        break;
    }
  }
  return Base::event(e);
}

}  // namespace platform::gui
