// A set of record numbers 1..Size, held in the form its members need.
//
// Cursors keep their filter results in it. Most filters of a large table
// pass few records (a key looked up, a short range), and a set of one
// record must not cost a bitmap of the whole table: the set keeps a sorted
// list of its members while they are few and becomes a bitmap
// (TRecordsBitmap) only when dense. Every record (SetAll) costs nothing.
//
// Forms:
//   list    the members in ascending order, no duplicates; used while the
//           count is at most ListLimit(Size) (4 bytes per member never
//           exceed the bitmap's Size / 8 bytes). A list that grows past
//           the limit becomes a bitmap.
//   prefix  every record 1..P (P <= Size): SetAll, and the start of a
//           set filled in ascending order from record 1.
//   bitmap  a TRecordsBitmap of Size records.
// The form never changes a member, a count or a step: every operation
// answers as the same operation of TRecordsBitmap would on the same
// members (record numbers outside 1..Size are never members; growing adds
// non-members; shrinking drops the members above the new size).
//
// Storage: ClearAll and a change of form keep the storage of every form,
// so a set used again and again (a filter evaluated per execution of a
// statement) allocates only until it has seen its largest members.
//
// Costs: GetBit is a binary search in a list; SetBit and ClearBit near a
// list's end (building it in ascending order appends) move a few members,
// and further inside a long list make it a bitmap, so that single changes
// never cost the list's length; AddMembers takes many numbers in any order
// at once.
//
// Thread-safety: none; a set belongs to one cursor.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/foundation/values/records_bitmap.h"

namespace engine {

class TRecordSet {
 public:
  static constexpr int32_t kMaxSize = TRecordsBitmap::kMaxSize;

  // The most members a list of a set of `size` records holds.
  static int32_t ListLimit(int32_t size) { return size / 32 > 16 ? size / 32 : 16; }

  // The empty set of size 0.
  TRecordSet() = default;
  // Copies hold the same Size and members, in the same form; only the
  // storage the form uses is copied.
  TRecordSet(const TRecordSet& other) { Assign(other); }
  TRecordSet& operator=(const TRecordSet& other) {
    Assign(other);
    return *this;
  }
  // Moves take the storage; the source is left the empty set of size 0.
  TRecordSet(TRecordSet&& other) noexcept { Swap(other); }
  TRecordSet& operator=(TRecordSet&& other) noexcept {
    if (this != &other) {
      TRecordSet taken;
      taken.Swap(other);
      Swap(taken);
    }
    return *this;
  }
  // Exchanges everything, storage included.
  void Swap(TRecordSet& other) noexcept;

  // Changes the range to 1..new_size (clamped to 0..kMaxSize): members at
  // or below the new size stay, records added by growing are not members.
  void SetSize(int32_t new_size);
  int32_t Size() const { return size_; }

  bool GetBit(int32_t n) const;
  void SetBit(int32_t n);
  void ClearBit(int32_t n);

  // Number of members.
  int32_t CountSet() const;

  // As TRecordsBitmap::FindNext and FindPrior: n moves to the count-th
  // member after (before) n; false, n unchanged, when there are fewer.
  bool FindNext(int32_t& n, int32_t count = 1) const;
  bool FindPrior(int32_t& n, int32_t count = 1) const;

  // Intersection (members of `other` above its Size are none); union
  // within this Size. Size does not change.
  void AndWith(const TRecordSet& other);
  void OrWith(const TRecordSet& other);

  // Complement within 1..Size.
  void Invert();
  void ClearAll();
  void SetAll();

  // Takes other's Size and members.
  void Assign(const TRecordSet& other);
  // Takes the bitmap's Size and members (in the form they need).
  void AssignBitmap(const TRecordsBitmap& bits);

  // Adds every number of `numbers` that lies in 1..Size; they may come in
  // any order and repeat. `numbers` is used as scratch: it is left empty,
  // its storage perhaps exchanged with the set's.
  void AddMembers(std::vector<int32_t>& numbers);

  // Keeps the members for which keep(n) answers true, asked in ascending
  // order. When keep throws, the members decided so far stay decided, the
  // one asked and those after it stay members, and the exception passes.
  template <typename TKeep>
  void KeepIf(TKeep&& keep);

  // The form, for tests and for callers that choose a walk by it.
  bool IsList() const { return form_ == TForm::kList; }
  bool IsPrefix() const { return form_ == TForm::kPrefix; }
  bool IsBitmap() const { return form_ == TForm::kBitmap; }

  // A bitmap that has become sparse again takes the list form (counting
  // its members once).
  void Compact();

 private:
  enum class TForm : uint8_t { kList, kPrefix, kBitmap };

  // The members as a bitmap (bits_ sized to size_).
  void ToBitmap();
  // A list past its limit becomes a bitmap.
  void CheckListLimit();
  // Drops the members above `last`.
  void TrimAbove(int32_t last);

  TForm form_ = TForm::kList;
  int32_t size_ = 0;
  int32_t prefix_ = 0;          // kPrefix: members 1..prefix_
  std::vector<int32_t> list_;   // kList: the members, ascending
  TRecordsBitmap bits_;         // kBitmap: Size() == size_
};

template <typename TKeep>
void TRecordSet::KeepIf(TKeep&& keep) {
  if (form_ == TForm::kPrefix) {
    if (prefix_ == 0) return;
    ToBitmap();
  }
  if (form_ == TForm::kBitmap) {
    int32_t n = 0;
    while (bits_.FindNext(n)) {
      if (!keep(n)) bits_.ClearBit(n);
    }
    return;
  }
  // In place: the kept members move down over the dropped ones.
  size_t write = 0;
  size_t read = 0;
  try {
    for (; read < list_.size(); ++read) {
      const int32_t n = list_[read];
      if (keep(n)) list_[write++] = n;
    }
  } catch (...) {
    list_.erase(list_.begin() + static_cast<std::ptrdiff_t>(write),
                list_.begin() + static_cast<std::ptrdiff_t>(read));
    throw;
  }
  list_.resize(write);
}

}  // namespace engine
