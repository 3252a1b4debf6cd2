// TMemoryDatabases: the in-memory databases ("Memory") of the server's data
// sessions. Each client process and user has one (TServerSession's
// MemoryDirectory); it lives while a session of theirs is listed, and its
// files charge a quota of their own (memory_quota.h), so a client can
// neither grow the server without bound nor leave its tables behind: when
// the last session of the database ends, every file of it is deleted and
// its memory given back.
//
// Thread-safety: every method takes the object's lock, inside the
// registry's lock where a session calls it from a notification, and takes
// the engine's in-memory file registry lock inside its own.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace engine {

class TFileRegistry;
class TMemoryQuota;

// A session's memory tables may hold this much by default.
inline constexpr int64_t kDefaultMemoryTableQuota = int64_t{256} << 20;

class TMemoryDatabases {
 public:
  explicit TMemoryDatabases(TFileRegistry& files) : files_(files) {}
  TMemoryDatabases(const TMemoryDatabases&) = delete;
  TMemoryDatabases& operator=(const TMemoryDatabases&) = delete;

  // The bytes the files of one in-memory database may hold (at least 0); a
  // change applies to every database at once: past a lowered limit no file
  // grows, and what is held stays.
  void SetQuota(int64_t bytes);
  int64_t Quota();

  // One more session uses the database in `directory`; the first one gives
  // it its quota.
  void Acquire(std::string_view directory);
  // One session less; after the last one the database's files that no
  // handle holds are deleted and its quota goes.
  void Release(std::string_view directory);
  // The bytes the database in `directory` holds; 0 when none is in use.
  int64_t Used(std::string_view directory);

 private:
  struct TDatabase {
    std::string Directory;
    size_t Sessions = 0;
    std::shared_ptr<TMemoryQuota> Quota;
  };
  // Under lock_: the entry of `directory`, or end.
  std::vector<TDatabase>::iterator Find(std::string_view directory);

  TFileRegistry& files_;
  std::mutex lock_;
  int64_t quota_ = kDefaultMemoryTableQuota;
  std::vector<TDatabase> databases_;
};

}  // namespace engine
