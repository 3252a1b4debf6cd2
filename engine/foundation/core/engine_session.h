// What the engine object needs of an engine session.
//
// The engine owns its sessions and marks a session as driven by the engine's
// own code (a trigger, a record-error handler, a server procedure) while it
// calls into the components. The session class itself (`TDataSession`)
// lives in the storage layer above the foundation; it derives from this
// interface, and the engine creates sessions through a factory the layer
// above installs (`TDataEngine::SetSessionFactory`).
//
// Thread-safety: a session is used by one thread at a time; the engine's
// session list is guarded by the engine's session lock.
#pragma once

#include <functional>
#include <memory>

namespace engine {

class TDataEngine;
class TDataSession;

class TEngineSession {
 public:
  virtual ~TEngineSession() = default;

  // The session as the storage layer's class (a reference to the object
  // itself, so the foundation can hand it on without knowing the class).
  virtual TDataSession& DataSession() = 0;
  // Set while the engine's own code drives the session: the session then
  // does not serve a remote client (its password requests are not sent to
  // one).
  virtual bool LocalCaller() const = 0;
  virtual void SetLocalCaller(bool local_caller) = 0;
};

// Makes a new session of `engine`.
using TSessionFactory = std::function<std::unique_ptr<TEngineSession>(TDataEngine& engine)>;

}  // namespace engine
