#include "engine/foundation/io/buffer.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "engine/foundation/io/buffered_file.h"

namespace engine {

namespace {

std::atomic<int64_t> g_buffer_memory{0};
std::atomic<int64_t> g_changed_memory{0};

}  // namespace

int64_t TotalBufferMemory() { return g_buffer_memory.load(std::memory_order_relaxed); }

int64_t TotalChangedMemory() { return g_changed_memory.load(std::memory_order_relaxed); }

void AddChangedMemory(int64_t bytes) { g_changed_memory.fetch_add(bytes, std::memory_order_relaxed); }

TBuffer::TBuffer(TBufferedFile& owner) : owner_(owner) { SetSize(owner.GetBufferSize()); }

TBuffer::~TBuffer() {
  g_buffer_memory.fetch_sub(charged_, std::memory_order_relaxed);
  if (change_charge_ != 0) g_changed_memory.fetch_sub(change_charge_, std::memory_order_relaxed);
}

void TBuffer::Charge(int64_t bytes) {
  charged_ += bytes;
  g_buffer_memory.fetch_add(bytes, std::memory_order_relaxed);
}

void TBuffer::KeepImage(const uint8_t* image, uint32_t size, uint32_t generation) {
  if (room_ >= size) {
    image_ = data_.get() + allocated_;
    image_inline_ = true;
  } else {
    if (!image_block_ || image_capacity_ < size) {
      image_block_ = std::make_unique_for_overwrite<uint8_t[]>(size);
      Charge(int64_t{size} - image_capacity_);
      image_capacity_ = size;
    }
    image_ = image_block_.get();
    image_inline_ = false;
  }
  if (size > 0) std::memcpy(image_, image, size);
  image_bytes_ = size;
  image_generation_ = generation;
}

void TBuffer::Assign(const TBuffer& other) {
  SetState(other.dirty_, pins_);
  number_ = other.number_;
  const int32_t n = std::min(size_, other.size_);
  if (n > 0) std::memcpy(data_.get(), other.data_.get(), static_cast<size_t>(n));
}

void TBuffer::PutData(const void* source) {
  if (size_ > 0) std::memcpy(data_.get(), source, static_cast<size_t>(size_));
  SetDirty(true);
}

void TBuffer::GetData(void* target) const {
  if (size_ > 0) std::memcpy(target, data_.get(), static_cast<size_t>(size_));
}

void TBuffer::Clear(uint8_t) {
  if (allocated_ > 0) std::memset(data_.get(), 0, static_cast<size_t>(allocated_));
  SetDirty(false);
}

void TBuffer::ReadFrom(const uint8_t* image) {
  const int32_t n = std::min<int32_t>(size_, owner_.GetDiskBufferSize());
  if (n > 0) std::memcpy(data_.get(), image, static_cast<size_t>(n));
  if (size_ > n) std::memset(data_.get() + n, 0, static_cast<size_t>(size_ - n));
  SetDirty(false);
}

void TBuffer::WriteTo(uint8_t* image) {
  const int32_t disk = owner_.GetDiskBufferSize();
  const int32_t n = std::min(size_, disk);
  if (n > 0) std::memcpy(image, data_.get(), static_cast<size_t>(n));
  if (disk > n) std::memset(image + n, 0, static_cast<size_t>(disk - n));
  SetDirty(false);
}

bool TBuffer::SameAs(const TBuffer& other) const {
  return other.size_ >= size_ && std::memcmp(data_.get(), other.data_.get(), static_cast<size_t>(size_)) == 0;
}

bool TBuffer::SameData(const void* area) const {
  return size_ == 0 || std::memcmp(data_.get(), area, static_cast<size_t>(size_)) == 0;
}

void TBuffer::SetSize(int32_t size) {
  if (size < 0) size = 0;
  if (data_ && size <= allocated_) {
    // Within the allocation: bytes that come into use again read as zero.
    if (size > size_) std::memset(data_.get() + size_, 0, static_cast<size_t>(size - size_));
    size_ = size;
    return;
  }
  // Growing a block in use by a little at a time (an index page gaining
  // entries) grows the allocation by half, so that growth stays amortised.
  int64_t capacity = size;
  if (data_ && size > size_ && allocated_ > 0) capacity = std::max<int64_t>(size, allocated_ + int64_t{allocated_} / 2);
  Allocate(static_cast<int32_t>(std::min<int64_t>(capacity, INT32_MAX)), size);
}

void TBuffer::Allocate(int32_t capacity, int32_t size) {
  // The first block of a buffer made to load a unit whose disk image its
  // owner keeps has room for the image after the data (one allocation for
  // both); a block that grows keeps the room and moves the image with it.
  uint32_t room = room_;
  if (!data_ && owner_.MakesImageRoom()) {
    const uint32_t disk = owner_.GetDiskBufferSize();
    if (disk <= kMaxUnitSize) room = disk;  // else the unit is refused before any read
  }
  // The object counts from its first block on (one update of the total).
  const int64_t object = data_ ? 0 : kBufferObjectSize;
  auto block = std::make_unique<uint8_t[]>(static_cast<size_t>(capacity) + room);  // zeroed
  const int32_t keep = std::min(size, size_);
  if (keep > 0) std::memcpy(block.get(), data_.get(), static_cast<size_t>(keep));
  if (image_inline_) {
    std::memcpy(block.get() + capacity, image_, image_bytes_);
    image_ = block.get() + capacity;
  }
  data_ = std::move(block);
  Charge(object + capacity + room - allocated_ - room_);
  allocated_ = capacity;
  room_ = room;
  size_ = size;
  if (cached_ && change_charge_ != 0) owner_.NoteChanged(this, true);  // counts its new size
}

void TBuffer::Pin() {
  if (pins_ == UINT16_MAX) owner_.BuffersCorrupt();
  SetState(dirty_, static_cast<uint16_t>(pins_ + 1));
}

void TBuffer::Unpin() {
  if (pins_ > 0) SetState(dirty_, static_cast<uint16_t>(pins_ - 1));
}

void TBuffer::SetDirty(bool dirty) { SetState(dirty, pins_); }

void TBuffer::SetState(bool dirty, uint16_t pins) {
  const bool was_pinned = pins_ > 0;
  const bool was_unusable = dirty_ || was_pinned;
  dirty_ = dirty;
  pins_ = pins;
  if (!cached_) return;
  if (dirty_ != (change_charge_ != 0)) owner_.NoteChanged(this, dirty_);
  if (was_pinned != (pins_ > 0)) owner_.pinned_count_ += was_pinned ? size_t(-1) : 1;
  const bool unusable = dirty_ || pins_ > 0;
  if (was_unusable != unusable) owner_.UsabilityChanged(this, unusable);
}

}  // namespace engine
