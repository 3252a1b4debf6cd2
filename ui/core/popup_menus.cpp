/*
 * Dispatches between the two kinds of popup menu by run-time type, with IcxPopupMenu tried first
 * when showing and testing shortcuts, and tells the caller whether the menu took the request.
 */
#include "ui/core/popup_menus.h"

namespace ui::core {

namespace pg = platform::gui;

bool IsPopupMenuComponent(platform::classlib::TComponent* menu) {
  return dynamic_cast<IcxPopupMenu*>(menu) != nullptr || dynamic_cast<pg::TPopupMenu*>(menu) != nullptr;
}

bool ShowPopupMenu(pg::TWinControl* control, platform::classlib::TComponent* menu, int x, int y) {
  if (menu == nullptr) return false;
  if (auto* cx = dynamic_cast<IcxPopupMenu*>(menu)) {
    cx->Popup(x, y);
    return true;
  }
  if (auto* pm = dynamic_cast<pg::TPopupMenu*>(menu); pm != nullptr && pm->AutoPopup) {
    // PopupComponent is set before Popup so that handlers run while the menu is open can already
    // see which control it belongs to.
    pm->PopupComponent = control;
    pm->Popup(x, y);
    return true;
  }
  return false;
}

bool IsPopupMenuShortCut(platform::classlib::TComponent* menu, pg::TMessage& message) {
  if (menu == nullptr) return false;
  if (auto* cx = dynamic_cast<IcxPopupMenu*>(menu)) return cx->IsShortCutKey(message);
  if (auto* pm = dynamic_cast<pg::TPopupMenu*>(menu); pm != nullptr && pm->Items()->Count() > 0) {
    return pm->IsShortCut(message);
  }
  return false;
}

}  // namespace ui::core
