// The table stream: a table's records in one self-describing byte block.
// All integers little-endian.
//
//   +0   16  signature: the engine's signature digest (MD5 of its signature
//            text); the digest of the default signature "KORVAT_SEQ" is
//            accepted as well
//   +16   8  engine version x 10000, signed 64-bit; written as 42500
//   +24   2  u16 field count, at most 1024
//   then per field: u8 data type; size (u16 from version 40200 on, u8
//            before); u8 physical decimals (the definition's byte 171);
//            u8 name length; the name's bytes
//   then records to the end of the block:
//     header, in modes 1 and 2 only: u32 physical record number (0:
//            append), u32 RecordID, 16 bytes RecordHash (from version
//            41800 on; older streams have none), u8 status (1: deleted)
//     per stream field: u8 NULL byte (0 NULL, nothing follows; 1 a value
//            follows); a BLOB: u32 size and that many bytes; any other
//            field: the field's physical size of bytes as the record holds
//            them
//
// Loading matches stream fields to table fields by name (any case): a
// stream may hold the table's fields in another order or a subset of them.
// Type, size and decimals of each matched field must be the table's.
#pragma once

#include <cstddef>
#include <cstdint>

namespace engine {

namespace table_stream {

inline constexpr size_t kSignatureSize = 16;
inline constexpr int64_t kWrittenVersion = 42500;
inline constexpr int64_t kWordSizesVersion = 40200;    // sizes as u16 from here
inline constexpr int64_t kRecordHashVersion = 41800;   // headers carry RecordHash from here
inline constexpr uint16_t kMaxStreamFields = 1024;
inline constexpr size_t kStagingSize = 65528;

}  // namespace table_stream

}  // namespace engine
