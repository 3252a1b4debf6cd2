// Thread hooks: observers of the events delivered on the GUI thread, the
// platform's stand-in for thread-local window hooks. A hook sees an event
// before its receiver does and cannot stop it. Which events a hook sees
// depends on its kind: WH_MOUSE mouse, wheel and hover events, WH_KEYBOARD
// key events, WH_CBT window showing, hiding, closing, activation and focus
// changes, WH_CALLWNDPROC and WH_GETMESSAGE every event. A hook procedure
// that throws is stopped there: no exception crosses the event loop.
//
// GUI thread only; needs the application object.
#pragma once

#include <QEvent>
#include <QObject>

#include <cstdint>
#include <functional>

namespace platform::gui {

using HHOOK = uintptr_t;  // 0: no hook
enum : int { WH_KEYBOARD = 2, WH_GETMESSAGE = 3, WH_CALLWNDPROC = 4, WH_CBT = 5, WH_MOUSE = 7 };

using HookProc = std::function<void(QObject* receiver, QEvent* event)>;

// 0 when there is no application object or the kind is unknown.
HHOOK SetWindowsHookEx(int kind, HookProc proc);
bool UnhookWindowsHookEx(HHOOK hook);

}  // namespace platform::gui
