// The BLOB requests of a client's cursor: opening a BLOB of a record,
// reading, writing, truncating and sizing it, and freeing it; and the BLOB
// values that come with a record appended or modified.
//
// A BLOB the client opens is a BLOB buffer of the server cursor and a
// session handle of kind Blob owned by the cursor's handle. The handle's
// object word holds the cursor's own handle of the buffer and the field it
// was opened for, never an address: a buffer the cursor let go meanwhile
// (an append writes and drops the open BLOBs of its record) is then simply
// not found. Requests after the open name the BLOB by its session handle in
// the first word of the BLOB field of the record they carry; the server
// works on its own copy of that record with its buffer's handle in the
// field, so nothing of the client's record decides which stored chain is
// read.
//
// The reference an open reads is the stored record's: the record's
// physical number and RecordID (its header) must name a stored record, and
// the field's first block and stamp are taken from there. A record the
// client made up opens empty.
#include <cstdint>
#include <cstring>
#include <vector>

#include "engine/cursors/data_cursor.h"
#include "engine/expressions/data_types.h"
#include "engine/server/requests/request_context.h"
#include "engine/storage/blob_buffer.h"
#include "engine/storage/data_table.h"
#include "engine/foundation/core/field_definition.h"
#include "platform/byte_order.h"

namespace engine {

namespace {

constexpr uint8_t kBlobReferenceSize = 9;  // presence byte, first block, stamp

// The object word of a BLOB handle: the cursor's handle of its buffer (low
// 32 bits), the field (16 bits above) and whether the table's definition
// was asked for (bit 48). The handle is never 0, so neither is the word.
void* BlobObject(uint32_t local_handle, uint16_t field, bool by_table) {
  const uint64_t word = static_cast<uint64_t>(local_handle) | (static_cast<uint64_t>(field) << 32) |
                        (static_cast<uint64_t>(by_table ? 1 : 0) << 48);
  return reinterpret_cast<void*>(static_cast<uintptr_t>(word));
}

struct TServerBlob {
  uint32_t Handle = 0;       // the session's
  uint32_t LocalHandle = 0;  // the cursor's
  uint16_t Field = 0;
  bool ByTable = false;
};

TServerBlob DecodeBlob(uint32_t handle, const TSessionHandles::TEntry& entry) {
  const uint64_t word = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(entry.Object));
  return {handle, static_cast<uint32_t>(word), static_cast<uint16_t>(word >> 32), ((word >> 48) & 1) != 0};
}

// The definition of BLOB field `field` of the cursor's table, or 11308.
const TFieldDefinition& BlobFieldOf(TRequestContext& context, TDataCursor& cursor, uint16_t field) {
  if (!cursor.Opened() || cursor.Table() == nullptr) cursor.RaiseError(DUVEZE_TABLEOPEN);
  const TFieldDefinition* definition =
      field >= 1 && field <= cursor.TableFieldCount() ? cursor.Table()->GetFieldDef(field) : nullptr;
  if (definition == nullptr || definition->DataType() != kTypeBlob ||
      static_cast<uint32_t>(definition->Offset()) + kBlobReferenceSize > cursor.RecordSize()) {
    context.RaiseInvalidRequest();
  }
  return *definition;
}

void ReadRecord(TFrame& params, TDataCursor& cursor, std::vector<uint8_t>& record) {
  record.resize(cursor.RecordSize());
  params.ReadFixed(record.data(), record.size());
}

// A BLOB request's cursor, field and record; the BLOB the field names.
struct TBlobRequest {
  uint32_t CursorHandle = 0;
  TDataCursor* Cursor = nullptr;
  uint16_t Field = 0;
  uint32_t Offset = 0;  // of the field in the record
  std::vector<uint8_t> Record;
};

TBlobRequest ReadBlobRequest(TRequestContext& context) {
  TBlobRequest request;
  request.Cursor = &context.ReadCursor(&request.CursorHandle);
  request.Field = context.Params().ReadU16();
  request.Offset = BlobFieldOf(context, *request.Cursor, request.Field).Offset();
  ReadRecord(context.Params(), *request.Cursor, request.Record);
  return request;
}

// The session handle in the record's field: false when it names no BLOB of
// the request's cursor.
bool FindBlob(TRequestContext& context, const TBlobRequest& request, TServerBlob& blob) {
  const uint32_t handle = platform::LoadLE32(request.Record.data() + request.Offset + 1);
  TSessionHandles::TEntry* entry = context.Handles().Find(handle, THandleKind::Blob, request.CursorHandle);
  if (entry == nullptr) return false;
  blob = DecodeBlob(handle, *entry);
  return true;
}

// The BLOB of the request, which must be of its field; 11308 otherwise.
TServerBlob RequestedBlob(TRequestContext& context, const TBlobRequest& request) {
  TServerBlob blob;
  if (!FindBlob(context, request, blob) || blob.Field != request.Field) context.RaiseInvalidRequest();
  return blob;
}

// Runs `operation` on the server's copy of the request's record, its field
// holding the cursor's handle of `blob`; the client's record then takes the
// field's presence byte, which the operation may have changed.
template <typename Operation>
auto OnServerRecord(TBlobRequest& request, const TServerBlob& blob, Operation&& operation) {
  std::vector<uint8_t> copy = request.Record;
  platform::StoreLE32(copy.data() + request.Offset + 1, static_cast<uint32_t>(-static_cast<int32_t>(blob.LocalHandle)));
  struct TTakePresence {
    TBlobRequest& request;
    const std::vector<uint8_t>& copy;
    ~TTakePresence() { request.Record[request.Offset] = copy[request.Offset]; }
  } take{request, copy};
  return operation(copy.data());
}

uint32_t ServerBlobSize(TBlobRequest& request, const TServerBlob& blob) {
  return OnServerRecord(request, blob, [&](uint8_t* record) {
    return request.Cursor->GetBlobSize(blob.Field, record, blob.ByTable);
  });
}

// Puts into `record` the stored reference of BLOB field `definition`: from
// the stored record that `record`'s header names when its RecordID
// matches, else no value. The stored record is read once (`stored`).
struct TStoredRecord {
  std::vector<uint8_t> Image;
  bool Loaded = false;
  bool Found = false;
};

void TakeStoredReference(TDataCursor& cursor, const TFieldDefinition& definition, uint8_t* record,
                         TStoredRecord& stored) {
  uint8_t* at = record + definition.Offset();
  if (!stored.Loaded) {
    stored.Loaded = true;
    const uint32_t number = TDataCursor::GetRecordLink(record);
    stored.Image.assign(cursor.RecordSize(), 0);
    stored.Found = number != 0 && cursor.ReadStoredRecord(number, stored.Image.data()) &&
                   TDataCursor::GetRecordID(stored.Image.data()) == TDataCursor::GetRecordID(record);
  }
  if (stored.Found) {
    std::memcpy(at, stored.Image.data() + definition.Offset(), kBlobReferenceSize);
  } else {
    std::memset(at, 0, kBlobReferenceSize);
  }
}

}  // namespace

void HandleOpenBlob(TRequestContext& context) {
  TBlobRequest request = ReadBlobRequest(context);
  TFrame& params = context.Params();
  const uint8_t mode = params.ReadU8();
  const bool by_table = params.ReadBool();
  const bool temporary = params.ReadBool();
  TDataCursor& cursor = *request.Cursor;
  // The reference comes from the stored record, never from the client.
  TStoredRecord stored;
  TakeStoredReference(cursor, *cursor.Table()->GetFieldDef(request.Field), request.Record.data(), stored);
  if (!stored.Found && TDataCursor::GetRecordLink(request.Record.data()) != 0) {
    cursor.RaiseError(DUVEZE_KEYORRECDELETED);
  }
  std::vector<uint8_t> copy = request.Record;
  const uint32_t local = cursor.OpenBlob(request.Field, copy.data(), by_table, mode, temporary);
  try {
    const uint32_t handle = context.AddHandle(THandleKind::Blob, BlobObject(local, request.Field, by_table),
                                              request.CursorHandle);
    try {
      // The value read, with its cursor: a value the account cannot hold
      // is freed again.
      context.KeepCursor(request.CursorHandle);
      const uint32_t size = cursor.GetBlobSize(request.Field, copy.data(), by_table);
      // The record the value belongs to, in its stored form: the client's
      // as sent, or the committed row when another process changed it
      // since the client read it (TDataCursor::OpenBlob).
      const TBlobBuffer& blob = *cursor.OpenBlobByHandle(local);
      const size_t at = cursor.Table()->GetFieldDef(request.Field)->Offset() + 1u;
      std::vector<uint8_t> row = copy;
      platform::StoreLE32(row.data() + at, blob.FirstBlock);
      platform::StoreLE32(row.data() + at + 4, blob.BlobStamp);
      TFrame& reply = context.BeginReply();
      reply.WriteParam(row);
      reply.WriteU32(handle);
      std::vector<uint8_t> value(size);
      if (size > 0) cursor.GetBlob(request.Field, copy.data(), 0, size, value.data(), by_table);
      reply.WriteParam(value);
      context.FinishReply();
    } catch (...) {
      context.Handles().Remove(handle);
      throw;
    }
  } catch (...) {
    try {
      cursor.FreeBlob(request.Field, copy.data(), by_table);
    } catch (...) {
    }
    throw;
  }
}

void HandleFreeBlob(TRequestContext& context) {
  TBlobRequest request = ReadBlobRequest(context);
  context.Params().ReadBool();  // the client's by-table flag: the open's counts
  TServerBlob blob;
  // A client resends a free whose reply it lost: a BLOB no longer there
  // has been freed.
  if (FindBlob(context, request, blob)) {
    if (blob.Field != request.Field) context.RaiseInvalidRequest();
    if (request.Cursor->OpenBlobByHandle(blob.LocalHandle) != nullptr) {
      OnServerRecord(request, blob, [&](uint8_t* record) { request.Cursor->FreeBlob(blob.Field, record, blob.ByTable); });
    }
    context.Handles().Remove(blob.Handle);
  }
  context.ReplyDone();
}

void HandleFreeAllBlobs(TRequestContext& context) {
  uint32_t cursor_handle = 0;
  TDataCursor& cursor = context.ReadCursor(&cursor_handle);
  const bool all = context.Params().ReadU32() != 0;
  cursor.FreeAllBlobs(all);
  ForgetFreedBlobs(context, cursor, cursor_handle);
  context.ReplyDone();
}

void ForgetFreedBlobs(TRequestContext& context, TDataCursor& cursor, uint32_t cursor_handle) {
  std::vector<uint32_t> gone;
  context.Handles().ForEach(THandleKind::Blob, cursor_handle, [&](uint32_t handle, const TSessionHandles::TEntry& entry) {
    if (cursor.OpenBlobByHandle(DecodeBlob(handle, entry).LocalHandle) == nullptr) gone.push_back(handle);
  });
  for (const uint32_t handle : gone) context.Handles().Remove(handle);
}

void HandleGetBlob(TRequestContext& context) {
  TBlobRequest request = ReadBlobRequest(context);
  TFrame& params = context.Params();
  const uint32_t offset = params.ReadU32();
  const uint32_t length = params.ReadU32();
  const bool by_table = params.ReadBool();
  (void)by_table;  // the open decided the definition
  const TServerBlob blob = RequestedBlob(context, request);
  TDataCursor& cursor = *request.Cursor;
  // Never more than the value holds: the length asked for allocates nothing.
  const uint32_t size = ServerBlobSize(request, blob);
  const uint64_t end = std::min<uint64_t>(static_cast<uint64_t>(offset) + length, size);
  std::vector<uint8_t> bytes(end > offset ? static_cast<size_t>(end - offset) : 0);
  const uint32_t read = bytes.empty() ? 0 : OnServerRecord(request, blob, [&](uint8_t* record) {
    return cursor.GetBlob(blob.Field, record, offset, static_cast<uint32_t>(bytes.size()), bytes.data(), blob.ByTable);
  });
  TFrame& reply = context.BeginReply();
  reply.WriteU32(read);
  reply.WriteParam(bytes.data(), read);
  context.FinishReply();
}

void HandlePutBlob(TRequestContext& context) {
  TBlobRequest request = ReadBlobRequest(context);
  TFrame& params = context.Params();
  const uint32_t offset = params.ReadU32();
  const uint32_t length = params.ReadU32();
  std::vector<uint8_t> bytes;
  params.ReadBytes(bytes, params.Remaining());
  params.ReadBool();  // the open decided the definition
  const TServerBlob blob = RequestedBlob(context, request);
  // The bytes sent must be the length named, and the value grows by no
  // more than them: a write starts within the value or at its end.
  const uint32_t size = ServerBlobSize(request, blob);
  if (bytes.size() != length || offset > size) context.RaiseInvalidRequest();
  // What the value will hold, asked of the account before it grows.
  const uint64_t end = static_cast<uint64_t>(offset) + length;
  const TBlobBuffer* buffer = request.Cursor->OpenBlobByHandle(blob.LocalHandle);
  if (end > size && end <= UINT32_MAX && buffer != nullptr) {
    context.KeepCursor(request.CursorHandle, static_cast<int64_t>(buffer->GrowthFor(static_cast<uint32_t>(end))));
  }
  OnServerRecord(request, blob, [&](uint8_t* record) {
    request.Cursor->PutBlob(blob.Field, record, offset, length, bytes.data(), blob.ByTable);
  });
  TFrame& reply = context.BeginReply();
  reply.WriteParam(request.Record);
  context.FinishReply();
}

void HandleTruncateBlob(TRequestContext& context) {
  TBlobRequest request = ReadBlobRequest(context);
  const uint32_t size = context.Params().ReadU32();
  context.Params().ReadBool();  // the open decided the definition
  const TServerBlob blob = RequestedBlob(context, request);
  // A truncation shortens: a longer value would be bytes no client sent.
  if (size > ServerBlobSize(request, blob)) context.RaiseInvalidRequest();
  OnServerRecord(request, blob, [&](uint8_t* record) { request.Cursor->TruncateBlob(blob.Field, record, size, blob.ByTable); });
  TFrame& reply = context.BeginReply();
  reply.WriteParam(request.Record);
  context.FinishReply();
}

void HandleGetBlobSize(TRequestContext& context) {
  TBlobRequest request = ReadBlobRequest(context);
  context.Params().ReadBool();  // the open decided the definition
  const uint32_t size = ServerBlobSize(request, RequestedBlob(context, request));
  TFrame& reply = context.BeginReply();
  reply.WriteU32(size);
  context.FinishReply();
}

void ReadBlobValues(TRequestContext& context, TDataCursor& cursor, uint8_t* record, std::vector<bool>* listed_out,
                    bool new_record) {
  if (!cursor.Opened() || cursor.Table() == nullptr) cursor.RaiseError(DUVEZE_TABLEOPEN);
  TFrame& params = context.Params();
  const uint16_t fields = cursor.TableFieldCount();
  // Each value takes at least 16 bytes of the rest (three u32 and the
  // value's length): a count the rest cannot hold is refused alike.
  const uint32_t count = params.ReadU32();
  if (count > fields || count > params.Remaining() / 16) context.RaiseInvalidRequest();
  // By field number; left empty (no allocation) for an empty block.
  std::vector<bool> listed;
  if (count > 0) listed.assign(static_cast<size_t>(fields) + 1, false);
  std::vector<uint8_t> bytes;
  for (uint32_t n = 0; n < count; ++n) {
    // A BLOB of this cursor, opened on this very record; or, for a new
    // record, opened on none and never written (a new value, as a clone's
    // copies are: it names no chain).
    const uint32_t handle = params.ReadU32();
    TSessionHandles::TEntry* entry = context.Handles().Find(handle, THandleKind::Blob);
    TSessionHandles::TEntry* owner = entry ? context.Handles().Find(entry->Owner, THandleKind::Cursor) : nullptr;
    if (owner == nullptr || owner->Object != &cursor) context.RaiseInvalidRequest();
    const TServerBlob blob = DecodeBlob(handle, *entry);
    const TBlobBuffer* buffer = cursor.OpenBlobByHandle(blob.LocalHandle);
    const bool new_value =
        buffer != nullptr && new_record && buffer->PhysicalRecord == 0 && buffer->FirstBlock == 0;
    if (buffer == nullptr || (buffer->PhysicalRecord != TDataCursor::GetRecordLink(record) && !new_value)) {
      context.RaiseInvalidRequest();
    }
    params.ReadU32();  // the client's own handle of the BLOB
    const uint32_t size = params.ReadU32();
    params.ReadBytes(bytes, params.Remaining());
    if (bytes.size() != size || size > static_cast<uint32_t>(INT32_MAX)) context.RaiseInvalidRequest();
    const TFieldDefinition& definition = BlobFieldOf(context, cursor, blob.Field);
    if (listed[blob.Field]) context.RaiseInvalidRequest();
    listed[blob.Field] = true;
    // A new record never shares a chain: a value read from a stored record
    // is written as a chain of its own, the stored one left as it is.
    if (new_record) cursor.MakeBlobNew(blob.LocalHandle);
    uint8_t* at = record + definition.Offset();
    platform::StoreLE32(at + 1, static_cast<uint32_t>(-static_cast<int32_t>(blob.LocalHandle)));
    cursor.TruncateBlob(blob.Field, record, 0, blob.ByTable);
    if (size > 0) cursor.PutBlob(blob.Field, record, 0, size, bytes.data(), blob.ByTable);
  }
  if (listed_out != nullptr) {
    *listed_out = std::move(listed);
    return;
  }
  // Every other BLOB field takes its reference from the stored record, so
  // that no record can be made to point at another's chain.
  TStoredRecord stored;
  for (uint16_t n = 1; n <= fields; ++n) {
    const TFieldDefinition* field = cursor.Table()->GetFieldDef(n);
    if (field == nullptr || field->DataType() != kTypeBlob || (n < listed.size() && listed[n])) continue;
    TakeStoredReference(cursor, *field, record, stored);
  }
}

}  // namespace engine
