// Exceptions never cross the Qt event loop: every Qt entry point of the UI
// folders (event handlers, slots, model and delegate callbacks) runs its work
// through GuardEvent, which hands an escaping exception to the process's
// handler for unhandled exceptions. The application installs its own (a
// message box, as its default handler shows errors); until then the message
// goes to Qt's warning log. The silent exception (EAbort) is not shown.
#pragma once

#include <exception>
#include <functional>
#include <string>

namespace platform::gui {

using TUnhandledExceptionHandler = std::function<void(const std::string& message)>;

// Replaces the handler; an empty one restores the default.
void SetUnhandledExceptionHandler(TUnhandledExceptionHandler handler);

// Shows the exception in flight (call inside a catch block).
void HandleCurrentException() noexcept;

template <class F>
void GuardEvent(F&& work) noexcept {
  try {
    work();
  } catch (...) {
    HandleCurrentException();
  }
}

}  // namespace platform::gui
