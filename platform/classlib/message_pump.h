// The one message pump of the process. The window installs its pump at
// start; without one (headless use, tests) ProcessMessages does nothing.
// Components that wait for other handlers of their thread to run (a
// database closing its datasets) call ProcessMessages.
//
// Thread-safety: installing and running may happen on any thread; the
// pump itself runs on the caller's thread, outside the registry's lock.
#pragma once

#include <functional>

namespace platform::classlib {

// Runs the installed pump once: every waiting message is dispatched.
void ProcessMessages();
// Installs the pump; an empty function removes it. Returns the previous one.
std::function<void()> SetMessagePump(std::function<void()> pump);

}  // namespace platform::classlib
