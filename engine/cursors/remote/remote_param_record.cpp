/*
 * Carries a list of typed parameters and their values across a frame. The writer turns the
 * descriptors into field definitions and leaves the record and BLOB bytes to the frame; the reader
 * rebuilds the descriptors first, then the record, then the BLOBs, since the sizes found in one
 * step bound the next. The reader fills the caller's object in place and empties it again on any
 * exception, so callers see a complete set or none.
 */
#include "engine/cursors/remote/remote_param_record.h"

#include <limits>
#include <stdexcept>
#include <vector>

#include "engine/foundation/core/field_definition.h"
#include "engine/foundation/errors/engine_error.h"
#include "engine/foundation/errors/error_codes.h"
#include "engine/foundation/wire/frame.h"
#include "platform/byte_order.h"

namespace engine {

namespace {

constexpr TFieldDataType kBlobType = 3;
constexpr uint32_t kBlobSlotSize = 8;    // u32 length, u32 index
constexpr size_t kParamLengthSize = 4;   // each parameter's u32 length

[[noreturn]] void RaiseBadParams() { RaiseDUVEZEEngineError(DUVEZE_UNCOMPRESS); }

}  // namespace

void WriteParamRecord(TFrame& frame, std::span<const TCustomFunctionParamDesc> params,
                      std::span<const uint8_t> record, std::span<const std::span<const uint8_t>> blobs) {
  if (params.size() > kMaxCustomParams) throw std::invalid_argument("too many statement parameters");
  std::vector<TFieldDefinition> definitions(params.size());
  for (size_t i = 0; i < params.size(); ++i) {
    const TCustomFunctionParamDesc& param = params[i];
    // The definition holds both numbers in 16 bits, so the casts below depend on this test: a size
    // of 65536 would otherwise go out as 0.
    if (param.Offset > std::numeric_limits<uint16_t>::max() || param.Size > std::numeric_limits<uint16_t>::max()) {
      throw std::invalid_argument("parameter record too large for the wire");
    }
    TFieldDefinition& definition = definitions[i];
    definition.SetNumber(param.Index);
    definition.SetName(param.Name);
    definition.SetDataType(param.DataType);
    definition.SetSubType(param.SubType);
    definition.SetPhysicalSize(static_cast<uint16_t>(param.Size));
    definition.SetPhysicalDecimals(param.Scale);
    definition.SetOffset(static_cast<uint16_t>(param.Offset));
  }
  // The frame checks every slot against the record and the blobs before it
  // writes anything.
  frame.WriteParamRecord(definitions, record, blobs);
}

void ReadParamRecord(TFrame& frame, TCustomFunctionParams& params) {
  params = {};
  try {
    const uint16_t count = frame.ReadU16();
    if (count > kMaxCustomParams) RaiseBadParams();
    // Each parameter takes its definition and a value parameter at least.
    if (size_t{count} * (2 * kParamLengthSize + kFieldDefinitionSize + 1) > frame.Remaining()) RaiseBadParams();
    // Reached only if the frame can hold 777 bytes for each parameter: 4 + 768 for its definition
    // and 4 + 1 for the smallest value. Ten parameters need at least 7770.
    params.Params.resize(count);
    size_t record_size = 0;
    size_t blob_count = 0;
    TFieldDefinition definition;
    for (TCustomFunctionParamDesc& param : params.Params) {
      frame.ReadFixed(definition.Bytes.data(), definition.Bytes.size());
      param.Index = definition.Number();
      param.Name = definition.Name();
      param.DataType = definition.DataType();
      param.SubType = definition.SubType();
      param.Size = definition.PhysicalSize();
      param.Scale = definition.PhysicalDecimals();
      // Sizes 4, 8 and 8 give offsets 0, 5 and 14 and a record of 23 bytes. With a 16-bit count
      // and 16-bit sizes the sum stays within 32 bits.
      param.Offset = static_cast<uint32_t>(record_size);
      if (param.DataType == kBlobType) {
        // The second pass reads and rewrites slot bytes 1 to 8, which a narrower value would not
        // have.
        if (param.Size < kBlobSlotSize) RaiseBadParams();
        ++blob_count;
      }
      record_size += size_t{param.Size} + 1;
    }
    // The values that follow hold at least the record's bytes, and each
    // BLOB's data parameter its length.
    if (record_size + count * kParamLengthSize + blob_count * kParamLengthSize > frame.Remaining()) {
      RaiseBadParams();
    }
    params.Record.resize(record_size);
    params.BlobData.reserve(blob_count);
    for (const TCustomFunctionParamDesc& param : params.Params) {
      uint8_t* slot = params.Record.data() + param.Offset;
      frame.ReadFixed(slot, size_t{param.Size} + 1);
      // The has-value byte is not consulted: a BLOB without a value must still be followed by its
      // data parameter.
      if (param.DataType != kBlobType) continue;
      const uint32_t length = platform::LoadLE32(slot + 1);
      std::vector<uint8_t>& data = params.BlobData.emplace_back();
      // ReadBytes refuses a length beyond the frame before allocating it.
      frame.ReadBytes(data, length);
      if (data.size() != length) RaiseBadParams();
      // Replaces the writer's index with the position in this BlobData, so the first BLOB read
      // gets 0 and the second 1.
      platform::StoreLE32(slot + 5, static_cast<uint32_t>(params.BlobData.size() - 1));
    }
    // Built last, once BlobData has its final contents; resizing one of its vectors later can
    // leave the matching view stale.
    params.Blobs.assign(params.BlobData.begin(), params.BlobData.end());
  } catch (...) {
    params = {};
    throw;
  }
}

}  // namespace engine
