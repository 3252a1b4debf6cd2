#include "app/system_facts.h"

#include <mutex>
#include <thread>
#include <utility>

#include "platform/system_info.h"

namespace app {

namespace {

std::mutex g_pump_mutex;
std::function<void()> g_pump;

}  // namespace

std::string GetComputerNameText() {
  std::string name = platform::ComputerName();
  while (!name.empty() && name.back() == '\0') name.pop_back();
  return name.empty() ? std::string("NoName") : name;
}

std::string LocalIPAddress() {
  std::string address = platform::LocalIPv4Address();
  if (address.size() < 7 || address.find('.') == std::string::npos) return "0.0.0.0";
  return address;
}

const SystemFacts& Facts() {
  static const SystemFacts facts = [] {
    SystemFacts f;
    f.computer_name = GetComputerNameText();
    f.local_ip = LocalIPAddress();
    return f;
  }();
  return facts;
}

bool InDevelopmentDebugger() { return false; }

void PumpMessages(bool yield) {
  std::function<void()> pump;
  {
    std::lock_guard<std::mutex> lock(g_pump_mutex);
    pump = g_pump;
  }
  if (pump) pump();
  if (yield) std::this_thread::yield();
}

std::function<void()> SetMessagePump(std::function<void()> pump) {
  std::lock_guard<std::mutex> lock(g_pump_mutex);
  return std::exchange(g_pump, std::move(pump));
}

}  // namespace app
