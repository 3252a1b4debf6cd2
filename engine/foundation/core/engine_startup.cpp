// Engine start-up and shut-down.
#include <chrono>
#include <mutex>

#include "engine/foundation/io/base_file.h"
#include "engine/foundation/core/data_engine.h"

namespace engine {

void TDataEngine::Startup(std::string_view lock_file_name) { Startup(lock_file_name, TServerSettings{}); }

void TDataEngine::Startup(std::string_view lock_file_name, const TServerSettings& server_settings) {
  // Read locks pick a random byte of their region: every process, and every
  // start, draws a different sequence.
  const uint64_t salt = static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
  random_state_.store(salt ^ (static_cast<uint64_t>(CurrentProcessID()) << 32), std::memory_order_relaxed);

  Windows95 = OSVersionNumber() == 40000 && OSPlatformID() == 1;
  LockFileName = std::string(lock_file_name.substr(0, kMaxShortStringLength));

  const TFileSizeLimits limits = FileSizeLimits(LargeFileSupport);
  max_table_file_size_ = limits.MaxTableFileSize;
  max_record_count_ = limits.MaxRecordCount;
  lock_regions_ = ComputeLockRegionLayout(LargeFileSupport);

  LoadCustomFunctions();
  if (ServerEngine && !server_ && server_factory_) server_ = server_factory_(*this, server_settings);
  active_ = true;
}

void TDataEngine::Shutdown() {
  // The server's connections may run statements that call custom functions
  // until the server has stopped them.
  if (ServerEngine) server_.reset();
  FreeCustomFunctions();
  file_registry_.Clear();
  active_ = false;
}

void TDataEngine::StartMainServer() {
  if (ServerEngine && server_control_ != nullptr) server_control_->StartMainServer();
}

void TDataEngine::StopMainServer() {
  if (ServerEngine && server_control_ != nullptr) server_control_->StopMainServer();
}

void TDataEngine::StartAdminServer() {
  if (ServerEngine && server_control_ != nullptr) server_control_->StartAdminServer();
}

void TDataEngine::StopAdminServer() {
  if (ServerEngine && server_control_ != nullptr) server_control_->StopAdminServer();
}

uint32_t TDataEngine::Random(uint32_t range) {
  if (range == 0) return 0;
  // splitmix64 over an atomic counter: lock-free and safe from any thread.
  uint64_t z = random_state_.fetch_add(0x9E3779B97F4A7C15ull, std::memory_order_relaxed) + 0x9E3779B97F4A7C15ull;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  z ^= z >> 31;
  return static_cast<uint32_t>(((z >> 32) * range) >> 32);
}

}  // namespace engine
