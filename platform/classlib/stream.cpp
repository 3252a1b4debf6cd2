/*
 * Builds exact transfers, size queries and copying on a stream's Read, Write and Seek, and
 * supplies a growable in-memory stream. Read and Write may move fewer bytes than asked, while
 * ReadBuffer and WriteBuffer turn any shortfall into an exception.
 */
#include "platform/classlib/stream.h"

#include <algorithm>
#include <cstring>

#include "platform/classlib/exceptions.h"

namespace platform::classlib {

// Finds the size by seeking to the end, then returns to the saved position so callers don't notice
// the move.
int64_t TStream::Size() {
  const int64_t position = Seek(0, TSeekOrigin::soCurrent);
  const int64_t size = Seek(0, TSeekOrigin::soEnd);
  Seek(position, TSeekOrigin::soBeginning);
  return size;
}

void TStream::ReadBuffer(void* buffer, int64_t count) {
  if (count < 0 || (count != 0 && Read(buffer, count) != count)) throw EReadError();
}

void TStream::WriteBuffer(const void* buffer, int64_t count) {
  if (count < 0 || (count != 0 && Write(buffer, count) != count)) throw EWriteError();
}

int64_t TStream::CopyFrom(TStream& source, int64_t count) {
  if (count < 0) throw EReadError();
  // A count of zero means the whole source from its beginning, wherever it was positioned; the
  // return value is then the source's size.
  if (count == 0) {
    source.SetPosition(0);
    count = source.Size();
  }
  constexpr int64_t kChunk = 61440;
  std::vector<uint8_t> buffer(static_cast<size_t>(std::min(count, kChunk)));
  int64_t left = count;
  while (left > 0) {
    // Copying 100000 bytes takes two rounds, 61440 and then 38560.
    const int64_t n = std::min(left, kChunk);
    source.ReadBuffer(buffer.data(), n);
    WriteBuffer(buffer.data(), n);
    left -= n;
  }
  return count;
}

int64_t TMemoryStream::Read(void* buffer, int64_t count) {
  if (count <= 0 || position_ >= Size()) return 0;
  const int64_t n = std::min(count, Size() - position_);
  std::memcpy(buffer, data_.data() + position_, static_cast<size_t>(n));
  position_ += n;
  return n;
}

int64_t TMemoryStream::Write(const void* buffer, int64_t count) {
  if (count <= 0) return 0;
  // Subtracting from the limit avoids the overflow that position_ + count could cause after a seek
  // to a huge position.
  if (count > kMaxSize || position_ > kMaxSize - count) {
    throw EStreamError("Out of memory while expanding memory stream");
  }
  const int64_t end = position_ + count;
  // The position may lie past the end, and resizing fills the gap with zeros. Writing 2 bytes at
  // position 10 of a 4-byte stream gives 12 bytes, with 4 to 9 zero.
  if (end > Size()) data_.resize(static_cast<size_t>(end));
  std::memcpy(data_.data() + position_, buffer, static_cast<size_t>(count));
  position_ = end;
  return count;
}

int64_t TMemoryStream::Seek(int64_t offset, TSeekOrigin origin) {
  int64_t base = 0;
  if (origin == TSeekOrigin::soCurrent) base = position_;
  if (origin == TSeekOrigin::soEnd) base = Size();
  // Saturate instead of overflowing on absurd offsets.
  if (offset > 0 && base > INT64_MAX - offset) {
    position_ = INT64_MAX;
  } else {
    position_ = std::max<int64_t>(0, base + offset);
  }
  return position_;
}

void TMemoryStream::SetSize(int64_t size) {
  if (size < 0 || size > kMaxSize) throw EStreamError("Out of memory while expanding memory stream");
  data_.resize(static_cast<size_t>(size));
  // Shrinking pulls the position back to the new end; growing leaves it alone and adds zero bytes.
  if (position_ > size) position_ = size;
}

void TMemoryStream::Clear() {
  data_.clear();
  data_.shrink_to_fit();
  position_ = 0;
}

}  // namespace platform::classlib
