/*
 * Holds one table file's header as raw little-endian bytes and moves them between memory and disk.
 * The setters edit the image in place and leave equal values alone, so a needless set causes no
 * write; Write later tests the mark they set. That mark is itself a byte of the image, so it
 * travels with any copy of the image.
 */
#include "engine/storage/table_file_header.h"

#include <algorithm>

#include "engine/foundation/core/data_engine.h"
#include "engine/foundation/io/engine_file.h"
#include "engine/storage/table_file_support.h"
#include "platform/byte_order.h"

namespace engine {

uint16_t TTableFileHeader::U16(size_t offset) const { return platform::LoadLE16(image_.data() + offset); }

uint32_t TTableFileHeader::U32(size_t offset) const { return platform::LoadLE32(image_.data() + offset); }

void TTableFileHeader::SetU16(size_t offset, uint16_t value) {
  if (U16(offset) == value) return;
  platform::StoreLE16(image_.data() + offset, value);
  MarkChanged();
}

void TTableFileHeader::SetU32(size_t offset, uint32_t value) {
  if (U32(offset) == value) return;
  platform::StoreLE32(image_.data() + offset, value);
  MarkChanged();
}

void TTableFileHeader::MarkCounterChanged() {
  platform::StoreLE32(image_.data() + table_header::kChangeCount, ChangeCount() + 1);
  MarkChanged();
}

void TTableFileHeader::Format(const TMD5Digest& signature, size_t next_unit) {
  image_.fill(0);
  image_[table_header::kVersion] = kTableFileVersion;
  std::copy(signature.begin(), signature.end(), image_.data() + table_header::kSignatureDigest);
  platform::StoreLE32(image_.data() + next_unit, 1);
  MarkChanged();
}

bool TTableFileHeader::Read(TEngineFile& file, TDataEngine& engine, std::span<uint8_t> key) {
  TImage read;
  const int32_t got = file.ReadAt(0, read.data(), static_cast<int32_t>(kTableHeaderSize), true);
  if (got != static_cast<int32_t>(kTableHeaderSize)) return false;
  if (!key.empty()) engine.DecryptBuffer(key, read);
  image_ = read;
  // Write sends its copy out with the mark still in it, so the byte read back can be 1; uncleared,
  // a freshly read header would count as changed.
  image_[changed_mark_] = 0;
  return true;
}

bool TTableFileHeader::Write(TEngineFile& file, TDataEngine& engine, std::span<uint8_t> key, bool force,
                             void (*stamp)(uint8_t* image)) {
  if (!force && !Changed()) return false;
  TImage plain = image_;
  // Counts on from whatever MarkCounterChanged did: a counter of 7 raised to 8 in a transaction is
  // written as 9. At 0xFFFFFFFF it wraps to 0.
  platform::StoreLE32(plain.data() + table_header::kChangeCount, ChangeCount() + 1);
  if (stamp) stamp(plain.data());
  if (key.empty()) {
    file.WriteAt(0, plain.data(), static_cast<int32_t>(kTableHeaderSize));
  } else {
    TImage stored = plain;
    engine.EncryptBuffer(key, stored);
    file.WriteAt(0, stored.data(), static_cast<int32_t>(kTableHeaderSize));
  }
  image_ = plain;
  image_[changed_mark_] = 0;
  return true;
}

}  // namespace engine
