/*
 * Moves a cursor's open options, position and state, and its table's headers, through a frame with
 * matched writers and readers. Nothing in a block names its parts, so a reader must take the
 * values in the order and sizes its writer puts them, and the two change together. The readers
 * that fill a cursor pull their whole block into locals before they store anything, so a block
 * that fails halfway leaves the cursor as it was. Table information is sized differently, by
 * counts found in the headers already read.
 */
#include "engine/cursors/remote/remote_cursor_state.h"

#include <algorithm>
#include <array>
#include <vector>

#include "engine/cursors/data_cursor.h"
#include "engine/cursors/btree/key_layout.h"
#include "engine/foundation/wire/frame.h"
#include "engine/storage/data_file_header.h"
#include "engine/storage/data_table.h"
#include "platform/byte_order.h"

namespace engine {

void WriteOpenOptions(TFrame& frame, const TDataCursor& cursor) {
  frame.WriteBool(cursor.Exclusive);
  frame.WriteBool(cursor.ReadOnly);
}

void ReadOpenOptions(TFrame& frame, TDataCursor& cursor) {
  const bool exclusive = frame.ReadBool();
  const bool read_only = frame.ReadBool();
  cursor.Exclusive = exclusive;
  cursor.ReadOnly = read_only;
}

// --- Client position ------------------------------------------------------------------------

void WriteClientPosition(TFrame& frame, const TDataCursor& cursor) {
  // CopyBookmark is given no size, so a bookmark must fit in kKeyBufferSize bytes. The array
  // starts uninitialised, and only its first BookmarkLength() bytes go out.
  std::array<uint8_t, kKeyBufferSize> bookmark;
  cursor.CopyBookmark(bookmark.data());
  frame.WriteParam(bookmark.data(), cursor.BookmarkLength());
  frame.WriteBool(cursor.Bof());
  frame.WriteBool(cursor.Eof());
}

void ReadClientPosition(TFrame& frame, TDataCursor& cursor) {
  // The expected bookmark length comes from this cursor and not from the frame, so a closed cursor
  // is refused before anything is read.
  if (!cursor.Opened()) cursor.RaiseError(DUVEZE_TABLEOPEN);
  std::vector<uint8_t> bookmark;
  frame.ReadBytes(bookmark, cursor.BookmarkLength());
  const bool bof = frame.ReadBool();
  const bool eof = frame.ReadBool();
  cursor.RestoreClientPosition(bookmark, bof, eof);
}

// --- Cursor state -----------------------------------------------------------------------------

void WriteCursorState(TFrame& frame, TDataCursor& cursor) {
  TDataTable& table = *cursor.Table();
  // The server cursor keeps no sequence number: 0 tells the client to
  // count when it needs one.
  frame.WriteU32(0);
  frame.WriteU32(cursor.GetPhysicalRecordNumber());
  frame.WriteU32(cursor.GetRecordCount());
  // Asked of the cursor here, though the client files it with its table's counters through
  // SetRemoteCounters.
  frame.WriteU32(cursor.GetPhysicalRecordCount());
  frame.WriteU32(table.GetLastAutoInc());
  frame.WriteDouble(table.GetLastUpdated());
  frame.WriteU32(table.GetRecordCount());
  std::array<uint8_t, kKeyBufferSize> bookmark;
  cursor.CopyBookmark(bookmark.data());
  frame.WriteParam(bookmark.data(), cursor.BookmarkLength());
  frame.WriteBool(cursor.Bof());
  frame.WriteBool(cursor.Eof());
}

void ReadCursorState(TFrame& frame, TDataCursor& cursor) {
  const uint32_t sequence_number = frame.ReadU32();
  const uint32_t physical_record = frame.ReadU32();
  const uint32_t record_count = frame.ReadU32();
  const uint32_t physical_records = frame.ReadU32();
  const uint32_t last_autoinc = frame.ReadU32();
  const double last_updated = frame.ReadDouble();
  const uint32_t table_records = frame.ReadU32();
  std::array<uint8_t, kKeyBufferSize> bookmark;
  // The clamp keeps the read inside the stack array, and the same length bounds the span handed to
  // TakeRemoteState.
  const size_t length = std::min<size_t>(cursor.BookmarkLength(), bookmark.size());
  frame.ReadFixed(bookmark.data(), length);
  const bool bof = frame.ReadBool();
  const bool eof = frame.ReadBool();
  cursor.Table()->SetRemoteCounters(physical_records, last_autoinc, last_updated, table_records);
  // The span views a local array and is valid only during this call.
  cursor.TakeRemoteState(sequence_number, physical_record, record_count, {bookmark.data(), length}, bof, eof);
}

// --- Table information --------------------------------------------------------------------------

void WriteTableInformation(TFrame& frame, TDataCursor& cursor, bool read_only, int64_t peer_version) {
  TDataTable& table = *cursor.Table();
  frame.WriteBool(read_only || table.ReadOnly());
  frame.WriteBool(table.ReadOnlyAttribute());
  std::array<uint8_t, kDataHeaderSize> data_header{};
  table.GetDataHeader(data_header);
  frame.WriteParam(data_header);
  // ReadTableInformation tests the same constant, so both ends must go by the other's version or
  // the parameters after this one no longer line up. A table that is not encrypted still sends a
  // string, which keeps the sequence fixed.
  if (peer_version >= kVersionTablePassword) {
    frame.WriteString(table.IsEncrypted() ? table.Password().Text() : std::string());
  }
  // The reader takes this count from the data header sent above, so the header and GetFieldCount()
  // must agree.
  const uint16_t fields = table.GetFieldCount();
  for (uint16_t n = 1; n <= fields; ++n) frame.WriteParam(table.GetFieldDef(n)->Bytes);
  std::array<uint8_t, kIndexHeaderSize> index_header{};
  table.GetIndexHeader(index_header);
  frame.WriteParam(index_header);
  // The bound is inclusive because entry 0 is the primary index: with 3 secondaries this sends
  // entries 0 to 3, and the full-text definition below makes the 3 + 2 = 5 the reader expects.
  for (uint8_t n = 0; n <= table.GetIndexCount(); ++n) frame.WriteParam(table.GetIndexDef(n)->Bytes);
  frame.WriteParam(table.GetIndexDef(kTextIndex)->Bytes);
  std::array<uint8_t, kBlobHeaderSize> blob_header{};
  table.GetBlobHeader(blob_header);
  frame.WriteParam(blob_header);
}

TRemoteTableHeaders ReadTableInformation(TFrame& frame, int64_t server_version) {
  TRemoteTableHeaders headers;
  headers.ReadOnly = frame.ReadBool();
  headers.ReadOnlyAttribute = frame.ReadBool();
  frame.ReadFixed(headers.DataHeader.data(), headers.DataHeader.size());
  if (server_version >= kVersionTablePassword) headers.Password = frame.ReadString();
  // Counts from the peer bound the loops, never a single allocation: at a
  // count no table file holds the reading stops, and loading the
  // definitions read so far refuses them (8961).
  const uint16_t fields = platform::LoadLE16(headers.DataHeader.data() + data_header::kFieldCount);
  if (fields > kMaxTableFields) return headers;
  headers.Fields.resize(fields);
  for (TFieldDefinition& field : headers.Fields) frame.ReadFixed(field.Bytes.data(), field.Bytes.size());
  frame.ReadFixed(headers.IndexHeader.data(), headers.IndexHeader.size());
  const uint8_t secondaries = headers.IndexHeader[index_header::kSecondaryCount];
  // Stopping here returns the fields but leaves Indexes empty and the BLOB header unread.
  if (secondaries > kMaxSecondaryIndexes) return headers;
  headers.Indexes.resize(size_t{secondaries} + 2u);
  for (TIndexDefinition& index : headers.Indexes) frame.ReadFixed(index.Bytes.data(), index.Bytes.size());
  frame.ReadFixed(headers.BlobHeader.data(), headers.BlobHeader.size());
  return headers;
}

}  // namespace engine
