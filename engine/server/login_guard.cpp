/*
 * Runs a login check between the throttle's admission and the report of its outcome, and logs and
 * answers logins that are turned away. The ticket from the throttle links the steps: it carries
 * the wait, the user name, and for a refused attempt the cause and retry time that the client's
 * text is built from.
 */
#include "engine/server/login_guard.h"

#include <algorithm>
#include <string>

#include "engine/foundation/errors/error_codes.h"
#include "engine/server/base_thread.h"
#include "engine/server/data_server.h"
#include "engine/server/log_record.h"

namespace engine {

// An admitted ticket is counted as under way for its address and name, so each path past the
// refusal ends it with Finish or Cancel; one left open would keep adding to the key's delay and
// stop it from being forgotten. False alone does not tell a wrong password from a cut connection.
bool ThrottledLoginCheck(TBaseThread& thread, std::string_view user_name, const std::function<bool(int)>& pause,
                         const std::function<bool()>& check, TLoginThrottle::TTicket* ticket_out) {
  TLoginThrottle& throttle = thread.Server().LoginThrottle();
  const TLoginThrottle::TTicket ticket =
      throttle.Admit(thread.RemoteAddress, user_name, TLoginThrottle::Clock::now());
  // Copied before the first return, so the caller can read the decision of a refused attempt too.
  if (ticket_out) *ticket_out = ticket;
  // Admit counts nothing as under way for a refused attempt, so there is nothing to end.
  if (ticket.Decision == TLoginThrottle::TDecision::kRefused) return false;
  bool accepted = false;
  // A cut connection ends its wait unchecked; the throttle learns that the
  // attempt is over either way.
  if (ticket.Wait.count() == 0 || pause(static_cast<int>(ticket.Wait.count()))) {
    try {
      accepted = check();
    } catch (...) {
      // A check that threw says nothing about the password: the attempt is released without
      // recording a failure.
      throttle.Cancel(ticket, TLoginThrottle::Clock::now());
      throw;
    }
    // The clock is read anew because the wait and the check took time; the delay after a failure
    // runs from here.
    throttle.Finish(ticket, accepted, TLoginThrottle::Clock::now());
  } else {
    throttle.Cancel(ticket, TLoginThrottle::Clock::now());
  }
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

std::string UncheckedLoginText(const TLoginThrottle::TTicket& ticket) {
  // Rounds up so that the client is not told to return too early: 1000 ms gives 1 second, 1001 ms
  // gives 2, and 0 is raised to 1.
  const int64_t seconds = std::max<int64_t>(1, (ticket.RetryAfter.count() + 999) / 1000);
  // When both queues are too long, Admit names the address as the cause.
  const char* cause = ticket.RefusedBy == TLoginThrottle::TRefusedBy::kUserName ? "for this user name"
                                                                               : "from this address";
  return std::string("the login was not checked because of too many failed logins ") + cause + "; try again in " +
         std::to_string(seconds) + (seconds == 1 ? " second" : " seconds");
}

void RefuseUncheckedLogin(TBaseThread& thread, const TLoginThrottle::TTicket& ticket, std::string_view message) {
  TLogContext context = thread.LogContext();
  context.UserName = ticket.UserName;
  // A peer without a password causes these at will: summarised per address.
  thread.Server().LogRefusal(llWarning, lcInvalidLogin, std::string(message) + std::string(kUncheckedLoginSuffix),
                             context);
  TFrame& reply = thread.Reply();
  reply.Begin(DUVEZE_REMOTENOLOGIN);
  reply.WriteErrorContext({.Message = UncheckedLoginText(ticket)}, thread.ClientVersion);
  thread.FinishReply();
}

}  // namespace engine
