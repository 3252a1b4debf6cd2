// Hidden message windows: windows that exist only to receive messages
// (posted notifications, timers, broadcasts), on one dispatcher QObject of
// the GUI thread.
//
// A window is an HWND: a 32-bit value holding a table index (low 16 bits,
// plus one) and the slot's generation (high 16 bits), never a pointer, so a
// stale HWND reaches nothing. Its window method receives a TMessage and sets
// its Result. The method may free its own window; it keeps running.
//
// Delivery:
// - SendMessage calls the method at once and returns its result (GUI
//   thread; 0 for no window).
// - PostMessage queues the message; the event loop delivers it later, in
//   posting order. Any thread may post; a message to a window freed in the
//   meantime is dropped. False without a window or an application object.
// - SendNotifyMessage sends on the GUI thread and posts from any other.
// - SendMessageToAll sends to every window (the broadcasts of the system:
//   WM_SYSCOLORCHANGE when a system colour table is installed).
// - RegisterWindowMessage gives one identifier per name (names compare
//   without regard to ASCII case), from 0xC000 up; 0 for an empty name.
//
// Timers: SetTimer(window, id, period) arms (or re-arms) timer `id` of the
// window, which then receives WM_TIMER with the id in WParam every period;
// KillTimer disarms it; freeing a window kills its timers. Timers run on Qt
// timers unless a TimerClock is installed: tests install one to fire due
// timers when they say (testing/manual_timer_clock.h).
//
// Exceptions never cross the event loop: one thrown by a method called from
// the loop (posted message, timer) goes to the exception handler
// (SetMessageExceptionHandler; by default a warning on the Qt log).
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <string_view>

namespace platform::gui {

using HWND = uint32_t;  // 0: no window

struct TMessage {
  uint32_t Msg = 0;
  uintptr_t WParam = 0;
  intptr_t LParam = 0;
  intptr_t Result = 0;
};
using TWndMethod = std::function<void(TMessage& message)>;

enum : uint32_t {
  WM_NULL = 0x0000,
  WM_SYSCOLORCHANGE = 0x0015,
  WM_SETTINGCHANGE = 0x001A,
  WM_TIMER = 0x0113,
  WM_THEMECHANGED = 0x031A,
  WM_USER = 0x0400,
  WM_APP = 0x8000,
};

HWND AllocateHWnd(TWndMethod method);
void DeallocateHWnd(HWND wnd);
bool IsWindow(HWND wnd);

intptr_t SendMessage(HWND wnd, uint32_t msg, uintptr_t wparam, intptr_t lparam);
bool PostMessage(HWND wnd, uint32_t msg, uintptr_t wparam, intptr_t lparam);
bool SendNotifyMessage(HWND wnd, uint32_t msg, uintptr_t wparam, intptr_t lparam);
void SendMessageToAll(uint32_t msg, uintptr_t wparam, intptr_t lparam);
// The default answer to a message: 0.
intptr_t DefWindowProc(HWND wnd, uint32_t msg, uintptr_t wparam, intptr_t lparam);
uint32_t RegisterWindowMessage(std::string_view name);

// Returns `id` (0 for no window, a zero id or a zero period).
uintptr_t SetTimer(HWND wnd, uintptr_t id, uint32_t period_ms);
bool KillTimer(HWND wnd, uintptr_t id);

// The source of timer ticks: Arm and Disarm are told of every SetTimer and
// KillTimer (and of the timers of a freed window); the clock calls
// FireTimer when one is due.
class TimerClock {
 public:
  virtual ~TimerClock() = default;
  virtual void Arm(HWND wnd, uintptr_t id, uint32_t period_ms) = 0;
  virtual void Disarm(HWND wnd, uintptr_t id) = 0;
};
// Installs a clock (nullptr: Qt timers again). Timers armed with Qt timers
// stay with them; the timers of a clock that is replaced are dropped.
void SetTimerClock(TimerClock* clock);
// Sends WM_TIMER for an armed timer; false when it is not armed.
bool FireTimer(HWND wnd, uintptr_t id);

using MessageExceptionHandler = std::function<void(std::exception_ptr)>;
void SetMessageExceptionHandler(MessageExceptionHandler handler);

// Frees every window and the dispatcher (the GUI unit's shut-down).
void ReleaseMessageWindows();

}  // namespace platform::gui
