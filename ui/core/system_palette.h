// Relaying system colour changes: every TcxSystemPaletteChangedNotifier
// hears WM_SYSCOLORCHANGE through one hidden window.
//
// The listener (TcxSystemPaletteChangedListener) exists while any notifier
// does: the first notifier creates it, which takes one use of the Office 11
// colours and makes the window; the last notifier frees it, which returns
// the use. On WM_SYSCOLORCHANGE the window first refreshes the Office 11
// colours, then tells the primary notifiers from the last made to the
// first, then the other notifiers likewise. A notifier freed by an earlier
// notifier's handler is not called.
//
// GUI thread only.
#pragma once

#include <functional>
#include <vector>

#include "platform/gui/message_window.h"

namespace ui::core {

class TcxSystemPaletteChangedNotifier {
 public:
  explicit TcxSystemPaletteChangedNotifier(bool is_primary = false);
  virtual ~TcxSystemPaletteChangedNotifier();
  TcxSystemPaletteChangedNotifier(const TcxSystemPaletteChangedNotifier&) = delete;
  TcxSystemPaletteChangedNotifier& operator=(const TcxSystemPaletteChangedNotifier&) = delete;

  bool IsPrimary() const { return is_primary_; }
  std::function<void()> OnSystemPaletteChanged;

 protected:
  friend class TcxSystemPaletteChangedListener;
  // Calls OnSystemPaletteChanged when it is assigned.
  virtual void DoSystemPaletteChanged();

 private:
  bool is_primary_;
};

class TcxSystemPaletteChangedListener {
 public:
  TcxSystemPaletteChangedListener();
  ~TcxSystemPaletteChangedListener();
  TcxSystemPaletteChangedListener(const TcxSystemPaletteChangedListener&) = delete;
  TcxSystemPaletteChangedListener& operator=(const TcxSystemPaletteChangedListener&) = delete;

  void AddNotifier(TcxSystemPaletteChangedNotifier* notifier);
  void RemoveNotifier(TcxSystemPaletteChangedNotifier* notifier);
  platform::gui::HWND Window() const { return window_; }

 private:
  void WndProc(platform::gui::TMessage& message);
  void Notify(std::vector<TcxSystemPaletteChangedNotifier*> list);
  bool Listed(TcxSystemPaletteChangedNotifier* notifier) const;

  std::vector<TcxSystemPaletteChangedNotifier*> primary_;
  std::vector<TcxSystemPaletteChangedNotifier*> others_;
  platform::gui::HWND window_;
};

// The listener, null while no notifier exists.
TcxSystemPaletteChangedListener* SystemPaletteChangedListener();

}  // namespace ui::core
