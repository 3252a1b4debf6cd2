/*
 * Turns the exception being handled into a message for one process-wide handler, or for qWarning
 * when none is set.
 */
#include "platform/gui/event_guard.h"

#include <QtGlobal>

#include "platform/classlib/db.h"

#include <mutex>
#include <utility>

namespace platform::gui {
namespace {

std::mutex& HandlerLock() {
  static std::mutex lock;
  return lock;
}

TUnhandledExceptionHandler& Handler() {
  static TUnhandledExceptionHandler handler;
  return handler;
}

}  // namespace

void SetUnhandledExceptionHandler(TUnhandledExceptionHandler handler) {
  std::lock_guard<std::mutex> guard(HandlerLock());
  Handler() = std::move(handler);
}

void HandleCurrentException() noexcept {
  std::string message;
  try {
    // Rethrows the current exception to sort it by type; outside a catch block this would
    // terminate the program.
    throw;
  } catch (const platform::classlib::EAbort&) {
    return;  // the silent exception: nothing to show
  } catch (const std::exception& e) {
    message = e.what();
  } catch (...) {
    message = "Unknown exception";
  }
  try {
    TUnhandledExceptionHandler handler;
    {
      // Only the copy is made under the lock, so the handler can call SetUnhandledExceptionHandler
      // without deadlocking.
      std::lock_guard<std::mutex> guard(HandlerLock());
      handler = Handler();
    }
    if (handler) {
      handler(message);
    } else {
      qWarning("%s", message.c_str());
    }
  } catch (...) {
    // A failing handler has nowhere left to report to.
  }
}

}  // namespace platform::gui
