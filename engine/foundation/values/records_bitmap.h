// A set of record numbers, one bit per record.
//
// Cursors keep their filter and range results in it: the expression evaluator
// marks matching records, sets are intersected, joined and inverted, and
// navigation steps to the next or prior member, often many members at once.
//
// Layout: records 1..Size in 32-bit words; record n is bit (n - 1) % 32 of
// word (n - 1) / 32, bit 0 being the least significant.
//
// Invariant: the bits above Size inside the last word are always clear.
// Counting, stepping and the whole-word set operations rely on it.
//
// Record numbers outside 1..Size are never members: SetBit and ClearBit
// ignore them and GetBit answers false. No operation reads or writes outside
// the words that hold 1..Size.
#pragma once

#include <cstdint>
#include <vector>

namespace engine {

class TRecordsBitmap {
 public:
  // The largest Size: the largest multiple of 32 that is a positive i32, so
  // that RoundedSize stays an i32 as well.
  static constexpr int32_t kMaxSize = INT32_MAX & ~int32_t{31};

  // The empty set: no words, every size 0. Copies are exact (size and bits).
  TRecordsBitmap() = default;

  // Changes the range to 1..new_size (below 0 counts as 0, above kMaxSize as
  // kMaxSize). Members at or below the new size stay; members above it are
  // dropped; records added by growing are not members. Shrinking keeps the
  // allocation.
  void SetSize(int32_t new_size);

  bool GetBit(int32_t n) const;
  void SetBit(int32_t n);
  void ClearBit(int32_t n);

  // Number of members.
  int32_t CountSet() const;

  // Moves n forward to the count-th member after n and answers true; answers
  // false and leaves n unchanged when there are fewer than `count` members
  // after n, or when count < 1. An n below 1 starts before the first record.
  bool FindNext(int32_t& n, int32_t count = 1) const;

  // The mirror of FindNext: the count-th member before n. An n above Size
  // starts after the last record.
  bool FindPrior(int32_t& n, int32_t count = 1) const;

  // Intersection: a record stays a member only when it is also a member of
  // `other`. Records above other's Size are not members of `other`, so they
  // are dropped. Size does not change.
  void AndWith(const TRecordsBitmap& other);

  // Union within this set's range: members of `other` up to this Size are
  // added; members of `other` above this Size are ignored. Size does not
  // change.
  void OrWith(const TRecordsBitmap& other);

  // Complement within 1..Size.
  void Invert();
  void ClearAll();
  // Every record 1..Size a member.
  void SetAll();

  // Takes other's Size and members.
  void Assign(const TRecordsBitmap& other);

  // Makes room for `bytes` bytes of words without changing Size or members.
  // Room never shrinks below what Size needs; asking for 0 or less when Size
  // is 0 frees the words.
  void ResizeWords(int32_t bytes);

  int32_t Size() const { return size_; }
  // Size rounded up to a multiple of 32.
  int32_t RoundedSize() const { return WordCount() * 32; }
  // Size % 32 (0 when Size is a multiple of 32).
  int32_t BitsInLastWord() const { return size_ % 32; }
  int32_t WordCount() const { return static_cast<int32_t>(words_.size()); }
  // Bytes allocated for the words; at least RoundedSize / 8.
  int32_t Allocated() const { return static_cast<int32_t>(words_.capacity() * sizeof(uint32_t)); }
  // The WordCount words (null when there are none).
  const uint32_t* Words() const { return words_.empty() ? nullptr : words_.data(); }

 private:
  // Clears the bits above Size in the last word.
  void ClearTail();

  std::vector<uint32_t> words_;  // exactly WordCount words
  int32_t size_ = 0;
};

}  // namespace engine
