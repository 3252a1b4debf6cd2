#include "engine/cursors/remote_cursor_client.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "engine/cursors/data_cursor.h"
#include "engine/cursors/remote_cursor_calls.h"
#include "engine/cursors/remote_cursor_state.h"
#include "engine/expressions/data_types.h"
#include "engine/foundation/core/request_codes.h"
#include "engine/foundation/text/char_set.h"
#include "engine/storage/data_session.h"
#include "engine/storage/data_table.h"

namespace engine {

namespace {

// Requests after which a cursor keeps the header it sent: all but those
// that neither move the cursor nor read its records. Sending one of these
// also ends the cursor's read-ahead, whose records were read from where
// the server cursor stood before.
bool KeepsRequestHeader(TRequestCode code) {
  switch (code) {
    case REQUEST_FLUSHBUFFERS:
    case REQUEST_FLUSHOSBUFFERS:
    case REQUEST_UNLOCKTABLE:
    case REQUEST_UNLOCKRECORD:
    case REQUEST_LOCKSEMAPHORE:
    case REQUEST_UNLOCKSEMAPHORE:
    case REQUEST_GETDATAHEADER:
    case REQUEST_TEXTINDEXPARAMS:
    case REQUEST_ADDEXPRFILTER:
    case REQUEST_ADDCALLBACKFILTER:
    case REQUEST_CALLBACKRESPONSE:
      return false;
    default:
      return code < REQUEST_OPENBLOB || code > REQUEST_GETBLOBSIZE;
  }
}

// The read-ahead records are gone; a buffer grown past the frame trim size
// gives its memory back.
void DropReadAhead(TDataCursor& cursor) {
  cursor.RecordBlockRequest = 0;
  cursor.RecordBlockPosition = 0;
  if (cursor.RecordBlock.capacity() > kFrameTrimSize) {
    std::vector<uint8_t>().swap(cursor.RecordBlock);
  } else {
    cursor.RecordBlock.clear();
  }
}

// A callback of the request in flight: the one-way reports reach the
// cursor's hooks. A question no cursor request asks ends the exchange: the
// connection, whose server waits for an answer, goes.
void ServeCallback(TDataSession& session, TDataCursor* cursor, uint16_t kind) {
  TFrame& reply = session.Reply;
  if (kind == ckProgress) {
    const uint16_t percent = reply.ReadU16();
    if (cursor) cursor->DoProgress(static_cast<uint8_t>(std::min<uint16_t>(percent, 100)));
  } else if (kind == ckSteppedProgress) {
    const std::string step = reply.ReadString();
    const uint16_t percent = reply.ReadU16();
    if (cursor) cursor->DoSteppedProgress(step, static_cast<uint8_t>(std::min<uint16_t>(percent, 100)));
  } else if (kind == ckLogMessage) {
    const std::string text = reply.ReadString();
    if (cursor) cursor->DoLogMessage(text);
  } else {
    session.Disconnect();
    session.RaiseReplyError();
  }
}

// Sends the request built so far in the session's frame, serves the
// callbacks that come before its reply and raises the reply's error. A
// cursor's request keeps its header in the cursor.
void Exchange(TDataSession& session, TDataCursor* cursor = nullptr) {
  session.FinishRequest();
  if (cursor && KeepsRequestHeader(session.RequestCode())) {
    std::copy_n(session.Request.Bytes().data(), cursor->KeptRequestHeader.size(), cursor->KeptRequestHeader.begin());
  }
  uint16_t kind = session.SendAndReceive();
  while (session.ReplyCode() == kReplyCallback) {
    ServeCallback(session, cursor, kind);
    kind = session.ReceiveReply();
  }
  session.CheckReplyError();
}

// Begins a request on the cursor's server twin.
void BeginCursorRequest(TDataSession& session, TRequestCode code, TDataCursor& cursor) {
  session.CheckConnected();
  if (KeepsRequestHeader(code)) DropReadAhead(cursor);
  session.SetRequestCode(code);
  session.BeginRequest();
  session.Request.WriteU32(cursor.RemoteHandle);
}

// The same with the client's position after the handle.
void BeginPositionedRequest(TDataSession& session, TRequestCode code, TDataCursor& cursor) {
  BeginCursorRequest(session, code, cursor);
  WriteClientPosition(session.Request, cursor);
}

// One record entry of a reply: result, cursor state, record (into the
// cursor's image, and into `buffer` when given: cleared for a result that
// is not 0).
TEngineErrorCode ReadRecordEntry(TFrame& reply, TDataCursor& cursor, uint8_t* buffer) {
  const TEngineErrorCode code = reply.ReadU16();
  ReadCursorState(reply, cursor);
  const std::span<uint8_t> image = cursor.RemoteRecordImage();
  reply.ReadFixed(image.data(), image.size());
  if (buffer) {
    if (code == 0) {
      std::memcpy(buffer, image.data(), image.size());
    } else {
      cursor.ClearRecordBuffer(buffer);
    }
  }
  return code;
}

// Found, the cursor state, and the record when it was asked for: into
// `out` when found (left alone otherwise, as a local search leaves it).
bool ReadFound(TFrame& reply, TDataCursor& cursor, uint8_t* out, bool wanted) {
  const bool found = reply.ReadBool();
  ReadCursorState(reply, cursor);
  if (wanted) {
    const std::span<uint8_t> image = cursor.RemoteRecordImage();
    reply.ReadFixed(image.data(), image.size());
    if (found) std::memcpy(out, image.data(), image.size());
  }
  reply.CheckEnd();
  return found;
}

class TRemoteCursorClient final : public TRemoteCursorCalls {
 public:
  uint32_t CreateCursor(TDataCursor& cursor, uint32_t directory_handle) override {
    TDataSession& session = cursor.GetSession();
    TRequestLockScope lock(session);
    session.CheckConnected();
    session.SetRequestCode(REQUEST_CREATECURSOR);
    session.BeginRequest();
    session.Request.WriteU32(directory_handle);
    Exchange(session);
    const uint32_t handle = session.Reply.ReadU32();
    session.Reply.CheckEnd();
    return handle;
  }

  void OpenCursor(TDataCursor& cursor, bool from_reply) override {
    TDataSession& session = cursor.GetSession();
    std::optional<TRequestLockScope> lock;
    if (!from_reply) {
      lock.emplace(session);
      BeginCursorRequest(session, REQUEST_OPENCURSOR, cursor);
      session.Request.WriteString(cursor.TableName());
      WriteOpenOptions(session.Request, cursor);
      Exchange(session, &cursor);
    }
    TDataTable& table = *cursor.Table();
    // The server sends the table's headers with the open that finds no
    // other remote cursor of this directory open on the table, as counted
    // here.
    if (table.RemoteCursorOpens == 0) table.LoadRemoteHeaders(ReadTableInformation(session.Reply, session.ServerVersion));
    cursor.SetUpRemoteOpen();
    ReadCursorState(session.Reply, cursor);
    session.Reply.ReadU8();  // the server cursor's open flag
    session.Reply.CheckEnd();
    ++table.RemoteCursorOpens;
    cursor.RemoteOpenCounted = true;
  }

  void CloseCursor(TDataCursor& cursor) override { Simple(cursor, REQUEST_CLOSECURSOR); }
  void FreeCursor(TDataCursor& cursor) override {
    if (cursor.RemoteHandle != 0) Simple(cursor, REQUEST_FREECURSOR);
  }

  // --- Navigation ------------------------------------------------------------------------------

  void SetIndexName(TDataCursor& cursor, std::string_view name) override {
    TDataSession& session = cursor.GetSession();
    TRequestLockScope lock(session);
    BeginPositionedRequest(session, REQUEST_SETINDEXNAME, cursor);
    session.Request.WriteString(name);
    Exchange(session, &cursor);
    // The state's bookmark is in the new order: the cursor takes it first.
    const int index = cursor.IndexNumberOfName(name);
    if (index < 0) cursor.RaiseError(DUVEZE_INVALIDINDEXNAME, name);
    cursor.SelectIndex(static_cast<uint8_t>(index));
    ReadState(session, cursor);
  }

  void SetToEdge(TDataCursor& cursor, bool first) override {
    TDataSession& session = cursor.GetSession();
    TRequestLockScope lock(session);
    BeginCursorRequest(session, first ? REQUEST_SETTOBEGIN : REQUEST_SETTOEND, cursor);
    Exchange(session, &cursor);
    ReadState(session, cursor);
  }

  void SetToRecNo(TDataCursor& cursor, uint32_t n) override {
    TDataSession& session = cursor.GetSession();
    TRequestLockScope lock(session);
    BeginCursorRequest(session, REQUEST_SETTORECNO, cursor);
    session.Request.WriteU32(n);
    Exchange(session, &cursor);
    ReadState(session, cursor);
  }

  void SetToCursor(TDataCursor& cursor, TDataCursor& other) override {
    TDataSession& session = cursor.GetSession();
    TRequestLockScope lock(session);
    BeginPositionedRequest(session, REQUEST_SETTOCURSOR, cursor);
    session.Request.WriteU32(other.RemoteHandle);
    WriteClientPosition(session.Request, other);
    Exchange(session, &cursor);
    ReadState(session, cursor);
  }

  TEngineErrorCode GetCurrentRecord(TDataCursor& cursor, uint8_t* buffer, bool lock_record) override {
    TDataSession& session = cursor.GetSession();
    TRequestLockScope lock(session);
    BeginPositionedRequest(session, REQUEST_GETCURRECORD, cursor);
    // The record as the caller read it: its digest is what a lock compares.
    session.Request.WriteParam(buffer ? buffer : cursor.RemoteRecordImage().data(), cursor.RecordSize());
    session.Request.WriteBool(lock_record);
    Exchange(session, &cursor);
    const TEngineErrorCode code = ReadRecordEntry(session.Reply, cursor, buffer);
    session.Reply.CheckEnd();
    return code;
  }

  TEngineErrorCode CloneCurrentRecord(TDataCursor& cursor, uint8_t* buffer) override {
    TDataSession& session = cursor.GetSession();
    TRequestLockScope lock(session);
    BeginPositionedRequest(session, REQUEST_CLONECURRECORD, cursor);
    Exchange(session, &cursor);
    const TEngineErrorCode code = ReadRecordEntry(session.Reply, cursor, buffer);
    // The contents of the record's BLOB fields in field order follow. A
    // remote cursor opens no BLOB of its own yet, so a copy with a BLOB
    // value cannot be handed out.
    bool blob_values = false;
    if (code == 0 && cursor.Table()->GetBlobFieldCount() > 0) {
      std::vector<uint8_t> data;
      for (uint16_t n = 1, fields = cursor.TableFieldCount(); n <= fields; ++n) {
        const TFieldDefinition* field = cursor.Table()->GetFieldDef(n);
        if (!field || field->DataType() != kTypeBlob) continue;
        const uint32_t size = session.Reply.ReadU32();
        if (size == 0) continue;
        session.Reply.ReadBytes(data, size);
        blob_values = true;
      }
    }
    session.Reply.CheckEnd();
    if (blob_values) {
      cursor.ClearRecordBuffer(buffer);
      cursor.RaiseError(DUVEZE_REMOTEUNKNOWN);
    }
    return code;
  }

  TEngineErrorCode ReadRecord(TDataCursor& cursor, uint8_t* buffer, bool forward) override {
    TDataSession& session = cursor.GetSession();
    TRequestLockScope lock(session);
    const TRequestCode code = forward ? REQUEST_GETNEXTRECORD : REQUEST_GETPRIORRECORD;
    try {
      if (cursor.RecordBlockRequest == code && !cursor.RecordBlock.empty()) {
        // The next entry of the records read ahead.
        session.Reply.ExchangeDecoded(cursor.RecordBlock, cursor.RecordBlockPosition);
      } else {
        BeginPositionedRequest(session, code, cursor);
        session.Request.WriteU32(std::max<uint32_t>(cursor.RemoteReadSize, 1));
        Exchange(session, &cursor);
      }
      const TEngineErrorCode result = ReadRecordEntry(session.Reply, cursor, buffer);
      if (result == 0 && session.Reply.Remaining() > 0) {
        const uint32_t position = session.Reply.Position();
        session.Reply.ExchangeDecoded(cursor.RecordBlock, 0);
        cursor.RecordBlockPosition = position;
        cursor.RecordBlockRequest = code;
      } else {
        session.Reply.CheckEnd();
        DropReadAhead(cursor);
      }
      return result;
    } catch (...) {
      DropReadAhead(cursor);
      throw;
    }
  }

  void Refresh(TDataCursor& cursor) override { PositionedState(cursor, REQUEST_REFRESH); }

  bool SetToBookmark(TDataCursor& cursor, const std::vector<uint8_t>& bookmark) override {
    TDataSession& session = cursor.GetSession();
    TRequestLockScope lock(session);
    BeginCursorRequest(session, REQUEST_SETTOBOOKMARK, cursor);
    session.Request.WriteParam(bookmark.data(), cursor.BookmarkLength());
    session.Request.WriteBool(cursor.Bof());
    session.Request.WriteBool(cursor.Eof());
    Exchange(session, &cursor);
    return ReadFound(session.Reply, cursor, nullptr, false);
  }

  bool FindKey(TDataCursor& cursor, const uint8_t* key, uint32_t fields, uint16_t partial_length, bool nearest,
               uint8_t* out) override {
    TDataSession& session = cursor.GetSession();
    TRequestLockScope lock(session);
    BeginPositionedRequest(session, REQUEST_FIND, cursor);
    session.Request.WriteParam(key, cursor.GetKeyLength());
    session.Request.WriteU32(fields);
    session.Request.WriteBool(nearest);
    session.Request.WriteU16(partial_length);
    session.Request.WriteBool(out != nullptr);
    Exchange(session, &cursor);
    return ReadFound(session.Reply, cursor, out, out != nullptr);
  }

  bool Locate(TDataCursor& cursor, uint16_t count, const uint16_t* field_numbers, const uint8_t* record, uint8_t* out,
              uint16_t partial_length, bool case_insensitive) override {
    if (count > kMaxLocateFields) return false;
    TDataSession& session = cursor.GetSession();
    TRequestLockScope lock(session);
    BeginPositionedRequest(session, REQUEST_LOCATE, cursor);
    session.Request.WriteU16(count);
    std::array<uint8_t, 2 * kMaxLocateFields> numbers{};
    for (uint16_t i = 0; i < count; ++i) {
      numbers[2 * i] = static_cast<uint8_t>(field_numbers[i]);
      numbers[2 * i + 1] = static_cast<uint8_t>(field_numbers[i] >> 8);
    }
    session.Request.WriteParam(numbers);
    session.Request.WriteParam(record, cursor.RecordSize());
    session.Request.WriteBool(case_insensitive);
    session.Request.WriteU16(partial_length);
    session.Request.WriteBool(out != nullptr);
    Exchange(session, &cursor);
    return ReadFound(session.Reply, cursor, out, out != nullptr);
  }

  void SetRange(TDataCursor& cursor, const uint8_t* low_key, const uint8_t* high_key, uint32_t low_fields,
                uint32_t high_fields, uint16_t low_partial, uint16_t high_partial) override {
    TDataSession& session = cursor.GetSession();
    TRequestLockScope lock(session);
    BeginPositionedRequest(session, REQUEST_SETRANGE, cursor);
    session.Request.WriteParam(low_key, cursor.GetKeyLength());
    session.Request.WriteU32(low_fields);
    session.Request.WriteU16(low_partial);
    session.Request.WriteParam(high_key, cursor.GetKeyLength());
    session.Request.WriteU32(high_fields);
    session.Request.WriteU16(high_partial);
    Exchange(session, &cursor);
    ReadState(session, cursor);
  }

  void ResetRange(TDataCursor& cursor) override { PositionedState(cursor, REQUEST_RESETRANGE); }

  // --- Records -----------------------------------------------------------------------------------

  void AppendRecord(TDataCursor& cursor, uint8_t* record, bool refind) override {
    TDataSession& session = cursor.GetSession();
    TRequestLockScope lock(session);
    BeginPositionedRequest(session, REQUEST_APPENDRECORD, cursor);
    session.Request.WriteParam(record, cursor.RecordSize());
    session.Request.WriteBool(refind);
    session.Request.WriteU32(0);  // no BLOB values
    Exchange(session, &cursor);
    ReadStateAndRecord(session, cursor, record);
  }

  void ModifyRecord(TDataCursor& cursor, uint8_t* record, bool unlock, bool refind) override {
    TDataSession& session = cursor.GetSession();
    TRequestLockScope lock(session);
    BeginPositionedRequest(session, REQUEST_MODIFYRECORD, cursor);
    session.Request.WriteParam(record, cursor.RecordSize());
    session.Request.WriteBool(unlock);
    session.Request.WriteBool(refind);
    session.Request.WriteU32(0);  // no BLOB values
    Exchange(session, &cursor);
    ReadStateAndRecord(session, cursor, record);
  }

  void DeleteRecord(TDataCursor& cursor, uint8_t* record, bool refind) override {
    TDataSession& session = cursor.GetSession();
    TRequestLockScope lock(session);
    BeginPositionedRequest(session, REQUEST_DELETERECORD, cursor);
    session.Request.WriteParam(record, cursor.RecordSize());
    session.Request.WriteBool(refind);
    Exchange(session, &cursor);
    ReadState(session, cursor);
  }

  void CancelRecord(TDataCursor& cursor) override { Simple(cursor, REQUEST_CANCELRECORD); }

  // --- Flushes and locks ---------------------------------------------------------------------------

  void FlushBuffers(TDataCursor& cursor, bool force, bool data, bool index, bool blob) override {
    TDataSession& session = cursor.GetSession();
    TRequestLockScope lock(session);
    BeginCursorRequest(session, REQUEST_FLUSHBUFFERS, cursor);
    for (bool flag : {force, data, index, blob}) session.Request.WriteBool(flag);
    Exchange(session, &cursor);
    session.Reply.CheckEnd();
  }

  void FlushOSBuffers(TDataCursor& cursor) override { Simple(cursor, REQUEST_FLUSHOSBUFFERS); }
  void LockTable(TDataCursor& cursor) override { PositionedState(cursor, REQUEST_LOCKTABLE); }
  void UnlockTable(TDataCursor& cursor) override { Simple(cursor, REQUEST_UNLOCKTABLE); }

  void UnlockRecord(TDataCursor& cursor, uint32_t number) override {
    TDataSession& session = cursor.GetSession();
    TRequestLockScope lock(session);
    BeginPositionedRequest(session, REQUEST_UNLOCKRECORD, cursor);
    session.Request.WriteU32(number);
    Exchange(session, &cursor);
    session.Reply.CheckEnd();
  }

  bool Semaphore(TDataCursor& cursor, uint32_t number, bool lock_it) override {
    TDataSession& session = cursor.GetSession();
    TRequestLockScope lock(session);
    BeginCursorRequest(session, lock_it ? REQUEST_LOCKSEMAPHORE : REQUEST_UNLOCKSEMAPHORE, cursor);
    session.Request.WriteU32(number);
    Exchange(session, &cursor);
    const bool done = session.Reply.ReadBool();
    session.Reply.CheckEnd();
    return done;
  }

  // --- Table facts ---------------------------------------------------------------------------------

  std::string GetDataHeader(TDataCursor& cursor, std::span<uint8_t, kDataHeaderSize> header) override {
    TDataSession& session = cursor.GetSession();
    TRequestLockScope lock(session);
    BeginCursorRequest(session, REQUEST_GETDATAHEADER, cursor);
    session.Request.WriteString(cursor.TableName());
    Exchange(session, &cursor);
    session.Reply.ReadFixed(header.data(), header.size());
    std::string password = session.Reply.ReadString();
    session.Reply.CheckEnd();
    return password;
  }

  uint64_t GetTableSize(TDataCursor& cursor) override {
    TDataSession& session = cursor.GetSession();
    TRequestLockScope lock(session);
    BeginCursorRequest(session, REQUEST_TABLESIZE, cursor);
    Exchange(session, &cursor);
    const uint64_t size = static_cast<uint64_t>(session.Reply.ReadI64());
    session.Reply.CheckEnd();
    return size;
  }

  void LoadTextIndexParameters(TDataCursor& cursor) override {
    TDataSession& session = cursor.GetSession();
    TRequestLockScope lock(session);
    BeginCursorRequest(session, REQUEST_TEXTINDEXPARAMS, cursor);
    Exchange(session, &cursor);
    // Each word takes its length word at least: a count the reply cannot
    // hold is refused before anything is kept.
    const uint32_t count = session.Reply.ReadCount(4);
    std::vector<std::string> words;
    words.reserve(count);
    for (uint32_t n = 0; n < count; ++n) words.push_back(session.Reply.ReadString());
    const TCharSet space = StrToCharSet(session.Reply.ReadString());
    const TCharSet include = StrToCharSet(session.Reply.ReadString());
    session.Reply.CheckEnd();
    cursor.TakeRemoteTextIndexParameters(words, space, include);
  }

 private:
  // A request with the handle alone and an empty reply.
  static void Simple(TDataCursor& cursor, TRequestCode code) {
    TDataSession& session = cursor.GetSession();
    TRequestLockScope lock(session);
    BeginCursorRequest(session, code, cursor);
    Exchange(session, &cursor);
    session.Reply.CheckEnd();
  }

  // A request with the handle and the position, answered by the state.
  static void PositionedState(TDataCursor& cursor, TRequestCode code) {
    TDataSession& session = cursor.GetSession();
    TRequestLockScope lock(session);
    BeginPositionedRequest(session, code, cursor);
    Exchange(session, &cursor);
    ReadState(session, cursor);
  }

  // The cursor state, the whole reply.
  static void ReadState(TDataSession& session, TDataCursor& cursor) {
    ReadCursorState(session.Reply, cursor);
    session.Reply.CheckEnd();
  }

  // The state and the record as the server's change left it (identity,
  // autoincrement values and digest), into the caller's record.
  static void ReadStateAndRecord(TDataSession& session, TDataCursor& cursor, uint8_t* record) {
    ReadCursorState(session.Reply, cursor);
    session.Reply.ReadFixed(record, cursor.RecordSize());
    session.Reply.CheckEnd();
  }
};

}  // namespace

void InstallRemoteCursorCalls() {
  static TRemoteCursorClient client;
  SetRemoteCursorCalls(&client);
}

}  // namespace engine
