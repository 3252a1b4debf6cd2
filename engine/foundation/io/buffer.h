// One cached unit of a table file (a record, an index page or a BLOB block):
// its number, its bytes in their in-memory form, a dirty flag and a pin
// count. The table buffers derive from it and decode and encode the disk
// image in ReadFrom and WriteTo.
//
// A buffer is created clean and unpinned. GetBuffer of its file pins it and
// ReleaseBuffer unpins it; a pinned buffer is never reused, freed or written.
// PutData (or SetDirty) makes it dirty; writing it to disk makes it clean.
//
// Memory: every buffer object's bytes (its block, its disk image when it
// keeps one, and kBufferObjectSize for the object) count towards the
// process's total, TotalBufferMemory(), from construction to destruction.
#pragma once

#include <cstdint>
#include <memory>

namespace engine {

class TBufferedFile;

// What one buffer object counts for against a table's buffer limits
// (a limit in bytes divided by unit size + this). Fixed, so that buffer
// capacities are the same whatever the compiler or the platform.
inline constexpr int32_t kBufferObjectSize = 36;

// The bytes every buffer object of the process holds together (see above).
// Any thread may call it.
int64_t TotalBufferMemory();

// The bytes the changed buffers of the process's caches hold together, each
// counted from the moment it is changed in its cache until it is written,
// set aside or dropped: what it counts in TotalBufferMemory() plus
// kChangedBufferOverhead for the object and the allocator's headers, which
// that total leaves out. Any thread may call it.
int64_t TotalChangedMemory();
inline constexpr int64_t kChangedBufferOverhead = 192;
// Moves TotalChangedMemory() (the buffer cache's own bookkeeping).
void AddChangedMemory(int64_t bytes);

class TBuffer {
 public:
  // Sized to the owner's in-memory unit size, zero-filled.
  explicit TBuffer(TBufferedFile& owner);
  virtual ~TBuffer();
  TBuffer(const TBuffer&) = delete;
  TBuffer& operator=(const TBuffer&) = delete;

  // Copies the dirty flag, the number and as many data bytes as the smaller
  // of the two sizes.
  virtual void Assign(const TBuffer& other);
  // Copies Size() bytes in and makes the buffer dirty.
  virtual void PutData(const void* source);
  virtual void GetData(void* target) const;
  // Zero-fills the whole block and makes it clean; `context` is for the
  // table buffers, which set up a fresh unit of their kind.
  virtual void Clear(uint8_t context);
  // Loads the unit from its disk image (the owner's disk unit size) and makes
  // it clean. Here: the bytes as they are, zero beyond the image.
  virtual void ReadFrom(const uint8_t* image);
  // Stores the unit into its disk image and makes it clean. Here: the bytes
  // as they are, zero beyond the data.
  virtual void WriteTo(uint8_t* image);
  // Whether the first Size() bytes of `other` equal this one's.
  virtual bool SameAs(const TBuffer& other) const;
  // Whether the Size() bytes at `area` equal the data.
  virtual bool SameData(const void* area) const;

  void SetNumber(int32_t number) { number_ = number; }
  // Resizes the block, keeping what fits; bytes beyond the old size read as
  // zero. The allocation is kept when the new size fits it (Allocated() is
  // the capacity, Size() the bytes in use), so buffers whose size moves, such
  // as index pages, do not allocate on every change.
  void SetSize(int32_t size);
  void Pin();
  void Unpin();  // down to 0, never below
  void SetDirty(bool dirty);

  TBufferedFile& Owner() const { return owner_; }
  bool Dirty() const { return dirty_; }
  uint16_t Pins() const { return pins_; }
  int32_t Number() const { return number_; }
  uint8_t* Data() { return data_.get(); }
  const uint8_t* Data() const { return data_.get(); }
  int32_t Allocated() const { return allocated_; }
  int32_t Size() const { return size_; }

 private:
  friend class TBufferedFile;
  void SetState(bool dirty, uint16_t pins);
  void Allocate(int32_t capacity, int32_t size);
  // Keeps `size` bytes as the unit's disk image (allocated once, reused).
  void KeepImage(const uint8_t* image, uint32_t size, uint32_t generation);
  void Charge(int64_t bytes);

  TBufferedFile& owner_;
  bool dirty_ = false;
  uint16_t pins_ = 0;
  int32_t number_ = 0;
  std::unique_ptr<uint8_t[]> data_;
  int32_t allocated_ = 0;
  int32_t size_ = 0;
  int64_t charged_ = 0;  // what this object counts in TotalBufferMemory()
  int64_t change_charge_ = 0;  // what it counts in TotalChangedMemory(); 0 unless changed and cached
  // The recency chain: towards the least and the most recently used end.
  TBuffer* older_ = nullptr;
  TBuffer* newer_ = nullptr;
  // When the buffer last entered the newest end: increases along the chain.
  uint64_t stamp_ = 0;
  // Either in the chain of reusable (clean, unpinned) buffers, in recency
  // order, or in the owner's unordered list of the dirty or pinned ones;
  // chain_ tells which (a cached buffer is in one, except while a flush
  // cleans it).
  TBuffer* reusable_older_ = nullptr;
  TBuffer* reusable_newer_ = nullptr;
  // 0 none, 1 reusable, 2 dirty or pinned, 3 still listed as 2 but cleaned
  // by a flush under way.
  uint8_t chain_ = 0;
  size_t unusable_index_ = 0;  // its place in the owner's list of dirty or pinned buffers
  bool cached_ = false;  // in the owner's table of cached units
  // The unit's bytes as they are on disk, valid while image_generation_
  // equals the owner's: taken when the unit is read or written, so that a
  // write's before-image needs no read of the file.
  uint32_t image_generation_ = 0;
  uint32_t image_bytes_ = 0;     // the length of the image kept
  // The image lies after the data in the data block when the buffer was
  // made while its owner kept images (one allocation for both), else in a
  // block of its own made when first needed.
  uint32_t room_ = 0;  // bytes after the data in the data block, for the image
  uint8_t* image_ = nullptr;
  bool image_inline_ = false;  // image_ points into the data block's room
  uint32_t image_capacity_ = 0;  // of image_block_
  std::unique_ptr<uint8_t[]> image_block_;
};

}  // namespace engine
