// The buffer cache of a table file.
//
// Every table file (data, index and BLOB file) is a header followed by an
// area of equal-sized units numbered from 1: unit n lies at
// GetBufferAreaOffset() + (n - 1) x GetDiskBufferSize(). `TBufferedFile`
// caches units as `TBuffer` objects: it finds a unit by number, reads misses
// in batches of consecutive units, keeps the most recently used ones, writes
// changed ones back in as few writes as possible and reuses the oldest clean
// ones. The table file classes give it their geometry and policies through
// the abstract operations below.
//
// Structure: the cached buffers are found by unit number in a hash table
// of groups of kGroupUnits adjacent units (open addressing, linear probing,
// at most half full of groups; the probes read a dense array of group
// numbers and counts, and only the slot found reads its buffers), so
// that finding, adding and dropping a unit cost the same whatever the cache
// holds, and a walk through adjacent units finds them in one slot, adding
// and dropping a slot once per group; no allocation happens per unit once the
// cache is full, as buffer objects and their blocks are reused. Every
// cached buffer is in the recency chain and in exactly one of two places:
// the reusable chain (clean and unpinned, in recency order, its oldest the
// next one reused) or the list of dirty or pinned buffers, which a flush
// walks (and sorts by number) instead of the whole cache.
//
// Invariants: the table holds each cached number once, and every cached
// number is at most the bound kept for them (which is at least the highest
// cached number); every cached buffer is in the recency chain and in the
// chain or list its state names; the counts of dirty or pinned and of
// pinned buffers match that list. Buffers of units beyond the last unit
// (appended, then undone by a rollback that shrank the file) are dropped
// before the next request and never written.
//
// Disk images: a buffer read from the file while its table is in a
// transaction or while before-images are armed keeps the unit's bytes as
// read, and a buffer written that has kept one keeps the bytes written,
// for as long as they are the bytes on disk: until it is reused, dropped or
// read again, or until ForgetDiskImages. A write's before-image (DiskImage) then comes from
// memory. Nothing else writes a cached unit's bytes while its buffer is
// cached (the cache is used under its table's locks); whoever puts bytes
// back behind the cache's back (an undo) calls ForgetDiskImages.
//
// Positions: the area offset and the unit size come from the header, so a
// damaged header may place a unit anywhere. A read, write or cut whose
// bytes would lie outside what the file can hold (TBaseFile::MaxSize():
// 2^63 - 1 bytes on disk, 2^31 - 1 in memory) raises the corrupt-header
// error, DUVEZE_HEADERCORRUPT (8961), before anything is transferred or
// changed.
//
// Capacity: the cache holds up to Capacity() buffers and then reuses the
// oldest buffer that is neither dirty nor pinned, flushing first when every
// buffer is changed. It also reuses instead of adding a buffer once the
// buffers of the whole process hold TEngineServices::BufferMemoryLimit()
// bytes or more (TotalBufferMemory(), buffer.h); a cache with nothing to
// reuse still adds one, so that the limit never fails a request. Inside a
// transaction nothing reaches the table file before the commit: changed
// units stay in memory, or are set aside (below), until commit or
// rollback, and the capacity grows by GetCapacityStep() instead; a batch
// read that the changes would cut short grows it by what the batch lacks,
// up to GetMaxBufferCount() beside the changed or pinned buffers, so that
// a walk through a large change still reads in batches. TrimBuffers brings it
// back to GetMaxBufferCount() once the changes are gone.
//
// Setting aside: once the changed buffers of the process hold more than
// TEngineServices::TransactionMemoryLimit() bytes (TotalChangedMemory(),
// buffer.h), a file of a transaction that holds at least an eighth of that
// limit itself writes its changed unpinned buffers, in unit order, to its
// work file (change_spill.h; in the owner's GetWorkDirectory()) before it
// adds a buffer or reads a unit, and keeps them as clean buffers that the cache may reuse.
// A unit set aside is changed as far as the file's users can tell: a
// request of it reads it back from the work file when it is no longer
// cached, never from the table file; a batch read skips it; changing it
// again takes it out of the work file (its buffer holds it again); the
// commit's FlushBuffers writes it to the table file with the units changed
// in the cache, one write for each run of consecutive units however they
// were kept (those set aside read back with one read), and
// DropSpilledChanges forgets it once the commit stands (an intermediate
// commit keeps the work file for the rest of the transaction, the final
// one deletes it); a rollback (DiscardBuffers) forgets it and deletes the
// work file. The table file is not written
// before the commit, so what a crash leaves is as without setting aside.
// Files in memory never set aside.
//
// The cache takes no lock of its own: it is used under its table's locking.
// Its reads and writes name their file position (ReadAt, WriteAt): they
// neither use nor move the position of any handle of the file.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/foundation/io/buffer.h"
#include "engine/foundation/io/change_spill.h"
#include "engine/foundation/io/engine_file.h"

namespace engine {

class TDataCursor;

// Called when a buffered file is destroyed while it still caches changed or
// pinned buffers, right after the report through the diagnostic hook
// (errors/diagnostic_hook.h): a caller error that a destructor cannot raise.
// The default handler aborts in builds with assertions (NDEBUG not defined),
// as a failed assert would, and does nothing more in release builds; tests
// install their own to observe it. Any thread may call it. Returns the
// previous handler; null restores the default.
using TBufferLossHandler = void (*)(std::string_view message);
TBufferLossHandler SetBufferLossHandler(TBufferLossHandler handler);

// What a buffered file needs of the table that owns it.
class TBufferedFileOwner {
 public:
  // A remote table's files keep no buffers.
  virtual bool IsRemote() const = 0;
  virtual bool InTransaction() const = 0;
  // Whether the table has been written (marked changed) since it was opened
  // or last refreshed.
  virtual bool Changed() const = 0;
  virtual void MarkChanged() = 0;
  // The session's StrictChangeDetection for `cursor`.
  virtual bool StrictChangeDetection(TDataCursor* cursor) = 0;
  // Takes the cursor's read lock; true when the table's header changed since
  // the cursor last read it (the caller then refreshes and asks again).
  virtual bool BeginRead(TDataCursor* cursor) = 0;
  // The session's ForceBufferFlush.
  virtual bool ForceBufferFlush() const = 0;
  virtual std::string GetTableName() const = 0;
  virtual std::string GetDirectoryPath() const = 0;
  // The folder (with its delimiter) of the work file of units a
  // transaction sets aside; the temporary directory unless overridden.
  virtual std::string GetWorkDirectory() const;

 protected:
  ~TBufferedFileOwner() = default;
};

// The largest unit a table file may have.
inline constexpr uint32_t kMaxUnitSize = 65536;

class TBufferedFile : public TEngineFile {
 public:
  // `table` may be null for a file that belongs to no table: then it is
  // never in a transaction, never changed and never changes under a cursor.
  TBufferedFile(TEngineServices& engine, TBufferedFileOwner* table);
  // Closes the file. Buffers still changed or pinned then are a caller
  // error that cannot be raised here: it is reported (the diagnostic hook,
  // then the buffer-loss handler above) and the buffers are freed.
  ~TBufferedFile() override;

  void Open() override;  // unless already opened
  // Frees the buffers (FreeBuffers), then closes. A changed or pinned buffer
  // is raised by FreeBuffers, and the file stays open with its cache.
  void Close() override;
  void CreateFile() override;

  // --- What each table file supplies --------------------------------------
  virtual std::unique_ptr<TBuffer> NewBuffer() = 0;
  // Raises the file's corruption error; must not return.
  virtual void RaiseBuffersCorrupt() = 0;
  // Raises when no unit may be added (the engine's table limits).
  virtual void CheckCanAppend() = 0;
  // A unit was added at the end: GetLastBufferNumber() grows by one.
  virtual void BufferAppended() = 0;
  virtual int32_t GetMaxBufferCount() = 0;
  virtual int32_t GetReadAheadLimit() = 0;
  // Unit sizes, at most kMaxUnitSize (a BLOB block may take 65,536 bytes);
  // a disk unit of 0 or above it raises the file's corruption error.
  virtual uint32_t GetDiskBufferSize() = 0;  // unit size on disk
  virtual uint32_t GetBufferSize() = 0;      // unit size in memory
  virtual uint64_t GetBufferAreaOffset() = 0;
  virtual int32_t GetLastBufferNumber() = 0;
  virtual uint32_t GetChangeCount() = 0;
  // How many of the most recent buffers to test before the table lookup.
  virtual uint8_t GetRecentCheckCount() = 0;
  // Growth of the capacity when nothing can be reused.
  virtual uint8_t GetCapacityStep() = 0;
  // Units worth reading in one batch for `cursor` going in `direction`.
  virtual int32_t GetReadAheadCount(TDataCursor* cursor, uint8_t direction);
  // Clears the hit, read-request, read and write counters (not the bytes
  // read), sets the capacity to GetMaxBufferCount() and stores
  // GetReadAheadLimit() as the read-ahead limit.
  virtual void ResetBuffers();
  virtual void ReadHeader() = 0;
  virtual bool WriteHeader(bool force) = 0;
  virtual void MarkHeaderChanged() = 0;
  // Cuts the file to its header and drops every cached unit, changed ones
  // included, then forces the file to disk when the session asks for it and
  // marks the table changed. A pinned buffer is a caller error
  // (std::logic_error) raised before anything changes; a cut that fails
  // leaves the cache as it was.
  virtual void EmptyFile();
  // Creates a new file under a unique name in `directory` (a path with its
  // delimiter) starting with `name_prefix`, with `extension`, holding what
  // EmptyFile leaves in this one:
  // the bytes before the unit area as they are on disk (header and
  // definitions), with the header an emptied file has (WriteEmptyHeader).
  // The copy is forced to the device and closed; its full name is
  // returned. On failure no copy is left and the error passes on. This
  // file is only read.
  std::string WriteEmptyCopy(std::string_view directory, std::string_view extension,
                             std::string_view name_prefix = {});
  // Writes into `target`, at offset 0, the header this file has once
  // emptied (EmptyFile), leaving its own image as it is.
  virtual void WriteEmptyHeader(TEngineFile& target);
  virtual void VerifyHeader() = 0;
  virtual bool RepairHeader(TDataCursor* cursor, bool report_only) = 0;
  virtual bool RefreshHeader() = 0;

  // --- The cache ----------------------------------------------------------
  // The pinned buffer of unit `number` in `buffer`; false (and no buffer)
  // when the table changed under the cursor, so that the caller refreshes
  // and asks again. Unit GetLastBufferNumber() + 1 is appended: a new,
  // cleared, pinned buffer, with no read. Direction 0 means none, 1 forward,
  // any other value backward; with `allow_read_ahead` and a direction a miss
  // reads up to GetReadAheadCount() units in that direction in one read.
  // `context` goes to TBuffer::Clear of every buffer the call makes or
  // reuses. A number below 1 or beyond the next unit raises the file's
  // corruption error.
  bool GetBuffer(TDataCursor* cursor, uint8_t context, int32_t number, bool allow_read_ahead, uint8_t direction,
                 TBuffer*& buffer);
  void ReleaseBuffer(TBuffer* buffer);  // null allowed
  // Writes every dirty unpinned buffer, each run of consecutive numbers with
  // one write; true when anything was written. A dirty pinned buffer is left
  // dirty with `skip_pinned`, and raises the corruption error without. A
  // write that fails leaves its buffers dirty.
  bool FlushBuffers(bool skip_pinned);
  // Frees every buffer. A changed buffer (of a unit up to the last) or a
  // pinned one is a caller error: std::logic_error, and nothing is freed.
  // The caller first writes its changes (FlushBuffers) or drops them on
  // purpose (DiscardBuffers), and releases every buffer. Not an engine
  // error: nothing in the file is wrong, only the caller's order of calls.
  void FreeBuffers();
  // Drops every buffer, changed ones included: their changes are lost on
  // purpose (a rollback, a table that discards its buffers). A pinned
  // buffer is a caller error (std::logic_error, nothing dropped): its holder
  // still uses it.
  void DiscardBuffers();
  // The commit that wrote the units set aside (FlushBuffers) stands: they
  // are forgotten and the work file goes, unless `keep_work_file` (an
  // intermediate commit: the transaction goes on, and its next setting
  // aside writes over the file instead of making one anew). A work file
  // deleted while the system still writes its pages to the device waits
  // for those writes: one per commit made a long statement's intermediate
  // commits wait for the device over and over. Also when nothing was set
  // aside.
  void DropSpilledChanges(bool keep_work_file = false);
  // Units set aside and not changed again since (for tests and statistics).
  size_t SpilledUnits() const { return spill_ ? spill_->Count() : 0; }
  bool HasSpillFile() const { return spill_ && spill_->HasWorkFile(); }
  // Whether unit `number` is set aside, and at least the highest unit that
  // is (0: none). A scan of the table file past the cache takes these
  // units' images from ReadSpilledImages, never from the table file.
  bool IsSpilled(int32_t number) const { return Spilled(number); }
  int32_t HighestSpilled() const { return spill_ ? spill_->Highest() : 0; }
  // Copies the images (as the commit writes them) of the units set aside
  // among the `count` units from `first` on into `area`, unit n at
  // (n - first) x GetDiskBufferSize(), reading the work file in runs; the
  // bytes of the other units stay as they are.
  void ReadSpilledImages(int32_t first, int32_t count, uint8_t* area);
  // Frees the oldest clean unpinned buffers down to GetMaxBufferCount(),
  // flushing first (outside a transaction) when all are changed.
  void TrimBuffers();
  // Before-images: while a list is armed, FlushBuffers first keeps the
  // bytes on disk of every unit it is about to overwrite (as far as the
  // file reaches), so that a change whose writes fail part-way can be put
  // back as it was. Null disarms.
  struct TUnitImage {
    int64_t Position = 0;
    std::vector<uint8_t> Bytes;
  };
  void ArmBeforeImages(std::vector<TUnitImage>* images) { before_images_ = images; }
  // Memory images (buffered_file_images.cpp): for a change whose writes
  // stay in memory (a transaction, a table used alone). While armed, the
  // first fetch of each unit keeps what the unit is in memory: a copy of a
  // buffer that is changed already, only the number of one that is clean,
  // not cached or appended (its disk image, or nothing, is its old state);
  // and nothing is flushed to make room (the capacity grows instead), so
  // the disk does not change under the images. Restoring puts the copies
  // back (changed) and drops every other unit the change fetched; the
  // caller restores the header (and with it the last unit's number) first.
  // Every buffer is released before a restore; a pinned one is a caller
  // error (std::logic_error), nothing restored. Not thread-safe, like the
  // cache.
  void ArmMemoryImages();
  void DisarmMemoryImages();
  void RestoreMemoryImages();
  bool MemoryImagesArmed() const { return memory_images_armed_; }
  // Disk images (see the top of this file): copies into `target` the `count`
  // bytes at file position `position` as they are on disk, when they lie in
  // the unit area and every unit they touch is cached with its disk image;
  // false (and `target` undefined) otherwise, when the caller reads the
  // file instead.
  bool DiskImage(int64_t position, int64_t count, uint8_t* target) const;
  // Forgets every disk image kept: the file's bytes were put back
  // underneath the cache.
  void ForgetDiskImages();
  // Appends to `spans` (position, bytes) what FlushBuffers would write now:
  // each run of consecutive changed units up to the last, in position
  // order, pinned ones included. A journal images them before a write.
  void ChangedUnitSpans(std::vector<std::pair<int64_t, int64_t>>& spans);
  // The size the header accounts for: area offset + disk unit x last unit.
  uint64_t GetUsedSize();
  void SetReadBufferSize(int32_t size);  // 0 frees the work area
  void SetWriteBufferSize(int32_t size);
  std::string GetTableName() const;
  std::string GetDirectoryPath() const;
  TBufferedFileOwner* Table() const { return table_; }

  // Raises the file's corruption error (DUVEZE_FILECORRUPT should the
  // file's own routine return).
  [[noreturn]] void BuffersCorrupt();

  // --- Counters and state, for statistics and tests --------------------------
  int32_t Hits() const { return hits_; }
  int32_t ReadRequests() const { return read_requests_; }
  int32_t Reads() const { return reads_; }
  int64_t BytesRead() const { return bytes_read_; }
  int32_t Writes() const { return writes_; }
  int32_t ReadAheadLimit() const { return read_ahead_limit_; }
  int32_t Capacity() const { return capacity_; }
  int32_t BufferCount() const { return static_cast<int32_t>(count_); }
  // Some cached buffer is pinned or changed: DiscardBuffers would refuse.
  bool HasBuffersInUse() const { return unusable_count_ > 0; }
  // The cached buffer of `number`, without pinning or reordering; null when
  // not cached.
  TBuffer* CachedBuffer(int32_t number) const;
  // The cached numbers from the most to the least recently used.
  std::vector<int32_t> RecencyOrder() const;
  // Checks the invariants above (the table, the chains and the list, the
  // counts, the kept disk images) in time linear in the cache: "" when they hold,
  // else what is broken. For tests.
  std::string CheckStructure() const;

 private:
  friend class TBuffer;

  // The hash table: a power of two of slots (none before the first
  // buffer), each free (Count 0) or holding the cached buffers of one group
  // of kGroupUnits adjacent units, unit n at the place n % kGroupUnits of
  // the slot of group n / kGroupUnits; owns the buffers it holds. Slot i is
  // slot_keys_[i] (group and count) and slot_units_[i] (the buffers): the
  // keys a probe reads lie together, 8 bytes a slot, and a slot's buffers
  // fill one cache line, so that a lookup in a cache larger than the
  // processor's caches waits for one line, not one per probe.
  // A run of consecutive dirty units is written (or set aside, or read
  // back) with one transfer of at most this many bytes (and at least one
  // unit), so that a long run after a large transaction does not need a
  // work area as large as the run.
  static constexpr int64_t kMaxWriteBytes = int64_t{1} << 20;
  // The widest gap a write to the work file spans (TRunJoin::OverGaps):
  // a few pages written more cost less than one more write.
  static constexpr int64_t kMaxGapBytes = 4096;
  static constexpr uint32_t kGroupShift = 3;
  static constexpr uint32_t kGroupUnits = 1u << kGroupShift;
  static constexpr size_t kMinSlots = 16;
  static constexpr size_t kNoSlot = SIZE_MAX;
  struct TSlotKey {
    uint32_t Group = 0;
    uint32_t Count = 0;  // buffers held
  };
  struct alignas(64) TSlotUnits {
    TBuffer* Buffers[kGroupUnits] = {};
  };

  // The statistics counters run for as long as the file stays open, in a
  // server for weeks: they wrap around instead of overflowing.
  static void Count(int32_t& counter) { counter = static_cast<int32_t>(static_cast<uint32_t>(counter) + 1u); }
  bool InTransaction() const;
  // Changed units stay in memory: in a transaction or while memory images
  // are armed.
  bool HoldsChanges() const { return memory_images_armed_ || InTransaction(); }
  void KeepMemoryImage(TBuffer* buffer, int32_t number);
  bool BatchCovers(int32_t number);
  // The hash table of cached buffers.
  size_t Slot(uint32_t group) const;  // where the probe for `group` starts
  // The slot holding `number`'s group; kNoSlot when none does.
  size_t FindSlot(int32_t number) const;
  // Empties slot `i`, moving later slots of its cluster back (backward
  // shift: no probe sequence broken, no tombstone).
  void TableFreeSlot(size_t i);
  TBuffer* Lookup(int32_t number) const;
  void TableInsert(TBuffer* buffer);
  void TableErase(TBuffer* buffer);
  void TableGrow();
  void TableFit();
  void TableResize(size_t size);  // a power of two, at least kMinSlots
  // What is wrong with cached `buffer` in the table (CheckStructure); "".
  std::string CheckCached(const TBuffer* buffer, uint32_t disk) const;
  void LinkNewest(TBuffer* buffer);
  void Unlink(TBuffer* buffer);
  void MoveToNewest(TBuffer* buffer);
  // A cleared buffer numbered `number`, in the table and at the newest end.
  TBuffer* AllocBuffer(uint8_t context, int32_t number);
  // How many buffers may be added rather than reused: the places left
  // below the capacity, as far as the process's buffer memory allows.
  int64_t FreePlaces() const;
  // Whether a new buffer may be added rather than one reused.
  bool MayAddBuffer() const;
  // The most units one read ahead may load without losing units it loaded
  // (at least 1).
  int64_t RoomForReadAhead() const;
  // While changes are held, before a batch of `units` that RoomForReadAhead
  // would cut: grows the capacity by what the batch lacks, up to the
  // changed or pinned buffers plus GetMaxBufferCount().
  void MakeRoomForBatch(int64_t units);
  // The oldest clean unpinned buffer, taken out of the table and the chains
  // and cleared; null when there is none even after a flush.
  std::unique_ptr<TBuffer> ReuseBuffer(uint8_t context);
  // Starts loading what the reuses after `reused` will touch.
  void PrefetchReusable(const TBuffer* reused) const;
  TBuffer* FindReusableBuffer() const { return reusable_oldest_; }
  std::unique_ptr<TBuffer> Remove(TBuffer* buffer);
  bool FreeOldestBuffer();
  void DropBuffersBeyond(int32_t last);
  // Raises std::logic_error naming `operation` when a buffer is pinned, or,
  // with `changes_too`, changed.
  void RefuseBuffersInUse(const char* operation, bool changes_too);
  void DropBuffers();  // deletes every buffer, whatever its state
  void ReadBuffers(uint8_t context, int32_t number, int32_t count, uint8_t direction, TBuffer*& buffer);
  // The changed buffers of units within the file, in number order, into
  // `list`; none that a batch read is loading. A pinned one is skipped with
  // `skip_pinned`, and raises the corruption error without.
  void CollectChanged(bool skip_pinned, std::vector<TBuffer*>& list);
  // A run: the `Units` units from `Start` on, written with one transfer.
  // It holds the `Count` buffers of the list from `First` on (in number
  // order, not always adjacent) and, from `HeldFirst` to `HeldLast` (0:
  // none), units set aside; its other units are gaps (in the work file)
  // whose bytes nobody reads back.
  struct TRun {
    int32_t Start = 0;
    int32_t Units = 0;
    size_t First = 0;
    size_t Count = 0;
    int32_t HeldFirst = 0;
    int32_t HeldLast = 0;
  };
  // How WriteRuns forms runs: of consecutive units of the list, and
  //  - WithSetAside: of the units set aside (up to the last unit) as well,
  //    merged in number order: the table file's writes at a commit, one
  //    run for consecutive units however they were kept;
  //  - OverGaps: across gaps of at most kMaxGapBytes (their units set
  //    aside in HeldFirst .. HeldLast): the work file's writes, one for
  //    units changed near each other (a walk in another order changes
  //    units scattered over the file, a record or a page at a time).
  enum class TRunJoin : uint8_t { WithSetAside, OverGaps };
  // Calls `write` for each run (in number order), at most kMaxWriteBytes
  // each; the buffers it leaves clean join the reusable chain together when
  // this ends, also when a write fails. True when any run was written.
  using TRunWriter = void (TBufferedFile::*)(const std::vector<TBuffer*>& list, const TRun& run,
                                             uint32_t disk_size);
  bool WriteRuns(const std::vector<TBuffer*>& list, uint32_t disk_size, TRunJoin join, TRunWriter write);
  // One run to the table file (its units set aside read back from the work
  // file), or to the work file (SetAsideRun).
  void WriteRun(const std::vector<TBuffer*>& list, const TRun& run, uint32_t disk_size);
  // Whether units read now keep their disk images.
  bool KeepsDiskImages() const;
  // Setting aside (see the top of this file).
  bool Spilled(int32_t number) const { return spill_ && spill_->Holds(number); }
  bool SpillDue();
  void SpillChanges();
  void SetAsideRun(const std::vector<TBuffer*>& list, const TRun& run, uint32_t disk_size);
  // A cached buffer turned changed, or unchanged (also when it leaves the
  // cache changed): the counts of changed memory follow.
  void NoteChanged(TBuffer* buffer, bool changed);
  // The buffer of unit `number`, set aside and not cached, read back.
  TBuffer* ReadBack(uint8_t context, int32_t number);
  // Whether a buffer made now gets room for an image in its data block:
  // while a batch is loaded that keeps them (an appended unit needs none).
  bool MakesImageRoom() const { return batch_size_ != 0 && KeepsDiskImages(); }
  bool HasDiskImage(const TBuffer* buffer) const {
    return buffer->image_generation_ == image_generation_ && buffer->image_bytes_ > 0;
  }
  // The file position of unit `number` when it and the `bytes` after it lie
  // inside what the file can hold (MaxFileSize()); false otherwise.
  bool UnitPosition(int32_t number, int64_t bytes, int64_t& position);
  // The same, raising the corrupt-header error when they do not.
  int64_t CheckedUnitPosition(int32_t number, int64_t bytes);
  int64_t MaxFileSize() const;
  // A cached buffer turned dirty or pinned, or clean and unpinned again.
  void UsabilityChanged(TBuffer* buffer, bool now_unusable);
  // The chain of reusable buffers: the cached buffers that are neither dirty
  // nor pinned, in the order of the recency chain, so that the oldest of them
  // is found without walking past the changed ones (inside a long
  // transaction nearly all of them). The others are in the unusable list.
  void LinkReusable(TBuffer* buffer);  // at its place by recency
  void UnlinkChain(TBuffer* buffer);   // from whichever chain holds it
  void LinkUnusable(TBuffer* buffer);
  // Links the buffers a flush cleaned into the reusable chain at their
  // places by recency.
  void LinkCleaned();

  TBufferedFileOwner* table_;
  std::vector<uint8_t> read_area_;
  int32_t batch_size_ = 0;      // bytes of the batch being read; 0 outside
  int64_t batch_position_ = 0;  // its file position; 0 outside
  std::vector<uint8_t> write_area_;
  TBuffer* newest_ = nullptr;
  TBuffer* oldest_ = nullptr;
  std::vector<TSlotKey> slot_keys_;
  std::vector<TSlotUnits> slot_units_;
  uint32_t slot_shift_ = 32;  // 32 - log2(slots)
  size_t groups_ = 0;         // slots in use
  size_t count_ = 0;          // buffers held
  int32_t max_number_ = 0;  // at least every cached number
  // The dirty or pinned buffers, each knowing its place (unusable_index_),
  // so that a flush walks an array rather than a chain.
  std::vector<TBuffer*> unusable_;
  std::vector<TBuffer*> flush_list_;
  std::vector<TBuffer*> set_aside_list_;  // SpillChanges' own, apart from a flush's
  std::vector<TBuffer*> loaded_;  // the buffers a batch read loads, in order
  std::vector<std::pair<int32_t, int32_t>> held_runs_;  // WriteRuns' runs set aside: first, count
  std::vector<std::pair<int32_t, TBuffer*>> flush_keys_;  // sorted without touching the buffers
  std::vector<std::pair<uint64_t, TBuffer*>> cleaned_;  // stamp, buffer
  uint32_t image_generation_ = 1;  // never 0: a buffer's 0 is "no image"
  std::vector<TUnitImage>* before_images_ = nullptr;
  // The memory images of the armed change: the numbers fetched, in order,
  // each with the copy of its changed buffer or null; the copies go back
  // to the spare list (kept for the next change) when disarmed.
  bool memory_images_armed_ = false;
  std::vector<std::pair<int32_t, std::unique_ptr<TBuffer>>> memory_images_;
  std::vector<std::unique_ptr<TBuffer>> spare_images_;
  std::vector<int32_t> imaged_numbers_;  // sorted, for the first-fetch test
  std::unique_ptr<TChangeSpill> spill_;  // made at the first setting aside
  int64_t changed_bytes_ = 0;  // what this file's changed buffers count in TotalChangedMemory()
  int32_t capacity_ = 0;
  size_t unusable_count_ = 0;  // cached buffers that are dirty or pinned
  size_t pinned_count_ = 0;    // cached buffers that are pinned
  TBuffer* reusable_oldest_ = nullptr;
  TBuffer* reusable_newest_ = nullptr;
  uint64_t next_stamp_ = 0;
  // While a flush cleans its buffers they are not linked one by one: they
  // are linked together afterwards.
  bool reusable_deferred_ = false;
  int32_t hits_ = 0;
  int32_t read_requests_ = 0;
  int32_t reads_ = 0;
  int64_t bytes_read_ = 0;
  int32_t writes_ = 0;
  int32_t read_ahead_limit_ = 0;
};

}  // namespace engine
