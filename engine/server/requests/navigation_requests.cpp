// The cursor requests that move a client's cursor and read its records:
// index choice, the ends, record numbers, another cursor's record, the
// current, next and prior record (with read-ahead), refresh, bookmarks,
// find, locate and ranges; and the table facts a cursor reads (data header,
// size, full-text parameters). request_context.h has the pattern,
// remote_cursor_state.h the position and state blocks.
//
// Every size from the client is checked before use: records are exactly
// the cursor's RecordSize, keys and bookmarks the current order's length,
// field numbers within the table; anything else answers 11308.
#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "engine/cursors/data_cursor.h"
#include "engine/cursors/remote/remote_cursor_state.h"
#include "engine/cursors/transfer_progress.h"
#include "engine/expressions/data_types.h"
#include "engine/foundation/core/data_engine.h"
#include "engine/foundation/text/char_set.h"
#include "engine/server/requests/request_context.h"
#include "engine/server/server_session.h"
#include "engine/storage/blob_buffer.h"
#include "engine/storage/data_directory.h"
#include "engine/storage/data_table.h"

namespace engine {

namespace {

// Replies with the cursor's state alone.
void ReplyState(TRequestContext& context, TDataCursor& cursor) {
  WriteCursorState(context.BeginReply(), cursor);
  context.FinishReply();
}

// The request's cursor, put where its client stands.
TDataCursor& PositionedCursor(TRequestContext& context) {
  TDataCursor& cursor = context.ReadCursor();
  context.RestorePosition(cursor);
  return cursor;
}

// A record of the cursor's size from the request.
std::vector<uint8_t> ReadRecord(TRequestContext& context, const TDataCursor& cursor) {
  std::vector<uint8_t> record(cursor.RecordSize());
  context.ReadExact(record);
  return record;
}

// The most records one read-ahead reply may carry: what fits the frame
// limit after login, each entry a result, a state and a record.
uint32_t ReadAheadLimit(const TDataCursor& cursor) {
  constexpr size_t kEntryOverhead = 2 + 4 + 7 * 4 + 8 + 2 * 4 + 2 * 5;
  const size_t entry = kEntryOverhead + cursor.RecordSize() + 4u + cursor.BookmarkLength();
  return static_cast<uint32_t>(std::max<size_t>(1, (kDefaultMaxFrameLength / 2) / entry));
}

// One entry of a record reply: result, state, record.
void WriteRecordEntry(TFrame& reply, TDataCursor& cursor, TEngineErrorCode code, const std::vector<uint8_t>& record) {
  reply.WriteU16(static_cast<uint16_t>(code));
  WriteCursorState(reply, cursor);
  reply.WriteParam(record);
}

void ReadRecords(TRequestContext& context, bool forward) {
  TDataCursor& cursor = PositionedCursor(context);
  const uint32_t asked = context.Params().ReadU32();
  const uint32_t count = std::clamp<uint32_t>(asked, 1, ReadAheadLimit(cursor));
  std::vector<uint8_t> record(cursor.RecordSize());
  TFrame& reply = context.BeginReply();
  for (uint32_t n = 0; n < count; ++n) {
    const TEngineErrorCode code = forward ? cursor.GetNextRecord(record.data()) : cursor.GetPriorRecord(record.data());
    WriteRecordEntry(reply, cursor, code, record);
    if (code != 0) break;
  }
  context.FinishReply();
}

// The value of each BLOB field of `record` in field order, read through a
// temporary handle on the record itself (the cursor keeps no BLOB of the
// client's); the record keeps its stored references. A value is read with
// the row it belongs to: a row another process changed since `record` was
// read is brought to the committed row first (TDataCursor::OpenBlob).
std::vector<std::vector<uint8_t>> ReadBlobContents(TDataCursor& cursor, std::vector<uint8_t>& record) {
  std::vector<std::vector<uint8_t>> values;
  TDataTable& table = *cursor.Table();
  for (uint16_t n = 1, fields = cursor.TableFieldCount(); n <= fields; ++n) {
    const TFieldDefinition* field = table.GetFieldDef(n);
    if (!field || field->DataType() != kTypeBlob) continue;
    std::vector<uint8_t>& data = values.emplace_back();
    if (field->Offset() >= record.size() || record[field->Offset()] == 0) continue;
    cursor.OpenBlob(n, record.data(), true, 0, true);
    try {
      data.resize(cursor.GetBlobSize(n, record.data(), true));
      if (!data.empty()) {
        data.resize(cursor.GetBlob(n, record.data(), 0, static_cast<uint32_t>(data.size()), data.data(), true));
      }
    } catch (...) {
      cursor.FreeBlob(n, record.data(), true);
      throw;
    }
    cursor.FreeBlob(n, record.data(), true);
  }
  return values;
}

// Each value's size and, when above 0, its bytes.
void WriteBlobContents(TFrame& reply, const std::vector<std::vector<uint8_t>>& values) {
  for (const std::vector<uint8_t>& value : values) {
    reply.WriteU32(static_cast<uint32_t>(value.size()));
    if (!value.empty()) reply.WriteParam(value.data(), value.size());
  }
}

// Found, the state, and the record when asked for.
void ReplyFound(TRequestContext& context, TDataCursor& cursor, bool found, bool wanted,
                const std::vector<uint8_t>& record) {
  TFrame& reply = context.BeginReply();
  reply.WriteBool(found);
  WriteCursorState(reply, cursor);
  if (wanted) reply.WriteParam(record);
  context.FinishReply();
}

}  // namespace

void HandleSetIndexName(TRequestContext& context) {
  TDataCursor& cursor = PositionedCursor(context);
  cursor.SetIndexName(context.Params().ReadString());
  ReplyState(context, cursor);
}

void HandleSetToBegin(TRequestContext& context) {
  TDataCursor& cursor = context.ReadCursor();
  cursor.SetToBegin();
  ReplyState(context, cursor);
}

void HandleSetToEnd(TRequestContext& context) {
  TDataCursor& cursor = context.ReadCursor();
  cursor.SetToEnd();
  ReplyState(context, cursor);
}

void HandleSetToRecNo(TRequestContext& context) {
  TDataCursor& cursor = context.ReadCursor();
  cursor.SetToRecNo(context.Params().ReadU32());
  ReplyState(context, cursor);
}

void HandleSetToCursor(TRequestContext& context) {
  TDataCursor& cursor = PositionedCursor(context);
  // The other cursor must be one of this session's on the same table: its
  // record is read with this cursor's layout.
  TDataCursor& other = context.ReadCursor();
  if (&other == &cursor || !other.Opened() || other.Table() != cursor.Table()) context.RaiseInvalidRequest();
  context.RestorePosition(other);
  cursor.SetToCursor(other);
  ReplyState(context, cursor);
}

void HandleGetCurRecord(TRequestContext& context) {
  TDataCursor& cursor = PositionedCursor(context);
  std::vector<uint8_t> record = ReadRecord(context, cursor);
  const bool lock = context.Params().ReadBool();
  // The lock is kept for the client's change: other users' changes of the
  // record fail until it is given back.
  if (lock) context.Hold(kHoldRecordLocks, cursor.Database());
  const TEngineErrorCode code = cursor.GetCurrentRecord(record.data(), lock);
  TFrame& reply = context.BeginReply();
  WriteRecordEntry(reply, cursor, code, record);
  context.FinishReply();
}

void HandleCloneCurRecord(TRequestContext& context) {
  TDataCursor& cursor = PositionedCursor(context);
  std::vector<uint8_t> record(cursor.RecordSize());
  std::vector<std::vector<uint8_t>> values;
  TEngineErrorCode code = 0;
  {
    // The record and its values under one hold of the read lock: the
    // values are of the row sent.
    TReadLockHold hold(cursor);
    // As the local clone answers: no current record is the one failure.
    code = cursor.GetCurrentRecord(record.data(), false) == 0 ? 0 : DUVEZE_NOCURRREC;
    if (code == 0) values = ReadBlobContents(cursor, record);
  }
  TFrame& reply = context.BeginReply();
  WriteRecordEntry(reply, cursor, code, record);
  if (code == 0) WriteBlobContents(reply, values);
  context.FinishReply();
}

void HandleGetNextRecord(TRequestContext& context) { ReadRecords(context, true); }
void HandleGetPriorRecord(TRequestContext& context) { ReadRecords(context, false); }

void HandleRefresh(TRequestContext& context) {
  TDataCursor& cursor = PositionedCursor(context);
  cursor.Refresh();
  ReplyState(context, cursor);
}

void HandleSetToBookmark(TRequestContext& context) {
  TDataCursor& cursor = context.ReadCursor();
  if (!cursor.Opened()) cursor.RaiseError(DUVEZE_TABLEOPEN);
  std::vector<uint8_t> bookmark(cursor.BookmarkLength());
  context.ReadExact(bookmark);
  context.Params().ReadBool();  // the client's BOF and EOF, which the bookmark overrides
  context.Params().ReadBool();
  const bool found = cursor.SetToBookmark(bookmark);
  ReplyFound(context, cursor, found, false, {});
}

void HandleFind(TRequestContext& context) {
  TDataCursor& cursor = PositionedCursor(context);
  TFrame& params = context.Params();
  std::array<uint8_t, kKeyBufferSize> key{};
  context.ReadExact({key.data(), cursor.GetKeyLength()});
  const uint32_t fields = params.ReadU32();
  const bool nearest = params.ReadBool();
  const uint16_t partial_length = params.ReadU16();
  const bool wanted = params.ReadBool();
  std::vector<uint8_t> record(wanted ? cursor.RecordSize() : 0);
  const bool found =
      cursor.FindKey(key.data(), true, fields, partial_length, nearest, wanted ? record.data() : nullptr);
  ReplyFound(context, cursor, found, wanted, record);
}

void HandleLocate(TRequestContext& context) {
  TDataCursor& cursor = PositionedCursor(context);
  TFrame& params = context.Params();
  const uint16_t count = params.ReadU16();
  std::array<uint8_t, 2 * kMaxLocateFields> numbers{};
  context.ReadExact(numbers);
  if (count > kMaxLocateFields) context.RaiseInvalidRequest();
  std::array<uint16_t, kMaxLocateFields> fields{};
  for (uint16_t i = 0; i < count; ++i) {
    fields[i] = static_cast<uint16_t>(numbers[2 * i] | (numbers[2 * i + 1] << 8));
    if (fields[i] == 0 || fields[i] > cursor.FieldCount()) context.RaiseInvalidRequest();
  }
  const std::vector<uint8_t> values = ReadRecord(context, cursor);
  const bool case_insensitive = params.ReadBool();
  const uint16_t partial_length = params.ReadU16();
  const bool wanted = params.ReadBool();
  std::vector<uint8_t> record(wanted ? cursor.RecordSize() : 0);
  const bool found = cursor.Locate(count, fields.data(), values.data(), wanted ? record.data() : nullptr,
                                   partial_length, case_insensitive);
  ReplyFound(context, cursor, found, wanted, record);
}

void HandleSetRange(TRequestContext& context) {
  TDataCursor& cursor = PositionedCursor(context);
  TFrame& params = context.Params();
  std::array<uint8_t, kKeyBufferSize> low{};
  std::array<uint8_t, kKeyBufferSize> high{};
  const uint16_t length = cursor.GetKeyLength();
  context.ReadExact({low.data(), length});
  const uint32_t low_fields = params.ReadU32();
  const uint16_t low_partial = params.ReadU16();
  context.ReadExact({high.data(), length});
  const uint32_t high_fields = params.ReadU32();
  const uint16_t high_partial = params.ReadU16();
  cursor.SetRange(low.data(), high.data(), true, low_fields, high_fields, low_partial, high_partial);
  ReplyState(context, cursor);
}

void HandleResetRange(TRequestContext& context) {
  TDataCursor& cursor = PositionedCursor(context);
  cursor.ResetRange();
  ReplyState(context, cursor);
}

void HandleGetDataHeader(TRequestContext& context) {
  TDataCursor& cursor = context.ReadCursor();
  const std::string name = context.ReadTableName();
  cursor.SetTableName(name);
  std::array<uint8_t, kDataHeaderSize> header{};
  const std::string password = cursor.GetDataHeader(header);
  TFrame& reply = context.BeginReply();
  reply.WriteParam(header);
  reply.WriteString(password);
  context.FinishReply();
}

void HandleTableSize(TRequestContext& context) {
  TDataCursor& cursor = context.ReadCursor();
  const uint64_t size = cursor.GetTableSize();
  context.BeginReply().WriteI64(static_cast<int64_t>(size));
  context.FinishReply();
}

void HandleTextIndexParams(TRequestContext& context) {
  TDataCursor& cursor = context.ReadCursor();
  if (!cursor.Opened()) cursor.RaiseError(DUVEZE_TABLEOPEN);
  cursor.LoadTextIndexParameters();
  const TLocaleStringList& words = cursor.GetTextIndexStopWords();
  TFrame& reply = context.BeginReply();
  reply.WriteU32(static_cast<uint32_t>(words.Count()));
  for (int i = 0; i < words.Count(); ++i) reply.WriteString(words[i]);
  reply.WriteString(CharSetToStr(cursor.GetTextIndexSpaceChars()));
  reply.WriteString(CharSetToStr(cursor.GetTextIndexIncludeChars()));
  context.FinishReply();
}

}  // namespace engine
