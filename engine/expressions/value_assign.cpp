// TExpToken::AssignValue: the value hand-over of CAST, IF, CASE, COALESCE,
// IFNULL and NULLIF.
#include <algorithm>
#include <cstring>
#include <vector>

#include "engine/expressions/exp_token.h"
#include "engine/expressions/value_buffer.h"
#include "engine/expressions/value_conversion.h"

namespace engine {
namespace {

// Smallest work buffer of a conversion: any scalar and any string of up
// to 512 characters.
constexpr uint32_t kMinAssignBuffer = 513;

}  // namespace

void TExpToken::AssignValue(const TExpToken& source) {
  if (source.IsNull) {
    IsNull = 1;
    // A string target keeps its declared size: later values of the same
    // node (CAST, IF, COALESCE over the next row) are converted into it.
    if (DataType == kTypeBlob) SetValueSize(1);
    std::memset(value_, 0, value_capacity_);
    return;
  }
  const uint32_t source_size = std::min(source.value_size_, source.value_capacity_);
  if (DataType == kTypeBlob || source.DataType == kTypeBlob) {
    if (DataType != kTypeString) {
      SetValueSize(source_size);
      std::memcpy(value_, source.value_, source_size);
    } else {
      const uint32_t n = std::min(source_size, value_size_);
      if (value_size_ > value_capacity_) SetValueBufferSize(value_size_);
      std::memcpy(value_, source.value_, n);
      if (value_size_ > 0) value_[value_size_ - 1] = 0;
    }
  } else {
    // A work buffer large enough for both sides: the source is read whole
    // and the target written whole, never beyond either buffer.
    static thread_local std::vector<uint8_t> work;
    const uint32_t capacity = std::max({kMinAssignBuffer, source_size, value_size_});
    if (work.size() < capacity) work.resize(capacity);
    std::memset(work.data(), 0, capacity);
    std::memcpy(work.data(), source.value_, source_size);
    if (value_size_ > value_capacity_) SetValueBufferSize(value_size_);
    if (!ConvertDataValue(source.DataType, source_size, source.Scale, DataType, value_size_, Scale, work.data(),
                          capacity)) {
      std::memset(value_, 0, std::min(value_size_, value_capacity_));
      IsNull = 1;
      return;
    }
    std::memcpy(value_, work.data(), value_size_);
    if (DataType == kTypeString && value_size_ > 0) value_[value_size_ - 1] = 0;
  }
  if (DataType == kTypeBoolean) StoreValue<uint16_t>(value_, NormalizeBoolean(LoadValue<uint16_t>(value_)));
}

}  // namespace engine
