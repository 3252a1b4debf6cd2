#include "engine/server/address_slots.h"

#include <algorithm>

namespace engine {

TAddressSlots::TSlot& TAddressSlots::TSlot::operator=(TSlot&& other) noexcept {
  if (this != &other) {
    Release();
    table_ = std::move(other.table_);
    id_ = other.id_;
    other.table_.reset();
  }
  return *this;
}

void TAddressSlots::TSlot::Release() {
  if (!table_) return;
  table_->Give(id_);
  table_.reset();
}

void TAddressSlots::TSlot::MarkProgressed() {
  if (table_) table_->Progress(id_);
}

void TAddressSlots::Progress(uint64_t id) {
  std::lock_guard<std::mutex> lock(lock_);
  auto it = entries_.find(id);
  if (it != entries_.end()) it->second.Progressed = true;
}

void TAddressSlots::Forget(std::map<uint64_t, TEntry>::iterator entry) {
  auto held = held_.find(entry->second.Address);
  if (held != held_.end() && --held->second == 0) held_.erase(held);
  entries_.erase(entry);
}

TAddressSlots::TSlot TAddressSlots::TryTake(std::string_view address, size_t per_address, size_t total,
                                            std::function<void()> shed) {
  per_address = std::max<size_t>(per_address, 1);
  total = std::max<size_t>(total, 1);
  std::function<void()> shed_now;
  uint64_t id = 0;
  {
    std::lock_guard<std::mutex> lock(lock_);
    auto it = held_.find(address);
    if (it != held_.end() && it->second >= per_address) return TSlot();
    while (entries_.size() >= total) {
      // Of the connections not under way (all when none is): the address
      // shed most lately, then the one holding the most, and of its slots
      // the oldest (entries run oldest first).
      const bool idle_ones =
          std::any_of(entries_.begin(), entries_.end(), [](const auto& entry) { return !entry.second.Progressed; });
      auto victim = entries_.end();
      std::pair<uint32_t, size_t> worst{0, 0};
      for (auto it = entries_.begin(); it != entries_.end(); ++it) {
        if (idle_ones && it->second.Progressed) continue;
        const std::pair<uint32_t, size_t> rank{ShedCount(it->second.Address), held_.find(it->second.Address)->second};
        if (victim == entries_.end() || rank > worst) {
          victim = it;
          worst = rank;
        }
      }
      CountShed(victim->second.Address);
      // A connection shed for this one: cut after the lock is let go. More
      // than one only after the total was lowered.
      if (victim->second.Shed) {
        shed_now = [previous = std::move(shed_now), cut = std::move(victim->second.Shed)] {
          if (previous) previous();
          cut();
        };
      }
      Forget(victim);
    }
    id = next_id_++;
    entries_.emplace(id, TEntry{std::string(address), std::move(shed)});
    ++held_[std::string(address)];
  }
  if (shed_now) shed_now();
  return TSlot(shared_from_this(), id);
}

uint32_t TAddressSlots::ShedCount(const std::string& address) const {
  auto it = shed_.find(address);
  return it == shed_.end() ? 0 : it->second;
}

void TAddressSlots::CountShed(const std::string& address) {
  if (++sheds_since_halving_ >= kShedHalving || (shed_.size() >= kMaxShedAddresses && !shed_.contains(address))) {
    sheds_since_halving_ = 0;
    for (auto it = shed_.begin(); it != shed_.end();) {
      it->second /= 2;
      it = it->second == 0 ? shed_.erase(it) : std::next(it);
    }
  }
  if (shed_.size() < kMaxShedAddresses || shed_.contains(address)) ++shed_[address];
}

void TAddressSlots::Give(uint64_t id) {
  std::lock_guard<std::mutex> lock(lock_);
  auto it = entries_.find(id);
  if (it != entries_.end()) Forget(it);
}

size_t TAddressSlots::Held(std::string_view address) {
  std::lock_guard<std::mutex> lock(lock_);
  auto it = held_.find(address);
  return it == held_.end() ? 0 : it->second;
}

size_t TAddressSlots::Total() {
  std::lock_guard<std::mutex> lock(lock_);
  return entries_.size();
}

}  // namespace engine
