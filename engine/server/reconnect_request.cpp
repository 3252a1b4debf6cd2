// RECONNECT, one body for both ports (base_thread.h, TReconnectPort for
// what they differ in). The older form is one request; the challenge form
// two: the first passes the checks and gets the challenge, the second (the
// connection's second request) carries the proof made with the session
// secret.
#include <string>

#include "engine/foundation/core/request_codes.h"
#include "engine/server/base_session.h"
#include "engine/server/base_thread.h"
#include "engine/server/data_server.h"
#include "engine/server/session_registry.h"

namespace engine {

namespace {

// "Re-connection <rest>" or "Admin re-connection <rest>".
std::string ReconnectLine(bool admin, std::string_view rest) {
  return std::string(admin ? "Admin re-connection " : "Re-connection ") + std::string(rest);
}

}  // namespace

bool TBaseThread::ServeReconnect(const TReconnectPort& port) {
  TMD5Digest proof{};
  const bool proved = ReconnectProofPending();
  uint32_t session_id = 0;
  if (proved) {
    // The second request of the challenge form: the checks below were
    // passed by the first.
    session_id = ReadReconnectProof(proof);
  } else {
    session_id = ReadReconnectParams();
    if (port.EncryptionRequired && !Encrypted) {
      Refuse(DUVEZE_REMOTEENCRYPTREQ, lcConnectionRefused,
             ReconnectLine(port.Admin, "rejected, encrypted connection required"));
      return false;
    }
    if (port.HasRoom && !port.HasRoom()) {
      Refuse(DUVEZE_REMOTEMAXCONNECT, lcConnectionRefused, ReconnectLine(port.Admin, "rejected, max connections reached"));
      return false;
    }
    if (!server_.Configuration().IsAddressAllowed(RemoteAddress)) {
      Refuse(DUVEZE_REMOTEADDRESSBLOCK, lcAddressBlocked, ReconnectLine(port.Admin, "rejected, address is blocked"));
      return false;
    }
    if (!NegotiateLoginForm(ReconnectLine(port.Admin, "rejected, challenge login required"))) return false;
    if (ChallengeLogin()) {
      ReplyReconnectChallenge(session_id);
      return true;
    }
  }
  // The session's old connection may be one the client has left and that
  // is still running a request: it is cut loose and this one waits until it
  // lets go. A connection that is alive is cut only for a proof.
  bool full = false;
  bool in_use = false;
  const bool attached = AttachReconnecting(
      proved ? &proof : nullptr,
      [&](bool& busy, bool* full_out, TReconnectGate* gate) { return port.Attach(session_id, busy, full_out, gate); },
      full, in_use);
  if (!attached && full) {
    // Reconnections arriving together all pass the first test.
    Refuse(DUVEZE_REMOTEMAXCONNECT, lcConnectionRefused, ReconnectLine(port.Admin, "rejected, max connections reached"));
    return false;
  }
  if (!attached) {
    Refuse(DUVEZE_REMOTECONNECT, lcSessionNotFound,
           ReconnectLine(port.Admin, in_use ? "rejected, session in use" : "rejected, session not found"));
    return false;
  }
  TBaseSession& session = *Session();
  if (!session.AcquireUserConnection(session.UserName)) {
    Refuse(DUVEZE_REMOTEMAXCONNECT, lcConnectionRefused, "Connection rejected, max user connections reached");
    return false;
  }
  reconnected_ = true;
  Log(llInformation, lcReconnectionAccepted, ReconnectLine(port.Admin, "accepted"));
  ReplyEmpty(kReplySuccess);
  return true;
}

}  // namespace engine
