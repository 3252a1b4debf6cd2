/*
 * Keeps one registry of live TSafeObject instances, so that a pointer or a handle can be checked
 * without touching the object behind it. Construction takes a slot and destruction gives it back.
 * A handle joins the slot's index with its generation, which changes on reuse, so a handle to a
 * former occupant stops matching until the generations come round again. Lookups share the lock,
 * while adding and removing hold it exclusively.
 */
#include "engine/foundation/core/safe_object.h"

#include <deque>
#include <mutex>
#include <new>
#include <shared_mutex>
#include <unordered_map>
#include <vector>

namespace engine {

namespace {

// 20 index bits give 1,048,576 slots and leave 12 bits for generations 1 to 4095.
constexpr uint32_t kIndexBits = 20;
constexpr uint32_t kIndexMask = (1u << kIndexBits) - 1;
constexpr uint32_t kMaxSlots = 1u << kIndexBits;
constexpr uint32_t kMaxGeneration = (1u << (32 - kIndexBits)) - 1;
// Freed slots wait until this many have gathered, which delays the return of the same index; at
// the slot limit any free one is taken.
constexpr size_t kMinFreeBeforeReuse = 1024;

class Registry {
 public:
  // Strong guarantee: when an allocation fails nothing is taken, so no slot
  // is left naming an object that never finished its construction.
  TSafeObject::THandle Add(TSafeObject* object) {
    std::unique_lock lock(mutex_);
    // Done first because it can throw while nothing else has changed; the handle is filled in at
    // the end.
    auto entry = live_.emplace(object, 0).first;
    uint32_t index;
    if (free_.size() >= kMinFreeBeforeReuse || (slots_.size() >= kMaxSlots && !free_.empty())) {
      index = free_.front();
      free_.pop_front();
      Slot& slot = slots_[index];
      // The generation wraps to 1, never 0, so no handle equals 0, the value FromHandle treats as
      // no object.
      slot.generation = slot.generation == kMaxGeneration ? 1 : slot.generation + 1;
    } else {
      try {
        if (slots_.size() >= kMaxSlots) throw std::bad_alloc();
        slots_.push_back(Slot{nullptr, 1});
      } catch (...) {
        live_.erase(entry);
        throw;
      }
      index = static_cast<uint32_t>(slots_.size() - 1);
    }
    Slot& slot = slots_[index];
    slot.object = object;
    // Generation 2 in slot 5 gives 2 * 1,048,576 + 5 = 2,097,157.
    entry->second = (slot.generation << kIndexBits) | index;
    return entry->second;
  }

  void Remove(const TSafeObject* object, TSafeObject::THandle handle) {
    std::unique_lock lock(mutex_);
    const uint32_t index = handle & kIndexMask;
    // The generation stays in the slot for the next Add to advance; the null object makes Find
    // fail at once.
    slots_[index].object = nullptr;
    free_.push_back(index);
    live_.erase(object);
  }

  bool Contains(const TSafeObject* object) const {
    std::shared_lock lock(mutex_);
    // The address is only compared, never followed, so it may belong to an object already
    // destroyed.
    return live_.count(object) != 0;
  }

  TSafeObject* Find(TSafeObject::THandle handle) const {
    std::shared_lock lock(mutex_);
    const uint32_t index = handle & kIndexMask;
    if (index >= slots_.size()) return nullptr;
    const Slot& slot = slots_[index];
    // The lock ends with this call, so the caller must see to it that the object outlives its use
    // of the pointer.
    return slot.object && slot.generation == handle >> kIndexBits ? slot.object : nullptr;
  }

 private:
  struct Slot {
    TSafeObject* object;  // null while the slot is free
    uint32_t generation;  // 1..kMaxGeneration
  };

  mutable std::shared_mutex mutex_;
  std::vector<Slot> slots_;
  std::deque<uint32_t> free_;  // oldest first, so reuse is spread over the slots
  std::unordered_map<const TSafeObject*, TSafeObject::THandle> live_;
};

// Never destroyed: objects may still be unregistering during static
// destruction at exit.
Registry& TheRegistry() {
  static Registry* registry = new Registry;
  return *registry;
}

}  // namespace

TSafeObject::TSafeObject() : handle_(TheRegistry().Add(this)) {}

TSafeObject::~TSafeObject() { TheRegistry().Remove(this, handle_); }

bool TSafeObject::IsValid(const TSafeObject* object) { return object && TheRegistry().Contains(object); }

TSafeObject* TSafeObject::FromHandle(THandle handle) { return handle ? TheRegistry().Find(handle) : nullptr; }

}  // namespace engine
