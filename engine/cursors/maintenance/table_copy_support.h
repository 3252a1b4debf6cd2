// Pieces that the rebuilds of a table (optimise, copy, alter, index
// changes) share.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/cursors/table_definition.h"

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

// The open table's attributes as table creation takes them: locale,
// user versions, encryption and password, description, index page and
// BLOB block sizes, last autoinc value. Fields and indexes are untouched.
void TakeTableAttributes(TDataCursor& source, TTableDefinition& definition);

// The open table's full-text stop words, in their order.
std::vector<std::string> StopWordList(TDataCursor& source);

// `work` (not open) named `name` in its directory and shown to the user as
// `display_name`: a table of its own (not temporary), held exclusively.
// The name as the cursor keeps it.
std::string NameWorkTable(TDataCursor& work, std::string_view name, std::string_view display_name);

// The work table created from `definition` and opened in natural order,
// keeping the RecordIDs it is given and computing no calculated fields.
void OpenWorkTable(TDataCursor& work, TTableDefinition& definition);

// The table's index file copied to its backup in `directory` (open
// table). A copy that fails leaves no backup behind, unless one was there
// before (then the copy refuses, and that one stays).
void BackupIndexFileOrNone(TDataCursor& cursor, const std::string& directory);
// After the index change that SyncIndexBackup guarded is complete (its
// backup deleted) or undone (the backup copied back): the record that would
// put the backup in place goes. Failures are reported, never raised.
void DropIndexBackupRecord(TDataCursor& cursor) noexcept;

// The cursor's BLOBs freed and the cursor closed after its rebuild
// failed; failures are reported, never raised.
void CloseAfterFailure(TDataCursor& cursor);

// The work table closed without its changes and its files deleted;
// failures are reported, never raised.
void DropWorkTable(TDataCursor& work) noexcept;

}  // namespace engine
