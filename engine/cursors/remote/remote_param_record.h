// Statement and server-procedure parameters on the wire: the one codec of
// both ends (a remote statement's execute request and a procedure's request
// and reply, written by the client and read by the server, and back).
//
// Layout (TFrame::WriteParamRecord writes it):
//   u16  count N (at most kMaxCustomParams)
//   N    768-byte field definitions: number = the parameter's index, name,
//        data type, sub-type, physical size = the value's size,
//        physical decimals = its scale, offset = its has-value byte in the
//        writer's record
//   then for each parameter in order: its has-value byte and value bytes
//   (physical size + 1); for a BLOB (type 3) the value is the 8-byte slot
//   (u32 length, u32 index into the writer's BLOB list) and one more
//   parameter follows with exactly that many data bytes
// No address travels: the reader lays the record out itself, offsets running
// on by size + 1 from 0 as the writer's convention has them, and points each
// BLOB slot's index at its own copy of the data.
//
// The reader checks every count and size against the bytes the frame still
// holds before it allocates anything for them: a count above the limit or
// beyond the frame, a value parameter of another size than its definition
// gives, a BLOB slot narrower than 8 bytes, or BLOB data of another length
// than its slot names raise 15002 with `params` left empty. What the sizes
// mean for each type is the statement's or the procedure's to judge.
//
// Thread-safety: as the frame's.
#pragma once

#include <cstdint>
#include <span>

#include "engine/foundation/core/custom_function_params.h"

namespace engine {

class TFrame;

// Appends `params` with the values of `record` and the BLOB data that its
// slots index in `blobs`. A value outside `record`, an offset or size past
// 16 bits, a slot naming no blob or more than N parameters throw
// std::invalid_argument with nothing written.
void WriteParamRecord(TFrame& frame, std::span<const TCustomFunctionParamDesc> params,
                      std::span<const uint8_t> record, std::span<const std::span<const uint8_t>> blobs);
inline void WriteParamRecord(TFrame& frame, const TCustomFunctionParams& params) {
  WriteParamRecord(frame, params.Params, params.Record, params.Blobs);
}

// Reads parameters written as above into `params` (replaced): descriptors,
// one record of the summed sizes, and the BLOB data in BlobData with Blobs
// viewing it.
void ReadParamRecord(TFrame& frame, TCustomFunctionParams& params);

}  // namespace engine
