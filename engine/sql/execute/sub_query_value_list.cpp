/*
 * Appends values to a list and gives them back by index. A value coming in is reduced to a
 * TValueForm, made into an entry by EntryOf and appended by Push; Load takes the way back through
 * LoadEntry. Both directions get the byte count from KeptBytes, so they agree on whether an entry
 * holds the bytes themselves or an arena offset.
 */
#include "engine/sql/execute/sub_query_value_list.h"

#include <algorithm>
#include <cstring>

#include "engine/expressions/data_types.h"
#include "platform/byte_order.h"

namespace engine {

uint32_t TSubQueryValueList::KeptBytes(uint8_t type, uint32_t size) { return std::max(size, FixedValueSize(type)); }

void TSubQueryValueList::Push(TEntry entry, const uint8_t* bytes, uint32_t count) {
  if (count <= kInline) {
    std::memcpy(&entry.Bytes, bytes, count);
  } else {
    // An offset, unlike a pointer, stays good when the arena grows and moves. With 20 bytes
    // already there, a 12-byte value gets offset 20.
    entry.Bytes = arena_.size();
    arena_.insert(arena_.end(), bytes, bytes + count);
  }
  entries_.push_back(entry);
}

TSubQueryValueList::TEntry TSubQueryValueList::EntryOf(const TValueForm& form, uint8_t flags) {
  TEntry entry;
  entry.Size = form.Size;
  entry.Type = form.Type;
  entry.SubType = form.SubType;
  entry.Scale = form.Scale;
  entry.Flags = static_cast<uint8_t>(flags | (form.Converted != 0 ? kConverted : 0));
  return entry;
}

void TSubQueryValueList::Add(const TExpToken& value) {
  TValueForm form = TValueForm::Of(value);
  // Never past the node's buffer, whatever its logical size says (a
  // comparison reads no further either). The buffer holds at least
  // kMinValueBufferSize bytes, more than any fixed size.
  form.Size = std::min(form.Size, value.ValueCapacity());
  const TEntry entry = EntryOf(form, value.IsNull != 0 ? kNull : 0);
  Push(entry, value.Value(), KeptBytes(entry.Type, entry.Size));
}

void TSubQueryValueList::AddInteger(int64_t integer, const TValueForm& form) {
  uint8_t bytes[kInline];
  // Low bytes come first, so when KeptBytes gives 4, the first four bytes are the whole value: -2
  // is kept as FE FF FF FF.
  platform::StoreLE64(bytes, static_cast<uint64_t>(integer));
  const TEntry entry = EntryOf(form, 0);
  Push(entry, bytes, KeptBytes(entry.Type, entry.Size));
}

void TSubQueryValueList::LoadInteger(int64_t integer, const TValueForm& form, TExpToken& into) {
  uint8_t bytes[kInline];
  platform::StoreLE64(bytes, static_cast<uint64_t>(integer));
  LoadEntry(EntryOf(form, 0), bytes, into);
}

void TSubQueryValueList::Load(size_t index, TExpToken& into) const {
  const TEntry& entry = entries_[index];
  const uint8_t* bytes = KeptBytes(entry.Type, entry.Size) <= kInline
                             ? reinterpret_cast<const uint8_t*>(&entry.Bytes)
                             : arena_.data() + entry.Bytes;
  LoadEntry(entry, bytes, into);
}

void TSubQueryValueList::LoadEntry(const TEntry& entry, const uint8_t* bytes, TExpToken& into) {
  const uint32_t count = KeptBytes(entry.Type, entry.Size);
  into.SetValueSize(entry.Size);
  // The count can exceed the logical size, so the buffer is sized by it before the copy.
  into.SetValueBufferSize(count);
  std::memcpy(into.Value(), bytes, count);
  into.DataType = entry.Type;
  into.SubType = entry.SubType;
  into.Scale = entry.Scale;
  into.IsNull = (entry.Flags & kNull) != 0 ? 1 : 0;
  into.Converted = (entry.Flags & kConverted) != 0 ? 1 : 0;
}

void TSubQueryValueList::Clear() {
  const size_t held = entries_.size();
  entries_.clear();
  arena_.clear();
  // clear() leaves the capacity as it is; the swap with an empty temporary lets it go. At capacity
  // 800, 99 values held release it (792 < 800), 100 keep it.
  if (entries_.capacity() > 64 && held * 8 < entries_.capacity()) std::vector<TEntry>().swap(entries_);
  if (arena_.capacity() > 4096) std::vector<uint8_t>().swap(arena_);
}

}  // namespace engine
