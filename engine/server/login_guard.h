// What both ports do around the check of a login: the check goes through
// the server's login throttle (login_throttle.h), and a refused login is
// answered and logged naming the user it tried.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "engine/server/login_throttle.h"

namespace engine {

class TBaseThread;

// Checks a login of `user_name` from the thread's peer address through the
// server's throttle: first waits as the throttle asks (`pause` sleeps that
// many milliseconds and answers false when the connection is being cut),
// then runs `check` (the password, and on the administration port the
// administrator flag too) unless the throttle refused the attempt, and
// reports the outcome to the throttle. True only when `check` ran and
// answered true; `ticket` (when given) gets the throttle's decision, which
// tells whether the attempt was refused without a check, by what, and when
// to try again. An empty `user_name` (a malformed login) counts against the
// address only.
bool ThrottledLoginCheck(TBaseThread& thread, std::string_view user_name, const std::function<bool(int)>& pause,
                         const std::function<bool()>& check, TLoginThrottle::TTicket* ticket = nullptr);

// The log text of a login the throttle refused unchecked, after the port's
// own text of a refused login.
inline constexpr std::string_view kUncheckedLoginSuffix = " - too many failed logins, not checked";

// A refused login: `code` with an empty body, and a warning log line whose
// user is `user_name`, the name the login tried (the session has none yet).
void RefuseLogin(TBaseThread& thread, std::string_view user_name, uint16_t code, uint8_t category,
                 std::string_view message);

// The client's text for a login the throttle refused unchecked (`ticket`):
// that the password was not checked, because of failed logins from the
// address or for the user name, and in how many seconds to try again.
std::string UncheckedLoginText(const TLoginThrottle::TTicket& ticket);

// A login the throttle refused unchecked: 11281 ("not accepting new
// logins") with an error context whose message is UncheckedLoginText, so
// that a user behind a guesser's address is not told the password is
// wrong; logged `message` + kUncheckedLoginSuffix, summarised per address
// as every refusal is.
void RefuseUncheckedLogin(TBaseThread& thread, const TLoginThrottle::TTicket& ticket, std::string_view message);

}  // namespace engine
