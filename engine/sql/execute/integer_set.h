// A set of 64-bit integers for membership tests in a statement's inner
// loop (the values of an IN sub-query tested once per outer row).
//
// Layout: open addressing with linear probing in a power-of-two array of
// slots, at most half full, so that a test reads one or two adjacent
// slots of one array instead of following a node per member. A free slot
// holds kFree; the one integer equal to kFree is kept in a flag beside
// the array.
//
// Storage: Clear keeps the array while it is not far larger than the set
// held before (a set filled again per outer row reuses it); one that had
// grown for a much larger set is given back, so that a clear never costs
// more than a few times the members it drops.
//
// Thread-safety: none.
#pragma once

#include <algorithm>
#include <bit>
#include <cstdint>
#include <vector>

namespace engine {

class TIntegerSet {
 public:
  void Insert(int64_t value);
  bool Contains(int64_t value) const;
  void Clear();
  size_t Size() const { return size_; }
  // Whether `test` holds for a member, each tried once in no set order.
  template <typename F>
  bool AnyOf(F test) const;
  // Bytes held, for the measure of memory.
  size_t Footprint() const { return slots_.capacity() * sizeof(int64_t); }

 private:
  static constexpr int64_t kFree = INT64_MIN;

  size_t Home(int64_t value) const;
  void Grow();

  std::vector<int64_t> slots_;  // empty, or a power of two of at least 16
  uint32_t shift_ = 64;         // 64 - log2(slots)
  size_t size_ = 0;             // members, kFree included
  bool holds_free_ = false;     // kFree is a member
};

inline size_t TIntegerSet::Home(int64_t value) const {
  // Fibonacci hashing: consecutive and strided integers spread over the
  // slots instead of filling one run.
  return static_cast<size_t>((static_cast<uint64_t>(value) * 0x9E3779B97F4A7C15ull) >> shift_);
}

inline bool TIntegerSet::Contains(int64_t value) const {
  if (value == kFree) return holds_free_;
  if (slots_.empty()) return false;
  const size_t mask = slots_.size() - 1;
  for (size_t i = Home(value);; i = (i + 1) & mask) {
    if (slots_[i] == value) return true;
    if (slots_[i] == kFree) return false;
  }
}

inline void TIntegerSet::Insert(int64_t value) {
  if (value == kFree) {
    if (!holds_free_) ++size_;
    holds_free_ = true;
    return;
  }
  if ((size_ + 1) * 2 > slots_.size()) Grow();
  const size_t mask = slots_.size() - 1;
  size_t i = Home(value);
  for (; slots_[i] != kFree; i = (i + 1) & mask) {
    if (slots_[i] == value) return;
  }
  slots_[i] = value;
  ++size_;
}

template <typename F>
bool TIntegerSet::AnyOf(F test) const {
  if (holds_free_ && test(kFree)) return true;
  for (const int64_t value : slots_) {
    if (value != kFree && test(value)) return true;
  }
  return false;
}

inline void TIntegerSet::Grow() {
  std::vector<int64_t> old;
  old.swap(slots_);
  const size_t size = old.empty() ? 16 : old.size() * 2;
  slots_.assign(size, kFree);
  shift_ = 64 - static_cast<uint32_t>(std::countr_zero(size));
  const size_t mask = size - 1;
  for (const int64_t value : old) {
    if (value == kFree) continue;
    size_t i = Home(value);
    while (slots_[i] != kFree) i = (i + 1) & mask;
    slots_[i] = value;
  }
}

inline void TIntegerSet::Clear() {
  if (slots_.size() > 64 && size_ * 8 < slots_.size()) {
    // Grown for a much larger set: given back rather than swept.
    std::vector<int64_t>().swap(slots_);
    shift_ = 64;
  } else if (size_ > 0) {
    std::fill(slots_.begin(), slots_.end(), kFree);
  }
  size_ = 0;
  holds_free_ = false;
}

}  // namespace engine
