// The connection requests of the main port: CONNECTPARAMS, RECONNECT,
// LOGIN, LOGOUT and SESSIONPARAMS (server_thread.h lists their refusals).
#include <string>
#include <vector>

#include "engine/foundation/core/request_codes.h"
#include "engine/server/data_server.h"
#include "engine/server/login_guard.h"
#include "engine/server/server_session.h"
#include "engine/server/server_thread.h"
#include "engine/storage/data_session.h"

namespace engine {

bool TServerThread::HandleConnectParams() {
  ReadConnectParams();

  TDataServer& server = Server();
  if (!SupportedClientVersion()) {
    Refuse(DUVEZE_REMOTEVERSION, lcConnectionRefused, "Connection rejected, incorrect client version");
    return false;
  }
  if (server.EncryptedOnly() && !Encrypted) {
    Refuse(DUVEZE_REMOTEENCRYPTREQ, lcConnectionRefused, "Connection rejected, encrypted connection required");
    return false;
  }
  if (!NegotiateLoginForm("Connection rejected, challenge login required")) return false;
  if (!server.CanAcceptConnection()) {
    Refuse(DUVEZE_REMOTEMAXCONNECT, lcConnectionRefused, "Connection rejected, max connections reached");
    return false;
  }
  if (!server.Configuration().IsAddressAllowed(RemoteAddress)) {
    Refuse(DUVEZE_REMOTEADDRESSBLOCK, lcAddressBlocked, "Connection rejected, address is blocked");
    return false;
  }
  if (!AcceptableClientIdentity(ClientIdentity)) {
    Refuse(DUVEZE_REMOTECONNECT, lcConnectionRefused, "Connection rejected, invalid client identity");
    return false;
  }
  // Checked again as the session is listed: connections arriving together
  // all pass the first test.
  if (!server.AddSession(*this)) {
    Refuse(DUVEZE_REMOTEMAXCONNECT, lcConnectionRefused, "Connection rejected, max connections reached");
    return false;
  }
  Log(llInformation, lcConnectionAccepted, "Connection accepted");
  ReplyConnectionAccepted();
  return true;
}

bool TServerThread::HandleReconnect() {
  TDataServer& server = Server();
  TReconnectPort port;
  port.EncryptionRequired = server.EncryptedOnly();
  port.HasRoom = [&] { return server.CanAcceptConnection(); };
  port.Attach = [&](uint32_t session_id, bool& busy, bool* full, TReconnectGate* gate) {
    return server.ReconnectSession(*this, session_id, busy, full, gate);
  };
  return ServeReconnect(port);
}

void TServerThread::HandleLogin() {
  TFrame& request = Request();
  const uint32_t length = request.ReadU32();
  std::vector<uint8_t> block;
  // Any length the frame holds is read: a block too long for two short
  // strings is a malformed login, refused and counted like a wrong password.
  request.ReadBytes(block, request.Remaining());

  TDataServer& server = Server();
  std::string user;
  std::string password;
  const TLoginBlockResult opened =
      block.size() == length ? OpenLogin(block, user, password) : TLoginBlockResult::kMalformed;
  if (opened == TLoginBlockResult::kWrongProof) {
    RefuseUndecipherableLogin("Login rejected, the encryption password may be wrong");
    return;
  }
  const bool well_formed = opened == TLoginBlockResult::kOpened;
  if (well_formed && server.Configuration().DenyLogins()) {
    RefuseLogin(*this, user, DUVEZE_REMOTENOLOGIN, lcLoginDenied, "Login denied");
    return;
  }
  TLoginThrottle::TTicket ticket;
  const bool accepted = ThrottledLoginCheck(
      *this, user, [&](int ms) { return PauseUnlessCut(ms); },
      [&] { return well_formed && server.Configuration().CheckLogin(user, password); }, &ticket);
  // A connection cut while its login waited is over: nothing was checked,
  // nothing is answered or logged as a refused login.
  if (!accepted && Terminated()) return;
  if (!accepted) {
    PauseAfterRefusedLogin();
    if (ticket.Decision == TLoginThrottle::TDecision::kRefused) {
      RefuseUncheckedLogin(*this, ticket, "Invalid login");
    } else {
      RefuseLogin(*this, user, DUVEZE_REMOTEINVLOGIN, lcInvalidLogin, "Invalid login");
    }
    return;
  }
  TServerSession& session = *ServerSession();
  if (!session.AcquireUserConnection(user)) {
    RefuseLogin(*this, user, DUVEZE_REMOTEMAXCONNECT, lcConnectionRefused,
                "Connection rejected, max user connections reached");
    return;
  }
  // Only logged-in sessions count toward the limit, so it is kept here.
  if (!server.SetSessionUser(session, user)) {
    session.ReleaseUserConnection();
    CloseAfterReply = true;
    Refuse(DUVEZE_REMOTEMAXCONNECT, lcConnectionRefused, "Connection rejected, max connections reached");
    return;
  }
  AcceptLogin(session);
  Log(llInformation, lcLogin, "Login");
}

void TServerThread::HandleLogout() {
  Log(llInformation, lcLogout, "Logout");
  TServerSession& session = *ServerSession();
  session.ReleaseUserConnection();
  Server().RemoveSession(session);
  // No reply: the client does not wait for one.
  CloseConnection();
}

void TServerThread::HandleSessionParams() {
  TFrame& request = Request();
  const bool force_buffer_flush = request.ReadBool();
  const bool strict_change_detection = request.ReadBool();
  const uint8_t lock_retry_count = request.ReadU8();
  const uint16_t lock_wait_time = request.ReadU16();
  const uint8_t lock_protocol = request.ReadU8();
  const uint16_t progress_steps = request.ReadU16();
  TDataSession& session = ServerSession()->EngineSession();
  session.SetForceBufferFlush(force_buffer_flush);
  session.SetStrictChangeDetection(strict_change_detection);
  session.SetLockRetryCount(lock_retry_count);
  session.SetLockWaitTime(lock_wait_time);
  session.SetLockProtocol(lock_protocol == lpOptimistic ? lpOptimistic : lpPessimistic);
  session.SetProgressSteps(progress_steps);
  ReplyEmpty(kReplySuccess);
}

}  // namespace engine
