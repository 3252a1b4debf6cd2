// Asking the person at the controlling terminal (/dev/tty, not standard
// input, which may be a pipe or a file).
#pragma once

#include <optional>
#include <string>

namespace platform {

// A line typed on the controlling terminal after `prompt`, without its line
// break, not echoed when `secret`; none without a terminal or at its end.
std::optional<std::string> AskTerminal(const char* prompt, bool secret);

}  // namespace platform
