// One shared file of the engine.
//
// Every engine handle on the same file name, from any session or thread,
// goes to the same `TBaseFile`, which the engine's file registry keeps. It
// hands out numbered handles (ids from 1 up), keeps the size, reads, writes,
// seeks and locks byte ranges. Two kinds exist: `TPhysicalFile` (a disk file
// behind one OS handle) and `TMemoryFile` (a file held in memory).
//
// Results: operations that can fail with an OS error return the negated
// engine error code (open, create, rename, delete) or -1 (read, write); the
// engine file layer raises them. Lock and unlock answer true or false.
//
// Read-only is a property of each handle: a handle opened read-only, or on a
// file that cannot be written, refuses writes (-1, with access denied as the
// thread's last OS error), while other handles of the same file may write.
//
// Locking: every operation holds the file's I/O lock for its whole length;
// lock and unlock hold the region lock. A seek followed by a read or write is
// one step only while the caller holds the I/O lock across both; the
// positioned transfers (ReadAt, WriteAt, SetSize) neither use nor move a
// handle's position and are one step by themselves. The registry's lock is
// always taken before a file's own locks, never after.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "engine/foundation/io/os_layer.h"

namespace engine {

class TEngineServices;

class TBaseFile {
 public:
  TBaseFile(TEngineServices& engine, std::string_view name);
  virtual ~TBaseFile();
  TBaseFile(const TBaseFile&) = delete;
  TBaseFile& operator=(const TBaseFile&) = delete;

  // The current size in bytes (a physical file asks the OS, without moving
  // the shared position).
  virtual int64_t GetSize();
  // Drops the contents (size 0) and opens a new handle; its id, or a
  // negated engine code.
  virtual int32_t CreateNew();
  // A new handle on the file; its id, or a negated engine code. A read-only
  // handle refuses writes.
  virtual int32_t OpenHandle(bool read_only);
  // An unknown id is ignored.
  virtual void CloseHandle(int32_t id);
  // 0, or a negated engine code.
  virtual int32_t Rename(std::string_view new_name);
  virtual int32_t Delete();
  // Deletes the file while `id`, its last handle, still holds it, where
  // that saves reopening it to delete it after the close (a disk file held
  // exclusively). False when the file was not deleted: the caller closes
  // and deletes as usual.
  virtual bool DeleteBeforeLastClose(int32_t id);
  // Bytes read at the handle's position (fewer at the end of the file), -1
  // on failure; 0 for an unknown id.
  virtual int32_t Read(int32_t id, void* buffer, int32_t count);
  // Bytes written at the handle's position, growing the file; -1 on failure
  // or through a read-only handle; 0 for an unknown id. Count 0 sets the end
  // of the file at the position (truncating or extending with zeros).
  virtual int32_t Write(int32_t id, const void* buffer, int32_t count);
  // Positioned transfers through handle `id`, at `position` whatever the
  // handle's position, which they leave alone. ReadAt: bytes read (fewer at
  // the end of the file, 0 at or past it), -1 on failure or for a negative
  // position; 0 for an unknown id.
  virtual int32_t ReadAt(int32_t id, int64_t position, void* buffer, int32_t count);
  // WriteAt: bytes written, growing the file (a gap before `position` reads
  // as zeros); -1 on failure, through a read-only handle, for a negative
  // position or past MaxSize(); 0 for an unknown id. Count 0 writes nothing.
  virtual int32_t WriteAt(int32_t id, int64_t position, const void* buffer, int32_t count);
  // Sets the end of the file at `size`, cutting it or extending it with
  // zeros. False for an unknown id, through a read-only handle, for a size
  // below 0 or past MaxSize(), or on failure.
  virtual bool SetSize(int32_t id, int64_t size);
  // The largest size the file can reach (2^63 - 1 bytes; less in memory).
  virtual int64_t MaxSize() const;
  virtual bool Flush();
  // Origin 0 from the start, 1 from the position, 2 from the end (a
  // negative offset counts back); any other origin leaves the position. The
  // new position, 0 for an unknown id, -1 when a physical file refuses it.
  virtual int64_t Seek(int32_t id, int origin, int64_t offset);
  // Non-blocking exclusive lock of [offset, offset + length): false when it
  // overlaps a held range, starts where one starts, has length 0 or passes
  // 2^63 - 1.
  virtual bool LockRegion(uint64_t offset, uint64_t length);
  // Releases the range that starts at `offset` (length is not compared).
  virtual bool UnlockRegion(uint64_t offset, uint64_t length);
  // The same through handle `id`, which owns what it locks: every session
  // of the process shares the file (and, on disk, its one OS handle), so
  // without an owner one session's unlock could free another's record or
  // lock-file range. Unlock refuses a range held through another handle, or
  // not held at all, and leaves it held. Ranges still owned when the file's
  // last handle closes go with the file's locks.
  bool LockRegionFor(int32_t id, uint64_t offset, uint64_t length);
  bool UnlockRegionFor(int32_t id, uint64_t offset, uint64_t length);

  // Index of handle `id` in the handle list, -1 when unknown.
  int32_t FindHandle(int32_t id);

  TEngineServices& Services() const { return engine_; }
  // Guards handles, size, position and data; taken around a seek and the
  // transfer after it by the engine file's BeginAccess.
  TCritSection& IOLock() { return io_lock_; }

  // The full file name; the registry's sort key. Changed only under the
  // registry's lock.
  const std::string& Name() const { return name_; }
  uint16_t OpenCount();

  // Flags the registry sets before a handle is opened or the file created.
  bool Exclusive = false;
  bool Temporary = false;  // deleted at its last close
  bool Hidden = false;
  // CreateNew refuses a file that exists already (EEXIST) instead of
  // emptying it, and never follows a link: the creation of a unique name.
  // Such a file, when Temporary, is readable by its owner only.
  bool MustBeNew = false;
  // CreateNew makes the file exclusively under its name as spelled (no
  // look for a case variant, which lists the folder), for a name only its
  // maker spells and that was found free (a temporary table's); a name
  // taken meanwhile (a file or a link put there) fails with EEXIST, as
  // with MustBeNew. The file is readable by its owner only.
  bool CreateAsSpelled = false;
  // CreateNew makes the file without a name in its folder (a work file
  // nobody else opens): it goes with its last handle, also when the
  // process is killed, and nothing is deleted by name. With MustBeNew.
  bool Unnamed = false;
  // Set by a physical open when the disk file carries the read-only
  // attribute.
  bool ReadOnlyAttribute = false;
  // Whether handles may write at all: false when a physical file could only
  // be opened read-only.
  bool Writable() const { return writable_; }

 protected:
  struct THandle {
    int32_t Id = 0;
    int64_t Position = 0;
    bool ReadOnly = false;
  };
  THandle* FindHandleRecord(int32_t id);
  // Refuses a write through `handle` when it is read-only: true, with access
  // denied as the thread's last OS error.
  bool RefuseWrite(const THandle& handle);

  TEngineServices& engine_;
  std::string name_;
  int64_t size_ = 0;
  bool writable_ = true;
  // Forgets every owned range (the locks went with the OS handle). Under
  // the region lock.
  void ForgetRegionOwners() { owners_.clear(); }

  TCritSection region_lock_;
  TCritSection io_lock_;
  // The byte ranges held on an in-memory file: first byte -> last byte.
  // Held ranges never overlap, so they are ordered by either end and a
  // range is checked, added and removed in O(log n) however many are held
  // (a transaction holds a byte for each record it changed).
  std::map<int64_t, int64_t> regions_;
  std::vector<THandle> handles_;
  int32_t next_handle_id_ = 0;

 private:
  // Who holds each range locked through LockRegionFor: held ranges never
  // overlap, so the first byte names one (first byte -> handle id). A map,
  // not a sorted vector: record bytes lie downwards from the top of the
  // lock space, so records locked in ascending order would each go in at
  // the front. Under the region lock.
  std::map<int64_t, int32_t> owners_;
};

}  // namespace engine
