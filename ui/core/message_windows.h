// The library's hidden message windows and the window routines of its
// controls.
//
// TcxMessageWindow owns one hidden window whose procedure is WndProc (the
// base answers with DefWindowProc); freeing the object frees the window.
// TcxSystemController wakes the GUI thread for a program loaded as a
// library; this system is always an executable, so it hooks nothing and
// answers every message as its base does.
#pragma once

#include "platform/classlib/component.h"
#include "platform/gui/win_control.h"

namespace ui::core {

class TcxMessageWindow : public platform::classlib::TObject {
  QVD_CLASS(TcxMessageWindow, platform::classlib::TObject)

 public:
  TcxMessageWindow();
  ~TcxMessageWindow() override;
  platform::gui::HWND Handle() const { return handle_; }

 protected:
  virtual void WndProc(platform::gui::TMessage& message);

 private:
  platform::gui::HWND handle_;
};

class TcxSystemController : public TcxMessageWindow {
  QVD_CLASS(TcxSystemController, TcxMessageWindow)

 public:
  // The wake-up message a library's hook would post.
  static constexpr uint32_t kWakeUpMessage = 0x8066;
  bool Hooked() const { return false; }
};

// The one system controller: made at the control services' start-up,
// freed first at their shut-down; nullptr outside.
TcxSystemController* SystemController();
void CreateSystemController();
void FreeSystemController();

// A window exists or can be made: a handle, or (not being destroyed) a
// parent window up the chain.
bool CanAllocateHandle(platform::gui::TWinControl* control);
// No theme engine on this platform: false.
bool VclThemesEnabled();
// A window is a child window when it has a parent or a parent window.
bool IsChildWindow(platform::gui::TWinControl* control);
// Maps a point or a rectangle's corners from one control's client
// coordinates to another's (nullptr: the screen).
platform::gui::TPoint MapWindowPoint(platform::gui::TWinControl* from, platform::gui::TWinControl* to,
                                     platform::gui::TPoint p);
platform::gui::TRect MapWindowRect(platform::gui::TWinControl* from, platform::gui::TWinControl* to,
                                   const platform::gui::TRect& r);
// The window's screen rectangle, or an empty one without a handle.
platform::gui::TRect GetWindowRectSafe(platform::gui::TWinControl* control);
// A library control answers through its own IsDesigning; any other
// component by its designing state.
bool IsDesigning(platform::classlib::TComponent* component);

}  // namespace ui::core
