// The values of an IN sub-query, kept compactly.
//
// A value is kept as what an equality test needs of it: its type, sub-type,
// scale, null and converted flags, its logical size and its bytes, not as
// an expression node (whose value buffer alone takes 1,016 bytes). Each
// value is one 16-byte entry; bytes that fit in 8 lie in the entry, longer
// ones in one arena shared by all entries. Load gives a value back into a
// node exactly as it was kept.
//
// The bytes kept: strings and other values of any length their logical
// size; fixed-size types at least their fixed size (FixedValueSize), so a
// node whose logical size was never set still gives its value back.
//
// Not thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/expressions/exp_token.h"

namespace engine {

// What a value keeps of its node besides its bytes.
struct TValueForm {
  uint32_t Size = 0;  // the logical size
  uint8_t Type = 0;
  uint8_t SubType = 0;
  uint8_t Scale = 0;
  uint8_t Converted = 0;
  bool operator==(const TValueForm&) const = default;
  static TValueForm Of(const TExpToken& node) {
    return {node.ValueSize(), node.DataType, node.SubType, node.Scale, node.Converted};
  }
};

class TSubQueryValueList {
 public:
  void Add(const TExpToken& value);
  // `integer` kept as a value of `form`'s integer type (SmallInt, Word,
  // Integer or LargeInt, not NULL, a logical size of at most 8): the
  // integer's low bytes (little-endian) as its value.
  void AddInteger(int64_t integer, const TValueForm& form);
  // Such an integer into `into`, as Load would give it back.
  static void LoadInteger(int64_t integer, const TValueForm& form, TExpToken& into);
  // Value `index` into `into`: its type, sub-type, scale, flags, logical
  // size and bytes.
  void Load(size_t index, TExpToken& into) const;
  bool IsNull(size_t index) const { return (entries_[index].Flags & kNull) != 0; }
  size_t Size() const { return entries_.size(); }
  // Forgets every value; the memory goes when it was far more than the
  // values now need (a list refilled per outer row keeps its room).
  void Clear();
  // Bytes held (entries and arena), for the measure of memory.
  size_t Footprint() const { return entries_.capacity() * sizeof(TEntry) + arena_.capacity(); }

 private:
  static constexpr uint8_t kNull = 1;
  static constexpr uint8_t kConverted = 2;
  static constexpr uint32_t kInline = 8;

  struct TEntry {
    uint64_t Bytes = 0;  // the bytes themselves (up to kInline), else the arena offset
    uint32_t Size = 0;   // the node's logical size
    uint8_t Type = 0;
    uint8_t SubType = 0;
    uint8_t Scale = 0;
    uint8_t Flags = 0;
  };
  static_assert(sizeof(TEntry) == 16);

  // The bytes kept for a value of `type` and logical size `size`.
  static uint32_t KeptBytes(uint8_t type, uint32_t size);
  static TEntry EntryOf(const TValueForm& form, uint8_t flags);
  static void LoadEntry(const TEntry& entry, const uint8_t* bytes, TExpToken& into);
  void Push(TEntry entry, const uint8_t* bytes, uint32_t count);

  std::vector<TEntry> entries_;
  std::vector<uint8_t> arena_;
};

}  // namespace engine
