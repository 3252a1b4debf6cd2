/*
 * Keeps finished connections open for a while and discards what their peers still send, until the
 * peer closes, a byte limit is used up or a deadline passes. Add shuts the sending side and queues
 * the stream; a single background thread, started by the first Add, polls the queued streams
 * together. The queue is shared under lock_, and a byte written to a pipe makes the thread look at
 * it again.
 */
#include "platform/socket_drain.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

namespace platform {

// At least one place, so that Add can evict the front entry of a full queue without finding it
// empty.
SocketDrain::SocketDrain(size_t capacity) : capacity_(std::max<size_t>(capacity, 1)) {}

SocketDrain::~SocketDrain() {
  {
    std::lock_guard<std::mutex> lock(lock_);
    // Set before Wake, so the woken thread sees it; the pipe is closed only after the join, as the
    // thread polls it until then.
    stopping_ = true;
  }
  Wake();
  if (thread_.joinable()) thread_.join();
  for (int& end : wake_) {
    if (end >= 0) ::close(end);
    end = -1;
  }
}

void SocketDrain::Wake() {
  if (wake_[1] < 0) return;
  const char byte = 0;
  // A full pipe already wakes the poll.
  [[maybe_unused]] const ssize_t written = ::write(wake_[1], &byte, 1);
}

void SocketDrain::Add(SocketStream stream, int linger_ms, size_t max_bytes) {
  if (!stream.IsOpen()) return;
  // The end of the stream goes out behind the answer; reading stays open.
  ::shutdown(stream.Descriptor(), SHUT_WR);
  // Declared outside the locked block, so an evicted stream is closed after the lock is released.
  SocketStream evicted;
  {
    std::lock_guard<std::mutex> lock(lock_);
    if (stopping_) return;
    if (!thread_.joinable()) {
      if (::pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) return;  // closed at once instead
      try {
        thread_ = std::thread([this] { Run(); });
      } catch (...) {
        ::close(wake_[0]);
        ::close(wake_[1]);
        wake_[0] = wake_[1] = -1;
        return;
      }
    }
    if (entries_.size() >= capacity_) {
      // When full, the entry at the front, the longest held, makes room for the new one.
      evicted = std::move(entries_.front().Stream);
      entries_.pop_front();
    }
    TEntry& entry = entries_.emplace_back();
    entry.Id = next_id_++;
    entry.Stream = std::move(stream);
    entry.Deadline = Clock::now() + std::chrono::milliseconds(std::max(linger_ms, 0));
    entry.BytesLeft = max_bytes;
  }
  Wake();
}

size_t SocketDrain::Held() {
  std::lock_guard<std::mutex> lock(lock_);
  return entries_.size();
}

void SocketDrain::Run() {
  std::vector<pollfd> polled;
  std::vector<uint64_t> ids;
  uint8_t scratch[4096];
  for (;;) {
    int timeout = -1;
    {
      std::lock_guard<std::mutex> lock(lock_);
      if (stopping_) break;
      polled.assign(1, pollfd{wake_[0], POLLIN, 0});
      // Id 0 stands for the pipe, keeping `ids` and `polled` aligned index by index.
      ids.assign(1, 0);
      const Clock::time_point now = Clock::now();
      for (const TEntry& entry : entries_) {
        polled.push_back(pollfd{entry.Stream.Descriptor(), POLLIN, 0});
        ids.push_back(entry.Id);
        // The cast rounds down, so one is added: with 0.4 ms left the poll waits 1 ms instead of
        // spinning at 0.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(entry.Deadline - now).count() + 1;
        const int wait = static_cast<int>(std::clamp<int64_t>(left, 0, 60000));
        // The nearest deadline sets the wait, 60 seconds at most; with no entries it stays -1 and
        // only the pipe wakes the thread.
        timeout = timeout < 0 ? wait : std::min(timeout, wait);
      }
    }
    if (::poll(polled.data(), polled.size(), timeout) < 0 && errno != EINTR) break;
    if ((polled[0].revents & POLLIN) != 0) {
      // Empties the non-blocking pipe, or the next poll would return at once.
      while (::read(wake_[0], scratch, sizeof scratch) > 0) {
      }
    }
    std::vector<SocketStream> finished;
    {
      std::lock_guard<std::mutex> lock(lock_);
      const Clock::time_point now = Clock::now();
      size_t at = 1;
      for (auto it = entries_.begin(); it != entries_.end();) {
        // Entries only leave from here or from the front (evicted), so the
        // ones polled come in the same order.
        while (at < ids.size() && ids[at] < it->Id) ++at;
        bool done = now >= it->Deadline;
        if (!done && at < ids.size() && ids[at] == it->Id && polled[at].revents != 0) {
          const ssize_t got = ::recv(it->Stream.Descriptor(), scratch, std::min(sizeof scratch, it->BytesLeft),
                                     MSG_DONTWAIT);
          if (got > 0) {
            it->BytesLeft -= static_cast<size_t>(got);
            done = it->BytesLeft == 0;
          } else if (got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
            done = true;  // the peer closed (or failed): nothing can be lost now
          }
        }
        if (done) {
          finished.push_back(std::move(it->Stream));
          it = entries_.erase(it);
        } else {
          ++it;
        }
      }
    }
    // `finished` closes its streams here, outside the lock.
  }
  std::lock_guard<std::mutex> lock(lock_);
  // Streams still held when the loop ends are closed without waiting for their deadlines.
  entries_.clear();
}

}  // namespace platform
