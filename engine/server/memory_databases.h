// TMemoryDatabases: the in-memory databases ("Memory") of the server's data
// sessions. Each client process and user has one (TServerSession's
// MemoryDirectory); it lives while a session of theirs is listed. Its files
// charge budgets (memory_quota.h) that nest: the database's own, inside
// its user's (every database of that user name, whatever client identity
// it came with, since the client chooses the identity), inside the
// server's total. So no user can grow the server past its share by taking
// more identities, and all users together not past the total. When the
// last session of a database ends, every file of it is deleted and its
// memory given back.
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

// The Memory tables of one user may hold this much by default, those of
// every user together this much.
inline constexpr int64_t kDefaultMemoryTableQuota = int64_t{256} << 20;
inline constexpr int64_t kDefaultMemoryTableTotal = int64_t{1} << 30;

class TMemoryDatabases {
 public:
  explicit TMemoryDatabases(TFileRegistry& files);
  TMemoryDatabases(const TMemoryDatabases&) = delete;
  TMemoryDatabases& operator=(const TMemoryDatabases&) = delete;

  // The bytes the in-memory databases of one user may hold together (at
  // least 0), and those of all users; a change applies at once: past a
  // lowered limit no file grows, and what is held stays.
  void SetQuota(int64_t bytes);
  int64_t Quota();
  void SetTotalQuota(int64_t bytes);
  int64_t TotalQuota();

  // One more session of `user_name` uses the database in `directory`; the
  // first one gives it its budget, inside the user's.
  void Acquire(std::string_view directory, std::string_view user_name);
  // One session less; after the last one the database's files that no
  // handle holds are deleted and its budget goes.
  void Release(std::string_view directory);
  // The bytes the database in `directory` holds; 0 when none is in use.
  int64_t Used(std::string_view directory);
  // The bytes the databases of `user_name` hold, and those of every user.
  int64_t UserUsed(std::string_view user_name);
  int64_t TotalUsed();

 private:
  struct TUser {
    std::string Name;
    size_t Databases = 0;
    std::shared_ptr<TMemoryQuota> Quota;
  };
  struct TDatabase {
    std::string Directory;
    std::string User;
    size_t Sessions = 0;
    std::shared_ptr<TMemoryQuota> Quota;
  };
  // Under lock_: the entry of `directory`, or end.
  std::vector<TDatabase>::iterator Find(std::string_view directory);
  // Under lock_: the entry of `user_name`, or end.
  std::vector<TUser>::iterator FindUser(std::string_view user_name);

  TFileRegistry& files_;
  std::mutex lock_;
  int64_t quota_ = kDefaultMemoryTableQuota;
  const std::shared_ptr<TMemoryQuota> total_;
  std::vector<TUser> users_;
  std::vector<TDatabase> databases_;
};

}  // namespace engine
