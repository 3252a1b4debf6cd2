#include "engine/expressions/exp_token.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>

#include "engine/expressions/engine_raise.h"
#include "engine/foundation/errors/diagnostic_hook.h"
#include "engine/foundation/text/collation.h"
#include "platform/byte_order.h"

namespace engine {

namespace {

[[noreturn]] void RaiseOutOfMemory() {
  ReportSwallowedException("duveze ResizeValBuf");
  RaiseEngineError(DUVEZE_OSENOMEM);
}

bool SameName(const std::string& a, const std::string& b) { return a == b || CompareShortText(a, b) == 0; }

// Spare value buffers of the smallest size, per thread. The trees a
// statement builds and frees on every execution (its folded conditions,
// the filters' copies) take their buffers from here rather than from the
// allocator. The state is trivially destructible, so it can be asked until
// the thread ends; the drain frees the spares when the thread's objects
// go, and closes the pool for buffers freed after that.
constexpr size_t kSpareBuffers = 64;

struct TSpareBuffers {
  uint8_t* Buffers[kSpareBuffers];
  size_t Count;
  bool Closed;
};
thread_local TSpareBuffers spare_buffers{};

struct TSpareDrain {
  bool Armed = false;
  ~TSpareDrain() {
    while (spare_buffers.Count > 0) std::free(spare_buffers.Buffers[--spare_buffers.Count]);
    spare_buffers.Closed = true;
  }
};
thread_local TSpareDrain spare_drain;

// A zero-filled buffer of kMinValueBufferSize bytes, or null when no spare
// is left.
uint8_t* TakeSpareBuffer() {
  if (spare_buffers.Count == 0) return nullptr;
  uint8_t* buffer = spare_buffers.Buffers[--spare_buffers.Count];
  std::memset(buffer, 0, kMinValueBufferSize);
  return buffer;
}

// Keeps a buffer of kMinValueBufferSize bytes; false when the pool is full
// or closed (the caller frees it).
bool KeepSpareBuffer(uint8_t* buffer) {
  if (spare_buffers.Closed || spare_buffers.Count == kSpareBuffers) return false;
  spare_drain.Armed = true;  // the drain of this thread exists from here on
  spare_buffers.Buffers[spare_buffers.Count++] = buffer;
  return true;
}

// Frees a value buffer of `capacity` bytes, or keeps it as a spare.
void ReleaseBuffer(uint8_t* buffer, uint32_t capacity) {
  if (buffer != nullptr && capacity == kMinValueBufferSize && KeepSpareBuffer(buffer)) return;
  std::free(buffer);
}

thread_local TNodeMemoryMeter* current_meter = nullptr;

// What the allocator adds to each block it hands out, counted with the
// node's object and its buffer.
constexpr int64_t kAllocationOverhead = 16;

}  // namespace

TNodeMemoryMeter::TNodeMemoryMeter(int64_t limit) : limit_(limit), previous_(current_meter) { current_meter = this; }

TNodeMemoryMeter::~TNodeMemoryMeter() { current_meter = previous_; }

TNodeMemoryMeter* TNodeMemoryMeter::Current() { return current_meter; }

void TNodeMemoryMeter::Add(int64_t bytes) {
  // What is left, limit_ - net_, saturated: net_ is negative after the
  // work freed more than it made.
  const int64_t left = net_ < 0 && limit_ > std::numeric_limits<int64_t>::max() + net_
                           ? std::numeric_limits<int64_t>::max()
                           : limit_ - net_;
  if (bytes > left) {
    refused_ = true;
    RaiseEngineError(DUVEZE_OSENOMEM);
  }
  net_ += bytes;
  peak_ = std::max(peak_, net_);
}

TExpToken::TExpToken() {
  if (TNodeMemoryMeter* meter = TNodeMemoryMeter::Current()) meter->Add(sizeof(TExpToken) + kAllocationOverhead);
  try {
    ResizeBuffer(kMinValueBufferSize);
  } catch (...) {
    if (TNodeMemoryMeter* meter = TNodeMemoryMeter::Current()) meter->Remove(sizeof(TExpToken) + kAllocationOverhead);
    throw;
  }
}

TExpToken::~TExpToken() {
  if (TNodeMemoryMeter* meter = TNodeMemoryMeter::Current()) {
    meter->Remove(static_cast<int64_t>(sizeof(TExpToken)) + kAllocationOverhead +
                  (value_ != nullptr ? value_capacity_ + kAllocationOverhead : 0));
  }
  ReleaseBuffer(value_, value_capacity_);
}

void TExpToken::ResizeBuffer(uint32_t capacity) {
  if (capacity == value_capacity_) return;
  if (capacity > kMaxValueBufferSize) RaiseOutOfMemory();
  TNodeMemoryMeter* meter = TNodeMemoryMeter::Current();
  const int64_t grows = int64_t{capacity} + kAllocationOverhead -
                        (value_ != nullptr ? int64_t{value_capacity_} + kAllocationOverhead : 0);
  if (meter != nullptr) {
    if (grows > 0) meter->Add(grows);
    if (grows < 0) meter->Remove(-grows);
  }
  if (value_ == nullptr && capacity == kMinValueBufferSize) {
    if (uint8_t* spare = TakeSpareBuffer(); spare != nullptr) {
      value_ = spare;
      value_capacity_ = capacity;
      return;
    }
  }
  // A new buffer is zero-filled below, with the bytes a grown one gains. A
  // compact buffer is a block of its own: the wide one it replaces goes
  // back whole (to the spares), not split around it.
  void* grown = nullptr;
  if (value_ == nullptr) {
    grown = std::malloc(capacity);
  } else if (capacity < value_capacity_ && capacity < kMinValueBufferSize) {
    grown = std::malloc(capacity);
    if (grown != nullptr) {
      std::memcpy(grown, value_, capacity);
      ReleaseBuffer(value_, value_capacity_);
    }
  } else {
    grown = std::realloc(value_, capacity);
  }
  if (grown == nullptr) {
    if (meter != nullptr) meter->Remove(grows);
    RaiseOutOfMemory();
  }
  value_ = static_cast<uint8_t*>(grown);
  if (capacity > value_capacity_) std::memset(value_ + value_capacity_, 0, capacity - value_capacity_);
  value_capacity_ = capacity;
}

void TExpToken::SetValueBufferSize(uint32_t size) {
  if (size <= kMinValueBufferSize) {
    ResizeBuffer(kMinValueBufferSize);
  } else if (size > value_capacity_) {
    ResizeBuffer(size);
  }
}

void TExpToken::SetValueSize(uint32_t size) {
  if (size == value_size_) return;
  SetValueBufferSize(size);
  value_size_ = size;
}

void TExpToken::SetCompactValue(const void* value, uint32_t size) {
  ResizeBuffer(std::max(size, kCompactValueBufferSize));
  if (size != 0) std::memcpy(value_, value, size);
  std::memset(value_ + size, 0, value_capacity_ - size);
  value_size_ = size;
}

void TExpToken::Assign(const TExpToken& other) {
  if (&other == this) return;
  // Everything that can fail first, so a failure leaves this node as it was.
  std::vector<TExpToken*> arguments = other.Arguments;
  std::string text = other.Text;
  std::string column_name = other.ColumnName;
  std::string table_name = other.TableName;
  if (other.IsCompact()) {
    ResizeBuffer(other.value_capacity_);
  } else {
    SetValueBufferSize(other.value_capacity_);
  }
  std::memcpy(value_, other.value_, std::min(value_capacity_, other.value_capacity_));

  Text = std::move(text);
  Kind = other.Kind;
  Code = other.Code;
  OptimizerMark = other.OptimizerMark;
  EstimatedCount = other.EstimatedCount;
  EstimatedCost = other.EstimatedCost;
  AndChainDepth = other.AndChainDepth;
  ColumnName = std::move(column_name);
  FieldNumber = other.FieldNumber;
  TableName = std::move(table_name);
  SourceTable = other.SourceTable;
  Query = other.Query;
  IsNull = other.IsNull;
  Converted = other.Converted;
  OptimizerIndex = other.OptimizerIndex;
  OptimizerFlags = other.OptimizerFlags;
  DataType = other.DataType;
  SubType = other.SubType;
  value_size_ = other.value_size_;
  Scale = other.Scale;
  Parent = other.Parent;
  Left = other.Left;
  Right = other.Right;
  Arguments = std::move(arguments);
}

void TExpToken::CopyValue(const TExpToken& other) {
  if (&other == this) return;
  SetValueBufferSize(other.value_capacity_);
  std::memcpy(value_, other.value_, std::min(value_capacity_, other.value_capacity_));
  IsNull = other.IsNull;
  Converted = other.Converted;
  DataType = other.DataType;
  SubType = other.SubType;
  value_size_ = other.value_size_;
  Scale = other.Scale;
}

void TExpToken::SetArgument(size_t index, TExpToken* node) {
  if (index >= Arguments.size()) Arguments.resize(index + 1, nullptr);
  Arguments[index] = node;
}

bool TExpToken::SameAs(const TExpToken& other) const {
  if (Kind != other.Kind || Code != other.Code || OptimizerIndex != other.OptimizerIndex ||
      OptimizerFlags != other.OptimizerFlags || DataType != other.DataType || SubType != other.SubType ||
      value_size_ != other.value_size_ || Scale != other.Scale) {
    return false;
  }
  if (!SameName(ColumnName, other.ColumnName) || !SameName(TableName, other.TableName)) return false;
  if (Kind != kKindConstant) return true;
  if (IsNull != other.IsNull) return false;
  // ValueSize never exceeds a buffer that SetValueSize sized, but a buffer
  // set smaller afterwards bounds what is compared.
  const uint32_t n = std::min({value_size_, value_capacity_, other.value_capacity_});
  return std::memcmp(value_, other.value_, n) == 0;
}

bool TExpToken::IsBlobArgument() const {
  return DataType == kTypeBlob || (DataType == kTypeString && value_size_ > kMaxCustomArgumentString + 1);
}

TFieldDataType TExpToken::ArgDataType() const { return IsBlobArgument() ? kTypeBlob : DataType; }

TFieldSubType TExpToken::ArgSubType() const { return IsBlobArgument() ? kSubTypeMemo : SubType; }

uint32_t TExpToken::ArgSize() const { return IsBlobArgument() ? 8 : value_size_; }

void TExpToken::CopyArgValue(uint8_t* dest, std::vector<std::span<const uint8_t>>& blobs) const {
  if (!IsBlobArgument()) {
    std::memcpy(dest, value_, std::min(value_size_, value_capacity_));
    return;
  }
  const uint32_t length = std::min(value_size_ == 0 ? 0 : value_size_ - 1, value_capacity_);
  const auto index = static_cast<uint32_t>(blobs.size());
  blobs.emplace_back(value_, length);
  platform::StoreLE32(dest, length);
  platform::StoreLE32(dest + 4, index);
}

}  // namespace engine
