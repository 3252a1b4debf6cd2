// Record blocks of a remote cursor: the client's calls, one request each,
// that the block operations of a remote cursor make (record_blocks.cpp),
// and the field values of an added or updated record, written and read
// here for both ends so that the two can never disagree. The server's
// handlers are engine/server/requests/record_block_requests.cpp.
//
// Requests, after the cursor's server handle (u32):
//   1270 READNEXT, 1280 READPRIOR  the client position (remote_cursor_state.h),
//                                   count (u32)
//   1290 READFIRST, 1300 READLAST  count (u32)
//   1310 READABSOLUTE              after (u32), count (u32)
//   1320 READBOOKMARK              offset (i32), bookmark (BookmarkLength
//                                   bytes), return to the bookmark (u8),
//                                   count (u32)
//   1330 REFRESH, 1360 DELETE      count (u32), the records (one parameter
//                                   of count x RecordSize bytes), the
//                                   bookmarks (one of count x BookmarkLength)
//   1340 ADD                       the client position, the field values
//   1350 UPDATE                    the record as the client read it
//                                   (RecordSize), its bookmark, the field
//                                   values
// Field values: a record count (u32, 1), the field count (u32, the
// cursor's), then for each field 1..FieldCount one parameter: for a BLOB
// field 9 bytes (null flag: 0 NULL; the value's length, u32; 4 bytes 0)
// followed by a parameter holding the value's bytes; for any other field
// its physical size + 1 bytes, the null flag first.
//
// Replies:
//   reads        result (u16), cursor state, filled (u32), the records
//                (filled x RecordSize), the bookmarks (filled x BookmarkLength)
//   1330         cursor state, records found (u32), the records, the bookmarks
//   1360         cursor state, records deleted (u32), the records
//   1340, 1350   cursor state, records added or updated (u32), the record,
//                its bookmark
// A count the frame limit could not carry is refused by the server (11308)
// before it allocates anything; a reply that does not hold what it must
// raises 15002.
//
// Thread-safety: as the cursor's; each call holds the session's request
// lock for its request and reply.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "engine/cursors/data_cursor.h"
#include "engine/foundation/core/request_codes.h"

namespace engine {

class TFrame;

// --- Client ------------------------------------------------------------------------------
// What positions a read block: the request (1270..1320) and its arguments.
struct TRemoteBlockRead {
  TRequestCode Code = REQUEST_READNEXTRECORDBLOCK;
  uint32_t After = 0;                 // 1310
  int32_t Offset = 0;                 // 1320
  const uint8_t* Bookmark = nullptr;  // 1320: BookmarkLength bytes
  bool ReturnToBookmark = false;      // 1320
};

TEngineErrorCode RemoteReadRecordBlock(TDataCursor& cursor, const TRemoteBlockRead& read, uint32_t count,
                                       uint8_t* records, uint8_t* bookmarks, uint32_t& filled);
uint32_t RemoteRefreshRecordBlock(TDataCursor& cursor, uint32_t count, uint8_t* records, uint8_t* bookmarks);
uint32_t RemoteDeleteRecordBlock(TDataCursor& cursor, uint32_t count, uint8_t* records, const uint8_t* bookmarks);
uint32_t RemoteAddRecordBlock(TDataCursor& cursor, std::span<const TDataCursor::TBlockFieldValue> values,
                              uint8_t* record, uint8_t* bookmark);
uint32_t RemoteUpdateRecordBlock(TDataCursor& cursor, std::span<const TDataCursor::TBlockFieldValue> values,
                                 uint8_t* record, uint8_t* bookmark);

// --- Field values ----------------------------------------------------------------------
// The client's writer; `values` as AddRecordBlock takes them (checked
// there first).
void WriteBlockFieldValues(TFrame& frame, const TDataCursor& cursor,
                           std::span<const TDataCursor::TBlockFieldValue> values);

// The server's reader: the values point into Fixed and Blobs. A record
// count other than 1 or a field count other than the cursor's raises
// 11308; a parameter of another size than its field's, or a BLOB shorter
// or longer than its length, 15002. Nothing is allocated beyond what the
// frame holds.
struct TBlockFieldBuffers {
  std::vector<uint8_t> Fixed;
  std::vector<std::vector<uint8_t>> Blobs;
  std::vector<TDataCursor::TBlockFieldValue> Values;
};
void ReadBlockFieldValues(TFrame& frame, const TDataCursor& cursor, TBlockFieldBuffers& buffers);

}  // namespace engine
