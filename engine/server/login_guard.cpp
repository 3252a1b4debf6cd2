#include "engine/server/login_guard.h"

#include <string>

#include "engine/server/base_thread.h"
#include "engine/server/data_server.h"
#include "engine/server/log_record.h"

namespace engine {

bool ThrottledLoginCheck(TBaseThread& thread, std::string_view user_name, const std::function<bool(int)>& pause,
                         const std::function<bool()>& check, bool* unchecked) {
  TLoginThrottle& throttle = thread.Server().LoginThrottle();
  const TLoginThrottle::TTicket ticket =
      throttle.Admit(thread.RemoteAddress, user_name, TLoginThrottle::Clock::now());
  if (ticket.Wait.count() > 0 && !pause(static_cast<int>(ticket.Wait.count()))) return false;
  if (unchecked) *unchecked = ticket.Decision == TLoginThrottle::TDecision::kRefused;
  if (ticket.Decision == TLoginThrottle::TDecision::kRefused) return false;
  const bool accepted = check();
  throttle.Finish(ticket, accepted, TLoginThrottle::Clock::now());
  return accepted;
}

void RefuseLogin(TBaseThread& thread, std::string_view user_name, uint16_t code, uint8_t category,
                 std::string_view message) {
  TLogContext context = thread.LogContext();
  context.UserName = std::string(user_name);
  // A peer without a password causes these at will: summarised per address.
  thread.Server().LogRefusal(llWarning, category, message, context);
  thread.ReplyEmpty(code);
}

}  // namespace engine
