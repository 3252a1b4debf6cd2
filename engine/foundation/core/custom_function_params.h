// The argument record of one custom function call: the descriptors of the
// arguments, the record buffer that holds their values, and the BLOB views
// that the record's 8-byte BLOB slots index.
//
// Record layout: each argument in order takes one has-value byte (1 when
// the argument has a value) followed by its value bytes in the value form of
// its type; descriptor i's Offset is the offset of its has-value byte and
// offsets run on by Size + 1. A BLOB slot is a 32-bit little-endian length
// and a 32-bit little-endian index into `Blobs`, never an address, so the
// record can be copied and sent as it is. The views point into the
// evaluator's nodes and are valid only during the call, or into BlobData
// when the maker keeps the blocks with the buffer (the components'
// parameters, which also carry server-procedure parameters).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "engine/foundation/core/data_engine.h"

namespace engine {

// The longest descriptor name; longer names are cut.
inline constexpr size_t kMaxCustomParamNameLength = 60;
// The most arguments one call carries.
inline constexpr size_t kMaxCustomParams = 1024;

struct TCustomFunctionParamDesc {
  uint16_t Index = 0;  // 1-based
  // "<table>_<column>_<index>" for a column argument, else "Param_<index>".
  std::string Name;
  TFieldDataType DataType = 0;
  TFieldSubType SubType = 0;
  uint32_t Size = 0;    // value bytes, without the has-value byte
  uint8_t Scale = 0;
  uint32_t Offset = 0;  // of the has-value byte in Record
};

struct TCustomFunctionParams {
  std::vector<TCustomFunctionParamDesc> Params;
  std::vector<uint8_t> Record;
  std::vector<std::span<const uint8_t>> Blobs;
  // The blocks Blobs views when the buffer owns them (empty otherwise).
  std::vector<std::vector<uint8_t>> BlobData;
};

}  // namespace engine
