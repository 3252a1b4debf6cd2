// Popup menus of the class library on QMenu: a TPopupMenu holds a tree of
// TMenuItem (caption with "&" accelerators, Windows-1252; "-" a separator;
// shortcut; enabled; visible; OnClick) and shows it as a QMenu at a screen
// point. The chosen item is clicked after the menu has closed, so a click
// handler may free the menu.
//
// Shortcuts are the class library's 16-bit values: the virtual key in the
// low byte plus scShift, scCtrl and scAlt. IsShortCut takes a key message
// (WM_KEYDOWN or WM_SYSKEYDOWN, the Alt state read from the key state) and
// clicks the first enabled, visible item, depth first, whose shortcut
// matches; an item inside a disabled or hidden submenu never matches.
//
// How the QMenu is shown is a seam: by default QMenu::exec at the point;
// tests install a presenter that picks an action. GUI thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/classlib/component.h"
#include "platform/classlib/notify_event.h"
#include "platform/gui/geometry.h"
#include "platform/gui/message_window.h"

class QAction;
class QMenu;
class QPoint;

namespace platform::gui {

using TShortCut = uint16_t;
enum : TShortCut { scNone = 0, scShift = 0x2000, scCtrl = 0x4000, scAlt = 0x8000 };
// The shortcut of a key with a shift state (ssShift, ssCtrl, ssAlt).
TShortCut ShortCut(uint16_t key, uint16_t shift);
// The shortcut a key-down message stands for; scNone for any other message.
TShortCut ShortCutOfKeyMessage(const TMessage& message);

class TMenuItem : public platform::classlib::TComponent {
  QVD_CLASS(TMenuItem, platform::classlib::TComponent)

 public:
  explicit TMenuItem(TComponent* owner);
  ~TMenuItem() override;

  std::string Caption;
  TShortCut ShortCut = scNone;
  bool Enabled = true;
  bool Visible = true;
  platform::classlib::TNotifyEvent OnClick;
  virtual void Click();
  bool IsLine() const { return Caption == "-"; }

  // Sub-items, owned by this item.
  void Add(TMenuItem* item);
  void Remove(TMenuItem* item);
  int Count() const { return static_cast<int>(items_.size()); }
  TMenuItem* Items(int index) const { return items_.at(static_cast<size_t>(index)); }
  TMenuItem* Parent() const { return parent_; }
  // The item whose shortcut this is, searched as IsShortCut does.
  TMenuItem* FindShortCut(TShortCut shortcut);

 private:
  std::vector<TMenuItem*> items_;
  TMenuItem* parent_ = nullptr;
};

class TPopupMenu : public platform::classlib::TComponent {
  QVD_CLASS(TPopupMenu, platform::classlib::TComponent)

 public:
  explicit TPopupMenu(TComponent* owner);
  ~TPopupMenu() override;

  TMenuItem* Items() const { return items_; }
  bool AutoPopup = true;
  // The component the menu was last popped up for (a control sets itself).
  TComponent* PopupComponent = nullptr;
  TPoint PopupPoint{-1, -1};
  platform::classlib::TNotifyEvent OnPopup;

  // OnPopup, then the menu at screen point (x, y); the chosen item's Click.
  virtual void Popup(int x, int y);
  // Clicks the item of the key message's shortcut; false when none.
  virtual bool IsShortCut(const TMessage& message);

 private:
  TMenuItem* items_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// Shows a built menu at a screen point and answers the triggered action
// (nullptr when the menu was dismissed).
using TPopupPresenter = std::function<QAction*(QMenu* menu, const QPoint& at)>;
// An empty presenter restores QMenu::exec.
void SetPopupPresenter(TPopupPresenter presenter);

}  // namespace platform::gui
