// A budget of bytes shared by the in-memory files of one in-memory database
// (a server gives each client's "Memory" database one). A file charges the
// blocks it adds before it allocates them and gives them back when it frees
// them; a charge past the limit is refused and changes nothing, so the file
// cannot grow and its write fails with the table-full error.
//
// A budget may have a parent (a user's budget over that user's databases,
// the server's over every user's): every charge, addition and release
// passes on to it, and a charge the parent refuses is refused here too.
//
// Thread-safety: every method may be called from any thread (atomics).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

namespace engine {

class TMemoryQuota {
 public:
  explicit TMemoryQuota(int64_t limit, std::shared_ptr<TMemoryQuota> parent = nullptr)
      : limit_(limit), parent_(std::move(parent)) {}
  TMemoryQuota(const TMemoryQuota&) = delete;
  TMemoryQuota& operator=(const TMemoryQuota&) = delete;

  // Adds `bytes` (0 or more) to the use; false, and nothing added, when the
  // use would pass the limit.
  bool Charge(int64_t bytes);
  // Adds `bytes` whatever the limit: what is held already.
  void Add(int64_t bytes);
  // Takes `bytes` off the use (never below 0).
  void Release(int64_t bytes);
  int64_t Used() const { return used_.load(); }
  int64_t Limit() const { return limit_.load(); }
  // A lower limit refuses further growth; what is held stays.
  void SetLimit(int64_t limit) { limit_.store(limit); }

 private:
  std::atomic<int64_t> limit_;
  std::atomic<int64_t> used_{0};
  const std::shared_ptr<TMemoryQuota> parent_;
};

}  // namespace engine
