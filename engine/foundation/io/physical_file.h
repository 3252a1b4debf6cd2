// A disk file of the engine: one OS handle, opened at the first engine
// handle and closed with the last, shared by every engine handle of the file
// and so sharing its one file position (Seek, Read, Write); the positioned
// transfers (ReadAt, WriteAt, SetSize) go through pread, pwrite and
// ftruncate and leave it. Byte-range locks live only in the OS: a second
// lock of an overlapping range fails there, from this process as from
// another.
//
// The OS handle is opened read/write whenever the file allows it, whatever
// the first opener asked for, so that a later opener that wants to write can;
// read-only is then enforced per engine handle. A file that carries the
// read-only attribute, or that the OS refuses to open for writing, is opened
// read-only and every handle on it is read-only.
#pragma once

#include <cstdint>
#include <string_view>

#include "engine/foundation/io/base_file.h"
#include "engine/foundation/io/os_layer.h"

namespace engine {

class TPhysicalFile : public TBaseFile {
 public:
  TPhysicalFile(TEngineServices& engine, std::string_view name);
  ~TPhysicalFile() override;  // closes the OS handle when still open

  int64_t GetSize() override;
  // Creates the disk file anew (emptying one that exists and nobody holds),
  // read/write and exclusive, and keeps its OS handle.
  int32_t CreateNew() override;
  int32_t OpenHandle(bool read_only) override;
  void CloseHandle(int32_t id) override;
  int32_t Rename(std::string_view new_name) override;
  int32_t Delete() override;
  bool DeleteBeforeLastClose(int32_t id) override;
  int32_t Read(int32_t id, void* buffer, int32_t count) override;
  int32_t Write(int32_t id, const void* buffer, int32_t count) override;
  int32_t ReadAt(int32_t id, int64_t position, void* buffer, int32_t count) override;
  int32_t WriteAt(int32_t id, int64_t position, const void* buffer, int32_t count) override;
  bool SetSize(int32_t id, int64_t size) override;
  bool Flush() override;
  int64_t Seek(int32_t id, int origin, int64_t offset) override;
  bool LockRegion(uint64_t offset, uint64_t length) override;
  bool UnlockRegion(uint64_t offset, uint64_t length) override;

  bool IsOpen();

 private:
  void CloseOSHandle();

  // Changed under the I/O lock and the region lock together, so that either
  // lock alone is enough to use it.
  TFileHandle os_handle_ = INVALID_FILE_HANDLE;
};

}  // namespace engine
