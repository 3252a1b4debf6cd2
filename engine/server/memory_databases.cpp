#include "engine/server/memory_databases.h"

#include <algorithm>
#include <limits>

#include "engine/foundation/io/file_registry.h"
#include "engine/foundation/io/memory_quota.h"
#include "engine/foundation/text/collation.h"
#include "engine/server/user_accounts.h"

namespace engine {

TMemoryDatabases::TMemoryDatabases(TFileRegistry& files, TUserAccounts& accounts)
    : files_(files), accounts_(accounts) {}

std::vector<TMemoryDatabases::TDatabase>::iterator TMemoryDatabases::Find(std::string_view directory) {
  return std::find_if(databases_.begin(), databases_.end(),
                      [&](const TDatabase& d) { return CompareFileName(d.Directory, directory) == 0; });
}

void TMemoryDatabases::Acquire(std::string_view directory, std::string_view user_name) {
  std::lock_guard<std::mutex> lock(lock_);
  auto it = Find(directory);
  if (it == databases_.end()) {
    std::shared_ptr<TUserAccount> account = accounts_.Account(user_name);
    // The database's own budget only counts; its user's account and the
    // total limit it.
    std::shared_ptr<TMemoryQuota> quota =
        std::make_shared<TMemoryQuota>(std::numeric_limits<int64_t>::max(), account->Memory);
    TDatabase database{std::string(directory), std::move(account), 0, std::move(quota)};
    files_.SetMemoryQuota(directory, database.Quota);
    databases_.push_back(std::move(database));
    it = databases_.end() - 1;
  }
  ++it->Sessions;
}

void TMemoryDatabases::Release(std::string_view directory) {
  std::lock_guard<std::mutex> lock(lock_);
  auto it = Find(directory);
  if (it == databases_.end() || --it->Sessions > 0) return;
  files_.SetMemoryQuota(directory, nullptr);
  // The files give their blocks back, through the user's budget to the
  // total, as they are freed (a file a handle still holds, when it is).
  files_.DeleteMemoryDirectory(directory);
  databases_.erase(it);
}

int64_t TMemoryDatabases::Used(std::string_view directory) {
  std::lock_guard<std::mutex> lock(lock_);
  auto it = Find(directory);
  return it == databases_.end() ? 0 : it->Quota->Used();
}

}  // namespace engine
