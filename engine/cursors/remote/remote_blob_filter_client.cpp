/*
 * Carries out BLOB and filter operations on a remote cursor by exchanging frames with its server.
 * Each request holds the session's lock from the first write to the last read, because the request
 * and reply frames belong to the session and are shared by its cursors. Parameters are written,
 * and replies read, in one fixed order, and CheckEnd closes each reply. Opening a BLOB or adding a
 * filter yields the server handle that the later requests name, so it has to come first. The two
 * writers for changed records send nothing themselves: they append to a frame their caller is
 * building.
 */
#include "engine/cursors/remote/remote_blob_filter_client.h"

#include <vector>

#include "engine/cursors/cursor_filters.h"
#include "engine/cursors/data_cursor.h"
#include "engine/cursors/remote/remote_cursor_request.h"
#include "engine/cursors/remote/remote_cursor_state.h"
#include "engine/expressions/expression_stream.h"
#include "engine/foundation/core/request_codes.h"
#include "engine/storage/blob_buffer.h"
#include "engine/storage/data_session.h"
#include "platform/byte_order.h"

namespace engine {

namespace {

// `record` with the server's handle of `blob` in the first word of its
// field: how the requests after the open name the BLOB.
void WriteNamedRecord(TFrame& frame, const TDataCursor& cursor, const TBlobBuffer& blob, const uint8_t* record) {
  // The handle goes into a copy, so the caller's record keeps its own reference. With the field at
  // offset 20, byte 20 is the presence byte and bytes 21 to 24 are overwritten.
  std::vector<uint8_t> named(record, record + cursor.RecordSize());
  platform::StoreLE32(named.data() + blob.Field.Offset() + 1, blob.ServerHandle);
  frame.WriteParam(named);
}

// A filter request naming `filter` after the client position, answered
// with the cursor state (after the evaluation time for an activation).
void FilterRequest(TDataCursor& cursor, const TFilter& filter, TRequestCode code) {
  TDataSession& session = cursor.GetSession();
  TRequestLockScope lock(session);
  BeginCursorRequest(session, code, cursor);
  WriteClientPosition(session.Request, cursor);
  session.Request.WriteU32(filter.RemoteHandle);
  Exchange(session, &cursor);
  // A server below this version sends no time. Reading one anyway would consume the first bytes of
  // the cursor state that follows.
  if (code == REQUEST_ACTIVATEFILTER && session.ServerVersion >= kVersionFilterState) {
    cursor.FilterState().FilterTime = session.Reply.ReadDouble();
  }
  ReadCursorState(session.Reply, cursor);
  session.Reply.CheckEnd();
}

}  // namespace

void RemoteOpenBlob(TDataCursor& cursor, uint16_t field, const uint8_t* record, bool by_table, uint8_t mode,
                    bool temporary, TBlobBuffer& blob, std::vector<uint8_t>& row) {
  TDataSession& session = cursor.GetSession();
  TRequestLockScope lock(session);
  BeginCursorRequest(session, REQUEST_OPENBLOB, cursor);
  TFrame& request = session.Request;
  request.WriteU16(field);
  request.WriteParam(record, cursor.RecordSize());
  request.WriteU8(mode);
  request.WriteBool(by_table);
  request.WriteBool(temporary);
  Exchange(session, &cursor);
  TFrame& reply = session.Reply;
  row.assign(cursor.RecordSize(), 0);
  reply.ReadFixed(row.data(), row.size());
  // The reference is taken from the row the server returned, not from `record`. Past the presence
  // byte, the first word is the block and the second the stamp.
  const uint8_t* reference = row.data() + blob.Field.Offset() + 1;
  blob.FirstBlock = platform::LoadLE32(reference);
  blob.BlobStamp = platform::LoadLE32(reference + 4);
  blob.ServerHandle = reply.ReadU32();
  std::vector<uint8_t> value;
  // The value has no length of its own in the reply: it is whatever remains, so the row and the
  // handle must be read before it.
  reply.ReadBytes(value, reply.Remaining());
  reply.CheckEnd();
  // The buffer is sized before the copy, which writes straight into its data.
  blob.SetSize(static_cast<uint32_t>(value.size()));
  if (!value.empty()) std::copy(value.begin(), value.end(), blob.Data());
  // Cleared after the buffer is filled, so that WriteBlobValues does not send an unchanged value
  // back.
  blob.Modified = false;
}

// Frees the server's twin only; the client's buffer is const here and keeps its ServerHandle.
void RemoteFreeBlob(TDataCursor& cursor, const TBlobBuffer& blob, const uint8_t* record, bool by_table) {
  TDataSession& session = cursor.GetSession();
  TRequestLockScope lock(session);
  BeginCursorRequest(session, REQUEST_FREEBLOB, cursor);
  session.Request.WriteU16(blob.FieldNumber);
  WriteNamedRecord(session.Request, cursor, blob, record);
  session.Request.WriteBool(by_table);
  Exchange(session, &cursor);
  session.Reply.CheckEnd();
}

void RemoteFreeAllBlobs(TDataCursor& cursor, bool all) {
  TDataSession& session = cursor.GetSession();
  TRequestLockScope lock(session);
  BeginCursorRequest(session, REQUEST_FREEALLBLOBS, cursor);
  session.Request.WriteU32(all ? 1 : 0);
  Exchange(session, &cursor);
  session.Reply.CheckEnd();
}

void WriteChangedRecord(TFrame& frame, TDataCursor& cursor, const uint8_t* record) {
  if (cursor.OpenBlobs().empty()) {
    frame.WriteParam(record, cursor.RecordSize());
    return;
  }
  // References are resolved in a copy, because the caller's record must go on naming the open
  // BLOBs by the client's handles.
  std::vector<uint8_t> resolved(record, record + cursor.RecordSize());
  cursor.ResolveBlobFields(resolved.data(), false);
  frame.WriteParam(resolved);
}

void WriteBlobValues(TFrame& frame, const TDataCursor& cursor) {
  // A BLOB with no server handle is left out because the server would have no twin to match it
  // with. Both loops use this one test, so the count always equals the number of entries: of three
  // open BLOBs, one modified, one untouched and one with handle 0, the count is 1. A count of 0 is
  // still written.
  const auto changed = [](const TBlobBuffer& blob) {
    return blob.State != kBlobStateDiscarding && blob.Modified && blob.ServerHandle != 0;
  };
  uint32_t count = 0;
  for (const auto& blob : cursor.OpenBlobs()) count += changed(*blob) ? 1 : 0;
  frame.WriteU32(count);
  for (const auto& blob : cursor.OpenBlobs()) {
    if (!changed(*blob)) continue;
    frame.WriteU32(blob->ServerHandle);
    frame.WriteU32(blob->Handle());
    frame.WriteU32(blob->Size());
    frame.WriteParam(blob->Value());
  }
}

void RemoteAddFilter(TDataCursor& cursor, TFilter& filter, bool optimize, bool evaluate_after_others) {
  TDataSession& session = cursor.GetSession();
  TRequestLockScope lock(session);
  BeginCursorRequest(session, filter.IsCallback ? REQUEST_ADDCALLBACKFILTER : REQUEST_ADDEXPRFILTER, cursor);
  TFrame& request = session.Request;
  if (!filter.IsCallback) {
    // The tree is built in a buffer first because its length precedes it in the request. The last
    // argument selects the form for servers up to kLegacyKindsPeerVersion.
    std::vector<uint8_t> tree;
    WriteExpressionToBuffer(filter.Expression, tree, session.ServerVersion <= kLegacyKindsPeerVersion);
    request.WriteU32(static_cast<uint32_t>(tree.size()));
    request.WriteParam(tree);
  }
  request.WriteBool(optimize);
  request.WriteBool(evaluate_after_others);
  // Older servers expect this word between the flags and the closing byte; sending it to a newer
  // one would shift what follows.
  if (session.ServerVersion < kVersionNoFilterLegacyParam) request.WriteU32(0);
  request.WriteU8(0);
  Exchange(session, &cursor);
  filter.RemoteHandle = session.Reply.ReadU32();
  // Only an expression filter's reply carries a level; for a callback the handle is the last item.
  if (!filter.IsCallback) filter.OptimizeLevel = session.Reply.ReadU8();
  session.Reply.CheckEnd();
}

void RemoteDropFilter(TDataCursor& cursor, const TFilter& filter) { FilterRequest(cursor, filter, REQUEST_DROPFILTER); }

// The one filter request whose reply may begin with an evaluation time, which FilterRequest stores
// in the cursor's filter state.
void RemoteActivateFilter(TDataCursor& cursor, const TFilter& filter) {
  FilterRequest(cursor, filter, REQUEST_ACTIVATEFILTER);
}

void RemoteDeactivateFilter(TDataCursor& cursor, const TFilter& filter) {
  FilterRequest(cursor, filter, REQUEST_DEACTIVATEFILTER);
}

}  // namespace engine
