#include "engine/server/memory_databases.h"

#include <algorithm>

#include "engine/foundation/io/file_registry.h"
#include "engine/foundation/io/memory_quota.h"

namespace engine {

std::vector<TMemoryDatabases::TDatabase>::iterator TMemoryDatabases::Find(std::string_view directory) {
  return std::find_if(databases_.begin(), databases_.end(),
                      [&](const TDatabase& d) { return CompareFileName(d.Directory, directory) == 0; });
}

void TMemoryDatabases::SetQuota(int64_t bytes) {
  std::lock_guard<std::mutex> lock(lock_);
  quota_ = std::max<int64_t>(bytes, 0);
  for (TDatabase& database : databases_) database.Quota->SetLimit(quota_);
}

int64_t TMemoryDatabases::Quota() {
  std::lock_guard<std::mutex> lock(lock_);
  return quota_;
}

void TMemoryDatabases::Acquire(std::string_view directory) {
  std::lock_guard<std::mutex> lock(lock_);
  auto it = Find(directory);
  if (it == databases_.end()) {
    TDatabase database{std::string(directory), 0, std::make_shared<TMemoryQuota>(quota_)};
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
  files_.DeleteMemoryDirectory(directory);
  databases_.erase(it);
}

int64_t TMemoryDatabases::Used(std::string_view directory) {
  std::lock_guard<std::mutex> lock(lock_);
  auto it = Find(directory);
  return it == databases_.end() ? 0 : it->Quota->Used();
}

}  // namespace engine
