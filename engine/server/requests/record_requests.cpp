// The cursor requests that change records, write the table out and take or
// give back locks (request_context.h has the pattern).
//
// A record from the client is taken as a record of the table and nothing
// more: the editing options that only the engine's own callers may set
// (unique checks skipped, the link or autoincrement values kept, no
// digest) are never read from the wire, and a record names no BLOB chain
// the table does not already give it. An append or modify carries the
// values of the BLOBs its cursor opened and changed (ReadBlobValues); the
// other BLOB fields of a new record start empty, and those of a changed
// one must hold the stored references.
#include <cstring>
#include <vector>

#include "engine/cursors/data_cursor.h"
#include "engine/cursors/remote/remote_cursor_state.h"
#include "engine/expressions/data_types.h"
#include "engine/server/requests/request_context.h"
#include "engine/server/server_session.h"
#include "engine/storage/data_table.h"
#include "platform/byte_order.h"

namespace engine {

namespace {

void ReplyChanged(TRequestContext& context, TDataCursor& cursor, const std::vector<uint8_t>* record = nullptr) {
  TFrame& reply = context.BeginReply();
  WriteCursorState(reply, cursor);
  if (record != nullptr) reply.WriteParam(*record);
  context.FinishReply();
}

// The request's cursor at its client's position and the record that
// follows the position, exactly RecordSize bytes.
TDataCursor& ReadEdit(TRequestContext& context, std::vector<uint8_t>& record, uint32_t* handle = nullptr) {
  TDataCursor& cursor = context.ReadCursor(handle);
  context.RestorePosition(cursor);
  record.resize(cursor.RecordSize());
  context.ReadExact(record);
  return cursor;
}

// Calls `visit(offset)` for each BLOB field slot of the table inside a
// record (presence byte at `offset`, 8 bytes of reference after it) but
// those `listed` (by field number) names: their values came with the
// request.
template <typename Visit>
void ForEachBlobSlot(TDataCursor& cursor, const std::vector<bool>& listed, Visit visit) {
  TDataTable& table = *cursor.Table();
  if (table.GetBlobFieldCount() == 0) return;
  for (uint16_t n = 1, fields = cursor.TableFieldCount(); n <= fields; ++n) {
    const TFieldDefinition* field = table.GetFieldDef(n);
    if (!field || field->DataType() != kTypeBlob) continue;
    if (n < listed.size() && listed[n]) continue;
    if (size_t{field->Offset()} + 9u > cursor.RecordSize()) continue;
    visit(size_t{field->Offset()});
  }
}

// A new record's BLOB fields start empty: the client cannot hand it
// another record's chain, nor a BLOB open in the server cursor.
void ClearBlobFields(TDataCursor& cursor, std::vector<uint8_t>& record, const std::vector<bool>& listed) {
  ForEachBlobSlot(cursor, listed, [&](size_t at) { std::memset(record.data() + at, 0, 9); });
}

// A changed record keeps the BLOB references the table holds for it. An
// open BLOB's handle is the server's own business (11308); a reference
// that is not the stored one is a change made elsewhere (8708). The
// engine makes that comparison for a shared table; a table used alone
// skips it, which a client's bytes must not.
void CheckBlobFields(TDataCursor& cursor, const std::vector<uint8_t>& record, const std::vector<bool>& listed,
                     TRequestContext& context) {
  if (cursor.Table()->GetBlobFieldCount() == 0) return;
  const bool alone = cursor.Exclusive || cursor.Table()->Exclusive();
  std::vector<uint8_t> stored;
  ForEachBlobSlot(cursor, listed, [&](size_t at) {
    if (static_cast<int32_t>(platform::LoadLE32(record.data() + at + 1)) < 0) context.RaiseInvalidRequest();
    if (!alone) return;
    if (stored.empty()) {
      uint32_t number = TDataCursor::GetRecordLink(record.data());
      if (number == 0) number = cursor.GetPhysicalRecordNumber();
      stored.resize(cursor.RecordSize());
      if (number == 0 || !cursor.ReadActiveRecord(number, stored.data())) cursor.RaiseError(DUVEZE_KEYORRECDELETED);
    }
    if (std::memcmp(record.data() + at + 1, stored.data() + at + 1, 8) != 0) {
      cursor.RaiseError(DUVEZE_KEYORRECDELETED);
    }
  });
}

// Takes or gives back the request's semaphore: whether it could.
void ReplySemaphore(TRequestContext& context, bool lock) {
  TDataCursor& cursor = context.ReadCursor();
  const uint32_t number = context.Params().ReadU32();
  const bool done = lock ? cursor.LockSemaphore(number) : cursor.UnlockSemaphore(number);
  context.BeginReply().WriteBool(done);
  context.FinishReply();
}

}  // namespace

void HandleAppendRecord(TRequestContext& context) {
  std::vector<uint8_t> record;
  uint32_t handle = 0;
  TDataCursor& cursor = ReadEdit(context, record, &handle);
  TDataCursor::TAppendOptions options;
  options.Refind = context.Params().ReadBool();
  std::vector<bool> listed;
  ReadBlobValues(context, cursor, record.data(), &listed, true);
  ClearBlobFields(cursor, record, listed);
  cursor.AppendRecord(record.data(), options);
  ForgetFreedBlobs(context, cursor, handle);
  ReplyChanged(context, cursor, &record);
}

void HandleModifyRecord(TRequestContext& context) {
  std::vector<uint8_t> record;
  uint32_t handle = 0;
  TDataCursor& cursor = ReadEdit(context, record, &handle);
  const bool unlock = context.Params().ReadBool();
  const bool refind = context.Params().ReadBool();
  if (!unlock) context.Hold(kHoldRecordLocks, cursor.Database());
  std::vector<bool> listed;
  ReadBlobValues(context, cursor, record.data(), &listed);
  CheckBlobFields(cursor, record, listed, context);
  cursor.ModifyRecord(record.data(), unlock, false, refind);
  ForgetFreedBlobs(context, cursor, handle);
  ReplyChanged(context, cursor, &record);
}

void HandleDeleteRecord(TRequestContext& context) {
  std::vector<uint8_t> record;
  TDataCursor& cursor = ReadEdit(context, record);
  const bool refind = context.Params().ReadBool();
  cursor.DeleteRecord(record.data(), refind);
  ReplyChanged(context, cursor);
}

void HandleCancelRecord(TRequestContext& context) {
  context.ReadCursor().CancelRecord();
  context.ReplyDone();
}

void HandleFlushBuffers(TRequestContext& context) {
  TDataCursor& cursor = context.ReadCursor();
  TFrame& params = context.Params();
  const bool force = params.ReadBool();
  const bool data = params.ReadBool();
  const bool index = params.ReadBool();
  const bool blob = params.ReadBool();
  cursor.FlushBuffers(force, data, index, blob);
  context.ReplyDone();
}

void HandleFlushOSBuffers(TRequestContext& context) {
  context.ReadCursor().FlushOSBuffers();
  context.ReplyDone();
}

void HandleLockTable(TRequestContext& context) {
  TDataCursor& cursor = context.ReadCursor();
  // The table lock keeps every other session from writing.
  context.Hold(kHoldTableLock, cursor.Database());
  context.RestorePosition(cursor);
  cursor.LockTable();
  ReplyChanged(context, cursor);
}

void HandleUnlockTable(TRequestContext& context) {
  context.ReadCursor().UnlockTable();
  context.ReplyDone();
}

void HandleUnlockRecord(TRequestContext& context) {
  TDataCursor& cursor = context.ReadCursor();
  context.RestorePosition(cursor);
  cursor.UnlockRecord(context.Params().ReadU32());
  context.ReplyDone();
}

void HandleLockSemaphore(TRequestContext& context) { ReplySemaphore(context, true); }
void HandleUnlockSemaphore(TRequestContext& context) { ReplySemaphore(context, false); }

}  // namespace engine
