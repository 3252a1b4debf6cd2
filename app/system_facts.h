// Facts about this machine and process, gathered once at start-up and only
// read afterwards, and the message pump every long operation calls.
//
// Windows-only facts answer what the product documents for "unknown": no
// operating-system edition table applies, the Windows and system folders are
// empty, no computer description is read, and no development debugger is
// ever present.
#pragma once

#include <functional>
#include <string>

namespace app {

struct SystemFacts {
  std::string default_database_folder = "c:\\Vesphol\\DB3";

  // The process's date and time formats.
  char date_separator = '-';
  std::string short_date_format = "dd-MM-yy";
  std::string long_date_format = "dddd, MMMM dd, yyyy";
  char time_separator = ':';
  std::string time_am = "AM";
  std::string time_pm = "PM";
  std::string short_time_format = "h:mm AMPM";
  std::string long_time_format = "h:mm:ss AMPM";

  std::string windows_folder;
  std::string system_folder;

  // "NoName" when the system cannot say; upper case, as Windows names read.
  std::string computer_name = "NoName";
  std::string computer_description;
  // Dotted IPv4 form; "0.0.0.0" when none is found.
  std::string local_ip = "0.0.0.0";

  // Operating-system identity: code 0 is "anything else".
  int os_code = 0;
  std::string os_identifier = "UnNKownOS";
  std::string os_name = "UnKnown OS";
  bool os_9x_family = false;  // codes 3 to 7 and 9
  bool os_nt_family = true;   // the opposite
  bool os_windows_2000 = false;
  bool os_version_6_0 = false;
};

// The facts of this process, gathered on first use.
const SystemFacts& Facts();

// This computer's name as the system gives it, "NoName" when it cannot.
std::string GetComputerNameText();
// The first IPv4 address of this computer; "0.0.0.0" when there is none or
// the answer is no dotted address.
std::string LocalIPAddress();

// False on this platform: the product's development environment does not run
// here.
bool InDevelopmentDebugger();

// Lets pending window messages run. The window installs its pump at start;
// without one (headless use, tests) this does nothing. `yield` also gives up
// the rest of the time slice.
void PumpMessages(bool yield = false);
// Installs the pump; an empty function removes it. Returns the previous one.
std::function<void()> SetMessagePump(std::function<void()> pump);

}  // namespace app
