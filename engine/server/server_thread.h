// TServerThread: a connection of the main port (base_thread.h for the
// connection loop). Its dispatch serves the connection requests:
//
//   0 CONNECTPARAMS, 10 RECONNECT  only as the first request of a connection
//   1 PING                         no reply
//   20 LOGIN                       on a session not yet logged in
//   30 LOGOUT, 40 SESSIONPARAMS    on a logged-in session
//
// and the data requests of a logged-in session, each through its handler
// (request_context.h; the table of codes, handlers and rights is in
// request_rights.h, asked before the handler runs); it
// answers every other code, and any of these out of place, with 11308.
// A refused CONNECTPARAMS or RECONNECT closes the connection after its
// reply; so does the third refused LOGIN of a connection, each refusal
// answered only after a pause (LoginFailureDelayMs) so passwords cannot be
// tried quickly. Across connections, logins are slowed by address and by
// user name through the server's login throttle (login_guard.h); a refused
// login's log line names the user it tried.
//
// Every refusal is answered with its code and an empty body and logged
// through the server log (level, category):
//   11286 "Connection rejected, incorrect client version" (1, 11)
//   11277 "Connection rejected, encrypted connection required" (1, 11)
//         "Re-connection rejected, encrypted connection required" (1, 11)
//   11282 "Connection rejected, max connections reached" (1, 11)
//         "Re-connection rejected, max connections reached" (1, 11)
//         "Connection rejected, max user connections reached" (1, 11)
//   11283 "Connection rejected, address is blocked" (1, 10)
//         "Re-connection rejected, address is blocked" (1, 10)
//   11280 "Connection rejected, invalid client identity" (1, 11)
//         "Re-connection rejected, session not found" (1, 9)
//   11281 "Login denied" (1, 13)
//   11287 "Invalid login" (1, 12)
//         "Invalid login - too many failed logins, not checked" (1, 12)
// and the accepted ones: "Connection accepted" (0, 3), "Re-connection
// accepted" (0, 4), "Login" (0, 6), "Logout" (0, 7); the end of every
// connection: "Connection closed" (0, 5).
//
// Thread-safety: as TBaseThread.
#pragma once

#include <memory>

#include "engine/server/base_thread.h"

namespace engine {

class TServerSession;

class TServerThread final : public TBaseThread {
 public:
  using TBaseThread::TBaseThread;

  // The attached data session; null without one.
  TServerSession* ServerSession() const;

  // The connection requests (connection_requests.cpp). Connect and
  // reconnect return whether they accepted.
  bool HandleConnectParams() override;
  bool HandleReconnect() override;
  void HandleLogin() override;
  void HandleLogout();
  void HandleSessionParams();

 protected:
  void DispatchRequest(uint16_t code) override;
  // Logs "Connection closed", gives the user's connection back and ends
  // the session's connection in the registry.
  void DoneConnection() override;
  bool FreesNothing(uint16_t code) const override;
};

}  // namespace engine
