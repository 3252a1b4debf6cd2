// A file of the in-memory database: its bytes live in a list of blocks of
// 65,528 bytes each, so that every block with its allocation header fits a
// 64 KB allocation.
//
// Positions are signed 32-bit: an in-memory file stays below 2^31 bytes. A
// write at a negative position or one that would pass that bound fails (-1)
// and changes nothing. Growing the file, by a write beyond the end or by
// setting the end past it, fills the new bytes with zeros. Blocks are kept
// while the file only shrinks and freed when it is cut to 0 bytes.
//
// A file may charge its blocks to a quota (memory_quota.h): a block is
// charged before it is allocated and given back when it is freed (cut to 0
// bytes, or the file's end). Growth the quota refuses fails like a failed
// allocation (-1 or false), with the table-full error as the thread's last
// OS error, and changes nothing.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "engine/foundation/io/base_file.h"
#include "engine/foundation/io/memory_quota.h"

namespace engine {

inline constexpr int32_t kMemoryFileBlockSize = 65528;
inline constexpr int64_t kMaxMemoryFileSize = INT32_MAX;

class TMemoryFile : public TBaseFile {
 public:
  TMemoryFile(TEngineServices& engine, std::string_view name);
  ~TMemoryFile() override;

  int32_t CreateNew() override;
  int32_t Read(int32_t id, void* buffer, int32_t count) override;
  int32_t Write(int32_t id, const void* buffer, int32_t count) override;
  int32_t ReadAt(int32_t id, int64_t position, void* buffer, int32_t count) override;
  int32_t WriteAt(int32_t id, int64_t position, const void* buffer, int32_t count) override;
  bool SetSize(int32_t id, int64_t size) override;
  int64_t MaxSize() const override;  // 2^31 - 1

  // Size 1 or more: grows the block list to cover `size` bytes, rounded up
  // to whole blocks (never shrinks it); false, nothing grown, when the
  // quota refuses the new blocks. 0 or less frees every block.
  bool SetCapacity(int64_t size);
  // The quota the blocks are charged to from now on (null: none). Blocks
  // already held move from the old quota to the new one, even past its
  // limit.
  void SetQuota(std::shared_ptr<TMemoryQuota> quota);
  const std::shared_ptr<TMemoryQuota>& Quota() const { return quota_; }
  // Bytes held in blocks, always a whole number of blocks.
  int32_t Capacity();
  size_t BlockCount();

 private:
  // The transfers under the I/O lock, for a handle already found.
  int32_t ReadBytes(int64_t position, void* buffer, int32_t count);
  int32_t WriteBytes(const THandle& handle, int64_t position, const void* buffer, int32_t count);
  bool Resize(const THandle& handle, int64_t size);
  void CopyOut(int64_t position, uint8_t* target, int32_t count) const;
  void CopyIn(int64_t position, const uint8_t* source, int32_t count);
  void ZeroFill(int64_t from, int64_t to);

  // Bytes of `blocks_` charged to quota_.
  int64_t BlockBytes() const { return static_cast<int64_t>(blocks_.size()) * kMemoryFileBlockSize; }

  std::vector<std::unique_ptr<uint8_t[]>> blocks_;
  int32_t capacity_ = 0;
  std::shared_ptr<TMemoryQuota> quota_;
};

}  // namespace engine
