/*
 * Keeps the hook in one process-wide atomic pointer: installing swaps it in a single step, and
 * reporting calls whatever it finds there.
 */
#include "engine/foundation/errors/diagnostic_hook.h"

#include <atomic>

namespace engine {

namespace {
std::atomic<TDiagnosticHook> g_hook{nullptr};
}  // namespace

TDiagnosticHook SetDiagnosticHook(TDiagnosticHook hook) { return g_hook.exchange(hook); }

void ReportSwallowedException(std::string_view message) noexcept {
  // Loaded once, so the pointer tested is the pointer called even if another thread removes the
  // hook in between.
  TDiagnosticHook hook = g_hook.load();
  if (hook == nullptr) return;
  try {
    hook(false, message, false, true, false);
  } catch (...) {
  }
}

}  // namespace engine
