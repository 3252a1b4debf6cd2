/*
 * Sends block reads, refreshes, deletes, adds and updates of a remote cursor to the server, and
 * codes the field values that adds and updates carry. A call takes the session's request lock,
 * starts the request, writes its arguments, exchanges frames, then decodes the reply in wire
 * order: cursor state, a checked count, then data straight into the caller's buffers. Request and
 * reply are the session's own frames, so the lock must last until decoding ends. ReadCursorState
 * updates the cursor at once, so an error later in the reply finds it already changed.
 */
#include "engine/cursors/remote/remote_record_blocks.h"

#include <algorithm>
#include <cstring>

#include "engine/cursors/remote/remote_cursor_request.h"
#include "engine/cursors/remote/remote_cursor_state.h"
#include "engine/expressions/data_types.h"
#include "engine/foundation/wire/frame.h"
#include "engine/storage/data_session.h"
#include "platform/byte_order.h"

namespace engine {

namespace {

// A BLOB field's value parameter: null flag, length, 4 bytes 0.
constexpr size_t kBlobValueHead = 9;

// The caller's slots from `filled` on, cleared as a local block clears them.
void ClearSlots(const TDataCursor& cursor, uint32_t count, uint32_t filled, uint8_t* records, uint8_t* bookmarks) {
  // Needs filled <= count, or the subtraction wraps; ReadReplyCount has seen to that. With count
  // 10, filled 7 and 100-byte records, 300 bytes are cleared from byte 700 on.
  const size_t rs = cursor.RecordSize();
  const size_t kl = cursor.BookmarkLength();
  std::memset(records + size_t{filled} * rs, 0, size_t{count - filled} * rs);
  std::memset(bookmarks + size_t{filled} * kl, 0, size_t{count - filled} * kl);
}

// The count of records a reply says it holds, which must not pass what
// the request asked for.
uint32_t ReadReplyCount(TDataSession& session, const TDataCursor& cursor, uint32_t most) {
  const uint32_t count = session.Reply.ReadU32();
  // The caller's buffers have room for `most` slots, so this test must come before the count sizes
  // a read into them.
  if (count > most) cursor.RaiseError(DUVEZE_UNCOMPRESS);
  return count;
}

// The reply of an add or update block: the cursor's state, the count, the
// record and its bookmark.
uint32_t ReadChangeReply(TDataSession& session, TDataCursor& cursor, uint8_t* record, uint8_t* bookmark) {
  ReadCursorState(session.Reply, cursor);
  const uint32_t done = ReadReplyCount(session, cursor, 1);
  // Record and bookmark are expected in full even when the count is 0.
  session.Reply.ReadFixed(record, cursor.RecordSize());
  session.Reply.ReadFixed(bookmark, cursor.BookmarkLength());
  session.Reply.CheckEnd();
  return done;
}

}  // namespace

// --- Client ----------------------------------------------------------------------------------

TEngineErrorCode RemoteReadRecordBlock(TDataCursor& cursor, const TRemoteBlockRead& read, uint32_t count,
                                       uint8_t* records, uint8_t* bookmarks, uint32_t& filled) {
  TDataSession& session = cursor.GetSession();
  TRequestLockScope lock(session);
  BeginCursorRequest(session, read.Code, cursor);
  TFrame& request = session.Request;
  switch (read.Code) {
    case REQUEST_READNEXTRECORDBLOCK:
    case REQUEST_READPRIORRECORDBLOCK:
      // Next and prior blocks start from where the client stands, which the server's cursor has to
      // be told.
      WriteClientPosition(request, cursor);
      break;
    case REQUEST_READABSOLUTERECORDBLOCK:
      request.WriteU32(read.After);
      break;
    case REQUEST_READBOOKMARKRECORDBLOCK:
      request.WriteI32(read.Offset);
      // For this request read.Bookmark must point at BookmarkLength() bytes; its default is null.
      request.WriteParam(read.Bookmark, cursor.BookmarkLength());
      request.WriteBool(read.ReturnToBookmark);
      break;
    // First and last blocks need no starting point, so only the count follows.
    default:
      break;
  }
  request.WriteU32(count);
  Exchange(session, &cursor);
  TFrame& reply = session.Reply;
  // Handed back to the caller and not raised here; the state and the records after it are read
  // whatever its value.
  const TEngineErrorCode code = reply.ReadU16();
  ReadCursorState(reply, cursor);
  filled = ReadReplyCount(session, cursor, count);
  // Sized by what was filled, not by what was asked: 12 records of 200 bytes out of 50 requested
  // make 2400 bytes. ClearSlots then deals with the other 38 slots.
  reply.ReadFixed(records, size_t{filled} * cursor.RecordSize());
  reply.ReadFixed(bookmarks, size_t{filled} * cursor.BookmarkLength());
  reply.CheckEnd();
  ClearSlots(cursor, count, filled, records, bookmarks);
  return code;
}

uint32_t RemoteRefreshRecordBlock(TDataCursor& cursor, uint32_t count, uint8_t* records, uint8_t* bookmarks) {
  TDataSession& session = cursor.GetSession();
  TRequestLockScope lock(session);
  BeginCursorRequest(session, REQUEST_REFRESHRECORDBLOCK, cursor);
  // Widened before multiplying, as 70000 records of 70000 bytes would overflow 32 bits.
  const size_t records_size = size_t{count} * cursor.RecordSize();
  const size_t bookmarks_size = size_t{count} * cursor.BookmarkLength();
  session.Request.WriteU32(count);
  session.Request.WriteParam(records, records_size);
  session.Request.WriteParam(bookmarks, bookmarks_size);
  Exchange(session, &cursor);
  ReadCursorState(session.Reply, cursor);
  const uint32_t found = ReadReplyCount(session, cursor, count);
  // All `count` slots come back whatever `found` says, overwriting the ones sent, so no slots are
  // left to clear.
  session.Reply.ReadFixed(records, records_size);
  session.Reply.ReadFixed(bookmarks, bookmarks_size);
  session.Reply.CheckEnd();
  return found;
}

uint32_t RemoteDeleteRecordBlock(TDataCursor& cursor, uint32_t count, uint8_t* records, const uint8_t* bookmarks) {
  TDataSession& session = cursor.GetSession();
  TRequestLockScope lock(session);
  BeginCursorRequest(session, REQUEST_DELETERECORDBLOCK, cursor);
  const size_t records_size = size_t{count} * cursor.RecordSize();
  session.Request.WriteU32(count);
  session.Request.WriteParam(records, records_size);
  session.Request.WriteParam(bookmarks, size_t{count} * cursor.BookmarkLength());
  Exchange(session, &cursor);
  ReadCursorState(session.Reply, cursor);
  const uint32_t deleted = ReadReplyCount(session, cursor, count);
  // Only the records return; the bookmarks are sent and stay as the caller had them.
  session.Reply.ReadFixed(records, records_size);
  session.Reply.CheckEnd();
  return deleted;
}

uint32_t RemoteAddRecordBlock(TDataCursor& cursor, std::span<const TDataCursor::TBlockFieldValue> values,
                              uint8_t* record, uint8_t* bookmark) {
  TDataSession& session = cursor.GetSession();
  TRequestLockScope lock(session);
  BeginCursorRequest(session, REQUEST_ADDRECORDBLOCK, cursor);
  WriteClientPosition(session.Request, cursor);
  WriteBlockFieldValues(session.Request, cursor, values);
  Exchange(session, &cursor);
  return ReadChangeReply(session, cursor, record, bookmark);
}

uint32_t RemoteUpdateRecordBlock(TDataCursor& cursor, std::span<const TDataCursor::TBlockFieldValue> values,
                                 uint8_t* record, uint8_t* bookmark) {
  TDataSession& session = cursor.GetSession();
  TRequestLockScope lock(session);
  BeginCursorRequest(session, REQUEST_UPDATERECORDBLOCK, cursor);
  // Both buffers serve twice: they go out as the caller holds them and ReadChangeReply overwrites
  // them. The bookmark identifies the record, so no client position is sent.
  session.Request.WriteParam(record, cursor.RecordSize());
  session.Request.WriteParam(bookmark, cursor.BookmarkLength());
  WriteBlockFieldValues(session.Request, cursor, values);
  Exchange(session, &cursor);
  return ReadChangeReply(session, cursor, record, bookmark);
}

// --- Field values ----------------------------------------------------------------------------

void WriteBlockFieldValues(TFrame& frame, const TDataCursor& cursor,
                           std::span<const TDataCursor::TBlockFieldValue> values) {
  frame.WriteU32(1);
  frame.WriteU32(cursor.FieldCount());
  std::vector<uint8_t> value;
  for (uint16_t n = 1; n <= cursor.FieldCount(); ++n) {
    // Fields count from 1 and `values` from 0, so the caller must supply at least FieldCount()
    // entries.
    const TDataCursor::TBlockFieldValue& field = values[n - 1];
    const TFieldDefinition& definition = cursor.GetFieldDesc(n).Definition;
    if (definition.DataType() == kTypeBlob) {
      uint8_t head[kBlobValueHead] = {};
      head[0] = field.Null ? 0 : 1;
      // A NULL BLOB still sends its data parameter, empty and with length 0, so the reader always
      // finds two parameters for a BLOB field.
      const std::span<const uint8_t> data = field.Null ? std::span<const uint8_t>() : field.Data;
      platform::StoreLE32(head + 1, static_cast<uint32_t>(data.size()));
      frame.WriteParam(head, sizeof head);
      frame.WriteParam(data);
      continue;
    }
    // Zeroed again for each field, so a short value is padded and nothing of the previous field
    // leaks in. Five bytes for a 20-byte field go out as flag 1, the 5 bytes and 15 zeros; a
    // longer value is cut at 20.
    value.assign(definition.PhysicalSize() + 1u, 0);
    if (!field.Null) {
      value[0] = 1;
      std::memcpy(value.data() + 1, field.Data.data(), std::min<size_t>(field.Data.size(), value.size() - 1));
    }
    frame.WriteParam(value);
  }
}

void ReadBlockFieldValues(TFrame& frame, const TDataCursor& cursor, TBlockFieldBuffers& buffers) {
  if (frame.ReadU32() != 1) cursor.RaiseError(DUVEZE_REMOTEINVREQUEST);
  const uint16_t fields = cursor.FieldCount();
  if (frame.ReadU32() != fields) cursor.RaiseError(DUVEZE_REMOTEINVREQUEST);
  // The fixed fields' bytes side by side: bounded by the record's fields.
  size_t fixed = 0;
  // Summed beforehand because Values will point into Fixed, which must not be reallocated while it
  // fills. Fields of 4 and 10 bytes beside a BLOB give 5 + 11 = 16.
  for (uint16_t n = 1; n <= fields; ++n) {
    const TFieldDefinition& definition = cursor.GetFieldDesc(n).Definition;
    if (definition.DataType() != kTypeBlob) fixed += definition.PhysicalSize() + 1u;
  }
  buffers.Fixed.assign(fixed, 0);
  // Reusing `buffers` ends the life of the values an earlier read left in it.
  buffers.Blobs.clear();
  buffers.Values.assign(fields, {});
  size_t at = 0;
  for (uint16_t n = 1; n <= fields; ++n) {
    const TFieldDefinition& definition = cursor.GetFieldDesc(n).Definition;
    TDataCursor::TBlockFieldValue& value = buffers.Values[n - 1];
    if (definition.DataType() == kTypeBlob) {
      uint8_t head[kBlobValueHead];
      frame.ReadFixed(head, sizeof head);
      const uint32_t length = platform::LoadLE32(head + 1);
      // Sized only once the frame is seen to hold that much.
      if (length > frame.Remaining()) cursor.RaiseError(DUVEZE_UNCOMPRESS);
      std::vector<uint8_t>& blob = buffers.Blobs.emplace_back(length);
      frame.ReadFixed(blob.data(), length);
      // NULL is told by the flag and not by the length, so an empty BLOB stays distinct from a
      // NULL one.
      value.Null = head[0] == 0;
      // The list's growth moves the vectors, not their bytes.
      value.Data = blob;
      continue;
    }
    const size_t size = definition.PhysicalSize() + 1u;
    frame.ReadFixed(buffers.Fixed.data() + at, size);
    value.Null = buffers.Fixed[at] == 0;
    // Set for a NULL field too, so a consumer must look at Null first. After a 4-byte field, the
    // next flag is at 5 and its data starts at 6.
    value.Data = {buffers.Fixed.data() + at + 1, size - 1};
    at += size;
  }
}

}  // namespace engine
