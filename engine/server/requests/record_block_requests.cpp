// The record block requests (1270-1360): each runs the block operation of
// the client's cursor (TDataCursor, record_blocks.cpp) and replies with
// what it filled; remote_record_blocks.h has the layouts, request_context.h
// the pattern.
//
// Nothing from the client sizes an allocation unchecked: a read block's
// count is refused (11308) when its records and bookmarks could not travel
// in one reply of the post-login frame limit, and the room it asks for
// counts against the budget of large requests (11016); records and bookmarks sent
// are counted against the bytes the request holds, and must be exactly
// RecordSize and BookmarkLength each (15002 otherwise).
#include <cstdint>
#include <vector>

#include "engine/cursors/data_cursor.h"
#include "engine/cursors/remote/remote_cursor_state.h"
#include "engine/cursors/remote/remote_record_blocks.h"
#include "engine/server/requests/request_context.h"
#include "engine/server/server_session.h"

namespace engine {

namespace {

// Besides its records and bookmarks a block's reply holds the frame's
// header, the result, the cursor state (its bookmark a key of at most
// 4,106 bytes) and a count: far less than this.
constexpr uint32_t kBlockReplyReserve = 16 << 10;

using TBlockRead = TEngineErrorCode (TDataCursor::*)(uint32_t, uint8_t*, uint8_t*, uint32_t&);

// The request's cursor, which must be open (10031, as the operation
// itself would raise).
TDataCursor& OpenCursorOf(TRequestContext& context) {
  TDataCursor& cursor = context.ReadCursor();
  if (!cursor.Opened()) cursor.RaiseError(DUVEZE_TABLEOPEN);
  return cursor;
}

// The bytes of one record and its bookmark.
uint64_t SlotBytes(const TDataCursor& cursor) { return uint64_t{cursor.RecordSize()} + cursor.BookmarkLength(); }

// A read block's count, refused before anything is allocated when its
// records and bookmarks could not travel in one reply. The buffers it sizes
// (and the reply that may carry all of them) are built from a few bytes of
// the request, whatever the table holds: they count against the budget of
// large requests while the request runs, 11016 when it has no room.
uint32_t ReadBlockCount(TRequestContext& context, const TDataCursor& cursor) {
  TFrame& params = context.Params();
  const uint32_t count = params.ReadU32();
  if (count > (kDefaultMaxFrameLength - kBlockReplyReserve) / SlotBytes(cursor)) context.RaiseInvalidRequest();
  params.HoldCopy(static_cast<size_t>(2 * SlotBytes(cursor) * count));
  return count;
}

// Runs a read block of the count the request ends with and replies.
template <typename TRead>
void ServeReadBlock(TRequestContext& context, TDataCursor& cursor, TRead read) {
  const uint32_t count = ReadBlockCount(context, cursor);
  const size_t record_size = cursor.RecordSize();
  const size_t bookmark_size = cursor.BookmarkLength();
  std::vector<uint8_t> records(count * record_size);
  std::vector<uint8_t> bookmarks(count * bookmark_size);
  uint32_t filled = 0;
  const TEngineErrorCode code = read(count, records.data(), bookmarks.data(), filled);
  TFrame& reply = context.BeginReply();
  reply.WriteU16(code);
  WriteCursorState(reply, cursor);
  reply.WriteU32(filled);
  reply.WriteParam(records.data(), filled * record_size);
  reply.WriteParam(bookmarks.data(), filled * bookmark_size);
  context.FinishReply();
}

void ServePlainRead(TRequestContext& context, TBlockRead operation, bool from_client_position) {
  TDataCursor& cursor = OpenCursorOf(context);
  if (from_client_position) context.RestorePosition(cursor);
  ServeReadBlock(context, cursor, [&](uint32_t count, uint8_t* records, uint8_t* bookmarks, uint32_t& filled) {
    return (cursor.*operation)(count, records, bookmarks, filled);
  });
}

// The records and bookmarks a refresh or delete block sends: a count the
// request's bytes cannot hold is refused before anything is allocated.
struct TSentBlock {
  uint32_t Count = 0;
  std::vector<uint8_t> Records;
  std::vector<uint8_t> Bookmarks;
};

TSentBlock ReadSentBlock(TRequestContext& context, const TDataCursor& cursor) {
  TFrame& params = context.Params();
  TSentBlock block;
  block.Count = params.ReadCount(static_cast<size_t>(SlotBytes(cursor)));
  block.Records.resize(size_t{block.Count} * cursor.RecordSize());
  block.Bookmarks.resize(size_t{block.Count} * cursor.BookmarkLength());
  params.ReadFixed(block.Records.data(), block.Records.size());
  params.ReadFixed(block.Bookmarks.data(), block.Bookmarks.size());
  return block;
}

// The reply of an add or update block.
void ReplyChangeBlock(TRequestContext& context, TDataCursor& cursor, uint32_t done, const std::vector<uint8_t>& record,
                      const std::vector<uint8_t>& bookmark) {
  TFrame& reply = context.BeginReply();
  WriteCursorState(reply, cursor);
  reply.WriteU32(done);
  reply.WriteParam(record);
  reply.WriteParam(bookmark);
  context.FinishReply();
}

}  // namespace

void HandleReadNextRecordBlock(TRequestContext& context) {
  ServePlainRead(context, &TDataCursor::ReadNextRecordBlock, true);
}

void HandleReadPriorRecordBlock(TRequestContext& context) {
  ServePlainRead(context, &TDataCursor::ReadPriorRecordBlock, true);
}

void HandleReadFirstRecordBlock(TRequestContext& context) {
  ServePlainRead(context, &TDataCursor::ReadFirstRecordBlock, false);
}

void HandleReadLastRecordBlock(TRequestContext& context) {
  ServePlainRead(context, &TDataCursor::ReadLastRecordBlock, false);
}

void HandleReadAbsoluteRecordBlock(TRequestContext& context) {
  TDataCursor& cursor = OpenCursorOf(context);
  const uint32_t after = context.Params().ReadU32();
  ServeReadBlock(context, cursor, [&](uint32_t count, uint8_t* records, uint8_t* bookmarks, uint32_t& filled) {
    return cursor.ReadAbsoluteRecordBlock(after, count, records, bookmarks, filled);
  });
}

void HandleReadBookmarkRecordBlock(TRequestContext& context) {
  TDataCursor& cursor = OpenCursorOf(context);
  TFrame& params = context.Params();
  const int32_t offset = params.ReadI32();
  std::vector<uint8_t> mark(cursor.BookmarkLength());
  params.ReadFixed(mark.data(), mark.size());
  const bool return_to_bookmark = params.ReadBool();
  ServeReadBlock(context, cursor, [&](uint32_t count, uint8_t* records, uint8_t* bookmarks, uint32_t& filled) {
    return cursor.ReadBookmarkRecordBlock(offset, mark.data(), return_to_bookmark, count, records, bookmarks, filled);
  });
}

void HandleRefreshRecordBlock(TRequestContext& context) {
  TDataCursor& cursor = OpenCursorOf(context);
  TSentBlock block = ReadSentBlock(context, cursor);
  const uint32_t found = cursor.RefreshRecordBlock(block.Count, block.Records.data(), block.Bookmarks.data());
  TFrame& reply = context.BeginReply();
  WriteCursorState(reply, cursor);
  reply.WriteU32(found);
  reply.WriteParam(block.Records);
  reply.WriteParam(block.Bookmarks);
  context.FinishReply();
}

void HandleDeleteRecordBlock(TRequestContext& context) {
  TDataCursor& cursor = OpenCursorOf(context);
  TSentBlock block = ReadSentBlock(context, cursor);
  const uint32_t deleted = cursor.DeleteRecordBlock(block.Count, block.Records.data(), block.Bookmarks.data());
  TFrame& reply = context.BeginReply();
  WriteCursorState(reply, cursor);
  reply.WriteU32(deleted);
  reply.WriteParam(block.Records);
  context.FinishReply();
}

void HandleAddRecordBlock(TRequestContext& context) {
  TDataCursor& cursor = OpenCursorOf(context);
  context.RestorePosition(cursor);
  TBlockFieldBuffers values;
  ReadBlockFieldValues(context.Params(), cursor, values);
  std::vector<uint8_t> record(cursor.RecordSize());
  std::vector<uint8_t> bookmark(cursor.BookmarkLength());
  const uint32_t added = cursor.AddRecordBlock(values.Values, record.data(), bookmark.data());
  ReplyChangeBlock(context, cursor, added, record, bookmark);
}

void HandleUpdateRecordBlock(TRequestContext& context) {
  TDataCursor& cursor = OpenCursorOf(context);
  TFrame& params = context.Params();
  std::vector<uint8_t> record(cursor.RecordSize());
  std::vector<uint8_t> bookmark(cursor.BookmarkLength());
  params.ReadFixed(record.data(), record.size());
  params.ReadFixed(bookmark.data(), bookmark.size());
  TBlockFieldBuffers values;
  ReadBlockFieldValues(params, cursor, values);
  const uint32_t updated = cursor.UpdateRecordBlock(values.Values, record.data(), bookmark.data());
  ReplyChangeBlock(context, cursor, updated, record, bookmark);
}

}  // namespace engine
