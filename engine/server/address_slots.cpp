#include "engine/server/address_slots.h"

namespace engine {

TAddressSlots::TSlot& TAddressSlots::TSlot::operator=(TSlot&& other) noexcept {
  if (this != &other) {
    Release();
    table_ = std::move(other.table_);
    address_ = std::move(other.address_);
    other.table_.reset();
  }
  return *this;
}

void TAddressSlots::TSlot::Release() {
  if (!table_) return;
  table_->Give(address_);
  table_.reset();
}

TAddressSlots::TSlot TAddressSlots::TryTake(std::string_view address, size_t limit) {
  std::lock_guard<std::mutex> lock(lock_);
  auto it = held_.find(address);
  const size_t held = it == held_.end() ? 0 : it->second;
  if (held >= limit) return TSlot();
  if (it == held_.end()) {
    held_.emplace(std::string(address), 1);
  } else {
    ++it->second;
  }
  ++total_;
  return TSlot(shared_from_this(), std::string(address));
}

void TAddressSlots::Give(const std::string& address) {
  std::lock_guard<std::mutex> lock(lock_);
  auto it = held_.find(address);
  if (it == held_.end()) return;
  --total_;
  if (--it->second == 0) held_.erase(it);
}

size_t TAddressSlots::Held(std::string_view address) {
  std::lock_guard<std::mutex> lock(lock_);
  auto it = held_.find(address);
  return it == held_.end() ? 0 : it->second;
}

size_t TAddressSlots::Total() {
  std::lock_guard<std::mutex> lock(lock_);
  return total_;
}

}  // namespace engine
