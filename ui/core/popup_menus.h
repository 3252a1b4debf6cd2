// Popup-menu services of the library's controls. A control's popup menu is
// any component that is either the platform's popup menu or implements
// IcxPopupMenu (the library's own menus).
//
// ShowPopupMenu: an IcxPopupMenu is shown through Popup at the screen
// point, true; a platform popup menu with AutoPopup gets the control as its
// popup component and is shown at the point, true; anything else (and a
// nil menu) false. IsPopupMenuShortCut: an IcxPopupMenu answers through
// IsShortCutKey; a platform popup menu with items through its own shortcut
// test (which clicks the item); anything else false.
#pragma once

#include "platform/classlib/component.h"
#include "platform/gui/message_window.h"
#include "platform/gui/popup_menu.h"
#include "platform/gui/win_control.h"

namespace ui::core {

class IcxPopupMenu {
 public:
  virtual bool IsShortCutKey(platform::gui::TMessage& message) = 0;
  virtual void Popup(int x, int y) = 0;

 protected:
  ~IcxPopupMenu() = default;
};

// Whether a component may serve as a control's popup menu.
bool IsPopupMenuComponent(platform::classlib::TComponent* menu);
bool ShowPopupMenu(platform::gui::TWinControl* control, platform::classlib::TComponent* menu, int x, int y);
bool IsPopupMenuShortCut(platform::classlib::TComponent* menu, platform::gui::TMessage& message);

}  // namespace ui::core
