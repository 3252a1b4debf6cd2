// Pieces that optimise, copy and alter share.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

namespace engine {

class TDataCursor;

// The largest value of a non-BLOB field with room to spare: a string of
// 65534 bytes, or a BCD.
inline constexpr size_t kMaxFieldValueBytes = 65536;

// The whole BLOB of `source_field` in `source_record` written into the new
// record's BLOB `target_field` (an empty BLOB leaves the field null). The
// source's handle is freed again; the target's stays open until the append.
void CopyBlobValue(TDataCursor& source, uint16_t source_field, uint8_t* source_record, TDataCursor& target,
                   uint16_t target_field, uint8_t* target_record, std::vector<uint8_t>& scratch);

// The work table closed without its changes and its files deleted;
// failures are reported, never raised.
void DropWorkTable(TDataCursor& work) noexcept;

}  // namespace engine
