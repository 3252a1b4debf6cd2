/*
 * Gives handles to callbacks and delivers messages to them, either at once or through the Qt event
 * loop, with timers keyed by handle and id. The shared State holds it all: MethodOf turns a handle
 * into its callback under the mutex, and the callback then runs with the mutex released. Posted
 * messages and Qt timers arrive through one Dispatcher, which has to be made on the GUI thread
 * before PostMessage can succeed. ReleaseMessageWindows stops the timers, empties the slots and
 * deletes the dispatcher.
 */
#include "platform/gui/message_window.h"

#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <QThread>
#include <QTimerEvent>

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace platform::gui {

namespace {

// A handle keeps index + 1 in its low 16 bits, which leaves 0 to mean no window.
constexpr int kMaxWindows = 0xFFFF;
const QEvent::Type kPostedMessage = static_cast<QEvent::Type>(QEvent::User + 0x51);

// Slots are reused. The generation forms the high 16 bits of the handle and tells a new window
// from the slot's previous one.
struct Slot {
  uint16_t generation = 0;
  std::shared_ptr<TWndMethod> method;  // empty: a free slot
};

struct TimerKey {
  HWND wnd;
  uintptr_t id;
  friend bool operator<(const TimerKey& a, const TimerKey& b) { return a.wnd != b.wnd ? a.wnd < b.wnd : a.id < b.id; }
};

struct Timer {
  TimerClock* clock = nullptr;  // null: a Qt timer
  int qt_id = 0;
};

class PostedMessage : public QEvent {
 public:
  PostedMessage(HWND wnd, uint32_t msg, uintptr_t wparam, intptr_t lparam)
      : QEvent(kPostedMessage), wnd_(wnd), msg_(msg), wparam_(wparam), lparam_(lparam) {}
  HWND wnd_;
  uint32_t msg_;
  uintptr_t wparam_;
  intptr_t lparam_;
};

void DefaultExceptionHandler(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    qWarning("Exception in a message window: %s", e.what());
  } catch (...) {
    qWarning("Exception in a message window");
  }
}

class Dispatcher;

struct State {
  std::mutex mutex;  // guards table and the dispatcher pointer (posting threads)
  std::vector<Slot> table;
  std::map<TimerKey, Timer> timers;  // GUI thread only
  // Leads from a Qt timer id back to its key, for timers without a clock. StopTimer has to erase
  // such a timer from both maps.
  std::map<int, TimerKey> qt_timers;
  // Upper-cased names. RegisterWindowMessage takes the mutex for this map too.
  std::map<std::string, uint32_t> registered;
  TimerClock* clock = nullptr;
  MessageExceptionHandler handler = DefaultExceptionHandler;
  Dispatcher* dispatcher = nullptr;
};

State& Global() {
  static State* state = new State();  // lives to the end: posting threads may outlast statics
  return *state;
}

int IndexOf(HWND wnd) { return static_cast<int>(wnd & 0xFFFFu) - 1; }

std::shared_ptr<TWndMethod> MethodOf(HWND wnd) {
  State& g = Global();
  std::lock_guard lock(g.mutex);
  const int index = IndexOf(wnd);
  if (index < 0 || index >= static_cast<int>(g.table.size())) return nullptr;
  const Slot& slot = g.table[static_cast<size_t>(index)];
  if (slot.generation != (wnd >> 16) || !slot.method) return nullptr;
  return slot.method;
}

intptr_t Deliver(HWND wnd, uint32_t msg, uintptr_t wparam, intptr_t lparam) {
  // This copy keeps the callback alive while it runs, even if it deallocates its own window. The
  // mutex is already released, so the callback may call functions here that lock it.
  const std::shared_ptr<TWndMethod> method = MethodOf(wnd);
  if (!method) return 0;
  TMessage message{msg, wparam, lparam, 0};
  (*method)(message);
  return message.Result;
}

// Called from the event loop: nothing may escape.
void DeliverGuarded(HWND wnd, uint32_t msg, uintptr_t wparam, intptr_t lparam) {
  try {
    Deliver(wnd, msg, wparam, lparam);
  } catch (...) {
    MessageExceptionHandler handler = Global().handler;
    if (handler) handler(std::current_exception());
  }
}

class Dispatcher : public QObject {
 public:
  bool event(QEvent* e) override {
    if (e->type() == kPostedMessage) {
      auto* m = static_cast<PostedMessage*>(e);
      DeliverGuarded(m->wnd_, m->msg_, m->wparam_, m->lparam_);
      return true;
    }
    return QObject::event(e);
  }

 protected:
  void timerEvent(QTimerEvent* e) override {
    State& g = Global();
    auto it = g.qt_timers.find(e->timerId());
    if (it == g.qt_timers.end()) return;
    // Copied because the callback may kill this timer, which erases the map entry.
    const TimerKey key = it->second;
    DeliverGuarded(key.wnd, WM_TIMER, key.id, 0);
  }
};

// The dispatcher, made on first use on the GUI thread; null without an
// application object. Call with the mutex held.
Dispatcher* DispatcherLocked() {
  State& g = Global();
  if (g.dispatcher == nullptr && QCoreApplication::instance() != nullptr &&
      QThread::currentThread() == QCoreApplication::instance()->thread()) {
    g.dispatcher = new Dispatcher();
  }
  return g.dispatcher;
}

bool OnGuiThread() {
  return QCoreApplication::instance() != nullptr && QThread::currentThread() == QCoreApplication::instance()->thread();
}

// Erases the entry, so the iterator is invalid afterwards; a loop must take the next one first.
void StopTimer(std::map<TimerKey, Timer>::iterator it) {
  State& g = Global();
  if (it->second.clock != nullptr) {
    it->second.clock->Disarm(it->first.wnd, it->first.id);
  } else {
    if (g.dispatcher != nullptr) g.dispatcher->killTimer(it->second.qt_id);
    g.qt_timers.erase(it->second.qt_id);
  }
  g.timers.erase(it);
}

}  // namespace

HWND AllocateHWnd(TWndMethod method) {
  State& g = Global();
  std::lock_guard lock(g.mutex);
  // Made here so that other threads can post later: PostMessage does not create a dispatcher and
  // returns false without one.
  DispatcherLocked();
  auto make = [&](size_t index) {
    Slot& slot = g.table[index];
    slot.method = std::make_shared<TWndMethod>(std::move(method));
    // The first slot gives 0x00000001 at generation 0 and 0x00010001 after its first window is
    // freed.
    return (static_cast<HWND>(slot.generation) << 16) | static_cast<HWND>(index + 1);
  };
  for (size_t i = 0; i < g.table.size(); ++i) {
    if (!g.table[i].method) return make(i);
  }
  if (g.table.size() >= kMaxWindows) return 0;
  g.table.emplace_back();
  return make(g.table.size() - 1);
}

void DeallocateHWnd(HWND wnd) {
  State& g = Global();
  // IsWindow locks the mutex itself, so it has to run before the lock below.
  if (!IsWindow(wnd)) return;
  // Keys sort by window and then id, so one window's timers are adjacent.
  for (auto it = g.timers.lower_bound({wnd, 0}); it != g.timers.end() && it->first.wnd == wnd;) {
    auto next = std::next(it);
    StopTimer(it);
    it = next;
  }
  std::lock_guard lock(g.mutex);
  Slot& slot = g.table[static_cast<size_t>(IndexOf(wnd))];
  slot.method.reset();
  // Old copies of the handle now fail the generation test, so messages already queued for it are
  // dropped on delivery.
  ++slot.generation;
}

bool IsWindow(HWND wnd) { return MethodOf(wnd) != nullptr; }

// Runs the callback on the calling thread and lets its exceptions reach the caller, unlike posted
// messages and timers.
intptr_t SendMessage(HWND wnd, uint32_t msg, uintptr_t wparam, intptr_t lparam) {
  return Deliver(wnd, msg, wparam, lparam);
}

bool PostMessage(HWND wnd, uint32_t msg, uintptr_t wparam, intptr_t lparam) {
  State& g = Global();
  // Held until the event is queued, so ReleaseMessageWindows cannot delete the dispatcher between
  // the test and postEvent. Qt then owns the event. True means queued, not delivered.
  std::lock_guard lock(g.mutex);
  const int index = IndexOf(wnd);
  if (index < 0 || index >= static_cast<int>(g.table.size())) return false;
  const Slot& slot = g.table[static_cast<size_t>(index)];
  if (slot.generation != (wnd >> 16) || !slot.method || g.dispatcher == nullptr) return false;
  QCoreApplication::postEvent(g.dispatcher, new PostedMessage(wnd, msg, wparam, lparam));
  return true;
}

bool SendNotifyMessage(HWND wnd, uint32_t msg, uintptr_t wparam, intptr_t lparam) {
  if (!OnGuiThread()) return PostMessage(wnd, msg, wparam, lparam);
  if (!IsWindow(wnd)) return false;
  SendMessage(wnd, msg, wparam, lparam);
  return true;
}

void SendMessageToAll(uint32_t msg, uintptr_t wparam, intptr_t lparam) {
  // Handles are collected under the lock and called after it. A window freed by an earlier
  // callback is skipped, and one allocated meanwhile is not reached.
  std::vector<HWND> windows;
  {
    State& g = Global();
    std::lock_guard lock(g.mutex);
    for (size_t i = 0; i < g.table.size(); ++i) {
      if (g.table[i].method) windows.push_back((static_cast<HWND>(g.table[i].generation) << 16) | static_cast<HWND>(i + 1));
    }
  }
  for (HWND wnd : windows) SendMessage(wnd, msg, wparam, lparam);
}

intptr_t DefWindowProc(HWND, uint32_t, uintptr_t, intptr_t) { return 0; }

uint32_t RegisterWindowMessage(std::string_view name) {
  if (name.empty()) return 0;
  std::string key(name);
  for (char& c : key) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  State& g = Global();
  std::lock_guard lock(g.mutex);
  auto it = g.registered.find(key);
  if (it != g.registered.end()) return it->second;
  // Entries are never removed, so the map's size is the next free offset. Ids run from 0xC000 to
  // 0xFFFF, which is 16384 names; further new names get 0.
  const uint32_t id = 0xC000u + static_cast<uint32_t>(g.registered.size());
  if (id > 0xFFFFu) return 0;
  g.registered.emplace(std::move(key), id);
  return id;
}

uintptr_t SetTimer(HWND wnd, uintptr_t id, uint32_t period_ms) {
  State& g = Global();
  if (id == 0 || period_ms == 0 || !IsWindow(wnd)) return 0;
  auto it = g.timers.find({wnd, id});
  // Setting an existing id replaces its timer; otherwise the old Qt timer would go on firing under
  // the same key.
  if (it != g.timers.end()) StopTimer(it);
  Timer timer;
  timer.clock = g.clock;
  if (timer.clock != nullptr) {
    timer.clock->Arm(wnd, id, period_ms);
  } else {
    Dispatcher* dispatcher;
    {
      std::lock_guard lock(g.mutex);
      dispatcher = DispatcherLocked();
    }
    if (dispatcher == nullptr) return 0;
    // startTimer takes an int, so longer periods are cut to INT32_MAX.
    timer.qt_id = dispatcher->startTimer(static_cast<int>(std::min<uint32_t>(period_ms, INT32_MAX)));
    if (timer.qt_id == 0) return 0;
    g.qt_timers[timer.qt_id] = {wnd, id};
  }
  g.timers[{wnd, id}] = timer;
  return id;
}

bool KillTimer(HWND wnd, uintptr_t id) {
  State& g = Global();
  auto it = g.timers.find({wnd, id});
  if (it == g.timers.end()) return false;
  StopTimer(it);
  return true;
}

// Timers of the old clock are dropped without a Disarm call. Qt timers stay and keep firing; the
// new clock serves only later SetTimer calls.
void SetTimerClock(TimerClock* clock) {
  State& g = Global();
  if (clock == g.clock) return;
  // The timers of the clock going away go with it.
  for (auto it = g.timers.begin(); it != g.timers.end();) {
    if (it->second.clock != nullptr && it->second.clock == g.clock) {
      it = g.timers.erase(it);
    } else {
      ++it;
    }
  }
  g.clock = clock;
}

// Delivers at once on the calling thread. The result is true even if the callback throws, since
// DeliverGuarded passes the exception to the handler.
bool FireTimer(HWND wnd, uintptr_t id) {
  State& g = Global();
  if (g.timers.find({wnd, id}) == g.timers.end()) return false;
  DeliverGuarded(wnd, WM_TIMER, id, 0);
  return true;
}

void SetMessageExceptionHandler(MessageExceptionHandler handler) {
  Global().handler = handler ? std::move(handler) : MessageExceptionHandler(DefaultExceptionHandler);
}

void ReleaseMessageWindows() {
  State& g = Global();
  while (!g.timers.empty()) StopTimer(g.timers.begin());
  std::lock_guard lock(g.mutex);
  for (Slot& slot : g.table) {
    if (slot.method) {
      slot.method.reset();
      ++slot.generation;
    }
  }
  // Qt discards events still queued for a deleted object. Clearing the pointer makes later posts
  // return false until a new dispatcher is made.
  delete g.dispatcher;
  g.dispatcher = nullptr;
}

}  // namespace platform::gui
