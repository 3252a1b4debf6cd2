// The event guard: what escapes a handler is shown once, except the silent
// exception.
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/classlib/db.h"
#include "platform/gui/event_guard.h"

namespace platform::gui {
namespace {

// Runs each handler through GuardEvent and compares the messages collected with the expected list.
// Comparing whole lists also proves that a message is shown once, not twice.
TEST(EventGuard, ShowsWhatEscapesExceptTheSilentAbort) {
  namespace cl = platform::classlib;
  struct Case {
    const char* name;
    std::function<void()> work;
    std::vector<std::string> expect_shown;
  };
  const Case cases[] = {
      {"the silent abort", [] { throw cl::EAbort(); }, {}},
      {"the class library's exception", [] { throw cl::Exception("Bad value"); }, {"Bad value"}},
      {"a database error, a sibling of the abort", [] { throw cl::EDatabaseError("No table"); }, {"No table"}},
      {"a standard exception", [] { throw std::runtime_error("failed"); }, {"failed"}},
      {"anything else", [] { throw 7; }, {"Unknown exception"}},
      {"nothing thrown", [] {}, {}},
  };
  std::vector<std::string> shown;
  // The handler refers to the local list, so it has to be removed before the test returns;
  // otherwise a later message would reach a dead object.
  SetUnhandledExceptionHandler([&](const std::string& m) { shown.push_back(m); });
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    // Messages of the previous case must not count towards this one.
    shown.clear();
    GuardEvent(k.work);
    EXPECT_EQ(shown, k.expect_shown);
  }
  SetUnhandledExceptionHandler(nullptr);
}

}  // namespace
}  // namespace platform::gui
