// One block of a BLOB file.
//
// On disk (block size bytes; the whole block enciphered when the table is
// encrypted), all integers little-endian:
//
//   +0   u32  previous block of the chain (0 for the first block)
//   +4   u32  next block of the chain (0 = last block)
//   +8   u16  bytes of BLOB data used in this block
//   +10  u32  the owner's stamp: the BLOB stamp that the owning record keeps
//             beside the first block number in its BLOB field; every block
//             of a chain repeats it (the owner's RecordID in older tables)
//   +14  u32  total size of the BLOB value (in the chain's first block)
//   +18       data, block size - 18 bytes; bytes past the used size are
//             written as zeros
//
// In memory: the 18-byte header image and the data area, always block size
// - 18 bytes whatever the used size.
//
// ReadData and WriteData refuse a transfer that leaves the data area (10029);
// reading a block whose stored used size exceeds the data area raises 8963.
#pragma once

#include <array>
#include <cstdint>

#include "engine/foundation/io/buffer.h"

namespace engine {

class TBlobFile;

inline constexpr size_t kBlockHeaderSize = 18;

class TBlock final : public TBuffer {
 public:
  explicit TBlock(TBlobFile& owner);

  // The inherited copy plus the header image.
  void Assign(const TBuffer& other) override;
  // The inherited clear (data zeroed, clean) and a zero header.
  void Clear(uint8_t context) override;
  // Deciphers a copy when encrypted, takes the header and the data; clean.
  void ReadFrom(const uint8_t* image) override;
  // Puts the header and the data (zeros past the used size), enciphers when
  // encrypted; clean.
  void WriteTo(uint8_t* image) override;

  // Header fields; a setter that changes a value marks the block dirty.
  uint32_t GetPriorBlock() const;
  void SetPriorBlock(uint32_t block);
  uint32_t GetNextBlock() const;
  void SetNextBlock(uint32_t block);
  uint32_t GetOwnerRecordID() const { return U32(10); }
  void SetOwnerRecordID(uint32_t id) { SetU32(10, id); }
  // The same u32 under the name the cursor uses.
  uint32_t GetBlobStamp() const { return U32(10); }
  void SetBlobStamp(uint32_t stamp) { SetU32(10, stamp); }
  uint32_t GetBlobSize() const { return U32(14); }
  void SetBlobSize(uint32_t size) { SetU32(14, size); }
  uint16_t GetUsedSize() const;
  // The data area keeps its full size; the used size only says how much of
  // it counts.
  void SetUsedSize(uint16_t size);
  // block size - 18.
  uint32_t DataCapacity() const { return static_cast<uint32_t>(Size()); }

  // Copies up to `count` bytes from `offset` of the data, no further than
  // the used size; returns the count copied. 10029 when offset + count
  // leaves the data area; 8963 when the used size does.
  uint32_t ReadData(uint32_t offset, uint32_t count, void* destination) const;
  // Copies `count` bytes to `offset`; the used size becomes offset + count;
  // dirty. 10029 when offset + count leaves the data area.
  uint32_t WriteData(uint32_t offset, uint32_t count, const void* source);

 private:
  uint32_t U32(size_t offset) const;
  void SetU32(size_t offset, uint32_t value);

  TBlobFile& file_;
  std::array<uint8_t, kBlockHeaderSize> header_{};
};

}  // namespace engine
