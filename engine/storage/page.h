// One page of an index file, cached unpacked.
//
// On disk (page size bytes; the whole page enciphered when the table is
// encrypted), all integers little-endian:
//
//   +0   u8   kind: 0 root inner page, 1 inner page, 2 leaf page, 3 root
//             leaf page (the only leaf), 4 parameter page
//   +1   u16  entry count
//   +3   u32  previous page on the same level, 0 = none
//   +7   u32  next page on the same level, 0 = none
//   +11  u16  packed size: bytes of packed entries of a compressed leaf page
//             (0 on other pages)
//   +13       packed entries, the rest zero
//
// Packed entries, with L the index's key length:
//   inner pages   key (L), u32 child page, and u32 keys under the child
//                 unless the index has no key counts; never compressed
//   parameter     page size - 13 raw bytes of the full-text code
//   leaf pages    by the index's compression:
//     0  key (L), u32 record number                        L + 4 bytes
//     1  u8 d, key bytes d..L-1, u32 record                (L - d) + 5
//     2  u8 t, the key without t dropped zero bytes, u32   (L - t) + 5
//     3  u8 d, u8 t, key bytes d.. without the t zeros, u32  (L - d - t) + 6
//   d counts the leading bytes equal to the previous entry's key (0 for the
//   first entry; at most min(L, 254)). t counts the zero bytes dropped: for
//   a unique index those ending the key, over at most L - d bytes; for a
//   non-unique index those just before the key's 4-byte tail, over at most
//   L - d - 4 bytes and only when L - d >= 5 (the tail is always stored);
//   at most 254.
//
// In memory the entries lie in fixed slots of L + 10 bytes: key (L), u32
// record or child page, u32 keys under the child, u8 d, u8 t; entry n at
// (n - 1) x (L + 10). Packing and unpacking happen only on the way to and
// from the disk.
//
// Reading trusts nothing on the page: the kind must be 0..4; inner and
// uncompressed leaf pages must hold at most MaxEntryCount() entries; every
// packed entry of a compressed leaf must lie inside the page with d = 0
// first, d <= L and t <= L - d (L - d - 4 on a non-unique key), neither
// above 254 (so that what was read can always be written again); the packed
// size is recomputed, not read. Anything else raises 8965. Writing entries
// that do not fit the page raises 8965 instead of writing past it.
// Writing recomputes every d and t from the keys, so the bytes never depend
// on whether AdjustPackedSize was kept up.
//
// The key layout (L, unique flag, no-key-counts flag, compression) comes
// from the index definition named when the page is cleared; the index
// numbers 128 and 255 (any number above 31) set no layout: L 0, no
// compression.
//
// Entry numbers are 1-based. The getters answer 0 on an empty page; any
// other entry number outside 1..count raises 8965.
#pragma once

#include <array>
#include <cstdint>

#include "engine/foundation/io/buffer.h"

namespace engine {

class TIndexFile;

inline constexpr size_t kPageHeaderSize = 13;
inline constexpr uint32_t kPageSlotExtra = 10;

inline constexpr uint8_t kRootInnerPage = 0;
inline constexpr uint8_t kInnerPage = 1;
inline constexpr uint8_t kLeafPage = 2;
inline constexpr uint8_t kRootLeafPage = 3;
inline constexpr uint8_t kParameterPage = 4;

// Index numbers that set up a page without a key layout.
inline constexpr uint8_t kPageNoLayout = 255;
inline constexpr uint8_t kPageNoLayoutAlt = 128;

class TPage final : public TBuffer {
 public:
  explicit TPage(TIndexFile& owner);

  // Sizes the data like `other`'s, copies it, the header and the layout.
  void Assign(const TBuffer& other) override;
  // Empty: header zero, no entries, the layout of index `index`; clean.
  void Clear(uint8_t index) override;
  // Unpacks (see above) and leaves the page clean.
  void ReadFrom(const uint8_t* image) override;
  // Packs (see above), enciphers when encrypted, and leaves the page clean.
  void WriteTo(uint8_t* image) override;

  // --- Header (a setter that changes a value marks the page dirty) ----------
  uint8_t GetKind() const { return header_[0]; }
  void SetKind(uint8_t kind);
  uint16_t GetEntryCount() const;
  // Resizes the data to count x (L + 10); new slots are zero.
  void SetEntryCount(uint16_t count);
  uint32_t GetPriorPage() const;
  void SetPriorPage(uint32_t page);
  uint32_t GetNextPage() const;
  void SetNextPage(uint32_t page);
  // The packed size of a compressed leaf page as kept by CalcPackedSize and
  // AdjustPackedSize; 0 on other pages.
  uint32_t GetPackedSize() const { return packed_size_; }
  bool IsLeaf() const { return GetKind() == kLeafPage || GetKind() == kRootLeafPage; }
  bool IsInner() const { return GetKind() == kRootInnerPage || GetKind() == kInnerPage; }

  // --- Layout -------------------------------------------------------------
  uint32_t KeyLength() const { return key_length_; }
  bool Unique() const { return unique_; }
  bool HasKeyCounts() const { return !no_key_counts_; }
  uint8_t Compression() const { return compression_; }
  uint32_t SlotSize() const { return key_length_ + kPageSlotExtra; }
  uint32_t PageSize() const;

  // --- Entries ------------------------------------------------------------
  // The slot of entry n: the key, then the u32 record or child.
  uint8_t* GetEntry(int32_t n);
  const uint8_t* GetEntry(int32_t n) const;
  uint32_t GetEntryRecord(int32_t n) const;
  void SetEntryRecord(int32_t n, uint32_t record);
  // 1 on a leaf page, 0 on an empty inner page, else the keys under entry n.
  uint32_t GetEntryKeyCount(int32_t n) const;
  // Only on inner pages of indexes with key counts and with entries (else
  // nothing); a decrement stops at 0.
  void SetEntryKeyCount(int32_t n, uint32_t count);
  void IncEntryKeyCount(int32_t n);
  void DecEntryKeyCount(int32_t n);
  // The stored leading-duplicate and trailing-zero counts of entry n.
  uint8_t GetEntryLeading(int32_t n) const;
  uint8_t GetEntryTrailing(int32_t n) const;
  // Leaf: the entry count; inner: the sum of the entries' key counts.
  int64_t TotalKeyCount() const;
  // Leaf: n - 1; inner: the key counts of entries 1 .. n - 1.
  int64_t CountKeysBefore(int32_t n) const;
  // Inserts `key` (L bytes) as a new entry at the 0-based `position`
  // (0 .. count): the entries from there move up one slot, the new slot
  // holds the key and zeros; then `position` is the new entry's number.
  void InsertEntry(const uint8_t* key, int32_t& position);
  void SetEntryKey(const uint8_t* key, int32_t n);
  // Removes entry n; then n is at most the new count.
  void DeleteEntry(int32_t& n);
  // Keeps the packed size of a compressed leaf page current after entry n
  // was inserted (`inserted`), or before it is removed. Other pages keep 0.
  void AdjustPackedSize(int32_t n, bool inserted);
  // Recomputes every entry's d and t and the packed size from the keys.
  uint32_t CalcPackedSize();
  // How many unpacked entries fit: (page size - 13) div (L + 8) on inner
  // pages with key counts, div (L + 4) on the others.
  int32_t MaxEntryCount() const;
  // A compressed leaf page: packed size > page size - 13; another page:
  // more entries than MaxEntryCount() (a parameter page never).
  bool IsOverfull() const;
  // Sizes the data to page size - 13 (parameter pages).
  void AllocateData();

 private:
  TIndexFile& file_;
  // What one entry takes packed, from the d and t in its slot.
  uint32_t PackedEntrySize(uint8_t d, uint8_t t) const;
  // Recomputes d and t of entry n against entry n - 1 (or none).
  void ComputeCounts(int32_t n);
  [[noreturn]] void Corrupt() const;
  void CheckEntry(int32_t n) const;
  uint8_t* Slot(int32_t n) { return Data() + static_cast<size_t>(n - 1) * SlotSize(); }
  const uint8_t* Slot(int32_t n) const { return Data() + static_cast<size_t>(n - 1) * SlotSize(); }
  void Unpack(const uint8_t* page);
  void UnpackCompressed(const uint8_t* entries, uint16_t count);

  std::array<uint8_t, kPageHeaderSize> header_{};
  uint32_t key_length_ = 0;
  bool unique_ = false;
  bool no_key_counts_ = false;
  uint8_t compression_ = 0;
  uint32_t packed_size_ = 0;
};

}  // namespace engine
