// The pause between two tries of a lock, and its cancellation.
//
// Every lock wait of the storage layer (lock-file ranges and bytes, table
// read, write and transaction locks, record locks, the lock file's own
// opening) sleeps between its tries through PauseBeforeLockRetry. Two
// flags cancel it:
//   - a session's flag (TDataSession::SetLockWaitCancel): a server sets
//     one on all its sessions while it stops;
//   - a thread's flag (LockWaitStopScope): a program that must end sooner
//     (a window closing while its worker waits for a database another
//     program holds) gives the worker's thread one for the worker's work.
// Once either is set, the pause ends at once and reports it, and the wait
// gives up as if its tries were spent, raising the lock error it raises
// then. So no wait outlives a stop request by more than one slice of its
// pause, however long the lock wait time and however many tries a session
// asked for.
//
// Thread-safety: the flags are atomics read without any lock; a thread's
// flag belongs to the thread that set the scope (scopes nest: the innermost
// flag given counts until its scope ends); the session itself is used by one thread
// at a time as always.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

namespace engine {

class TDataSession;

// The longest single sleep of a pause: a cancellation is seen within it.
inline constexpr std::chrono::milliseconds kLockPauseSlice{20};

// Sleeps `milliseconds` in slices of at most kLockPauseSlice while `cancel`
// (may be null) and the calling thread's stop flag stay clear. False, at
// once or after the slice under way, when one is set.
bool PauseBeforeLockRetry(const std::atomic<bool>* cancel, uint32_t milliseconds);
// The same with the session's cancellation flag.
bool PauseBeforeLockRetry(const TDataSession& session, uint32_t milliseconds);

// Gives the calling thread the stop flag `stop` for the scope's life; a
// null `stop` leaves the thread's flag as it was.
class LockWaitStopScope {
 public:
  explicit LockWaitStopScope(const std::atomic<bool>* stop);
  ~LockWaitStopScope();
  LockWaitStopScope(const LockWaitStopScope&) = delete;
  LockWaitStopScope& operator=(const LockWaitStopScope&) = delete;

 private:
  const std::atomic<bool>* previous_;
};

}  // namespace engine
