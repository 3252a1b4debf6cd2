// A thread's request to stop waiting for locks.
//
// A lock the engine cannot have at once is retried a number of times with
// sleeps between (the session's and the engine's retry settings); with
// generous settings such a wait lasts minutes. A program that must end
// sooner (a window closing while its worker waits for a database another
// program holds) gives the worker's thread a stop flag with a
// LockWaitStopScope. While the flag is set, every lock wait of that thread
// ends before its next sleep as if its retries were used up, so the caller
// raises its usual lock error at once; the flag is read at least once per
// retry, so a stop is seen within one lock wait time.
//
// The flag belongs to the thread that set the scope; other threads are not
// affected. Scopes nest: the innermost flag counts until its scope ends.
#pragma once

#include <atomic>

namespace engine {

class LockWaitStopScope {
 public:
  explicit LockWaitStopScope(const std::atomic<bool>* stop);
  ~LockWaitStopScope();
  LockWaitStopScope(const LockWaitStopScope&) = delete;
  LockWaitStopScope& operator=(const LockWaitStopScope&) = delete;

 private:
  const std::atomic<bool>* previous_;
};

// True when the calling thread's stop flag is set.
bool LockWaitStopRequested();

}  // namespace engine
