#include "engine/expressions/exp_token.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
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

}  // namespace

TExpToken::TExpToken() { ResizeBuffer(kMinValueBufferSize); }

TExpToken::~TExpToken() { std::free(value_); }

void TExpToken::ResizeBuffer(uint32_t capacity) {
  if (capacity == value_capacity_) return;
  if (capacity > kMaxValueBufferSize) RaiseOutOfMemory();
  void* grown = value_ == nullptr ? std::calloc(capacity, 1) : std::realloc(value_, capacity);
  if (grown == nullptr) RaiseOutOfMemory();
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

void TExpToken::Assign(const TExpToken& other) {
  if (&other == this) return;
  // Everything that can fail first, so a failure leaves this node as it was.
  std::vector<TExpToken*> arguments = other.Arguments;
  std::string text = other.Text;
  std::string column_name = other.ColumnName;
  std::string table_name = other.TableName;
  SetValueBufferSize(other.value_capacity_);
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
