/*
 * Keeps a set of numbers from 1 to size_ in one of three forms: an ascending list without
 * duplicates, a prefix holding 1 to prefix_, or a bitmap. form_ tells which of list_, prefix_ and
 * bits_ counts; the others may hold leftovers. Changes stay in the compact form while that is
 * cheap and otherwise go through ToBitmap and on to bits_. A bitmap becomes a list again through
 * Compact or an AndWith with a list, while ClearAll and SetAll simply switch form. The combining
 * methods keep this set's own size and ignore the other's members above it.
 */
#include "engine/foundation/values/record_set.h"

#include <algorithm>
#include <utility>

namespace engine {

namespace {

// The most members a single SetBit or ClearBit moves inside a list; a
// change further from its end turns the list into a bitmap, so that a
// walk that drops (or adds) the members one by one costs each of them
// once, not the list's length.
constexpr std::ptrdiff_t kMaxListShift = 64;

}  // namespace

void TRecordSet::Swap(TRecordSet& other) noexcept {
  std::swap(form_, other.form_);
  std::swap(size_, other.size_);
  std::swap(prefix_, other.prefix_);
  list_.swap(other.list_);
  std::swap(bits_, other.bits_);
}

// Converts whichever form is current and keeps the members. Afterwards bits_ has size_ positions,
// which the bitmap branches elsewhere count on.
void TRecordSet::ToBitmap() {
  if (form_ == TForm::kBitmap) return;
  bits_.SetSize(size_);
  if (form_ == TForm::kPrefix) {
    bits_.SetAll();
    if (prefix_ < size_) {
      // Shrinking drops the members above; growing back adds none.
      bits_.SetSize(prefix_);
      bits_.SetSize(size_);
    }
  } else {
    // bits_ may still hold members from an earlier time in bitmap form, so it is emptied before
    // the list is entered.
    bits_.ClearAll();
    for (int32_t n : list_) bits_.SetBit(n);
    list_.clear();
  }
  form_ = TForm::kBitmap;
}

// Called after the list has grown; a list exactly at the limit stays a list, which matches the
// test in Compact.
void TRecordSet::CheckListLimit() {
  if (form_ == TForm::kList && list_.size() > static_cast<size_t>(ListLimit(size_))) ToBitmap();
}

// Clearing single bits does not bring the list form back, so this has to be called for it.
void TRecordSet::Compact() {
  if (form_ != TForm::kBitmap) return;
  const int32_t count = bits_.CountSet();
  if (count > ListLimit(size_)) return;
  list_.clear();
  list_.reserve(static_cast<size_t>(count));
  // Starts below the first number; each call moves n to the next member, so the list comes out
  // ascending.
  int32_t n = 0;
  while (bits_.FindNext(n)) list_.push_back(n);
  form_ = TForm::kList;
}

// Removes the members above last but keeps size_. A last below 1 empties the set.
void TRecordSet::TrimAbove(int32_t last) {
  if (last >= size_) return;
  switch (form_) {
    case TForm::kList:
      list_.erase(std::upper_bound(list_.begin(), list_.end(), last), list_.end());
      break;
    case TForm::kPrefix:
      // The clamp keeps prefix_ from going negative.
      prefix_ = std::min(prefix_, std::max(last, int32_t{0}));
      break;
    case TForm::kBitmap:
      bits_.SetSize(std::max(last, int32_t{0}));
      bits_.SetSize(size_);
      break;
  }
}

// Growing adds no members: a full prefix of 10 in a set grown to 20 still holds only 1 to 10.
void TRecordSet::SetSize(int32_t new_size) {
  new_size = std::clamp(new_size, int32_t{0}, kMaxSize);
  if (new_size == size_) return;
  if (form_ == TForm::kBitmap) {
    bits_.SetSize(new_size);
  } else if (new_size < size_) {
    // Must run before size_ changes, because TrimAbove does nothing when last is not below size_.
    TrimAbove(new_size);
  }
  size_ = new_size;
}

bool TRecordSet::GetBit(int32_t n) const {
  if (n < 1 || n > size_) return false;
  switch (form_) {
    case TForm::kList:
      return std::binary_search(list_.begin(), list_.end(), n);
    case TForm::kPrefix:
      return n <= prefix_;
    case TForm::kBitmap:
      return bits_.GetBit(n);
  }
  return false;
}

void TRecordSet::SetBit(int32_t n) {
  if (n < 1 || n > size_) return;
  switch (form_) {
    case TForm::kList: {
      // Adding numbers in ascending order takes this path, with no search and no shifting.
      if (list_.empty() || n > list_.back()) {
        list_.push_back(n);
        CheckListLimit();
        return;
      }
      auto at = std::lower_bound(list_.begin(), list_.end(), n);
      // at cannot be the end here, since n is not above the last member.
      if (*at == n) return;
      if (list_.end() - at <= kMaxListShift) {
        list_.insert(at, n);
        CheckListLimit();
        return;
      }
      // Many single changes inside a long list would each move its tail.
      ToBitmap();
      break;
    }
    case TForm::kPrefix:
      if (n <= prefix_) return;
      // A prefix can grow only by its next number: 1 to 5 takes 6 in place, but 8 leaves a gap and
      // needs the bitmap.
      if (n == prefix_ + 1) {
        prefix_ = n;
        return;
      }
      ToBitmap();
      break;
    case TForm::kBitmap:
      break;
  }
  bits_.SetBit(n);
}

void TRecordSet::ClearBit(int32_t n) {
  if (n < 1 || n > size_) return;
  switch (form_) {
    case TForm::kList: {
      auto at = std::lower_bound(list_.begin(), list_.end(), n);
      // Here n may lie above all members, so the end must be ruled out before at is read.
      if (at == list_.end() || *at != n) return;
      if (list_.end() - at <= kMaxListShift) {
        list_.erase(at);
        return;
      }
      ToBitmap();
      break;
    }
    case TForm::kPrefix:
      if (n > prefix_) return;
      // Dropping the last member only shortens the prefix; dropping one from the middle needs the
      // bitmap.
      if (n == prefix_) {
        --prefix_;
        return;
      }
      ToBitmap();
      break;
    case TForm::kBitmap:
      break;
  }
  bits_.ClearBit(n);
}

int32_t TRecordSet::CountSet() const {
  switch (form_) {
    case TForm::kList:
      return static_cast<int32_t>(list_.size());
    case TForm::kPrefix:
      return prefix_;
    case TForm::kBitmap:
      return bits_.CountSet();
  }
  return 0;
}

// Moves n to the count-th member above it; n need not be a member and is unchanged when there are
// too few.
bool TRecordSet::FindNext(int32_t& n, int32_t count) const {
  if (count < 1) return false;
  switch (form_) {
    case TForm::kList: {
      const auto from = std::upper_bound(list_.begin(), list_.end(), n);
      // In the list 3, 7, 9 with n = 3 and count = 2, from is at index 1, so index 2 gives 9. The
      // 64-bit sum cannot overflow for a large count.
      const auto index = static_cast<int64_t>(from - list_.begin()) + count - 1;
      if (index >= static_cast<int64_t>(list_.size())) return false;
      n = list_[static_cast<size_t>(index)];
      return true;
    }
    case TForm::kPrefix: {
      // An n below 1 counts from 1: with n = -4 and count = 2 the target is 2.
      const int64_t target = std::max<int64_t>(int64_t{n} + 1, 1) + count - 1;
      if (target > prefix_) return false;
      n = static_cast<int32_t>(target);
      return true;
    }
    case TForm::kBitmap:
      return bits_.FindNext(n, count);
  }
  return false;
}

bool TRecordSet::FindPrior(int32_t& n, int32_t count) const {
  if (count < 1) return false;
  switch (form_) {
    case TForm::kList: {
      const auto below = std::lower_bound(list_.begin(), list_.end(), n);
      // In the list 3, 7, 9 with n = 9 and count = 2, below is at index 2, so index 0 gives 3.
      const int64_t index = static_cast<int64_t>(below - list_.begin()) - count;
      if (index < 0) return false;
      n = list_[static_cast<size_t>(index)];
      return true;
    }
    case TForm::kPrefix: {
      // An n beyond the prefix starts from its last member: with prefix 5, n = 100 and count = 1
      // the result is 5.
      const int64_t target = std::min<int64_t>(int64_t{n} - 1, prefix_) - count + 1;
      if (target < 1) return false;
      n = static_cast<int32_t>(target);
      return true;
    }
    case TForm::kBitmap:
      return bits_.FindPrior(n, count);
  }
  return false;
}

void TRecordSet::AndWith(const TRecordSet& other) {
  if (this == &other) return;
  if (other.form_ == TForm::kPrefix) return TrimAbove(other.prefix_);
  switch (form_) {
    case TForm::kPrefix: {
      // The other's members up to this prefix.
      const int32_t last = prefix_;
      const int32_t size = size_;
      Assign(other);
      SetSize(size);
      TrimAbove(last);
      return;
    }
    case TForm::kList: {
      size_t write = 0;
      if (other.form_ == TForm::kList) {
        auto theirs = other.list_.begin();
        for (int32_t n : list_) {
          // Both lists ascend, so each search can start where the last one ended. Kept members are
          // written over the front of list_, never ahead of the one being read.
          theirs = std::lower_bound(theirs, other.list_.end(), n);
          if (theirs == other.list_.end()) break;
          if (*theirs == n) list_[write++] = n;
        }
      } else {
        for (int32_t n : list_) {
          if (other.bits_.GetBit(n)) list_[write++] = n;
        }
      }
      list_.resize(write);
      return;
    }
    case TForm::kBitmap:
      if (other.form_ == TForm::kBitmap) {
        bits_.AndWith(other.bits_);
        return;
      }
      // A list's members that are members here: the list form.
      list_.clear();
      for (int32_t n : other.list_) {
        // The other set may be larger than this one; its list ascends, so the rest can be skipped.
        if (n > size_) break;
        if (bits_.GetBit(n)) list_.push_back(n);
      }
      form_ = TForm::kList;
      return;
  }
}

void TRecordSet::OrWith(const TRecordSet& other) {
  if (this == &other) return;
  // A full set cannot gain members.
  if (form_ == TForm::kPrefix && prefix_ == size_) return;
  if (other.form_ == TForm::kPrefix) {
    const int32_t last = std::min(other.prefix_, size_);
    if (form_ == TForm::kPrefix) {
      prefix_ = std::max(prefix_, last);
      return;
    }
    if (last == size_) return SetAll();
    ToBitmap();
    for (int32_t n = 1; n <= last; ++n) bits_.SetBit(n);
    return;
  }
  if (other.form_ == TForm::kList) {
    if (form_ == TForm::kList) {
      // Merged from the back into the grown list, then duplicates dropped.
      const auto end = std::upper_bound(other.list_.begin(), other.list_.end(), size_);
      const size_t mine = list_.size();
      const size_t theirs = static_cast<size_t>(end - other.list_.begin());
      list_.resize(mine + theirs);
      size_t a = mine;
      size_t b = theirs;
      size_t out = mine + theirs;
      // Since out equals a + b, no unread member of list_ is overwritten, and once b is 0 the rest
      // is already in place. Merging 3, 5 into 2, 5 gives 2, 3, 5, 5, and unique then drops one 5.
      while (b > 0) {
        if (a > 0 && list_[a - 1] > other.list_[b - 1]) {
          list_[--out] = list_[--a];
        } else {
          list_[--out] = other.list_[--b];
        }
      }
      list_.erase(std::unique(list_.begin(), list_.end()), list_.end());
      CheckListLimit();
      return;
    }
    ToBitmap();
    for (int32_t n : other.list_) {
      if (n > size_) break;
      bits_.SetBit(n);
    }
    return;
  }
  ToBitmap();
  bits_.OrWith(other.bits_);
}

// An empty and a full prefix swap into each other without touching bits; other sets end as a
// bitmap, even when few members remain.
void TRecordSet::Invert() {
  if (form_ == TForm::kPrefix) {
    if (prefix_ == 0) return SetAll();
    if (prefix_ == size_) return ClearAll();
  }
  ToBitmap();
  bits_.Invert();
}

// Leaves bits_ as it is; ToBitmap resets it before its next use.
void TRecordSet::ClearAll() {
  list_.clear();
  prefix_ = 0;
  form_ = TForm::kList;
}

void TRecordSet::SetAll() {
  // list_ may keep old members here; the routes back to the list form empty or replace it first.
  prefix_ = size_;
  form_ = TForm::kPrefix;
}

// Also takes over the other's size. bits_ is copied only in bitmap form, since it has no meaning
// otherwise.
void TRecordSet::Assign(const TRecordSet& other) {
  if (this == &other) return;
  form_ = other.form_;
  size_ = other.size_;
  prefix_ = other.prefix_;
  switch (form_) {
    case TForm::kList:
      list_.assign(other.list_.begin(), other.list_.end());
      break;
    case TForm::kPrefix:
      list_.clear();
      break;
    case TForm::kBitmap:
      list_.clear();
      bits_.Assign(other.bits_);
      break;
  }
}

void TRecordSet::AssignBitmap(const TRecordsBitmap& bits) {
  size_ = bits.Size();
  prefix_ = 0;
  list_.clear();
  form_ = TForm::kBitmap;
  bits_.Assign(bits);
  // Needs form_ set to the bitmap above, or it would return at once.
  Compact();
}

// Adds many numbers in one pass, in any order and with duplicates or out-of-range values allowed.
// The vector is used as working space and is empty on return.
void TRecordSet::AddMembers(std::vector<int32_t>& numbers) {
  numbers.erase(std::remove_if(numbers.begin(), numbers.end(), [&](int32_t n) { return n < 1 || n > size_; }),
                numbers.end());
  if (numbers.empty()) return;
  std::sort(numbers.begin(), numbers.end());
  numbers.erase(std::unique(numbers.begin(), numbers.end()), numbers.end());
  if (form_ == TForm::kList && list_.empty()) {
    // numbers is now in range, sorted and free of duplicates, just what list_ requires, so its
    // storage can be taken over without copying.
    list_.swap(numbers);
    numbers.clear();
    CheckListLimit();
    return;
  }
  // If the largest number lies inside the prefix, they all do.
  if (form_ == TForm::kPrefix && numbers.back() <= prefix_) {
    numbers.clear();
    return;
  }
  if (form_ == TForm::kList) {
    // Wrapped as a set so that OrWith merges the two lists in one pass, without shifting the tail
    // for each number.
    TRecordSet added;
    added.size_ = size_;
    added.list_.swap(numbers);
    OrWith(added);
    // Hands the caller's storage back so its capacity can be reused.
    numbers.swap(added.list_);
    numbers.clear();
    return;
  }
  ToBitmap();
  for (int32_t n : numbers) bits_.SetBit(n);
  numbers.clear();
}

}  // namespace engine
