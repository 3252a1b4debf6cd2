// The pause between two tries of a lock, and its cancellation.
//
// Every lock wait of the storage layer (lock-file ranges and bytes, table
// read, write and transaction locks, record locks) sleeps between its tries
// through PauseBeforeLockRetry. A session may carry a cancellation flag (a
// server sets one on all its sessions while it stops): once it is set, the
// pause ends at once and reports it, and the wait gives up as if its tries
// were spent, raising the lock error it raises then. So no wait outlives a
// stop request by more than one slice of its pause, however long the lock
// wait time and however many tries a session asked for.
//
// Thread-safety: the flag is an atomic read without any lock; the session
// itself is used by one thread at a time as always.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

namespace engine {

class TDataSession;

// The longest single sleep of a pause: a cancellation is seen within it.
inline constexpr std::chrono::milliseconds kLockPauseSlice{20};

// Sleeps `milliseconds` in slices of at most kLockPauseSlice while `cancel`
// (may be null) stays clear. False, at once or after the slice under way,
// when it is set.
bool PauseBeforeLockRetry(const std::atomic<bool>* cancel, uint32_t milliseconds);
// The same with the session's cancellation flag.
bool PauseBeforeLockRetry(const TDataSession& session, uint32_t milliseconds);

}  // namespace engine
