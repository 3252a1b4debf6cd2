#include "engine/foundation/values/records_bitmap.h"

#include <algorithm>
#include <bit>

namespace engine {

namespace {

constexpr uint32_t kAllOnes = 0xFFFFFFFFu;

int32_t WordsFor(int32_t size) { return static_cast<int32_t>((static_cast<int64_t>(size) + 31) / 32); }

// Bits set in x, by shifts and masks. The build targets baseline x86-64,
// which has no population-count instruction: std::popcount becomes a call
// into the compiler's support library for every word. This stays inline,
// and a loop over words of it vectorises.
constexpr int CountBits(uint32_t x) {
  x = x - ((x >> 1) & 0x55555555u);
  x = (x & 0x33333333u) + ((x >> 2) & 0x33333333u);
  x = (x + (x >> 4)) & 0x0F0F0F0Fu;
  x += x >> 8;
  x += x >> 16;
  return static_cast<int>(x & 0x3Fu);
}

// Position of the k-th lowest set bit of x (k from 1; x holds at least k).
int NthLowestBit(uint32_t x, int64_t k) {
  while (--k > 0) x &= x - 1;
  return std::countr_zero(x);
}

// Position of the k-th highest set bit of x (k from 1; x holds at least k).
int NthHighestBit(uint32_t x, int64_t k) {
  while (--k > 0) x &= ~(uint32_t{1} << (31 - std::countl_zero(x)));
  return 31 - std::countl_zero(x);
}

}  // namespace

void TRecordsBitmap::ClearTail() {
  const int32_t bits = BitsInLastWord();
  if (bits != 0) words_.back() &= (uint32_t{1} << bits) - 1;
}

void TRecordsBitmap::SetSize(int32_t new_size) {
  new_size = std::clamp(new_size, int32_t{0}, kMaxSize);
  if (new_size == size_) return;
  // resize() of a shrinking vector keeps its capacity; growing zero-fills,
  // and the old last word's bits above the old size are already clear.
  words_.resize(static_cast<size_t>(WordsFor(new_size)), 0);
  size_ = new_size;
  ClearTail();
}

bool TRecordsBitmap::GetBit(int32_t n) const {
  if (n < 1 || n > size_) return false;
  const auto i = static_cast<uint32_t>(n - 1);
  return (words_[i / 32] >> (i % 32)) & 1u;
}

void TRecordsBitmap::SetBit(int32_t n) {
  if (n < 1 || n > size_) return;
  const auto i = static_cast<uint32_t>(n - 1);
  words_[i / 32] |= uint32_t{1} << (i % 32);
}

void TRecordsBitmap::ClearBit(int32_t n) {
  if (n < 1 || n > size_) return;
  const auto i = static_cast<uint32_t>(n - 1);
  words_[i / 32] &= ~(uint32_t{1} << (i % 32));
}

int32_t TRecordsBitmap::CountSet() const {
  // At most kMaxSize bits are set: a 32-bit sum cannot wrap.
  uint32_t count = 0;
  for (uint32_t w : words_) count += static_cast<uint32_t>(CountBits(w));
  return static_cast<int32_t>(count);
}

bool TRecordsBitmap::FindNext(int32_t& n, int32_t count) const {
  if (count < 1) return false;
  const int64_t p = std::max<int64_t>(int64_t{n} + 1, 1);
  if (p > size_) return false;
  size_t w = static_cast<size_t>((p - 1) / 32);
  uint32_t x = words_[w] & (kAllOnes << ((p - 1) % 32));
  int64_t found = 0;
  for (;;) {
    if (x != 0) {  // sparse sets: empty words cost a test only
      const int pc = CountBits(x);
      if (found + pc >= count) {
        n = static_cast<int32_t>(static_cast<int64_t>(w) * 32 + NthLowestBit(x, count - found) + 1);
        return true;
      }
      found += pc;
    }
    if (++w == words_.size()) return false;
    x = words_[w];
  }
}

bool TRecordsBitmap::FindPrior(int32_t& n, int32_t count) const {
  if (count < 1) return false;
  const int64_t p = std::min<int64_t>(int64_t{n} - 1, size_);
  if (p < 1) return false;
  size_t w = static_cast<size_t>((p - 1) / 32);
  const int top = static_cast<int>((p - 1) % 32);
  uint32_t x = words_[w] & (top == 31 ? kAllOnes : (uint32_t{1} << (top + 1)) - 1);
  int64_t found = 0;
  for (;;) {
    if (x != 0) {
      const int pc = CountBits(x);
      if (found + pc >= count) {
        n = static_cast<int32_t>(static_cast<int64_t>(w) * 32 + NthHighestBit(x, count - found) + 1);
        return true;
      }
      found += pc;
    }
    if (w == 0) return false;
    x = words_[--w];
  }
}

void TRecordsBitmap::AndWith(const TRecordsBitmap& other) {
  const size_t common = std::min(words_.size(), other.words_.size());
  for (size_t i = 0; i < common; ++i) words_[i] &= other.words_[i];
  std::fill(words_.begin() + static_cast<std::ptrdiff_t>(common), words_.end(), 0u);
}

void TRecordsBitmap::OrWith(const TRecordsBitmap& other) {
  const size_t common = std::min(words_.size(), other.words_.size());
  for (size_t i = 0; i < common; ++i) words_[i] |= other.words_[i];
  ClearTail();  // other's members above this Size may share the last word
}

void TRecordsBitmap::Invert() {
  for (uint32_t& w : words_) w = ~w;
  ClearTail();
}

void TRecordsBitmap::ClearAll() { std::fill(words_.begin(), words_.end(), 0u); }

void TRecordsBitmap::SetAll() {
  std::fill(words_.begin(), words_.end(), kAllOnes);
  ClearTail();
}

void TRecordsBitmap::Assign(const TRecordsBitmap& other) {
  if (this == &other) return;
  words_.assign(other.words_.begin(), other.words_.end());
  size_ = other.size_;
}

void TRecordsBitmap::ResizeWords(int32_t bytes) {
  const size_t wanted = bytes > 0 ? (static_cast<size_t>(bytes) + 3) / 4 : 0;
  if (wanted > words_.capacity()) {
    words_.reserve(wanted);
  } else if (wanted == 0 && words_.empty()) {
    std::vector<uint32_t>().swap(words_);
  }
}

}  // namespace engine
