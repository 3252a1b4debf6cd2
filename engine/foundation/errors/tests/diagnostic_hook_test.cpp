/*
 * Checks that a report reaches the installed hook with fixed flags, that a throwing hook does no
 * harm to the reporter, and that setting a hook returns the previous one.
 */
#include "engine/foundation/errors/diagnostic_hook.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace engine {
namespace {

// The flag defaults are the reverse of what the test expects, so a hook that never ran fails those
// checks.
struct Report {
  int calls = 0;
  bool handled = true, show = true, log = false, break_into = true;
  std::string message;
};
Report g_report;

void Recording(bool handled, std::string_view message, bool show, bool log, bool break_into) {
  g_report = {g_report.calls + 1, handled, show, log, break_into, std::string(message)};
}

void Throwing(bool, std::string_view, bool, bool, bool) { throw std::runtime_error("hook failed"); }

TEST(DiagnosticHook, ReportsReachTheInstalledHookWithTheEngineFlags) {
  g_report = {};
  ReportSwallowedException("nobody listens");  // no hook: nothing happens
  EXPECT_EQ(SetDiagnosticHook(&Recording), nullptr);
  ReportSwallowedException("TDataCursor.Refresh");
  EXPECT_EQ(g_report.calls, 1);
  EXPECT_EQ(g_report.message, "TDataCursor.Refresh");
  EXPECT_FALSE(g_report.handled);
  EXPECT_FALSE(g_report.show);
  EXPECT_TRUE(g_report.log);
  EXPECT_FALSE(g_report.break_into);

  EXPECT_EQ(SetDiagnosticHook(&Throwing), &Recording);
  EXPECT_NO_THROW(ReportSwallowedException("a hook that throws is dropped"));
  // Getting Throwing back shows that only its exception was dropped; the hook itself stayed
  // installed.
  EXPECT_EQ(SetDiagnosticHook(nullptr), &Throwing);
  ReportSwallowedException("removed");
  // Still 1, because Recording was replaced before the last two reports.
  EXPECT_EQ(g_report.calls, 1);
}

}  // namespace
}  // namespace engine
