#include "engine/server/memory_databases.h"

#include <algorithm>
#include <limits>

#include "engine/foundation/io/file_registry.h"
#include "engine/foundation/io/memory_quota.h"
#include "engine/foundation/text/collation.h"

namespace engine {

TMemoryDatabases::TMemoryDatabases(TFileRegistry& files)
    : files_(files), total_(std::make_shared<TMemoryQuota>(kDefaultMemoryTableTotal)) {}

std::vector<TMemoryDatabases::TDatabase>::iterator TMemoryDatabases::Find(std::string_view directory) {
  return std::find_if(databases_.begin(), databases_.end(),
                      [&](const TDatabase& d) { return CompareFileName(d.Directory, directory) == 0; });
}

std::vector<TMemoryDatabases::TUser>::iterator TMemoryDatabases::FindUser(std::string_view user_name) {
  // User names compare as the configuration compares them.
  return std::find_if(users_.begin(), users_.end(),
                      [&](const TUser& u) { return CompareShortText(u.Name, user_name) == 0; });
}

void TMemoryDatabases::SetQuota(int64_t bytes) {
  std::lock_guard<std::mutex> lock(lock_);
  quota_ = std::max<int64_t>(bytes, 0);
  for (TUser& user : users_) user.Quota->SetLimit(quota_);
}

int64_t TMemoryDatabases::Quota() {
  std::lock_guard<std::mutex> lock(lock_);
  return quota_;
}

void TMemoryDatabases::SetTotalQuota(int64_t bytes) { total_->SetLimit(std::max<int64_t>(bytes, 0)); }

int64_t TMemoryDatabases::TotalQuota() { return total_->Limit(); }

void TMemoryDatabases::Acquire(std::string_view directory, std::string_view user_name) {
  std::lock_guard<std::mutex> lock(lock_);
  auto it = Find(directory);
  if (it == databases_.end()) {
    auto user = FindUser(user_name);
    if (user == users_.end()) {
      user = users_.insert(users_.end(), TUser{std::string(user_name), 0, std::make_shared<TMemoryQuota>(quota_, total_)});
    }
    ++user->Databases;
    // The database's own budget only counts; its user's and the total
    // limit it.
    TDatabase database{std::string(directory), std::string(user_name), 0,
                       std::make_shared<TMemoryQuota>(std::numeric_limits<int64_t>::max(), user->Quota)};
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
  auto user = FindUser(it->User);
  if (user != users_.end() && --user->Databases == 0) users_.erase(user);
  databases_.erase(it);
}

int64_t TMemoryDatabases::Used(std::string_view directory) {
  std::lock_guard<std::mutex> lock(lock_);
  auto it = Find(directory);
  return it == databases_.end() ? 0 : it->Quota->Used();
}

int64_t TMemoryDatabases::UserUsed(std::string_view user_name) {
  std::lock_guard<std::mutex> lock(lock_);
  auto it = FindUser(user_name);
  return it == users_.end() ? 0 : it->Quota->Used();
}

int64_t TMemoryDatabases::TotalUsed() { return total_->Used(); }

}  // namespace engine
