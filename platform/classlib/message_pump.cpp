/*
 * Holds one process-wide callback behind a mutex and runs it on request.
 */
#include "platform/classlib/message_pump.h"

#include <mutex>
#include <utility>

namespace platform::classlib {
namespace {

std::mutex g_pump_mutex;
std::function<void()> g_pump;

}  // namespace

void ProcessMessages() {
  std::function<void()> pump;
  {
    std::lock_guard<std::mutex> lock(g_pump_mutex);
    // The copy lets the pump run unlocked, so it may itself call ProcessMessages or SetMessagePump
    // without deadlocking.
    pump = g_pump;
  }
  if (pump) pump();
}

std::function<void()> SetMessagePump(std::function<void()> pump) {
  std::lock_guard<std::mutex> lock(g_pump_mutex);
  return std::exchange(g_pump, std::move(pump));
}

}  // namespace platform::classlib
