/*
 * Shares one hidden window among the notifiers by counting them. A notifier's constructor and
 * destructor keep the count and enter or remove a plain, non-owning pointer in the global
 * listener's two lists, and WndProc passes a colour change through Notify to those lists. Because
 * a handler may destroy the listener during that pass, the dispatch code compares the global
 * pointer with its own address before it reads a member.
 */
#include "ui/core/system_palette.h"

#include <algorithm>

#include "ui/core/office11.h"

namespace ui::core {

namespace gui = platform::gui;

namespace {
TcxSystemPaletteChangedListener* listener = nullptr;
int listener_users = 0;
}  // namespace

TcxSystemPaletteChangedListener* SystemPaletteChangedListener() { return listener; }

TcxSystemPaletteChangedNotifier::TcxSystemPaletteChangedNotifier(bool is_primary) : is_primary_(is_primary) {
  if (listener_users++ == 0) listener = new TcxSystemPaletteChangedListener();
  listener->AddNotifier(this);
}

TcxSystemPaletteChangedNotifier::~TcxSystemPaletteChangedNotifier() {
  // Unlisting comes before the count drops, since the delete below would take the lists away.
  if (listener != nullptr) listener->RemoveNotifier(this);
  if (--listener_users == 0) {
    delete listener;
    listener = nullptr;
  }
}

void TcxSystemPaletteChangedNotifier::DoSystemPaletteChanged() {
  if (OnSystemPaletteChanged) OnSystemPaletteChanged();
}

TcxSystemPaletteChangedListener::TcxSystemPaletteChangedListener() {
  Office11ColorsAddRef();
  window_ = gui::AllocateHWnd([this](gui::TMessage& message) { WndProc(message); });
}

TcxSystemPaletteChangedListener::~TcxSystemPaletteChangedListener() {
  gui::DeallocateHWnd(window_);
  Office11ColorsRelease();
}

void TcxSystemPaletteChangedListener::AddNotifier(TcxSystemPaletteChangedNotifier* notifier) {
  (notifier->IsPrimary() ? primary_ : others_).push_back(notifier);
}

void TcxSystemPaletteChangedListener::RemoveNotifier(TcxSystemPaletteChangedNotifier* notifier) {
  for (auto* list : {&primary_, &others_}) list->erase(std::remove(list->begin(), list->end(), notifier), list->end());
}

bool TcxSystemPaletteChangedListener::Listed(TcxSystemPaletteChangedNotifier* notifier) const {
  return std::find(primary_.begin(), primary_.end(), notifier) != primary_.end() ||
         std::find(others_.begin(), others_.end(), notifier) != others_.end();
}

// Last to first, over a copy: a handler may free notifiers (even the
// listener's last one, which frees this object: nothing is touched after).
void TcxSystemPaletteChangedListener::Notify(std::vector<TcxSystemPaletteChangedNotifier*> list) {
  for (auto it = list.rbegin(); it != list.rend(); ++it) {
    // The pointer test must come first: once the listener is freed, Listed would read dead
    // vectors.
    if (listener != this || !Listed(*it)) continue;
    (*it)->DoSystemPaletteChanged();
  }
}

void TcxSystemPaletteChangedListener::WndProc(gui::TMessage& message) {
  const gui::HWND window = window_;
  if (message.Msg == gui::WM_SYSCOLORCHANGE) {
    Office11ColorsRefresh();
    // Copied, like the window handle above, before the primary handlers run, because they may free
    // this object and its members.
    const auto others = others_;
    Notify(primary_);
    if (listener == this) Notify(others);
  }
  message.Result = gui::DefWindowProc(window, message.Msg, message.WParam, message.LParam);
}

}  // namespace ui::core
