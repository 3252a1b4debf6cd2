// A file of the in-memory database: its bytes live in a list of blocks of
// 65,528 bytes each, so that every block with its allocation header fits a
// 64 KB allocation.
//
// Positions are signed 32-bit: an in-memory file stays below 2^31 bytes. A
// write at a negative position or one that would pass that bound fails (-1)
// and changes nothing. Growing the file, by a write beyond the end or by
// setting the end past it, fills the new bytes with zeros. Blocks are kept
// while the file only shrinks and freed when it is cut to 0 bytes.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "engine/foundation/io/base_file.h"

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
  // to whole blocks (never shrinks it). 0 or less frees every block.
  void SetCapacity(int64_t size);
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

  std::vector<std::unique_ptr<uint8_t[]>> blocks_;
  int32_t capacity_ = 0;
};

}  // namespace engine
