// TMemoryDatabases: the in-memory databases ("Memory") of the server's data
// sessions. Each client process and user has one (TServerSession's
// MemoryDirectory); it lives while a session of theirs is listed. Its files
// charge budgets (memory_quota.h) that nest: the database's own, inside
// its user's memory account (user_accounts.h: every database of that user
// name, whatever client identity it came with, since the client chooses
// the identity, and everything else the user's sessions keep in memory),
// inside the server's total. So no user can grow the server past its share
// by taking more identities, and all users together not past the total.
// When the last session of a database ends, every file of it is deleted
// and its memory given back.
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
class TUserAccounts;
struct TUserAccount;

class TMemoryDatabases {
 public:
  TMemoryDatabases(TFileRegistry& files, TUserAccounts& accounts);
  TMemoryDatabases(const TMemoryDatabases&) = delete;
  TMemoryDatabases& operator=(const TMemoryDatabases&) = delete;

  // One more session of `user_name` uses the database in `directory`; the
  // first one gives it its budget, inside the user's.
  void Acquire(std::string_view directory, std::string_view user_name);
  // One session less; after the last one the database's files that no
  // handle holds are deleted and its budget goes.
  void Release(std::string_view directory);
  // The bytes the database in `directory` holds; 0 when none is in use.
  int64_t Used(std::string_view directory);

 private:
  struct TDatabase {
    std::string Directory;
    // Held while the database is: its files charge it.
    std::shared_ptr<TUserAccount> Account;
    size_t Sessions = 0;
    std::shared_ptr<TMemoryQuota> Quota;
  };
  // Under lock_: the entry of `directory`, or end.
  std::vector<TDatabase>::iterator Find(std::string_view directory);

  TFileRegistry& files_;
  TUserAccounts& accounts_;
  std::mutex lock_;
  std::vector<TDatabase> databases_;
};

}  // namespace engine
