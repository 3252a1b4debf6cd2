#include "engine/server/session_registry.h"

#include <algorithm>
#include <chrono>

#include "engine/foundation/core/data_engine.h"
#include "engine/foundation/text/collation.h"
#include "engine/server/base_session.h"
#include "engine/server/base_thread.h"
#include "engine/server/data_server.h"

namespace engine {

namespace {

// The session's fields for its own log lines (the sweep, removal errors).
TLogContext SessionContext(const TBaseSession& session, std::string_view address) {
  TLogContext context;
  context.ClientAddress = std::string(address);
  context.UserName = session.UserName;
  context.SessionID = session.SessionID();
  context.ThreadID = session.Thread != nullptr ? session.Thread->ThreadID() : 0;
  return context;
}

// Attaches `thread` (the calling thread) to `session`: the thread takes the
// session's owner lock, the session the thread's connection. False when
// another thread still holds the owner lock.
bool Attach(const std::shared_ptr<TBaseSession>& session, TBaseThread& thread) {
  if (!thread.AdoptSession(session)) return false;
  session->Thread = &thread;
  session->Address = thread.RemoteAddress;
  session->LastAddress = thread.RemoteAddress;
  session->ClientIdentity = thread.ClientIdentity;
  session->ClientMarker = thread.ClientMarker;
  session->Encrypted = thread.Encrypted;
  session->Touch();
  return true;
}

// The attached thread lets the session go: the notification (logout for a
// session that is ending, disconnect for one that stays), then the links.
// Called on the attached thread; returns the thread's reference, for the
// caller to drop once the registry lock is given back. A notification that
// fails is logged and the links are undone all the same.
std::shared_ptr<TBaseSession> Detach(TBaseSession& session) {
  TBaseThread* thread = session.Thread;
  try {
    if (session.UserName.empty()) {
      session.OnLogout();
    } else if (thread != nullptr) {
      session.OnDisconnect();
    }
  } catch (const std::exception& error) {
    try {
      session.Server().LogRefusal(llError, lcConnectionClosed,
                                  std::string("Internal error removing session [") + error.what() + "]",
                                  SessionContext(session, session.Address), TLogPeer::kUser);
    } catch (...) {
    }
  }
  if (thread == nullptr) return nullptr;
  thread->CloseConnection();
  session.Touch();
  session.Address.clear();
  session.Encrypted = false;
  session.Thread = nullptr;
  return thread->ReleaseSession();
}

}  // namespace

std::ptrdiff_t TSessionRegistry::Find(const TBaseSession* session) const {
  for (size_t i = 0; i < sessions_.size(); ++i) {
    if (sessions_[i].get() == session) return static_cast<std::ptrdiff_t>(i);
  }
  return -1;
}

std::shared_ptr<TBaseSession> TSessionRegistry::Unlist(size_t index) {
  std::shared_ptr<TBaseSession> session = std::move(sessions_[index]);
  sessions_.erase(sessions_.begin() + static_cast<std::ptrdiff_t>(index));
  if (session->Thread != nullptr) --connected_count_;
  session->UserName.clear();
  return session;
}

int32_t TSessionRegistry::LoggedInConnectedLocked() const {
  int32_t count = 0;
  for (const std::shared_ptr<TBaseSession>& session : sessions_) {
    if (session->Thread != nullptr && !session->UserName.empty()) ++count;
  }
  return count;
}

bool TSessionRegistry::RoomLocked(const TBaseSession& session, std::string_view user_name,
                                  int32_t max_logged_in) const {
  const int32_t connected = LoggedInConnectedLocked();
  if (connected >= max_logged_in) return false;
  if (!last_for_another_user_ || max_logged_in < 2 || connected < max_logged_in - 1) return true;
  for (const std::shared_ptr<TBaseSession>& other : sessions_) {
    if (other.get() != &session && other->Thread != nullptr && !other->UserName.empty() &&
        CompareShortText(other->UserName, user_name) == 0) {
      return false;
    }
  }
  return true;
}

bool TSessionRegistry::Add(std::shared_ptr<TBaseSession> session, TBaseThread& thread, int32_t max_logged_in) {
  std::lock_guard<std::mutex> lock(lock_);
  if (LoggedInConnectedLocked() >= max_logged_in) return false;
  sessions_.push_back(session);
  session->UserName.clear();
  Attach(session, thread);  // a new session: nobody else holds its owner lock
  ++connected_count_;
  session->OnConnect();
  return true;
}

bool TSessionRegistry::SetUser(TBaseSession& session, std::string_view user_name, int32_t max_logged_in,
                               size_t max_user_sessions) {
  std::vector<std::shared_ptr<TBaseSession>> dead;  // freed after the lock is given back
  std::lock_guard<std::mutex> lock(lock_);
  if (session.UserName.empty() && !RoomLocked(session, user_name, max_logged_in)) return false;
  session.UserName = std::string(user_name.substr(0, kMaxShortStringLength));
  session.OnLogin();
  if (max_user_sessions == 0) return true;
  std::vector<bool> goes(sessions_.size(), false);
  MarkPastLimits(IdleSessions(), SIZE_MAX, session.UserName, max_user_sessions, goes);
  RemoveDead(goes, dead);
  return true;
}

bool TSessionRegistry::Reconnect(TBaseThread& thread, uint32_t session_id, bool& busy, int32_t max_logged_in,
                                 bool* full, TReconnectGate* gate) {
  busy = false;
  if (full != nullptr) *full = false;
  std::lock_guard<std::mutex> lock(lock_);
  auto it = std::find_if(sessions_.begin(), sessions_.end(),
                         [&](const std::shared_ptr<TBaseSession>& s) { return s->SessionID() == session_id; });
  if (it == sessions_.end()) return false;
  const std::shared_ptr<TBaseSession>& session = *it;
  if (session->RemoveRequested || CompareShortText(session->ClientIdentity, thread.ClientIdentity) != 0 ||
      session->ClientMarker != thread.ClientMarker) {
    return false;
  }
  if (gate != nullptr && gate->Accept && !gate->Accept(*session)) return false;
  if (session->Thread == &thread) return true;
  if (session->Thread != nullptr) {
    // A live connection keeps its session unless the newcomer proved it
    // holds the session's secret: what crosses in clear must not be enough
    // to take it away, but the secret's holder (a client whose network
    // changed under it) gets it back at once.
    const bool proved = gate != nullptr && gate->Proved;
    if (!proved && !session->Thread->ConnectionGone()) {
      if (gate != nullptr) gate->InUse = true;
      return false;
    }
    // Cut loose; its thread detaches the session when it lets go.
    session->Thread->Cut();
    busy = true;
    return false;
  }
  if (!RoomLocked(*session, session->UserName, max_logged_in)) {
    if (full != nullptr) *full = true;
    return false;
  }
  if (!Attach(session, thread)) {
    busy = true;
    return false;
  }
  ++connected_count_;
  session->OnReconnect();
  return true;
}

bool TSessionRegistry::Disconnect(TBaseSession& session, size_t max_dead, size_t max_user_sessions) {
  std::shared_ptr<TBaseSession> removed;  // these go after the lock is given back
  std::shared_ptr<TBaseSession> released;
  std::vector<std::shared_ptr<TBaseSession>> dead;
  std::lock_guard<std::mutex> lock(lock_);
  const std::ptrdiff_t index = Find(&session);
  if (session.Thread != nullptr && !session.Thread->IsCurrentThread()) {
    session.Thread->Cut();
    return index >= 0;
  }
  if (index < 0) {
    session.UserName.clear();
    released = Detach(session);
    return false;
  }
  if (!session.UserName.empty() && !session.RemoveRequested) {
    if (session.Thread != nullptr) --connected_count_;
    released = Detach(session);
    // The limits hold at every disconnection, not only at the next sweep:
    // a client that drops one session after another leaves no pile.
    std::vector<bool> goes(sessions_.size(), false);
    MarkPastLimits(IdleSessions(), max_dead, session.UserName, max_user_sessions, goes);
    RemoveDead(goes, dead);
    return true;
  }
  removed = Unlist(static_cast<size_t>(index));
  released = Detach(session);
  return true;
}

bool TSessionRegistry::Remove(TBaseSession& session) {
  std::shared_ptr<TBaseSession> removed;
  std::shared_ptr<TBaseSession> released;
  std::lock_guard<std::mutex> lock(lock_);
  const std::ptrdiff_t index = Find(&session);
  if (index < 0) return false;
  if (session.Thread != nullptr && !session.Thread->IsCurrentThread()) {
    session.RemoveRequested = true;
    session.Thread->Cut();
    return true;
  }
  removed = Unlist(static_cast<size_t>(index));
  released = Detach(session);
  return true;
}

int32_t TSessionRegistry::Count() {
  std::lock_guard<std::mutex> lock(lock_);
  return static_cast<int32_t>(sessions_.size());
}

int32_t TSessionRegistry::ConnectedCount() {
  std::lock_guard<std::mutex> lock(lock_);
  return connected_count_;
}

int32_t TSessionRegistry::LoggedInConnectedCount() {
  std::lock_guard<std::mutex> lock(lock_);
  return LoggedInConnectedLocked();
}

bool TSessionRegistry::Info(int32_t number, TSessionInfo& info) {
  std::lock_guard<std::mutex> lock(lock_);
  if (number < 1 || static_cast<size_t>(number) > sessions_.size()) return false;
  const TBaseSession& session = *sessions_[static_cast<size_t>(number - 1)];
  info.SessionID = session.SessionID();
  info.ConnectTime = session.ConnectTime;
  info.LastActivity = session.LastActivity;
  info.UserName = session.UserName;
  info.Address = session.Address;
  info.Encrypted = session.Encrypted;
  info.LastAddress = session.LastAddress;
  return true;
}

std::shared_ptr<TBaseSession> TSessionRegistry::Get(uint32_t session_id) {
  std::lock_guard<std::mutex> lock(lock_);
  for (const std::shared_ptr<TBaseSession>& session : sessions_) {
    if (session->SessionID() == session_id) return session;
  }
  return nullptr;
}

std::vector<size_t> TSessionRegistry::IdleSessions() {
  std::vector<size_t> idle;
  for (size_t i = 0; i < sessions_.size(); ++i) {
    TBaseSession& session = *sessions_[i];
    if (session.Thread != nullptr) continue;
    std::unique_lock<std::mutex> owner(session.OwnerLock(), std::try_to_lock);
    if (owner.owns_lock()) idle.push_back(i);
  }
  std::stable_sort(idle.begin(), idle.end(), [&](size_t a, size_t b) {
    return sessions_[a]->LastActivityTick < sessions_[b]->LastActivityTick;
  });
  return idle;
}

void TSessionRegistry::MarkPastLimits(const std::vector<size_t>& idle, size_t max_dead, std::string_view user_name,
                                      size_t max_user_sessions, std::vector<bool>& goes) {
  // Past the global limit the user holding the most lost sessions gives up
  // its longest idle one first (a tie: the user whose next one has been
  // idle longest), so that some users dropping sessions in bulk cannot end
  // another user's.
  struct TUserIdle {
    std::string_view User;
    std::vector<size_t> Idle;  // longest idle first
    size_t Next = 0;           // the first not yet marked
  };
  std::vector<TUserIdle> by_user;
  size_t left = 0;
  for (size_t i : idle) {
    if (goes[i]) continue;
    ++left;
    auto it = std::find_if(by_user.begin(), by_user.end(), [&](const TUserIdle& u) {
      return CompareShortText(u.User, sessions_[i]->UserName) == 0;
    });
    if (it == by_user.end()) it = by_user.insert(by_user.end(), TUserIdle{sessions_[i]->UserName, {}, 0});
    it->Idle.push_back(i);
  }
  for (; left > max_dead; --left) {
    TUserIdle* most = nullptr;
    for (TUserIdle& user : by_user) {
      const size_t remaining = user.Idle.size() - user.Next;
      if (remaining == 0) continue;
      const size_t most_remaining = most == nullptr ? 0 : most->Idle.size() - most->Next;
      if (most == nullptr || remaining > most_remaining ||
          (remaining == most_remaining && sessions_[user.Idle[user.Next]]->LastActivityTick <
                                              sessions_[most->Idle[most->Next]]->LastActivityTick)) {
        most = &user;
      }
    }
    if (most == nullptr) break;
    goes[most->Idle[most->Next++]] = true;
  }
  if (user_name.empty() || max_user_sessions == 0) return;
  const auto users = [&](size_t i) { return CompareShortText(sessions_[i]->UserName, user_name) == 0; };
  size_t listed = 0;
  for (size_t i = 0; i < sessions_.size(); ++i) listed += !goes[i] && users(i) ? 1 : 0;
  for (size_t i : idle) {
    if (listed <= max_user_sessions) break;
    if (goes[i] || !users(i)) continue;
    goes[i] = true;
    --listed;
  }
}

void TSessionRegistry::RemoveDead(const std::vector<bool>& goes, std::vector<std::shared_ptr<TBaseSession>>& dead) {
  for (size_t i = sessions_.size(); i-- > 0;) {
    if (!goes[i]) continue;
    TBaseSession& session = *sessions_[i];
    const TLogContext context = SessionContext(session, session.LastAddress);
    TDataServer& server = session.Server();
    try {
      session.OnLogout();
      // A user who leaves sessions behind in a loop causes these lines:
      // summarised per user.
      server.LogRefusal(llWarning, lcDeadSession, "Dead session removed", context, TLogPeer::kUser);
    } catch (const std::exception& error) {
      try {
        server.LogRefusal(llError, lcDeadSession,
                          std::string("Internal error removing dead session [") + error.what() + "]", context,
                          TLogPeer::kUser);
      } catch (...) {
      }
    }
    dead.push_back(Unlist(i));
  }
}

void TSessionRegistry::Sweep(uint16_t expiry_seconds, size_t max_dead) {
  std::vector<std::shared_ptr<TBaseSession>> dead;  // freed after the lock is given back
  std::lock_guard<std::mutex> lock(lock_);
  const auto now = std::chrono::steady_clock::now();
  const std::vector<size_t> idle = IdleSessions();
  std::vector<bool> goes(sessions_.size(), false);
  if (expiry_seconds != 0) {
    for (size_t i : idle) {
      const auto idle_seconds =
          std::chrono::duration_cast<std::chrono::seconds>(now - sessions_[i]->LastActivityTick).count();
      if (idle_seconds > expiry_seconds) goes[i] = true;
    }
  }
  MarkPastLimits(idle, max_dead, {}, 0, goes);
  RemoveDead(goes, dead);
}

void TSessionRegistry::EndAbandoned(std::chrono::milliseconds grace, std::chrono::milliseconds lifetime) {
  std::vector<std::shared_ptr<TBaseSession>> dead;  // freed after the lock is given back
  std::lock_guard<std::mutex> lock(lock_);
  const auto now = std::chrono::steady_clock::now();
  std::vector<bool> goes(sessions_.size(), false);
  bool any = false;
  for (size_t i : IdleSessions()) {
    // Idle and unowned: nobody else reads what the session holds now.
    const TBaseSession& session = *sessions_[i];
    const auto idle = now - session.LastActivityTick;
    if ((lifetime.count() > 0 && idle > lifetime) || (idle > grace && session.HoldsSharedState())) goes[i] = any = true;
  }
  if (any) RemoveDead(goes, dead);
}

void TSessionRegistry::Clear() {
  std::vector<std::shared_ptr<TBaseSession>> sessions;
  {
    std::lock_guard<std::mutex> lock(lock_);
    sessions.swap(sessions_);
    connected_count_ = 0;
  }
}

}  // namespace engine
