// SocketDrain: ends streams gently after a last answer. A side that sends
// its answer and closes while the peer's request is still on its way makes
// the system reset the connection, and the peer can lose the answer with
// it. A stream given to the drain is half-closed (the answer already sent
// and the end of the stream go out), then what the peer still sends is read
// and dropped until the peer closes, `max_bytes` came or `linger_ms`
// passed; only then is it closed.
//
// Bounds: at most `capacity` streams are held; one more closes the oldest at
// once. One thread, started with the first stream, serves them all with one
// poll.
//
// Thread-safety: Add and Held may be called from any thread; the destructor
// closes every stream still held and joins the thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>

#include "platform/socket.h"

namespace platform {

class SocketDrain {
 public:
  explicit SocketDrain(size_t capacity = 256);
  ~SocketDrain();
  SocketDrain(const SocketDrain&) = delete;
  SocketDrain& operator=(const SocketDrain&) = delete;

  // Takes `stream` (whose answer was sent) and drains it as above. A stream
  // that is not open is dropped.
  void Add(SocketStream stream, int linger_ms, size_t max_bytes = 65536);
  // Streams held now.
  size_t Held();

 private:
  using Clock = std::chrono::steady_clock;
  struct TEntry {
    uint64_t Id = 0;
    SocketStream Stream;
    Clock::time_point Deadline;
    size_t BytesLeft = 0;
  };

  void Run();
  void Wake();

  const size_t capacity_;
  std::mutex lock_;
  std::deque<TEntry> entries_;  // under lock_, oldest first
  uint64_t next_id_ = 1;        // under lock_
  bool stopping_ = false;       // under lock_
  int wake_[2] = {-1, -1};      // a pipe: a byte written wakes the poll
  std::thread thread_;
};

}  // namespace platform
