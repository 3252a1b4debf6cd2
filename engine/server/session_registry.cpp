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
      session.Server().ServerLog(llError, lcConnectionClosed,
                                 std::string("Internal error removing session [") + error.what() + "]",
                                 SessionContext(session, session.Address));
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

bool TSessionRegistry::Add(std::shared_ptr<TBaseSession> session, TBaseThread& thread, int32_t max_connected) {
  std::lock_guard<std::mutex> lock(lock_);
  if (connected_count_ >= max_connected) return false;
  sessions_.push_back(session);
  session->UserName.clear();
  Attach(session, thread);  // a new session: nobody else holds its owner lock
  ++connected_count_;
  session->OnConnect();
  return true;
}

void TSessionRegistry::SetUser(TBaseSession& session, std::string_view user_name) {
  std::lock_guard<std::mutex> lock(lock_);
  session.UserName = std::string(user_name.substr(0, kMaxShortStringLength));
  session.OnLogin();
}

bool TSessionRegistry::Reconnect(TBaseThread& thread, uint32_t session_id, bool& busy, int32_t max_connected,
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
    // A live connection keeps its session: what crosses in clear must not
    // be enough to take it away.
    if (!session->Thread->ConnectionGone()) {
      if (gate != nullptr) gate->InUse = true;
      return false;
    }
    // Cut loose; its thread detaches the session when it lets go.
    session->Thread->Cut();
    busy = true;
    return false;
  }
  if (connected_count_ >= max_connected) {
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

bool TSessionRegistry::Disconnect(TBaseSession& session) {
  std::shared_ptr<TBaseSession> removed;  // these go after the lock is given back
  std::shared_ptr<TBaseSession> released;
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

void TSessionRegistry::Sweep(uint16_t expiry_seconds, size_t max_dead) {
  std::vector<std::shared_ptr<TBaseSession>> dead;  // freed after the lock is given back
  std::lock_guard<std::mutex> lock(lock_);
  const auto now = std::chrono::steady_clock::now();
  // The disconnected sessions that nobody owns, longest idle first.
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
  std::vector<bool> goes(sessions_.size(), false);
  size_t left = idle.size();
  for (size_t i : idle) {
    const auto idle_seconds =
        std::chrono::duration_cast<std::chrono::seconds>(now - sessions_[i]->LastActivityTick).count();
    if (left > max_dead || (expiry_seconds != 0 && idle_seconds > expiry_seconds)) {
      goes[i] = true;
      --left;
    }
  }
  for (size_t i = sessions_.size(); i-- > 0;) {
    if (!goes[i]) continue;
    TBaseSession& session = *sessions_[i];
    const TLogContext context = SessionContext(session, session.LastAddress);
    TDataServer& server = session.Server();
    try {
      session.OnLogout();
      server.ServerLog(llWarning, lcDeadSession, "Dead session removed", context);
    } catch (const std::exception& error) {
      try {
        server.ServerLog(llError, lcDeadSession,
                         std::string("Internal error removing dead session [") + error.what() + "]", context);
      } catch (...) {
      }
    }
    dead.push_back(Unlist(i));
  }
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
