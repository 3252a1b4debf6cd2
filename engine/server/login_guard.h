// What both ports do around the check of a login: the check goes through
// the server's login throttle (login_throttle.h), and a refused login is
// answered and logged naming the user it tried.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

namespace engine {

class TBaseThread;

// Checks a login of `user_name` from the thread's peer address through the
// server's throttle: first waits as the throttle asks (`pause` sleeps that
// many milliseconds and answers false when the connection is being cut),
// then runs `check` (the password, and on the administration port the
// administrator flag too) unless the throttle refused the attempt, and
// reports the outcome to the throttle. True only when `check` ran and
// answered true; `unchecked` (when given) tells whether the throttle refused
// the attempt without a check. An empty `user_name` (a malformed login)
// counts against the address only.
bool ThrottledLoginCheck(TBaseThread& thread, std::string_view user_name, const std::function<bool(int)>& pause,
                         const std::function<bool()>& check, bool* unchecked = nullptr);

// The log text of a login the throttle refused unchecked, after the port's
// own text of a refused login.
inline constexpr std::string_view kUncheckedLoginSuffix = " - too many failed logins, not checked";

// A refused login: `code` with an empty body, and a warning log line whose
// user is `user_name`, the name the login tried (the session has none yet).
void RefuseLogin(TBaseThread& thread, std::string_view user_name, uint16_t code, uint8_t category,
                 std::string_view message);

}  // namespace engine
