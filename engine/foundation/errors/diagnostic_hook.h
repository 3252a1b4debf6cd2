// The one diagnostic hook the engine calls when it swallows an exception.
//
// Handlers in the engine that catch an exception and carry on report it here
// with handled = false, show = false, log = true, break_into = false and a
// message naming the engine routine. The application installs its own hook
// (the maker's shared log writer) at start-up; without one the report goes
// nowhere. Any thread may report; the hook must be safe for that.
#pragma once

#include <string_view>

namespace engine {

using TDiagnosticHook = void (*)(bool handled, std::string_view message, bool show, bool log, bool break_into);

// Installs `hook` (null removes it); returns the previous one.
TDiagnosticHook SetDiagnosticHook(TDiagnosticHook hook);

// Reports a swallowed exception to the installed hook. Never throws: an
// exception of the hook itself is dropped, since the caller is already
// recovering from one.
void ReportSwallowedException(std::string_view message) noexcept;

}  // namespace engine
