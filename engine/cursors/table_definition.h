// A table's definition as table creation takes it: attributes, field
// definitions (768-byte records, positions 1..count) and index definitions
// (slot 0 primary, 1..SecondaryCount secondary, 31 full-text), checked and
// completed in place by TDataCursor::CheckTableDefinition before any file
// is touched.
//
// Limits: 1..1024 fields; at most 128 BLOB fields; a record of at most
// 65534 bytes after rounding up to a multiple of 8; index page size
// 1024..16384 and BLOB block size 64..65536, both after rounding up to a
// multiple of 8; at most 30 secondary indexes; a key of at most 4106 bytes
// and at most (index page size - 13) / 3, before a non-unique index's
// 4-byte tail.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "engine/foundation/core/field_definition.h"
#include "engine/foundation/text/char_set.h"
#include "engine/storage/data_table.h"
#include "engine/storage/index_definition.h"

namespace engine {

// The size limits (kMinIndexPageSize .. kMaxBlobBlockSize) are the
// storage layer's.
inline constexpr size_t kMaxTablePasswordLength = 128;
// A new table's BLOB blocks are at least this large (the storage layer
// reads smaller ones of older tables).
inline constexpr uint32_t kMinTableBlobBlockSize = 64;
// A field definition's calculated mark and its companion (not stored in a
// table: the field takes no room in the stored record).
inline constexpr size_t kCalculatedMark = TFieldDefinition::kLayoutSkip;
inline constexpr size_t kCalculatedCompanion = 481;

struct TTableDefinition {
  uint32_t LocaleID = 0;
  uint16_t UserMajorVersion = 0;
  uint16_t UserMinorVersion = 0;
  bool Encrypted = false;
  std::string Password;
  std::string Description;
  uint32_t IndexPageSize = 4096;
  uint32_t BlobBlockSize = 512;
  uint32_t LastAutoInc = 0;
  // None: the engine's default stop words; an empty list is a list.
  std::optional<std::vector<std::string>> StopWords;
  // All zero: the engine's default set.
  TCharSet SpaceChars{};
  TCharSet IncludeChars{};
  std::vector<TFieldDefinition> Fields;
  TTableIndexes Indexes;
};

// A size rounded up to a multiple of 8 (saturating).
uint32_t RoundUpTo8(uint32_t size);

// 4096, 8192 or 16384 by the longest key of slots 0..secondary_count (slot
// 0 empty counts as the default primary index): up to 256 bytes, up to
// 512, above.
uint32_t ChooseIndexPageSize(std::span<const TFieldDefinition> fields, const TTableIndexes& indexes);

// Every key field number of `index` replaced by the position (1-based) of
// the field in `fields` that carries that number; RecordID, RecordHash and
// numbers no field carries stay.
void RemapIndexKeyFields(std::span<const TFieldDefinition> fields, TIndexDefinition& index);

}  // namespace engine
