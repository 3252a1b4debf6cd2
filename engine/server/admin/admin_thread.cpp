#include "engine/server/admin/admin_thread.h"

#include <string>
#include <vector>

#include "engine/foundation/core/request_codes.h"
#include "engine/server/base_session.h"
#include "engine/server/data_server.h"
#include "engine/server/login_guard.h"

namespace engine {

void TAdminThread::DispatchRequest(uint16_t code) {
  if (DispatchConnectionRequest(code)) return;
  switch (code) {
    case REQUEST_LOGOUT: Guarded([&] { HandleLogout(); }); return;
    case REQUEST_SESSIONPARAMS:
      // Its parameters (the data port's session settings) mean nothing here.
      ReplyEmpty(kReplySuccess);
      return;
    default: break;
  }
  // The flag is read at every request: a demoted administrator keeps no
  // power until the next login.
  const std::string user = SessionUserName();
  bool served = true;
  changes_.clear();
  Guarded([&] {
    if (!Server().Configuration().IsAdministrator(user)) {
      Server().Engine().RaiseError(DUVEZE_REMOTENOTADMIN, {.UserName = user});
    }
    served = ServeAdminRequest(code);
  });
  if (!served) ReplyUnknownRequest();
  // An administration change is a security record: who (the context's
  // user), from where (its address) and what, once it is done. Only a
  // logged-in administrator causes one, so it is written as it stands,
  // never folded into a summary the way the lines any peer can cause are
  // (where a full table or a name with " [" would merge it with others).
  if (Reply().Code() != kReplySuccess) return;
  for (const std::string& change : changes_) {
    std::string line = "Admin change: " + change;
    // A record holds kLogMessageLength bytes: a longer line says it was cut.
    if (line.size() > kLogMessageLength) line.replace(kLogMessageLength - 3, std::string::npos, "...");
    Server().ServerLog(llInformation, lcConfigurationFile, line, LogContext());
  }
}

void TAdminThread::DoneConnection() {
  // A log hook that fails must not keep the session attached.
  try {
    Log(llInformation, lcConnectionClosed, "Admin connection closed");
  } catch (...) {
  }
  if (const std::shared_ptr<TBaseSession>& session = Session()) {
    session->ReleaseUserConnection();
    Server().DisconnectAdminSession(*session);
  }
}

bool TAdminThread::HandleConnectParams() {
  ReadConnectParams();

  TDataServer& server = Server();
  if (!SupportedClientVersion()) {
    Refuse(DUVEZE_REMOTEVERSION, lcConnectionRefused, "Connection rejected, incorrect client version");
    return false;
  }
  if (!Encrypted) {
    Refuse(DUVEZE_REMOTEENCRYPTREQ, lcConnectionRefused, "Admin connection rejected, encrypted connection required");
    return false;
  }
  if (!NegotiateLoginForm("Admin connection rejected, challenge login required")) return false;
  if (!server.Configuration().IsAddressAllowed(RemoteAddress)) {
    Refuse(DUVEZE_REMOTEADDRESSBLOCK, lcAddressBlocked, "Admin connection rejected, address is blocked");
    return false;
  }
  if (!server.AddAdminSession(*this)) {
    Refuse(DUVEZE_REMOTEMAXCONNECT, lcConnectionRefused, "Admin connection rejected, max connections reached");
    return false;
  }
  Log(llInformation, lcConnectionAccepted, "Admin connection accepted");
  ReplyConnectionAccepted();
  return true;
}

bool TAdminThread::HandleReconnect() {
  TDataServer& server = Server();
  TReconnectPort port;
  port.Admin = true;
  port.EncryptionRequired = true;  // the administration port serves encrypted connections only
  port.Attach = [&](uint32_t session_id, bool& busy, bool* full, TReconnectGate* gate) {
    return server.ReconnectAdminSession(*this, session_id, busy, full, gate);
  };
  return ServeReconnect(port);
}

void TAdminThread::HandleLogin() {
  TFrame& request = Request();
  std::vector<uint8_t> block;
  request.ReadBytes(block, request.Remaining());
  bool well_formed = true;
  if (block.size() == sizeof(uint32_t)) {
    // The two-parameter form: the block's length, then the block.
    const uint32_t length = static_cast<uint32_t>(block[0]) | static_cast<uint32_t>(block[1]) << 8 |
                            static_cast<uint32_t>(block[2]) << 16 | static_cast<uint32_t>(block[3]) << 24;
    request.ReadBytes(block, request.Remaining());
    well_formed = block.size() == length;
  }

  TDataServer& server = Server();
  std::string user;
  std::string password;
  const TLoginBlockResult opened = well_formed ? OpenLogin(block, user, password) : TLoginBlockResult::kMalformed;
  if (opened == TLoginBlockResult::kWrongProof) {
    RefuseUndecipherableLogin("Admin login rejected, the encryption password may be wrong");
    return;
  }
  well_formed = opened == TLoginBlockResult::kOpened;
  TConfiguration& config = server.Configuration();
  // A user who is no administrator is answered as a wrong password is, so
  // the answer does not confirm the password; only the log tells them apart.
  bool not_administrator = false;
  TLoginThrottle::TTicket ticket;
  const bool accepted = ThrottledLoginCheck(
      *this, user, [&](int ms) { return PauseUnlessCut(ms); },
      [&] {
        if (!well_formed || !config.CheckLogin(user, password)) return false;
        not_administrator = !config.IsAdministrator(user);
        return !not_administrator;
      },
      &ticket);
  // A connection cut while its login waited is over: nothing was checked,
  // nothing is answered or logged as a refused login.
  if (!accepted && Terminated()) return;
  if (!accepted) {
    PauseAfterRefusedLogin();
    if (ticket.Decision == TLoginThrottle::TDecision::kRefused) {
      RefuseUncheckedLogin(*this, ticket, "Invalid admin login");
    } else {
      RefuseLogin(*this, user, DUVEZE_REMOTEINVLOGIN, lcInvalidLogin,
                  not_administrator ? std::string("Invalid admin login - the user is not an administrator")
                                    : std::string("Invalid admin login"));
    }
    return;
  }
  TBaseSession& session = *Session();
  if (!session.AcquireUserConnection(user)) {
    RefuseLogin(*this, user, DUVEZE_REMOTEMAXCONNECT, lcConnectionRefused,
                "Connection rejected, max user connections reached");
    return;
  }
  if (!server.SetAdminSessionUser(session, user)) {
    session.ReleaseUserConnection();
    CloseAfterReply = true;
    Refuse(DUVEZE_REMOTEMAXCONNECT, lcConnectionRefused, "Admin connection rejected, max connections reached");
    return;
  }
  AcceptLogin(session);
  Log(llInformation, lcLogin, "Admin login");
}

void TAdminThread::HandleLogout() {
  Log(llInformation, lcLogout, "Logout");
  TBaseSession& session = *Session();
  session.ReleaseUserConnection();
  Server().RemoveAdminSession(session);
  // No reply: the client does not wait for one.
  CloseConnection();
}

}  // namespace engine
