/*
 * Collects the computer name and address into one shared SystemFacts, and forwards message pumping
 * to the class library's pump.
 */
#include "app/system_facts.h"

#include <thread>
#include <utility>

#include "platform/classlib/message_pump.h"
#include "platform/system_info.h"

namespace app {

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
  // A static local is initialized once, even when threads race for it; later changes of name or
  // address are not seen. Fields not set here keep their defaults.
  static const SystemFacts facts = [] {
    SystemFacts f;
    f.computer_name = GetComputerNameText();
    f.local_ip = LocalIPAddress();
    return f;
  }();
  return facts;
}

bool InDevelopmentDebugger() { return false; }

// The pump is the class library's one (message_pump.h), which the database
// components run while they close datasets.
void PumpMessages(bool yield) {
  platform::classlib::ProcessMessages();
  if (yield) std::this_thread::yield();
}

std::function<void()> SetMessagePump(std::function<void()> pump) {
  return platform::classlib::SetMessagePump(std::move(pump));
}

}  // namespace app
