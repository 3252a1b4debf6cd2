// TSessionRegistry: the server's list of sessions of one kind (data or
// administration) with its counters, under one lock. It attaches sessions
// to their connection threads and lets them go (base_session.h for who
// owns what).
//
// Counters: Count is every listed session, ConnectedCount those with a
// connection thread, LoggedInConnectedCount those of them whose user logged
// in: only these count toward a connection limit, so connections that never
// log in cannot lock logged-in users out.
//
// Notifications (the session's On* hooks) are sent with the registry's lock
// held; they may log (the log lock is always taken innermost) but must not
// call back into the registry. Sessions leave memory only after the lock is
// given back.
//
// Thread-safety: every method takes the registry's lock; any thread may
// call any of them. Detaching is done by the attached thread itself:
// Disconnect and Remove called from any other thread only mark the session
// and cut its thread loose.
#pragma once

#include <cstddef>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace engine {

class TBaseSession;
class TBaseThread;

// What Info reports of one session.
struct TSessionInfo {
  uint32_t SessionID = 0;
  double ConnectTime = 0;
  double LastActivity = 0;
  std::string UserName;
  std::string Address;
  bool Encrypted = false;
  std::string LastAddress;
};

// What a reconnection must pass besides the identity test, and what it
// learnt.
struct TReconnectGate {
  // The session may be taken by this connection (its proof, its
  // encryption); called under the registry's lock.
  std::function<bool(const TBaseSession&)> Accept;
  // The reconnection proved it holds the session's secret (the challenge
  // form): a session whose connection is alive is handed over to it, its
  // old connection cut. Without a proof, what crosses in clear must not be
  // enough to take a session away.
  bool Proved = false;
  // Out: refused because the session's connection is alive. Without a
  // proof a session's connection is cut loose for a reconnection only once
  // it is found dead (the peer ended or reset it).
  bool InUse = false;
};

class TSessionRegistry {
 public:
  // `last_for_another_user`: of `max_logged_in` (when above 1), the last
  // connection goes only to a user who has none, so that one user's
  // sessions never refuse every other user.
  explicit TSessionRegistry(bool last_for_another_user = false) : last_for_another_user_(last_for_another_user) {}
  TSessionRegistry(const TSessionRegistry&) = delete;
  TSessionRegistry& operator=(const TSessionRegistry&) = delete;

  // Lists `session` and attaches `thread` (the calling thread) to it, then
  // sends its connect notification; false (nothing done) when
  // `max_logged_in` logged-in sessions already have a connection. A
  // session that has not logged in does not count: the limit is kept
  // again, as one step with the count, at SetUser.
  bool Add(std::shared_ptr<TBaseSession> session, TBaseThread& thread, int32_t max_logged_in = INT32_MAX);
  // The user name, then the login notification; false (nothing done) when
  // `max_logged_in` other logged-in sessions already have a connection. The
  // test and the change are one step, so logins arriving together cannot
  // pass the limit. When the user then has more than `max_user_sessions`
  // listed sessions (0: no limit), the user's disconnected sessions nobody
  // owns go, longest idle first, until the count is back within it or none
  // is left.
  bool SetUser(TBaseSession& session, std::string_view user_name, int32_t max_logged_in = INT32_MAX,
               size_t max_user_sessions = 0);
  // Attaches `thread` (the calling thread) to the listed session
  // `session_id` when its client identity (without regard to case) and
  // marker are the thread's and `gate` (when given) accepts it; then the
  // reconnect notification. A session still attached to another thread
  // whose connection is dead, or whose reconnection is proved (the gate's
  // Proved), has that thread cut loose: `busy`, and the caller tries again
  // later; one whose connection is alive is otherwise refused (the gate's
  // InUse). Past the checks, `full` (and false) when `max_logged_in`
  // logged-in sessions already have a connection; the test and the
  // attachment are one step.
  bool Reconnect(TBaseThread& thread, uint32_t session_id, bool& busy, int32_t max_logged_in = INT32_MAX,
                 bool* full = nullptr, TReconnectGate* gate = nullptr);
  // The connection ended: a logged-in session stays, any other leaves. True
  // when listed. A session that stays makes the limits apply at once: while
  // more than `max_dead` disconnected sessions remain, the longest idle one
  // of the user who has the most goes, and so do the user's beyond
  // `max_user_sessions` (as SetUser).
  bool Disconnect(TBaseSession& session, size_t max_dead = SIZE_MAX, size_t max_user_sessions = 0);
  // Logout or removal: the session leaves. True when listed.
  bool Remove(TBaseSession& session);
  int32_t Count();
  int32_t ConnectedCount();
  // Of ConnectedCount, the sessions whose user logged in.
  int32_t LoggedInConnectedCount();
  // Number is 1-based, in list order.
  bool Info(int32_t number, TSessionInfo& info);
  // The listed session `session_id`, null when none.
  std::shared_ptr<TBaseSession> Get(uint32_t session_id);
  // Removes disconnected sessions nobody owns: those idle longer than
  // `expiry_seconds` (0: no age rule), then, while more than `max_dead`
  // remain, the longest idle one of the user who has the most. Each gets its logout notification and
  // the log line "Dead session removed".
  void Sweep(uint16_t expiry_seconds, size_t max_dead);
  // Removes the disconnected sessions nobody owns that have been idle
  // longer than `grace` and still hold what others may wait for or what
  // costs the server memory (TBaseSession::HoldsSharedState), and those
  // idle longer than `lifetime` (0: no such rule) whatever they hold: their transactions
  // roll back and their locks, tables and memory tables are released as
  // they are freed. Logged as the sweep's removals are.
  void EndAbandoned(std::chrono::milliseconds grace, std::chrono::milliseconds lifetime = {});
  // Drops every session (the server's end: no thread is left).
  void Clear();

 private:
  // The session of `user_name` may take a logged-in connection now (the
  // limit, and the last connection as the constructor says).
  bool RoomLocked(const TBaseSession& session, std::string_view user_name, int32_t max_logged_in) const;

  // Under lock_: the logged-in sessions with a connection.
  int32_t LoggedInConnectedLocked() const;
  // Under lock_: the session's position, or -1.
  std::ptrdiff_t Find(const TBaseSession* session) const;
  // Under lock_: unlists the session at `index`, fixing the counters;
  // returns the list's reference.
  std::shared_ptr<TBaseSession> Unlist(size_t index);
  // Under lock_: the positions of the disconnected sessions nobody owns,
  // longest idle first.
  std::vector<size_t> IdleSessions();
  // Under lock_: the sessions whose `goes` entry is set get their logout
  // notification, are logged "Dead session removed" and are unlisted into
  // `dead` (freed by the caller once the lock is given back).
  void RemoveDead(const std::vector<bool>& goes, std::vector<std::shared_ptr<TBaseSession>>& dead);
  // Under lock_: marks in `goes` the idle sessions (`idle`, longest idle
  // first) that pass the count limits: `max_dead` of them in all (taken
  // from the user with the most of them first, longest idle first), and
  // `max_user_sessions` listed sessions of `user_name` (0 or an empty
  // name: no such limit).
  void MarkPastLimits(const std::vector<size_t>& idle, size_t max_dead, std::string_view user_name,
                      size_t max_user_sessions, std::vector<bool>& goes);

  std::mutex lock_;
  std::vector<std::shared_ptr<TBaseSession>> sessions_;  // in order of creation
  int32_t connected_count_ = 0;
  const bool last_for_another_user_;
};

}  // namespace engine
