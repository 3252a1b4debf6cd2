// A remote cursor's BLOB and filter requests, the client's half (the
// server's is engine/server/requests/blob_requests.cpp and filter_requests.cpp).
//
// BLOBs. An open BLOB of a remote cursor is a buffer of the client that
// holds the whole value, as a local one does; GetBlob, PutBlob,
// TruncateBlob and GetBlobSize work on it alone, and its changed value
// travels with the record appended or modified (WriteBlobValues). The
// server keeps a twin buffer, named by its handle (TBlobBuffer::
// ServerHandle), from the open to the free.
//
//   640 OPENBLOB      cursor, field (u16), record, mode (u8), by-table (u8),
//                     temporary (u8)
//                     -> record (its BLOB field holding the stored
//                        reference), BLOB handle (u32), the value
//   650 FREEBLOB      cursor, field, record with the BLOB handle in the
//                     field's first word, by-table (u8) -> nothing
//   660 FREEALLBLOBS  cursor, u32 (1: every BLOB, 0: those freed when done)
//   670 GETBLOB       cursor, field, record as 650, offset (u32), length
//                     (u32), by-table -> count (u32), the bytes
//   680 PUTBLOB       cursor, field, record as 650, offset, length, the
//                     bytes, by-table -> record
//   690 TRUNCATEBLOB  cursor, field, record as 650, size (u32), by-table
//                     -> record
//   700 GETBLOBSIZE   cursor, field, record as 650, by-table -> size (u32)
//
// BLOB values (of an append or modify): a count (u32), then for each open
// BLOB of the cursor with a changed value: its BLOB handle (u32), the
// client's handle (u32), the size (u32) and the value.
//
// Filters. A filter of a remote cursor is built and checked by the client
// (text parsed, verified and folded there) and evaluated by the server's
// twin, named by TFilter::RemoteHandle.
//
//   720 ADDEXPRFILTER     cursor, tree length (u32), the tree
//                         (expression_stream.h), optimize (u8), evaluate
//                         after others (u8), [clients before 4.11: u32],
//                         u8 0 -> filter handle (u32), optimise level (u8)
//   730 ADDCALLBACKFILTER cursor, optimize, evaluate after others,
//                         [clients before 4.11: u32], u8 0 -> filter handle
//   740 DROPFILTER        cursor, client position, filter handle
//                         -> cursor state
//   750 ACTIVATEFILTER    as 740 -> [clients from 4.06: the evaluation's
//                         time (f64)], cursor state
//   760 DEACTIVATEFILTER  as 740 -> cursor state
//
// Thread-safety: each call takes the session's request lock.
#pragma once

#include <cstdint>
#include <vector>

namespace engine {

class TBlobBuffer;
class TDataCursor;
class TFilter;
class TFrame;

// Opens the server's twin of `blob` for field `field` of `record`: `blob`
// takes the server's handle, the stored reference and the value (not
// modified); `row` the record the server read the value with, in its
// stored form (RecordSize bytes).
void RemoteOpenBlob(TDataCursor& cursor, uint16_t field, const uint8_t* record, bool by_table, uint8_t mode,
                    bool temporary, TBlobBuffer& blob, std::vector<uint8_t>& row);
void RemoteFreeBlob(TDataCursor& cursor, const TBlobBuffer& blob, const uint8_t* record, bool by_table);
void RemoteFreeAllBlobs(TDataCursor& cursor, bool all);

// The record of an append or modify, whose fields naming the cursor's open
// BLOBs name their stored references instead (the server has no use for
// the client's handles), and the BLOB values block of the cursor's changed
// open BLOBs, which the server puts in their fields' place.
void WriteChangedRecord(TFrame& frame, TDataCursor& cursor, const uint8_t* record);
void WriteBlobValues(TFrame& frame, const TDataCursor& cursor);

// Adds the server's twin of `filter` (expression or callback) and sets
// its RemoteHandle (and an expression filter's OptimizeLevel).
void RemoteAddFilter(TDataCursor& cursor, TFilter& filter, bool optimize, bool evaluate_after_others);
void RemoteDropFilter(TDataCursor& cursor, const TFilter& filter);
void RemoteActivateFilter(TDataCursor& cursor, const TFilter& filter);
void RemoteDeactivateFilter(TDataCursor& cursor, const TFilter& filter);

}  // namespace engine
