// What the engine object needs of its database server: starting and stopping
// the two listeners. The server lives in a layer above the engine
// foundation; it registers itself with the engine that made it
// (TDataEngine::AttachServerControl) for as long as it exists, and the
// engine's entries of the same names forward to it.
//
// Thread-safety: the engine calls these from the thread that activates or
// deactivates it; the server serialises them itself.
#pragma once

namespace engine {

class TServerControl {
 public:
  virtual ~TServerControl() = default;

  // Each logs its start or stop line and raises what the listener raised
  // (a taken port, an address that cannot be bound) after logging it.
  virtual void StartMainServer() = 0;
  virtual void StopMainServer() = 0;
  virtual void StartAdminServer() = 0;
  virtual void StopAdminServer() = 0;
};

}  // namespace engine
