// TFrameBudget: the memory a receiver may hold at once for large received
// frames and their inflation, shared by every connection of a server, so
// that many peers sending large or highly compressed requests together
// cannot pin the process's memory.
//
// A frame asks the budget as its buffers grow beyond kFrameTrimSize (the
// size every frame is trimmed back to after each request), with the bytes
// that arrived and not those only announced; smaller frames are not
// counted, since their memory is bounded by the number of connections. One
// frame holds at most FrameShare (half the limit), so that one connection
// cannot take all of it. What a frame took is given back when it is trimmed
// or destroyed. A request refused for want of budget is answered with the
// error 11016 (RaiseRefused) and the connection goes on.
//
// Handlers that copy or expand a large accepted body take what their copies
// need from the same budget for as long as they hold them (TBudgetHold), so
// that the budget bounds the server's memory for large requests, not only
// that of their frames.
//
// Thread-safety: every method may be called from any thread.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace engine {

inline constexpr size_t kDefaultFrameBudget = size_t{512} << 20;

class TFrameBudget {
 public:
  explicit TFrameBudget(size_t limit = kDefaultFrameBudget) : limit_(limit) {}
  TFrameBudget(const TFrameBudget&) = delete;
  TFrameBudget& operator=(const TFrameBudget&) = delete;

  // A lower limit refuses further takes until enough is given back.
  void SetLimit(size_t limit) { limit_.store(limit); }
  size_t Limit() const { return limit_.load(); }
  size_t InUse() const { return in_use_.load(); }
  // The most one frame may hold: half the limit.
  size_t FrameShare() const { return limit_.load() / 2; }

  // False (nothing taken) when `bytes` more would pass the limit.
  bool TryTake(size_t bytes);
  void Give(size_t bytes);

  // Raises 11016 with a message naming the budget.
  [[noreturn]] void RaiseRefused() const;

 private:
  std::atomic<size_t> limit_;
  std::atomic<size_t> in_use_{0};
};

}  // namespace engine
