/*
 * Reads and writes the header fields straight in the cached buffer, and enciphers or deciphers the
 * whole record on its way to and from the disk image. An empty key from the file means no cipher.
 * The setters mark the buffer dirty, except SetPhysicalNumber; WriteTo clears the mark.
 */
#include "engine/storage/record.h"

#include <algorithm>
#include <cstring>

#include "engine/foundation/core/data_engine.h"
#include "engine/storage/data_file.h"
#include "platform/byte_order.h"

namespace engine {

TRecord::TRecord(TDataFile& owner) : TBuffer(owner), file_(owner) {}

void TRecord::ReadFrom(const uint8_t* image) {
  const std::span<uint8_t> key = file_.CipherKey();
  TBuffer::ReadFrom(image);
  if (!key.empty()) file_.Engine().DecryptBuffer(key, std::span<uint8_t>(Data(), static_cast<size_t>(Size())));
}

void TRecord::WriteTo(uint8_t* image) {
  const std::span<uint8_t> key = file_.CipherKey();
  const size_t size = static_cast<size_t>(Size());
  // Copied out first and enciphered in the image, so the cached record stays plain.
  std::memcpy(image, Data(), size);
  if (!key.empty()) file_.Engine().EncryptBuffer(key, std::span<uint8_t>(image, size));
  SetDirty(false);
}

void TRecord::SetStatus(uint8_t status) {
  Data()[0] = status;
  SetDirty(true);
}

uint32_t TRecord::GetNextFreeRecord() const {
  // Offset 1 holds either the link or the record's own number; the status decides which.
  return GetStatus() == kRecordDeleted ? platform::LoadLE32(Data() + 1) : 0;
}

void TRecord::SetNextFreeRecord(uint32_t record) {
  platform::StoreLE32(Data() + 1, record);
  SetDirty(true);
}

void TRecord::SetPhysicalNumber(uint32_t number) { platform::StoreLE32(Data() + 1, number); }

uint32_t TRecord::GetRecordID() const { return platform::LoadLE32(Data() + 5); }

void TRecord::SetRecordID(uint32_t id) {
  platform::StoreLE32(Data() + 5, id);
  SetDirty(true);
}

TMD5Digest TRecord::GetRecordHash() const {
  TMD5Digest hash;
  std::copy_n(Data() + 9, hash.size(), hash.begin());
  return hash;
}

void TRecord::SetRecordHash(const TMD5Digest& hash) {
  std::copy(hash.begin(), hash.end(), Data() + 9);
  SetDirty(true);
}

}  // namespace engine
