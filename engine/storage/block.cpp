/*
 * Moves a BLOB block between its disk image and memory, and gives bounded access to its data area.
 * The 18-byte header is held apart from the inherited data buffer, so Assign and Clear must treat
 * both. Changes through the setters and WriteData mark the block dirty, and ReadFrom and WriteTo
 * clear that mark once the image is transferred.
 */
#include "engine/storage/block.h"

#include <algorithm>
#include <cstring>

#include "engine/foundation/core/data_engine.h"
#include "engine/storage/blob_file.h"
#include "platform/byte_order.h"

namespace engine {

TBlock::TBlock(TBlobFile& owner) : TBuffer(owner), file_(owner) {}

uint32_t TBlock::U32(size_t offset) const { return platform::LoadLE32(header_.data() + offset); }

void TBlock::SetU32(size_t offset, uint32_t value) {
  // Storing an equal value leaves the block clean, which spares a needless write.
  if (U32(offset) == value) return;
  platform::StoreLE32(header_.data() + offset, value);
  SetDirty(true);
}

void TBlock::Assign(const TBuffer& other) {
  TBuffer::Assign(other);
  // A buffer of another type gives only its inherited part; the header here then stays as it was.
  if (const auto* block = dynamic_cast<const TBlock*>(&other)) header_ = block->header_;
}

void TBlock::Clear(uint8_t context) {
  TBuffer::Clear(context);
  header_.fill(0);
}

uint32_t TBlock::GetPriorBlock() const { return U32(0); }
void TBlock::SetPriorBlock(uint32_t block) { SetU32(0, block); }
uint32_t TBlock::GetNextBlock() const { return U32(4); }
void TBlock::SetNextBlock(uint32_t block) { SetU32(4, block); }

uint16_t TBlock::GetUsedSize() const { return platform::LoadLE16(header_.data() + 8); }

void TBlock::SetUsedSize(uint16_t size) {
  if (GetUsedSize() == size) return;
  platform::StoreLE16(header_.data() + 8, size);
  SetDirty(true);
}

uint32_t TBlock::ReadData(uint32_t offset, uint32_t count, void* destination) const {
  const uint32_t capacity = DataCapacity();
  // Compared by subtraction because offset + count could wrap. With capacity 494 and offset 400,
  // any count above 94 is refused.
  if (offset > capacity || count > capacity - offset) file_.Raise(DUVEZE_INVALIDBLOBLEN);
  const uint32_t used = GetUsedSize();
  if (used > capacity) file_.Raise(DUVEZE_MEMOCORRUPT);
  // With 100 bytes used, asking for 50 at offset 80 gives 20, and offset 100 gives 0.
  const uint32_t n = offset < used ? std::min(count, used - offset) : 0;
  if (n > 0) std::memcpy(destination, Data() + offset, n);
  return n;
}

// The used size is set, not just raised: 10 bytes written at offset 20 leave it at 30 even if it
// was 200. A block filled in pieces must therefore be filled front to back.
uint32_t TBlock::WriteData(uint32_t offset, uint32_t count, const void* source) {
  const uint32_t capacity = DataCapacity();
  if (offset > capacity || count > capacity - offset) file_.Raise(DUVEZE_INVALIDBLOBLEN);
  // The data area is at most 65,518 bytes, so the used size fits 16 bits.
  platform::StoreLE16(header_.data() + 8, static_cast<uint16_t>(offset + count));
  if (count > 0) std::memcpy(Data() + offset, source, count);
  SetDirty(true);
  return count;
}

void TBlock::ReadFrom(const uint8_t* image) {
  const uint32_t block_size = file_.BlockSize();
  const std::span<uint8_t> key = file_.CipherKey();
  const uint8_t* plain = image;
  if (!key.empty()) {
    std::vector<uint8_t>& scratch = file_.BlockScratch();
    // The image is const, so it is deciphered in a work area. All blocks of the file share that
    // area, so its content lasts only until the next such read.
    scratch.assign(image, image + block_size);
    file_.Engine().DecryptBuffer(key, scratch);
    plain = scratch.data();
  }
  std::copy_n(plain, kBlockHeaderSize, header_.begin());
  const size_t data = std::min<size_t>(static_cast<size_t>(Size()), block_size - kBlockHeaderSize);
  std::memcpy(Data(), plain + kBlockHeaderSize, data);
  SetDirty(false);
}

void TBlock::WriteTo(uint8_t* image) {
  const uint32_t block_size = file_.BlockSize();
  const uint32_t capacity = block_size - static_cast<uint32_t>(kBlockHeaderSize);
  std::copy(header_.begin(), header_.end(), image);
  // A stored used size beyond the data area is capped here, so neither the copy nor the zero fill
  // overruns the image.
  const uint32_t used = std::min<uint32_t>({GetUsedSize(), capacity, static_cast<uint32_t>(Size())});
  if (used > 0) std::memcpy(image + kBlockHeaderSize, Data(), used);
  std::memset(image + kBlockHeaderSize + used, 0, capacity - used);
  const std::span<uint8_t> key = file_.CipherKey();
  // Enciphering comes last and works on the image alone, so it covers header, data and zeros while
  // the block in memory stays plain.
  if (!key.empty()) file_.Engine().EncryptBuffer(key, std::span<uint8_t>(image, block_size));
  SetDirty(false);
}

}  // namespace engine
