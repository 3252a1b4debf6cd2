/*
 * Runs observer callbacks from a single event filter, which the first accepted registration
 * creates and installs on the application object. Registration files a callback under a fresh
 * handle. For each event the filter picks the callbacks whose kind admits the event's type and
 * calls them in ascending handle order, so the oldest runs first.
 */
#include "platform/gui/thread_hooks.h"

#include <QCoreApplication>

#include <map>
#include <memory>
#include <utility>
#include <vector>

namespace platform::gui {

namespace {

bool Sees(int kind, QEvent::Type type) {
  switch (kind) {
    case WH_CALLWNDPROC:
    case WH_GETMESSAGE:
      return true;
    case WH_MOUSE:
      switch (type) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::MouseMove:
        case QEvent::Wheel:
        case QEvent::Enter:
        case QEvent::Leave:
        case QEvent::HoverEnter:
        case QEvent::HoverLeave:
        case QEvent::HoverMove:
          return true;
        default:
          return false;
      }
    case WH_KEYBOARD:
      return type == QEvent::KeyPress || type == QEvent::KeyRelease || type == QEvent::ShortcutOverride;
    case WH_CBT:
      switch (type) {
        case QEvent::Show:
        case QEvent::Hide:
        case QEvent::Close:
        case QEvent::WindowActivate:
        case QEvent::WindowDeactivate:
        case QEvent::FocusIn:
        case QEvent::FocusOut:
          return true;
        default:
          return false;
      }
    default:
      return false;
  }
}

class HookFilter : public QObject {
 public:
  struct Hook {
    int kind;
    HookProc proc;
  };
  std::map<HHOOK, Hook> hooks;
  // Counting starts at 1 because 0 is the failure result of SetWindowsHookEx.
  HHOOK next = 1;

  bool eventFilter(QObject* receiver, QEvent* event) override {
    // Copy the matching procedures first: a hook may unhook itself or others.
    std::vector<std::pair<HHOOK, HookProc>> calls;
    // A hook added while this round runs is not in the copy, so it first sees a later event.
    for (const auto& [handle, hook] : hooks) {
      if (Sees(hook.kind, event->type())) calls.emplace_back(handle, hook.proc);
    }
    for (auto& [handle, proc] : calls) {
      // A procedure called earlier in this round may have removed this hook, and its copy must
      // then not run.
      if (hooks.count(handle) == 0) continue;
      try {
        proc(receiver, event);
      } catch (...) {
        // A hook that throws is removed for good, while the remaining hooks of the round still
        // run.
        hooks.erase(handle);
      }
    }
    // False lets the event go on to its receiver, whatever the hooks did.
    return false;
  }
};

HookFilter* filter = nullptr;

}  // namespace

HHOOK SetWindowsHookEx(int kind, HookProc proc) {
  QCoreApplication* app = QCoreApplication::instance();
  if (app == nullptr || !proc) return 0;
  if (kind != WH_KEYBOARD && kind != WH_GETMESSAGE && kind != WH_CALLWNDPROC && kind != WH_CBT && kind != WH_MOUSE) {
    return 0;
  }
  if (filter == nullptr) {
    filter = new HookFilter();
    app->installEventFilter(filter);
  }
  const HHOOK handle = filter->next++;
  filter->hooks[handle] = {kind, std::move(proc)};
  return handle;
}

bool UnhookWindowsHookEx(HHOOK hook) {
  // The filter object stays installed (a hook may unhook itself while the
  // filter is calling it); with no hooks it only returns.
  return filter != nullptr && filter->hooks.erase(hook) != 0;
}

}  // namespace platform::gui
