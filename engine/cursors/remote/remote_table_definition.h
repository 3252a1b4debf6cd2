// A table definition (table_definition.h) on the wire, written by a remote
// cursor and read by its server twin with the same code, in two parts that
// the create and alter requests send with their own values between them.
//
// Attributes:
//   u32  locale, u16 user major version, u16 user minor version,
//   u8   encrypted, str password, str description,
//   u32  index page size, u32 BLOB block size, u32 last autoinc value,
//   u32  stop-word count (4294967295: the engine's default words, none
//        follow), then each stop word (str),
//   str  space characters, str include characters (each the text form of
//        a character set)
// Layout:
//   u16  field count, then each field definition (768 bytes)
//   u8   secondary index count, then the index definitions of slots
//        0..count (768 bytes each), then the full-text index's (768 bytes)
//
// A field count of 0 or above the engine's limit raises the field-limit
// error and a secondary count above the limit the index-limit error, as
// the local check would, both before anything is allocated; a definition
// cut short raises 15002. What the counts allow is checked by
// TDataCursor::CheckTableDefinition afterwards, as for a local caller.
//
// Thread-safety: as the frame's.
#pragma once

#include "engine/cursors/table_definition.h"

namespace engine {

class TFrame;

void WriteTableAttributes(TFrame& frame, const TTableDefinition& definition);
void ReadTableAttributes(TFrame& frame, TTableDefinition& definition);
void WriteTableLayout(TFrame& frame, const TTableDefinition& definition);
void ReadTableLayout(TFrame& frame, TTableDefinition& definition);

}  // namespace engine
