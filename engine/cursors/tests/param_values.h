// Statement parameter sets for tests: values of any type laid out as a
// caller passes them to a statement (TCustomFunctionParams), and the byte
// forms of integers and texts. Header-only.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "engine/expressions/data_types.h"
#include "engine/foundation/core/custom_function_params.h"
#include "platform/byte_order.h"

namespace engine::testing {

struct ParamValue {
  TFieldDataType type;
  TFieldSubType sub_type;
  uint32_t size;  // 8 for a BLOB slot
  uint8_t scale;
  bool has_value;
  std::vector<uint8_t> value;  // the value bytes, or a BLOB's data
};

// Offsets run on by size + 1; BLOB slots hold the data's length and its
// index in Blobs, whose blocks the set owns.
inline TCustomFunctionParams ParamRecord(const std::vector<ParamValue>& values) {
  TCustomFunctionParams params;
  for (const ParamValue& value : values) {
    TCustomFunctionParamDesc desc;
    desc.Index = static_cast<uint16_t>(params.Params.size() + 1);
    desc.Name = "Param_" + std::to_string(desc.Index);
    desc.DataType = value.type;
    desc.SubType = value.sub_type;
    desc.Size = value.size;
    desc.Scale = value.scale;
    desc.Offset = static_cast<uint32_t>(params.Record.size());
    params.Params.push_back(desc);
    params.Record.resize(params.Record.size() + value.size + 1);
    uint8_t* slot = params.Record.data() + desc.Offset;
    slot[0] = value.has_value ? 1 : 0;
    if (value.type == kTypeBlob) {
      platform::StoreLE32(slot + 1, static_cast<uint32_t>(value.value.size()));
      platform::StoreLE32(slot + 5, static_cast<uint32_t>(params.BlobData.size()));
      params.BlobData.push_back(value.value);
    } else if (!value.value.empty()) {
      std::memcpy(slot + 1, value.value.data(), std::min<size_t>(value.value.size(), value.size));
    }
  }
  params.Blobs.assign(params.BlobData.begin(), params.BlobData.end());
  return params;
}

// The low `size` bytes of `value`, little-endian.
inline std::vector<uint8_t> LittleEndian(uint64_t value, size_t size) {
  std::vector<uint8_t> bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(value >> (8 * i));
  return bytes;
}

// `text` zero-terminated in `size` bytes (cut to fit).
inline std::vector<uint8_t> TextValue(const std::string& text, size_t size) {
  std::vector<uint8_t> bytes(size, 0);
  std::memcpy(bytes.data(), text.data(), std::min(text.size(), size - 1));
  return bytes;
}

}  // namespace engine::testing
