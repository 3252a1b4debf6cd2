/*
 * Keeps one index page as fixed-size slots in the buffer's data plus a 13-byte header, and
 * converts between that form and the packed disk image. Clear picks the key layout from the index
 * definition and has to come before ReadFrom, because the image does not tell the key length or
 * the compression. Between reading and writing, entries are edited in their slots while
 * AdjustPackedSize keeps a running packed size, which IsOverfull checks on compressed leaves. The
 * slots may outgrow the page in memory; WriteTo recomputes the counts, packs the entries and
 * raises the corruption error when they do not fit.
 */
#include "engine/storage/page.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "engine/foundation/core/data_engine.h"
#include "engine/storage/index_file.h"
#include "platform/byte_order.h"

namespace engine {

namespace {

// d and t are stored in one byte each and never exceed this.
constexpr uint32_t kMaxCompressCount = 254;

// Slot trailer offsets after the key.
constexpr uint32_t kRecordAt = 0;
// Unpacked as 0 on leaf pages and on indexes without key counts, whose disk entries have no such
// field.
constexpr uint32_t kKeyCountAt = 4;
// This byte and the next hold the counts from which the entry's share of packed_size_ was worked
// out. AdjustPackedSize subtracts by them, so they must match what that total was built from.
constexpr uint32_t kLeadingAt = 8;
constexpr uint32_t kTrailingAt = 9;

// The counts compare and scan a word at a time: keys share long prefixes
// and end in long runs of zeros.
[[gnu::always_inline]] inline uint8_t LeadingCount(const uint8_t* previous, const uint8_t* key, uint32_t length) {
  // With the cap of 254 the word loop covers bytes 0 to 247 and the byte loop the last six, so d
  // cannot step over the limit.
  const uint32_t limit = std::min(length, kMaxCompressCount);
  uint32_t d = 0;
  for (; d + 8 <= limit; d += 8) {
    // The load is little-endian, so the lowest set bit of the XOR lies in the first differing
    // byte. If d is 8 and the words first differ in their third byte, that bit is one of 16 to 23,
    // which divides to 2 and gives 10.
    const uint64_t differ = platform::LoadLE64(previous + d) ^ platform::LoadLE64(key + d);
    if (differ != 0) return static_cast<uint8_t>(d + std::countr_zero(differ) / 8);
  }
  while (d < limit && previous[d] == key[d]) ++d;
  return static_cast<uint8_t>(d);
}

// The zero bytes a key drops: for a unique key those ending it, for a
// non-unique key those just before its 4-byte tail (only when at least 5
// bytes follow the leading duplicates).
[[gnu::always_inline]] inline uint8_t TrailingCount(const uint8_t* key, uint32_t length, uint32_t d, bool unique) {
  uint32_t end = length;
  // Bytes already counted in d are left out, so d + t never exceeds the key length and no byte is
  // dropped twice. For a non-unique key of length 12 with d 3, end is 8 and the limit 5: only
  // bytes 3 to 7 can be dropped, and bytes 8 to 11 stay stored.
  uint32_t limit = length - d;
  if (!unique) {
    if (length - d < 5) return 0;
    end = length - 4;
    limit = length - d - 4;
  }
  limit = std::min(limit, kMaxCompressCount);
  uint32_t t = 0;
  for (; t + 8 <= limit; t += 8) {
    // The byte nearest the scanned end is the most significant one of this word, so its leading
    // zero bits, divided by 8, count the zero bytes next to that end. Three zero bytes at the top
    // followed by a nonzero one add 3 to t.
    const uint64_t word = platform::LoadLE64(key + end - t - 8);
    if (word != 0) return static_cast<uint8_t>(t + std::countl_zero(word) / 8);
  }
  while (t < limit && key[end - 1 - t] == 0) ++t;
  return static_cast<uint8_t>(t);
}

// Copies and clears of the few bytes an entry takes, a word at a time and
// rounded up to whole words: they may touch up to 7 bytes past the end,
// which the caller has room for and writes afterwards. (For such short runs
// this costs less than the string instructions a compiler may put in for a
// memcpy or memset of unknown length.)
inline uint32_t Words(uint32_t n) { return (n + 7) & ~7u; }

inline void CopyWords(uint8_t* to, const uint8_t* from, uint32_t n) {
  // For n = 9 this moves 16 bytes, so the source must be readable past its end as well, not only
  // the target writable.
  for (uint32_t i = 0; i < n; i += 8) platform::StoreLE64(to + i, platform::LoadLE64(from + i));
}

inline void ZeroWords(uint8_t* to, uint32_t n) {
  for (uint32_t i = 0; i < n; i += 8) platform::StoreLE64(to + i, 0);
}

// The same, exactly: where the rounded run would leave the buffer.
inline void CopyExact(uint8_t* to, const uint8_t* from, uint32_t n) {
  for (; n > 0; --n) *to++ = *from++;
}

}  // namespace

TPage::TPage(TIndexFile& owner) : TBuffer(owner), file_(owner) { SetSize(0); }

uint32_t TPage::PageSize() const { return file_.PageSize(); }

void TPage::Corrupt() const { file_.BuffersCorrupt(); }

void TPage::CheckEntry(int32_t n) const {
  if (n < 1 || n > GetEntryCount()) Corrupt();
}

// --- Set-up and copies ---------------------------------------------------------

void TPage::Clear(uint8_t index) {
  header_.fill(0);
  // An index number with no definition gets key length 0, which makes a slot just the 10-byte
  // trailer.
  const TIndexDefinition* definition = index < kIndexSlotCount ? file_.GetIndexDef(index) : nullptr;
  if (definition) {
    key_length_ = definition->KeyLength();
    unique_ = definition->Unique();
    no_key_counts_ = definition->NoKeyCounts();
    compression_ = definition->Compression();
  } else {
    key_length_ = 0;
    unique_ = false;
    no_key_counts_ = false;
    compression_ = 0;
  }
  packed_size_ = 0;
  SetSize(0);
  SetDirty(false);
}

void TPage::Assign(const TBuffer& other) {
  const auto* page = dynamic_cast<const TPage*>(&other);
  if (page) SetSize(page->Size());
  TBuffer::Assign(other);
  // Another kind of buffer has no header or layout to give, so this page keeps its own.
  if (!page) return;
  header_ = page->header_;
  key_length_ = page->key_length_;
  unique_ = page->unique_;
  no_key_counts_ = page->no_key_counts_;
  compression_ = page->compression_;
  packed_size_ = page->packed_size_;
}

// --- Header ------------------------------------------------------------------------

void TPage::SetKind(uint8_t kind) {
  if (header_[0] == kind) return;
  header_[0] = kind;
  SetDirty(true);
}

uint16_t TPage::GetEntryCount() const { return platform::LoadLE16(header_.data() + 1); }

void TPage::SetEntryCount(uint16_t count) {
  const int32_t size = static_cast<int32_t>(count * SlotSize());
  // The size is compared as well as the count, since AllocateData resizes the data without
  // touching the count.
  if (count == GetEntryCount() && size == Size()) return;
  SetSize(size);
  platform::StoreLE16(header_.data() + 1, count);
  SetDirty(true);
}

uint32_t TPage::GetPriorPage() const { return platform::LoadLE32(header_.data() + 3); }

void TPage::SetPriorPage(uint32_t page) {
  if (GetPriorPage() == page) return;
  platform::StoreLE32(header_.data() + 3, page);
  SetDirty(true);
}

uint32_t TPage::GetNextPage() const { return platform::LoadLE32(header_.data() + 7); }

void TPage::SetNextPage(uint32_t page) {
  if (GetNextPage() == page) return;
  platform::StoreLE32(header_.data() + 7, page);
  SetDirty(true);
}

// --- Entries ---------------------------------------------------------------------------

uint8_t* TPage::GetEntry(int32_t n) {
  CheckEntry(n);
  return Slot(n);
}

const uint8_t* TPage::GetEntry(int32_t n) const {
  CheckEntry(n);
  return Slot(n);
}

uint32_t TPage::GetEntryRecord(int32_t n) const {
  // Answered ahead of GetEntry, which raises on an empty page whatever n is.
  if (GetEntryCount() == 0) return 0;
  return platform::LoadLE32(GetEntry(n) + key_length_ + kRecordAt);
}

void TPage::SetEntryRecord(int32_t n, uint32_t record) {
  platform::StoreLE32(GetEntry(n) + key_length_ + kRecordAt, record);
  SetDirty(true);
}

uint32_t TPage::GetEntryKeyCount(int32_t n) const {
  // A leaf entry stands for exactly one key, so n is not looked at or checked here.
  if (IsLeaf()) return 1;
  if (!IsInner() || GetEntryCount() == 0) return 0;
  return platform::LoadLE32(GetEntry(n) + key_length_ + kKeyCountAt);
}

void TPage::SetEntryKeyCount(int32_t n, uint32_t count) {
  if (!IsInner() || no_key_counts_ || GetEntryCount() == 0) return;
  platform::StoreLE32(GetEntry(n) + key_length_ + kKeyCountAt, count);
  SetDirty(true);
}

void TPage::IncEntryKeyCount(int32_t n) {
  if (!IsInner() || no_key_counts_ || GetEntryCount() == 0) return;
  uint8_t* at = GetEntry(n) + key_length_ + kKeyCountAt;
  platform::StoreLE32(at, platform::LoadLE32(at) + 1);
  SetDirty(true);
}

void TPage::DecEntryKeyCount(int32_t n) {
  if (!IsInner() || no_key_counts_ || GetEntryCount() == 0) return;
  uint8_t* at = GetEntry(n) + key_length_ + kKeyCountAt;
  const uint32_t count = platform::LoadLE32(at);
  if (count > 0) platform::StoreLE32(at, count - 1);
  SetDirty(true);
}

uint8_t TPage::GetEntryLeading(int32_t n) const { return GetEntry(n)[key_length_ + kLeadingAt]; }

uint8_t TPage::GetEntryTrailing(int32_t n) const { return GetEntry(n)[key_length_ + kTrailingAt]; }

int64_t TPage::TotalKeyCount() const {
  const int32_t count = GetEntryCount();
  if (IsLeaf()) return count;
  if (!IsInner()) return 0;
  int64_t total = 0;
  // Unpack and InsertEntry leave 0 in this field when the index has no key counts, so the sum then
  // says nothing about how many keys lie below.
  for (int32_t n = 1; n <= count; ++n) total += platform::LoadLE32(Slot(n) + key_length_ + kKeyCountAt);
  return total;
}

int64_t TPage::CountKeysBefore(int32_t n) const {
  const int32_t count = GetEntryCount();
  // On an inner page an n past the end gives the whole total, and an n below 1 gives 0, without
  // raising.
  const int32_t last = std::clamp(n - 1, 0, count);
  if (IsLeaf()) return std::max(n - 1, 0);
  if (!IsInner()) return 0;
  int64_t total = 0;
  for (int32_t i = 1; i <= last; ++i) total += platform::LoadLE32(Slot(i) + key_length_ + kKeyCountAt);
  return total;
}

void TPage::InsertEntry(const uint8_t* key, int32_t& position) {
  const int32_t count = GetEntryCount();
  // The count is a u16 in the header, so a page holding 65,535 entries cannot take another.
  if (position < 0 || position > count || count == UINT16_MAX) Corrupt();
  const size_t slot = SlotSize();
  SetSize(static_cast<int32_t>((count + 1) * slot));
  uint8_t* at = Data() + static_cast<size_t>(position) * slot;
  // With 5 entries and position 2, entries 3 to 5 move up to become 4 to 6, and the new entry is
  // number 3. The key is copied only after this move, so it must not point into a slot that moves.
  std::memmove(at + slot, at, static_cast<size_t>(count - position) * slot);
  if (key_length_ > 0) std::memcpy(at, key, key_length_);
  std::memset(at + key_length_, 0, kPageSlotExtra);
  platform::StoreLE16(header_.data() + 1, static_cast<uint16_t>(count + 1));
  ++position;
  SetDirty(true);
}

void TPage::SetEntryKey(const uint8_t* key, int32_t n) {
  uint8_t* at = GetEntry(n);
  if (key_length_ > 0) std::memcpy(at, key, key_length_);
  SetDirty(true);
}

void TPage::DeleteEntry(int32_t& n) {
  CheckEntry(n);
  const int32_t count = GetEntryCount();
  const size_t slot = SlotSize();
  uint8_t* at = Slot(n);
  // The later slots move down before the data shrinks, while the last slot still exists.
  std::memmove(at, at + slot, static_cast<size_t>(count - n) * slot);
  SetSize(static_cast<int32_t>((count - 1) * slot));
  platform::StoreLE16(header_.data() + 1, static_cast<uint16_t>(count - 1));
  // Only deleting the last entry changes n; when it was also the only one, n becomes 0, which is
  // no valid entry number.
  if (n > count - 1) n = count - 1;
  SetDirty(true);
}

// --- Packed sizes ---------------------------------------------------------------------

uint32_t TPage::PackedEntrySize(uint8_t d, uint8_t t) const {
  // The constant is the 4-byte record number plus one byte for each count stored. A key of length
  // 12 with d 3 and t 5 takes 12 - 3 - 5 + 6 = 10 bytes under full compression, against 16 without
  // any.
  switch (compression_) {
    case kKeyCompressLeading:
      return key_length_ - d + 5;
    case kKeyCompressTrailing:
      return key_length_ - t + 5;
    case kKeyCompressFull:
      return key_length_ - d - t + 6;
    default:
      return key_length_ + 4;
  }
}

void TPage::ComputeCounts(int32_t n) {
  uint8_t* slot = Slot(n);
  // d is needed first because TrailingCount limits t by it. The counts depend only on the entry's
  // own key and the one before, so an insertion or removal affects no entry beyond the direct
  // successor.
  const uint8_t d =
      (compression_ & kKeyCompressLeading) && n > 1 ? LeadingCount(Slot(n - 1), slot, key_length_) : 0;
  const uint8_t t = (compression_ & kKeyCompressTrailing) ? TrailingCount(slot, key_length_, d, unique_) : 0;
  slot[key_length_ + kLeadingAt] = d;
  slot[key_length_ + kTrailingAt] = t;
}

uint32_t TPage::CalcPackedSize() {
  // Cleared before the early return, so pages without compressed entries report 0.
  packed_size_ = 0;
  if (!IsLeaf() || compression_ == kKeyCompressNone || compression_ > kKeyCompressFull) return 0;
  uint64_t total = 0;
  const int32_t count = GetEntryCount();
  for (int32_t n = 1; n <= count; ++n) {
    ComputeCounts(n);
    const uint8_t* slot = Slot(n);
    total += PackedEntrySize(slot[key_length_ + kLeadingAt], slot[key_length_ + kTrailingAt]);
  }
  packed_size_ = static_cast<uint32_t>(std::min<uint64_t>(total, UINT32_MAX));
  return packed_size_;
}

void TPage::AdjustPackedSize(int32_t n, bool inserted) {
  if (!IsLeaf() || compression_ == kKeyCompressNone || compression_ > kKeyCompressFull) return;
  CheckEntry(n);
  const int32_t count = GetEntryCount();
  auto size_of = [&](int32_t i) {
    const uint8_t* slot = Slot(i);
    return int64_t{PackedEntrySize(slot[key_length_ + kLeadingAt], slot[key_length_ + kTrailingAt])};
  };
  int64_t size = packed_size_;
  if (inserted) {
    ComputeCounts(n);
    size += size_of(n);
    // The successor now follows a different key, so its old share is taken off before its counts
    // are redone. With leading compression and length 4, AAAA and AABB take 9 + 7 = 16 bytes;
    // inserting AABA between them adds 7 and cuts AABB from 7 to 6, which gives 22.
    if (n < count) {
      size -= size_of(n + 1);
      ComputeCounts(n + 1);
      size += size_of(n + 1);
    }
  } else {
    // Entry n must still be in its slot here. After DeleteEntry, n would name the following entry
    // and the wrong share would be taken off.
    size -= size_of(n);
    if (n < count) {
      size -= size_of(n + 1);
      // Entry n + 1 will follow entry n - 1.
      uint8_t* next = Slot(n + 1);
      const uint8_t d = (compression_ & kKeyCompressLeading) && n > 1 ? LeadingCount(Slot(n - 1), next, key_length_) : 0;
      const uint8_t t = (compression_ & kKeyCompressTrailing) ? TrailingCount(next, key_length_, d, unique_) : 0;
      next[key_length_ + kLeadingAt] = d;
      next[key_length_ + kTrailingAt] = t;
      size += size_of(n + 1);
    }
  }
  packed_size_ = static_cast<uint32_t>(std::clamp<int64_t>(size, 0, UINT32_MAX));
}

int32_t TPage::MaxEntryCount() const {
  // With 4,096-byte pages and keys of length 16, the area is 4,083 bytes: 170 entries of 24 bytes
  // on an inner page with key counts, 204 entries of 20 bytes otherwise.
  const uint32_t area = PageSize() > kPageHeaderSize ? PageSize() - static_cast<uint32_t>(kPageHeaderSize) : 0;
  const uint32_t entry = key_length_ + (IsInner() && !no_key_counts_ ? 8 : 4);
  return static_cast<int32_t>(area / entry);
}

bool TPage::IsOverfull() const {
  if (GetKind() == kParameterPage) return false;
  if (IsLeaf() && compression_ != kKeyCompressNone) {
    // Rests on the running total, so AdjustPackedSize or CalcPackedSize has to have followed the
    // edits before this is asked. A page that answers true must lose entries before WriteTo, which
    // raises on it.
    return packed_size_ > PageSize() - kPageHeaderSize;
  }
  return GetEntryCount() > MaxEntryCount();
}

void TPage::AllocateData() { SetSize(static_cast<int32_t>(PageSize() - kPageHeaderSize)); }

// --- Disk images ------------------------------------------------------------------------

void TPage::ReadFrom(const uint8_t* image) {
  const std::span<uint8_t> key = file_.CipherKey();
  if (key.empty()) {
    Unpack(image);
  } else {
    // The image is const, so deciphering happens in a copy. The scratch buffer belongs to the file
    // and not to this page, which is fine because Unpack copies out what it keeps.
    std::vector<uint8_t>& plain = file_.PageScratch();
    plain.assign(image, image + PageSize());
    file_.Engine().DecryptBuffer(key, plain);
    Unpack(plain.data());
  }
  SetDirty(false);
}

void TPage::Unpack(const uint8_t* page) {
  // Anything refused leaves an empty page behind.
  struct TEmptyOnThrow {
    TPage& page;
    bool done = false;
    // The header is filled in before the entries are checked, so an exception would otherwise
    // leave an entry count with no matching slots behind it.
    ~TEmptyOnThrow() {
      if (done) return;
      page.header_.fill(0);
      page.packed_size_ = 0;
      page.SetSize(0);
    }
  } guard{*this};

  const uint8_t kind = page[0];
  if (kind > kParameterPage) Corrupt();
  std::copy_n(page, kPageHeaderSize, header_.begin());
  // The packed size lives in packed_size_ while the page is in memory; its header field stays 0
  // until WriteTo puts the value into the image.
  header_[11] = 0;
  header_[12] = 0;
  packed_size_ = 0;
  const uint16_t count = platform::LoadLE16(page + 1);
  const uint32_t area = PageSize() - static_cast<uint32_t>(kPageHeaderSize);
  const uint8_t* entries = page + kPageHeaderSize;

  if (kind == kParameterPage) {
    SetSize(static_cast<int32_t>(area));
    std::memcpy(Data(), entries, area);
    guard.done = true;
    return;
  }
  const bool inner = kind == kRootInnerPage || kind == kInnerPage;
  if (!inner && compression_ > kKeyCompressFull) Corrupt();
  if (!inner && compression_ != kKeyCompressNone) {
    UnpackCompressed(entries, count);
    guard.done = true;
    return;
  }
  const bool counts = inner && !no_key_counts_;
  const uint32_t packed = key_length_ + (counts ? 8 : 4);
  // Dividing the area avoids a product that could overflow, and the test comes before SetSize so
  // that a bad count never sizes the data.
  if (count > area / packed) Corrupt();
  SetSize(static_cast<int32_t>(count * SlotSize()));
  const uint8_t* from = entries;
  for (int32_t n = 1; n <= count; ++n, from += packed) {
    uint8_t* slot = Slot(n);
    // Key and record or child number are adjacent both on disk and in the slot, so one copy takes
    // them together.
    std::memcpy(slot, from, key_length_ + 4);
    platform::StoreLE32(slot + key_length_ + kKeyCountAt, counts ? platform::LoadLE32(from + key_length_ + 4) : 0);
    slot[key_length_ + kLeadingAt] = 0;
    slot[key_length_ + kTrailingAt] = 0;
  }
  guard.done = true;
}

void TPage::UnpackCompressed(const uint8_t* entries, uint16_t count) {
  const uint32_t area = PageSize() - static_cast<uint32_t>(kPageHeaderSize);
  const uint32_t length = key_length_;
  const bool leading = (compression_ & kKeyCompressLeading) != 0;
  const bool trailing = (compression_ & kKeyCompressTrailing) != 0;
  // Every entry takes at least its count bytes, its record number and the
  // key bytes that d and t (each at most 254) cannot drop: a count that
  // cannot fit is refused before anything is sized by it.
  const uint32_t droppable = kMaxCompressCount * ((leading ? 1u : 0u) + (trailing ? 1u : 0u));
  // A key of length 300 with only leading compression keeps at least 46 bytes, so its smallest
  // entry is 4 + 1 + 46 = 51 bytes. With both counts up to 508 bytes could go, and the minimum is
  // 6.
  const uint32_t smallest = 4 + (leading ? 1 : 0) + (trailing ? 1 : 0) + (length - std::min(length, droppable));
  if (uint64_t{count} * smallest > area) Corrupt();
  SetSize(static_cast<int32_t>(count * SlotSize()));

  uint32_t at = 0;
  for (int32_t n = 1; n <= count; ++n) {
    uint32_t d = 0;
    uint32_t t = 0;
    if (leading) {
      if (at >= area) Corrupt();
      d = entries[at++];
    }
    if (trailing) {
      if (at >= area) Corrupt();
      t = entries[at++];
    }
    // Entry 1 has no slot before it to copy duplicate bytes from, so its d has to be 0.
    if ((n == 1 && d != 0) || d > length || d > kMaxCompressCount || t > kMaxCompressCount) Corrupt();
    const uint32_t rest = length - d;
    const bool split_tail = !unique_ && t > 0;  // the zeros lie before the tail
    // On a non-unique key the 4-byte tail must fit beside the dropped zeros; this also keeps
    // `stored - 4` below from wrapping around.
    if (unique_ ? t > rest : (t > 0 && t + 4 > rest)) Corrupt();
    const uint32_t stored = rest - t;
    if (uint64_t{at} + stored + 4 > area) Corrupt();
    // Slot writes may run 7 bytes past the key into the slot's own trailer,
    // written last; reads from the page stay inside it.
    uint8_t* slot = Slot(n);
    // The prefix comes from the previous slot, already unpacked, so entries must be taken in
    // order. Within the slot the order matters too: each rounded run may spill over bytes that the
    // next steps then set.
    if (d > 0) CopyWords(slot, slot - SlotSize(), d);
    const uint32_t head = split_tail ? stored - 4 : stored;
    // Near the end of the page the rounded read could leave the entries area, so the last keys may
    // go byte by byte.
    if (at + Words(head) <= area) {
      CopyWords(slot + d, entries + at, head);
    } else {
      CopyExact(slot + d, entries + at, head);
    }
    ZeroWords(slot + d + head, t);
    if (split_tail) std::memcpy(slot + length - 4, entries + at + head, 4);
    at += stored;
    std::memcpy(slot + length + kRecordAt, entries + at, 4);
    at += 4;
    platform::StoreLE32(slot + length + kKeyCountAt, 0);
    // Kept as read, even where the keys would allow larger counts, so that the slots agree with
    // the packed size taken from the same bytes.
    slot[length + kLeadingAt] = static_cast<uint8_t>(d);
    slot[length + kTrailingAt] = static_cast<uint8_t>(t);
  }
  // The bytes the entries take, counted as they were read.
  packed_size_ = at;
}

void TPage::WriteTo(uint8_t* image) {
  const uint8_t kind = GetKind();
  if (kind > kParameterPage) Corrupt();
  const uint32_t page_size = PageSize();
  const uint32_t area = page_size - static_cast<uint32_t>(kPageHeaderSize);
  const int32_t count = GetEntryCount();
  uint8_t* entries = image + kPageHeaderSize;
  uint32_t at = 0;
  uint16_t packed_field = 0;
  const bool inner = kind == kRootInnerPage || kind == kInnerPage;

  if (kind == kParameterPage) {
    at = std::min<uint32_t>(static_cast<uint32_t>(Size()), area);
    if (at > 0) std::memcpy(entries, Data(), at);
  } else if (inner || compression_ == kKeyCompressNone) {
    if (!inner && compression_ > kKeyCompressFull) Corrupt();
    const bool counts = inner && !no_key_counts_;
    const uint32_t packed = key_length_ + (counts ? 8 : 4);
    // Checked for all entries together before the first one is copied, because the loop has no
    // bound check of its own.
    if (static_cast<uint64_t>(count) * packed > area) Corrupt();
    for (int32_t n = 1; n <= count; ++n, at += packed) {
      const uint8_t* slot = Slot(n);
      std::memcpy(entries + at, slot, key_length_ + 4);
      if (counts) std::memcpy(entries + at + key_length_ + 4, slot + key_length_ + kKeyCountAt, 4);
    }
  } else {
    if (compression_ > kKeyCompressFull) Corrupt();
    const uint32_t length = key_length_;
    const bool leading = (compression_ & kKeyCompressLeading) != 0;
    const bool trailing = (compression_ & kKeyCompressTrailing) != 0;
    const uint32_t slot_size = SlotSize();
    uint8_t* slot = Data();
    for (int32_t n = 1; n <= count; ++n, slot += slot_size) {
      // Taken from the keys as they are now, and stored in the slot so that later size adjustments
      // start from what was written.
      const uint8_t d = leading && n > 1 ? LeadingCount(slot - slot_size, slot, length) : 0;
      const uint8_t t = trailing ? TrailingCount(slot, length, d, unique_) : 0;
      slot[length + kLeadingAt] = d;
      slot[length + kTrailingAt] = t;
      // The entry's exact size is tested before its first byte is written; only the rounding of
      // the word copy is left to the check further down.
      if (uint64_t{at} + PackedEntrySize(d, t) > area) Corrupt();
      if (leading) entries[at++] = d;
      if (trailing) entries[at++] = t;
      const uint32_t stored = length - d - t;
      // For length 12, d 3 and t 5 on a non-unique key, stored is 4 and head is 0, so only the
      // tail, bytes 8 to 11, is written between the counts and the record number.
      const bool split_tail = !unique_ && t > 0;
      const uint32_t head = split_tail ? stored - 4 : stored;
      // May write 7 bytes past the key bytes: the record and the next
      // entries overwrite them, the zeros after the last entry too.
      if (at + Words(head) <= area) {
        CopyWords(entries + at, slot + d, head);
      } else {
        CopyExact(entries + at, slot + d, head);
      }
      if (split_tail) std::memcpy(entries + at + head, slot + length - 4, 4);
      at += stored;
      std::memcpy(entries + at, slot + length + kRecordAt, 4);
      at += 4;
    }
    // Replaces the running total with the size really written, so any drift in it ends here.
    packed_size_ = at;
    packed_field = static_cast<uint16_t>(at);
  }
  std::copy(header_.begin(), header_.end(), image);
  // Has to follow the header copy, which would overwrite the field with the zeros kept in header_.
  platform::StoreLE16(image + 11, packed_field);
  // Clears whatever the image buffer held beyond the entries, including bytes spilled by the last
  // word copy.
  std::memset(entries + at, 0, area - at);

  const std::span<uint8_t> key = file_.CipherKey();
  // Comes last because the cipher covers the whole page, header and zero fill included; the image
  // is changed in place, while the slots stay plain.
  if (!key.empty()) file_.Engine().EncryptBuffer(key, std::span<uint8_t>(image, page_size));
  SetDirty(false);
}

}  // namespace engine
