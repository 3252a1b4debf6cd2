// A timer clock for tests: timers fire only when the test advances the
// clock, in the order they fall due (ties in arming order), each re-armed
// for its next period. Installs itself for its lifetime. Header-only.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/gui/message_window.h"

namespace platform::gui::testing {

class ManualTimerClock : public TimerClock {
 public:
  ManualTimerClock() { SetTimerClock(this); }
  ~ManualTimerClock() override { SetTimerClock(nullptr); }
  ManualTimerClock(const ManualTimerClock&) = delete;
  ManualTimerClock& operator=(const ManualTimerClock&) = delete;

  void Arm(HWND wnd, uintptr_t id, uint32_t period_ms) override {
    Disarm(wnd, id);
    timers_.push_back({wnd, id, period_ms, now_ + period_ms, serial_++});
  }
  void Disarm(HWND wnd, uintptr_t id) override {
    for (size_t i = 0; i < timers_.size(); ++i) {
      if (timers_[i].wnd == wnd && timers_[i].id == id) {
        timers_.erase(timers_.begin() + static_cast<std::ptrdiff_t>(i));
        return;
      }
    }
  }

  // Moves the clock on by `ms`, firing every timer that falls due on the way.
  void Advance(uint64_t ms) {
    const uint64_t end = now_ + ms;
    while (true) {
      Entry* next = nullptr;
      for (Entry& t : timers_) {
        if (t.due <= end && (next == nullptr || t.due < next->due || (t.due == next->due && t.serial < next->serial))) {
          next = &t;
        }
      }
      if (next == nullptr) break;
      now_ = next->due;
      next->due += next->period;
      next->serial = serial_++;
      const HWND wnd = next->wnd;
      const uintptr_t id = next->id;
      FireTimer(wnd, id);  // may arm or disarm timers
    }
    now_ = end;
  }
  uint64_t Now() const { return now_; }
  size_t ArmedCount() const { return timers_.size(); }

 private:
  struct Entry {
    HWND wnd;
    uintptr_t id;
    uint32_t period;
    uint64_t due;
    uint64_t serial;
  };
  std::vector<Entry> timers_;
  uint64_t now_ = 0;
  uint64_t serial_ = 0;
};

}  // namespace platform::gui::testing
