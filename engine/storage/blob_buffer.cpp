/*
 * Keeps a BLOB value's bytes in one vector and swaps them in place between plain and compressed
 * form. SetSize grows that vector by the rule CapacityFor reports, so a caller can learn the
 * memory cost before resizing. Neither Compress nor Decompress records which form the bytes are
 * in, so the order of calls must keep track of it.
 */
#include "engine/storage/blob_buffer.h"

#include <algorithm>

#include "engine/foundation/core/data_engine.h"

namespace engine {

TBlobBuffer::TBlobBuffer(TDataEngine& engine, TDataCursor* cursor) : Cursor(cursor), engine_(engine) {}

TBlobBuffer::~TBlobBuffer() = default;

size_t TBlobBuffer::CapacityFor(uint32_t size) const {
  const size_t capacity = value_.capacity();
  // With a capacity of 1,000, a size of 1,001 gives 1,500, while a size of 4,000 gives 4,000.
  return size <= capacity ? capacity : std::max<size_t>(size, capacity + capacity / 2);
}

void TBlobBuffer::SetSize(uint32_t size) {
  if (size == Size()) return;
  Modified = true;
  // Grown as CapacityFor says, so that what a write will hold is known
  // before it is made.
  if (size > value_.capacity()) value_.reserve(CapacityFor(size));
  value_.resize(size);  // new bytes are zero
}

void TBlobBuffer::SaveOriginal() { original_.assign(value_.begin(), value_.end()); }

void TBlobBuffer::IncOpenCount() {
  if (open_count_ < UINT16_MAX) ++open_count_;
}

void TBlobBuffer::DecOpenCount() {
  if (open_count_ > 0) --open_count_;
}

void TBlobBuffer::Compress() {
  const uint8_t level = Field.BlobCompression();
  if (level == 0 || value_.empty()) return;
  std::vector<uint8_t> packed;
  // Packing into a separate vector means that a raise before the swap leaves value_ untouched.
  engine_.CompressBuffer(value_, level, packed);
  value_.swap(packed);
}

void TBlobBuffer::Decompress() {
  const uint8_t level = Field.BlobCompression();
  if (level == 0 || value_.empty()) return;
  std::vector<uint8_t> expanded;
  engine_.DecompressBuffer(value_, expanded);
  value_.swap(expanded);
}

}  // namespace engine
