// The remote branch of a cursor's table maintenance: each operation sent to
// the cursor's server twin, which runs it on the server's files. The
// callbacks the server sends while it works (progress, stepped progress,
// log messages, data-lost questions) are served into the cursor's hooks
// (TDataCursor::Hooks); the client asks for a kind only when the hook is
// set (or, for the repair and upgrade, when the caller asks to relay it).
// None of these requests is sent twice after a lost connection: the caller
// gets 11276 and the server's files tell what happened.
//
// Preconditions: those of the local operation that the caller has checked
// already (open or closed, exclusive, writable); the server checks the
// rest and the user's rights (11288).
//
// Thread-safety: as the cursor's.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace engine {

class TDataCursor;
struct TFieldDefinition;
struct TIndexDefinition;
struct TTableDefinition;

void RemoteCreateTable(TDataCursor& cursor, const TTableDefinition& definition, bool overwrite);
void RemoteAlterTable(TDataCursor& cursor, const TTableDefinition& definition, bool no_backup);
bool RemoteRepairTable(TDataCursor& cursor, bool verify_only, bool upgrading, bool relay_stepped, bool relay_log,
                       bool force_index_rebuild);
void RemoteUpgradeTable(TDataCursor& cursor, bool relay_stepped, bool relay_log);
void RemoteEmptyTable(TDataCursor& cursor);
void RemoteDeleteTable(TDataCursor& cursor);
void RemoteRenameTable(TDataCursor& cursor, std::string_view new_name);
void RemoteOptimizeTable(TDataCursor& cursor, std::string_view index_name, bool no_backup);
// The cursor's records into `destination_table` of the server's database
// `destination_database` by name ("" the cursor's own), where the user
// needs the Create right.
void RemoteCopyTable(TDataCursor& cursor, std::string_view destination_database, std::string_view destination_table,
                     bool copy_indexes);
// Delimited text from or to a file of the server's database directory
// (the server refuses any other, 11308); columns by their names.
void RemoteTransferText(TDataCursor& cursor, bool import, std::string_view file_name, char delimiter,
                        std::span<const TFieldDefinition> columns, bool with_headers, std::string_view date_format,
                        std::string_view time_format, char decimal_separator);
// A duplicate of a unique key is purged with `remove_duplicates`, else the
// cursor's data-lost hook decides (no hook: the server raises 9729).
void RemoteAddIndex(TDataCursor& cursor, const TIndexDefinition& definition, bool primary, bool remove_duplicates);
void RemoteDeleteIndex(TDataCursor& cursor, std::string_view name);
void RemoteDeleteAllIndexes(TDataCursor& cursor);
// The table stream of the cursor's records (TDataCursor::SaveToStream's
// modes), made on the server; and a stream loaded there, where the user
// needs the Insert right, and Update and Delete as well in modes 1 and 2.
// The server keeps the RecordIDs and RecordHashes of the stream's headers
// only where it has checked them. Each record error of the load is a
// question from the server, answered by the engine's record-error dispatch
// as a local load's error is.
std::vector<uint8_t> RemoteSaveToStream(TDataCursor& cursor, uint8_t mode);
void RemoteLoadFromStream(TDataCursor& cursor, std::span<const uint8_t> stream, uint8_t mode);

}  // namespace engine
