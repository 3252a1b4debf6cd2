// TBaseSession: what the server keeps of one client between connections,
// the common part of data sessions (TServerSession) and administration
// sessions. A session outlives its connection once its user logged in, so
// the client can reconnect to it.
//
// Ownership: the server's registry and the connection thread attached to
// the session each hold a shared reference. The attached thread holds the
// session's owner lock from attachment to detachment: only it uses what the
// session owns (its engine session), and only it attaches or detaches the
// session. The session id (sent to clients, written in log lines) is its
// safe-object handle; a lookup by id also requires the id to be registered.
//
// Thread-safety: the fields marked "registry" are read and written under
// the registry's lock (TDataServer's SessionLock or AdminSessionLock); the
// fields marked "owner" only by the attached thread.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

#include "engine/foundation/core/safe_object.h"
#include "engine/foundation/wire/login_exchange.h"

namespace engine {

class TBaseThread;
class TDataServer;

class TBaseSession : public TSafeObject {
 public:
  // Connect time and last activity now, no thread, empty names.
  explicit TBaseSession(TDataServer& server);
  ~TBaseSession() override;

  TDataServer& Server() const { return server_; }
  uint32_t SessionID() const { return Handle(); }

  // Notifications sent by the server as the session's life goes on; they do
  // nothing here. Called with the registry's lock held.
  virtual void OnConnect() {}
  virtual void OnReconnect() {}
  virtual void OnLogin() {}
  virtual void OnLogout() {}
  virtual void OnDisconnect() {}
  // Whether the session holds what other sessions may have to wait for (a
  // transaction, locks, open tables); a disconnected one that does is kept
  // only for the reconnect grace (TSessionRegistry::EndAbandoned). Asked
  // with the registry's lock held, of a session nobody owns.
  virtual bool HoldsSharedState() const { return false; }

  // --- Registry ------------------------------------------------------------------
  double ConnectTime = 0;   // local date-time
  double LastActivity = 0;  // local date-time
  // LastActivity on the monotonic clock, for the idle tests of the sweep.
  std::chrono::steady_clock::time_point LastActivityTick;
  std::string UserName;     // empty until login
  std::string Address;      // the current connection's; empty while disconnected
  std::string LastAddress;
  std::string ClientIdentity;
  uint32_t ClientMarker = 0;
  bool Encrypted = false;
  // The attached connection thread; null while disconnected.
  TBaseThread* Thread = nullptr;
  // Another thread asked for the session to go: its attached thread
  // removes it when it lets go. Set under the registry's lock, read by the
  // attached thread without it.
  std::atomic<bool> RemoveRequested{false};

  bool IsAttached() const { return Thread != nullptr; }
  // LastActivity and LastActivityTick := now.
  void Touch();

  // --- Reconnection credentials (a lock of their own) ----------------------------
  // Set by the thread whose login was accepted, before the user name makes
  // the session one that can be reconnected: the secret the client was
  // given (none after a login of the older form) and whether that login's
  // connection was encrypted.
  void SetReconnectCredentials(const TSessionSecret* secret, bool encrypted);
  // Whether a new connection may take the session: with a secret, `proof`
  // must be the reconnect proof of the secret over `challenge` and the
  // session id; without one (older form), only when `allow_older_form`. A
  // session whose login was encrypted is never taken by a plain
  // connection. Called under the registry's lock.
  bool AcceptsReconnection(const TMD5Digest* proof, const TChallenge& challenge, bool encrypted,
                           bool allow_older_form) const;

  // --- Owner -------------------------------------------------------------------------
  std::mutex& OwnerLock() { return owner_lock_; }
  // One connection of `user_name` in the configuration, taken at login or
  // reconnection and given back once, whatever ends the connection (a
  // second acquire while one is held changes nothing).
  bool AcquireUserConnection(std::string_view user_name);
  void ReleaseUserConnection();
  bool HoldsUserConnection() const { return !connection_user_.empty(); }

 private:
  TDataServer& server_;
  std::mutex owner_lock_;
  std::string connection_user_;  // owner: whose connection is held; empty: none
  mutable std::mutex credentials_lock_;
  bool has_secret_ = false;
  TSessionSecret secret_{};
  bool login_encrypted_ = false;
};

}  // namespace engine
