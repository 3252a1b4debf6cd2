// TAdminThread: a connection of the administration port (base_thread.h for
// the connection loop). Its dispatch serves:
//
//   0 CONNECTPARAMS, 10 RECONNECT  only as the first request of a connection
//   1 PING                         no reply
//   20 LOGIN                       on a session not yet logged in
//   30 LOGOUT, 40 SESSIONPARAMS    on a logged-in session
//   850..1250                      the administrator's requests
//                                  (admin_requests.cpp), on a session whose
//                                  user is an administrator now
//
// and answers every other code, and any of these out of place, with 11308;
// a logged-in user who is no longer an administrator gets 11289 before any
// handler runs. The connection is always encrypted, whatever the main
// port requires.
//
// LOGIN comes in two forms: the block alone (one parameter), or the
// block's length (4 bytes) followed by the block, as the remote session
// client sends it. A block is whole 8-byte cipher blocks, so the first
// parameter's length tells the forms apart.
//
// Refusals, answered with the code and an empty body and logged (level,
// category):
//   11286 "Connection rejected, incorrect client version" (1, 11)
//   11277 "Admin connection rejected, encrypted connection required" (1, 11)
//         "Admin re-connection rejected, encrypted connection required" (1, 11)
//   11283 "Admin connection rejected, address is blocked" (1, 10)
//         "Admin re-connection rejected, address is blocked" (1, 10)
//   11282 "Admin connection rejected, max connections reached" (1, 11)
//         "Admin re-connection rejected, max connections reached" (1, 11)
//         "Connection rejected, max user connections reached" (1, 11)
//   11280 "Admin re-connection rejected, session not found" (1, 9)
//   11287 "Invalid admin login" (1, 12)       wrong user or password
//         "Invalid admin login - too many failed logins, not checked" (1, 12)
//                                             refused by the login throttle
//         "Invalid admin login - the user is not an administrator" (1, 12)
//                                             the right password of a user
//                                             who is no administrator: the
//                                             answer is a wrong password's,
//                                             so it confirms nothing
// A refused CONNECTPARAMS or RECONNECT closes the connection after its
// reply; a refused login pauses (LoginFailureDelayMs) and the third closes
// it. Logins go through the server's login throttle (login_guard.h), and a
// refused login's log line names the user it tried. Accepted: "Admin connection accepted" (0, 3), "Admin re-connection
// accepted" (0, 4), "Admin login" (0, 6), "Logout" (0, 7); the end of
// every connection: "Admin connection closed" (0, 5). Every request that
// changes something (users, databases, procedures, their user patterns,
// events, the settings, sessions, the main port) is logged once it
// succeeded: "Admin change: " and what it did (0, 14), one line per
// setting a settings change changed, a line too long for a record cut
// with "..." at its end, with the
// administrator's name and address, each written as it stands (never
// summarised).
//
// Thread-safety: as TBaseThread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/server/base_thread.h"

namespace engine {

// The user-pattern requests of databases or of procedures (admin_requests.cpp).
struct TAdminPatternFamily;

class TAdminThread final : public TBaseThread {
 public:
  using TBaseThread::TBaseThread;

 protected:
  void DispatchRequest(uint16_t code) override;
  // Logs "Admin connection closed", gives the user's connection back and
  // ends the session's connection in the registry (a logged-in session
  // stays for a reconnection).
  void DoneConnection() override;

 private:
  // The connection requests; connect and reconnect return whether they
  // accepted.
  bool HandleConnectParams() override;
  bool HandleReconnect() override;
  void HandleLogin() override;
  void HandleLogout();

  // A reply of code 0 whose parameters `write` appends.
  template <typename Write>
  void Answer(Write&& write) {
    BeginReply(kReplySuccess);
    write(Reply());
    FinishReply();
  }
  // The administrator's requests (admin_requests.cpp): serves `code` and
  // returns true, or returns false for a code that is not one of them.
  bool ServeAdminRequest(uint16_t code);
  // What the change being served did, one log line each; the dispatch
  // writes "Admin change: " + `what` for each once the request succeeded.
  void Changed(std::string what) { changes_.push_back(std::move(what)); }
  void GetUserNames();
  void AddOrModifyUser(bool add);
  void DeleteUser();
  void GetUser();
  void GetDatabaseOrProcedureNames(bool procedures);
  void AddOrModifyDatabase(bool add);
  void DeleteDatabase();
  void GetDatabase();
  void AddOrModifyProcedure(bool add);
  void DeleteProcedure();
  void GetProcedure();
  void GetEventNames();
  void AddOrModifyEvent(bool add);
  void DeleteEvent();
  void GetEvent();
  void ModifyConfig();
  void GetConfig();
  void GetLogCount();
  void GetLogRecord();
  void GetSessionInfo();
  void DisconnectOrRemoveSession(bool remove);
  // The user-pattern requests of databases (950-990) and procedures
  // (951-991), one family each (admin_requests.cpp).
  void GetPatternNames(const TAdminPatternFamily& family);
  void ChangePattern(const TAdminPatternFamily& family, uint16_t code);
  void GetPattern(const TAdminPatternFamily& family);

  std::vector<std::string> changes_;  // set by a change's handler (Changed)
};

}  // namespace engine
