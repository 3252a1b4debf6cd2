// The byte ranges that handles of this process hold locked, per file.
//
// Kernel record locks cannot give Windows semantics inside one process: two
// ranges locked through one open file description merge instead of clashing,
// and an unlock may split a range. This table is the process's own record:
// a file is known by device and inode, every range by its first and last
// byte and the handle that owns it. Ranges of one file never overlap, whoever
// owns them, so a new range is checked in O(log n).
//
// Internal to the POSIX file layer; thread-safe.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <type_traits>
#include <unordered_map>

namespace platform {

struct FileKey {
  dev_t device = 0;
  ino_t inode = 0;
  bool operator==(const FileKey&) const = default;
};

// A borrowed callable `bool()`, called at most once while the table is
// locked; unlike std::function it never allocates.
class LockStep {
 public:
  template <typename F>
  requires(!std::is_same_v<std::remove_cvref_t<F>, LockStep>) LockStep(F&& f)
      : target_(const_cast<void*>(static_cast<const void*>(std::addressof(f)))),
        call_([](void* t) { return (*static_cast<std::remove_reference_t<F>*>(t))(); }) {}
  bool operator()() const { return call_(target_); }

 private:
  void* target_;
  bool (*call_)(void*);
};

class RangeLockTable {
 public:
  // The one table of this process.
  static RangeLockTable& Instance();

  // Adds [first, last] for `owner` unless it overlaps a range already held on
  // the file. `acquire` runs under the table's lock once the table has no
  // clash (it takes the kernel lock); its failure leaves the table unchanged.
  // Returns false with errno set: EAGAIN on a clash, else what `acquire` left.
  bool Lock(const FileKey& file, uint64_t owner, int64_t first, int64_t last, LockStep acquire);
  // Removes exactly [first, last] of `owner`; EINVAL when no such range is
  // held. `release` runs under the table's lock before the range goes.
  bool Unlock(const FileKey& file, uint64_t owner, int64_t first, int64_t last, LockStep release);
  // Drops every range of `owner` (its handle is closing).
  void ReleaseOwner(const FileKey& file, uint64_t owner);

  // A fresh owner id, never 0 and never reused in this process.
  static uint64_t NewOwner();

 private:
  struct Held {
    int64_t last;
    uint64_t owner;
  };
  struct KeyHash {
    size_t operator()(const FileKey& key) const {
      return std::hash<uint64_t>()(static_cast<uint64_t>(key.device) * 0x9E3779B97F4A7C15ull ^
                                   static_cast<uint64_t>(key.inode));
    }
  };
  // Per file: first byte -> range; disjoint, so ordered by last byte too.
  using Ranges = std::map<int64_t, Held>;

  std::mutex mutex_;
  std::unordered_map<FileKey, Ranges, KeyHash> files_;
};

}  // namespace platform
