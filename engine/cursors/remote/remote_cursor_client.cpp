/*
 * Turns cursor operations into requests to a server-held twin of the cursor and applies the
 * replies to the local cursor. Apart from creating, opening and stepping reads, the operations go
 * through CursorCall: one lambda adds the parameters after the handle, the exchange raises any
 * server error, and a second lambda reads the reply in the order it was written. The client object
 * has no data of its own; what lasts between calls lives in the cursor and the session, whose
 * single request and reply frames are why the request lock is held until the reply is read. A
 * cursor has to be created, which yields its handle, before the other requests can name it.
 * Stepping reads may get several records in one reply and serve later steps from them without a
 * new exchange.
 */
#include "engine/cursors/remote/remote_cursor_client.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "engine/cursors/data_cursor.h"
#include "engine/cursors/remote/remote_blob_filter_client.h"
#include "engine/cursors/remote_cursor_calls.h"
#include "engine/cursors/remote/remote_cursor_request.h"
#include "engine/cursors/remote/remote_cursor_state.h"
#include "engine/expressions/data_types.h"
#include "engine/foundation/core/request_codes.h"
#include "engine/foundation/text/char_set.h"
#include "engine/foundation/wire/name_list.h"
#include "engine/storage/data_directory.h"
#include "engine/storage/data_session.h"
#include "engine/storage/data_table.h"

namespace engine {

namespace {

// Begins a request on the cursor's server twin with the client's position
// after the handle.
void BeginPositionedRequest(TDataSession& session, TRequestCode code, TDataCursor& cursor) {
  BeginCursorRequest(session, code, cursor);
  WriteClientPosition(session.Request, cursor);
}

// One record entry of a reply: result, cursor state, record (into the
// cursor's image, and into `buffer` when given: cleared for a result that
// is not 0).
TEngineErrorCode ReadRecordEntry(TFrame& reply, TDataCursor& cursor, uint8_t* buffer) {
  // The whole entry is read whatever the result is, since the record bytes are there even for a
  // failed read. Stopping early would leave the frame in the middle of an entry, and the next
  // entry of a read-ahead block would be misread.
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
  // The record is in the reply because it was asked for, not because it was found, so its bytes
  // are consumed on a miss too; otherwise the CheckEnd that follows would meet them.
  if (wanted) {
    const std::span<uint8_t> image = cursor.RemoteRecordImage();
    reply.ReadFixed(image.data(), image.size());
    if (found) std::memcpy(out, image.data(), image.size());
  }
  return found;
}

// Written as !kWithPosition at the calls that send the handle alone, so that the bare bool
// argument of CursorCall stays readable.
constexpr bool kWithPosition = true;
void NoRequestParams(TFrame&) {}
void NoReplyParams(TFrame&) {}

// One request on the cursor's twin under the session's lock: the handle,
// the client's position when `positioned`, what `write` adds; then the
// reply through `read`, which must read it to its end.
template <typename Write, typename Read>
auto CursorCall(TDataCursor& cursor, TRequestCode code, bool positioned, Write&& write, Read&& read) {
  TDataSession& session = cursor.GetSession();
  // Held until return, so building the request, serving callbacks and reading the reply form one
  // unit on the session's shared frames.
  TRequestLockScope lock(session);
  if (positioned) {
    BeginPositionedRequest(session, code, cursor);
  } else {
    BeginCursorRequest(session, code, cursor);
  }
  write(session.Request);
  Exchange(session, &cursor);
  // A reader without a result needs its own branch because a void value cannot be stored, and
  // CheckEnd has to run after the reader and before the return.
  if constexpr (std::is_void_v<decltype(read(session.Reply))>) {
    read(session.Reply);
    session.Reply.CheckEnd();
  } else {
    auto result = read(session.Reply);
    session.Reply.CheckEnd();
    return result;
  }
}

// A request with the handle alone and an empty reply.
void SimpleCall(TDataCursor& cursor, TRequestCode code) {
  CursorCall(cursor, code, !kWithPosition, NoRequestParams, NoReplyParams);
}

// Reply readers (the cursor state alone: CursorStateReader): the state and the record as the
// server's change left it (identity, autoincrement values and digest),
// into the caller's record.
auto StateAndRecordReader(TDataCursor& cursor, uint8_t* record) {
  // The reader refers to the cursor and to the caller's buffer without copying them, so it must be
  // used while both are alive, as it is within a single CursorCall. The buffer needs room for
  // RecordSize() bytes.
  return [&cursor, record](TFrame& reply) {
    ReadCursorState(reply, cursor);
    reply.ReadFixed(record, cursor.RecordSize());
  };
}

// After a change the server's cursor has let go of its open BLOBs, as a
// local cursor does (their values are written): the client's buffers go
// too.
void LetGoOfBlobs(TDataCursor& cursor) {
  // Callers run this after CursorCall has returned. When the server refuses the change, the
  // exception skips it and the BLOB buffers are still there for another attempt.
  if (cursor.Table()->GetBlobFieldCount() > 0) cursor.FreeAllBlobs(true, true);
}

class TRemoteCursorClient final : public TRemoteCursorCalls {
 public:
  // Built by hand because the cursor has no server handle yet: the directory's handle takes its
  // place as the first value. Exchange gets no cursor, so no request header is kept in it.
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
    // With from_reply the open's answer already stands in session.Reply, so nothing is sent and no
    // lock is taken here; the caller must hold the request lock for as long as that reply is being
    // read.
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
    // Counted only once the reply has been read to its end, so an open that raised earlier does
    // not count. The flag records that this cursor has its share in the table's count.
    ++table.RemoteCursorOpens;
    cursor.RemoteOpenCounted = true;
  }

  // A directory the server closed took its cursors with it.
  void CloseCursor(TDataCursor& cursor) override {
    if (!cursor.Database().ServerClosed) SimpleCall(cursor, REQUEST_CLOSECURSOR);
  }
  void FreeCursor(TDataCursor& cursor) override {
    // Handle 0 stands for a cursor without a server twin, for which there is nothing to free.
    if (cursor.RemoteHandle != 0 && !cursor.Database().ServerClosed) SimpleCall(cursor, REQUEST_FREECURSOR);
  }

  // --- Navigation ------------------------------------------------------------------------------

  void SetIndexName(TDataCursor& cursor, std::string_view name) override {
    CursorCall(cursor, REQUEST_SETINDEXNAME, kWithPosition, [&](TFrame& request) { request.WriteString(name); },
         [&](TFrame& reply) {
           // The state's bookmark is in the new order: the cursor takes it first.
           const int index = cursor.IndexNumberOfName(name);
           // Has to come before the cast below, which would turn a negative index number such as
           // -1 into 255.
           if (index < 0) cursor.RaiseError(DUVEZE_INVALIDINDEXNAME, name);
           cursor.SelectIndex(static_cast<uint8_t>(index));
           ReadCursorState(reply, cursor);
         });
  }

  void SetToEdge(TDataCursor& cursor, bool first) override {
    const TRequestCode code = first ? REQUEST_SETTOBEGIN : REQUEST_SETTOEND;
    CursorCall(cursor, code, !kWithPosition, NoRequestParams, CursorStateReader(cursor));
  }

  void SetToRecNo(TDataCursor& cursor, uint32_t n) override {
    CursorCall(
        cursor, REQUEST_SETTORECNO, !kWithPosition, [&](TFrame& request) { request.WriteU32(n); },
        CursorStateReader(cursor));
  }

  // The request carries handle and position twice, first for the cursor being moved and then for
  // the one it is moved to. The reply's state goes into the first; the other is only read.
  void SetToCursor(TDataCursor& cursor, TDataCursor& other) override {
    CursorCall(
        cursor, REQUEST_SETTOCURSOR, kWithPosition,
        [&](TFrame& request) {
          request.WriteU32(other.RemoteHandle);
          WriteClientPosition(request, other);
        },
        CursorStateReader(cursor));
  }

  // Without a caller's buffer the cursor's own record image is sent. The reply refreshes that
  // image in both cases, and the buffer, when given, gets a copy or is cleared.
  TEngineErrorCode GetCurrentRecord(TDataCursor& cursor, uint8_t* buffer, bool lock_record) override {
    return CursorCall(
        cursor, REQUEST_GETCURRECORD, kWithPosition,
        [&](TFrame& request) {
          // The record as the caller read it: its digest is what a lock compares.
          request.WriteParam(buffer ? buffer : cursor.RemoteRecordImage().data(), cursor.RecordSize());
          request.WriteBool(lock_record);
        },
        [&](TFrame& reply) { return ReadRecordEntry(reply, cursor, buffer); });
  }

  TEngineErrorCode CloneCurrentRecord(TDataCursor& cursor, uint8_t* buffer,
                                      std::vector<TRemoteBlobValue>& blob_values) override {
    return CursorCall(cursor, REQUEST_CLONECURRECORD, kWithPosition, NoRequestParams, [&](TFrame& reply) {
      const TEngineErrorCode read = ReadRecordEntry(reply, cursor, buffer);
      // The contents of the record's BLOB fields in field order follow.
      if (read == 0 && cursor.Table()->GetBlobFieldCount() > 0) {
        for (uint16_t n = 1, fields = cursor.TableFieldCount(); n <= fields; ++n) {
          const TFieldDefinition* field = cursor.Table()->GetFieldDef(n);
          if (!field || field->DataType() != kTypeBlob) continue;
          const uint32_t size = reply.ReadU32();
          // An empty BLOB has no bytes and gets no entry. With BLOB fields 3 and 5 of sizes 0 and
          // 10, the loop reads two sizes and ten bytes and adds one value, for field 5.
          if (size == 0) continue;
          TRemoteBlobValue& value = blob_values.emplace_back();
          value.Field = n;
          reply.ReadBytes(value.Bytes, size);
        }
      }
      return read;
    });
  }

  // Does not use CursorCall, since a step may need no exchange at all and a reply may rightly have
  // entries left after the one returned.
  TEngineErrorCode ReadRecord(TDataCursor& cursor, uint8_t* buffer, bool forward) override {
    TDataSession& session = cursor.GetSession();
    TRequestLockScope lock(session);
    const TRequestCode code = forward ? REQUEST_GETNEXTRECORD : REQUEST_GETPRIORRECORD;
    try {
      // Records read ahead serve only the direction they were asked for. After a step forward, a
      // step back goes to the server with the client's position, and beginning that request drops
      // the block.
      if (cursor.RecordBlockRequest == code && !cursor.RecordBlock.empty()) {
        // The next entry of the records read ahead.
        session.Reply.ExchangeDecoded(cursor.RecordBlock, cursor.RecordBlockPosition);
      } else {
        BeginPositionedRequest(session, code, cursor);
        // A read size of 0 still asks for one record.
        session.Request.WriteU32(std::max<uint32_t>(cursor.RemoteReadSize, 1));
        Exchange(session, &cursor);
      }
      const TEngineErrorCode result = ReadRecordEntry(session.Reply, cursor, buffer);
      // Bytes left after a good entry are further entries. If a reply holds ten, the first call
      // returns one and keeps nine; the tenth call finds nothing left, drops the block, and the
      // eleventh asks the server again.
      if (result == 0 && session.Reply.Remaining() > 0) {
        // Taken before the exchange below, after which the frame no longer holds this block.
        const uint32_t position = session.Reply.Position();
        session.Reply.ExchangeDecoded(cursor.RecordBlock, 0);
        cursor.RecordBlockPosition = position;
        cursor.RecordBlockRequest = code;
      } else {
        // An entry with a nonzero result must be the last one in its reply, so there is nothing to
        // keep after it.
        session.Reply.CheckEnd();
        DropReadAhead(cursor);
      }
      return result;
    } catch (...) {
      // A failure partway through an entry leaves no known place to resume from, so the next step
      // has to start with a fresh request.
      DropReadAhead(cursor);
      throw;
    }
  }

  void Refresh(TDataCursor& cursor) override {
    CursorCall(cursor, REQUEST_REFRESH, kWithPosition, NoRequestParams, CursorStateReader(cursor));
  }

  bool SetToBookmark(TDataCursor& cursor, const std::vector<uint8_t>& bookmark) override {
    return CursorCall(
        cursor, REQUEST_SETTOBOOKMARK, !kWithPosition,
        [&](TFrame& request) {
          // The bookmark must hold at least BookmarkLength() bytes, as that many are sent whatever
          // the vector's size. The two edge flags follow in place of the full client position.
          request.WriteParam(bookmark.data(), cursor.BookmarkLength());
          request.WriteBool(cursor.Bof());
          request.WriteBool(cursor.Eof());
        },
        [&](TFrame& reply) { return ReadFound(reply, cursor, nullptr, false); });
  }

  bool FindKey(TDataCursor& cursor, const uint8_t* key, uint32_t fields, uint16_t partial_length, bool nearest,
               uint8_t* out) override {
    return CursorCall(
        cursor, REQUEST_FIND, kWithPosition,
        [&](TFrame& request) {
          // The key buffer is sent at its full length even when the search covers fewer fields;
          // the field count and partial length tell how much of it counts.
          request.WriteParam(key, cursor.GetKeyLength());
          request.WriteU32(fields);
          request.WriteBool(nearest);
          request.WriteU16(partial_length);
          request.WriteBool(out != nullptr);
        },
        [&](TFrame& reply) { return ReadFound(reply, cursor, out, out != nullptr); });
  }

  bool Locate(TDataCursor& cursor, uint16_t count, const uint16_t* field_numbers, const uint8_t* record, uint8_t* out,
              uint16_t partial_length, bool case_insensitive) override {
    // Also keeps the fixed array below from being overrun. No request is sent, so the cursor stays
    // where it is.
    if (count > kMaxLocateFields) return false;
    return CursorCall(
        cursor, REQUEST_LOCATE, kWithPosition,
        [&](TFrame& request) {
          request.WriteU16(count);
          std::array<uint8_t, 2 * kMaxLocateFields> numbers{};
          for (uint16_t i = 0; i < count; ++i) {
            // Low byte first: field 300 (0x012C) is stored as 0x2C, 0x01.
            numbers[2 * i] = static_cast<uint8_t>(field_numbers[i]);
            numbers[2 * i + 1] = static_cast<uint8_t>(field_numbers[i] >> 8);
          }
          // The whole array goes out, with zeros after the used entries; the count written first
          // tells how many are meant.
          request.WriteParam(numbers);
          request.WriteParam(record, cursor.RecordSize());
          request.WriteBool(case_insensitive);
          request.WriteU16(partial_length);
          request.WriteBool(out != nullptr);
        },
        [&](TFrame& reply) { return ReadFound(reply, cursor, out, out != nullptr); });
  }

  void SetRange(TDataCursor& cursor, const uint8_t* low_key, const uint8_t* high_key, uint32_t low_fields,
                uint32_t high_fields, uint16_t low_partial, uint16_t high_partial) override {
    CursorCall(
        cursor, REQUEST_SETRANGE, kWithPosition,
        [&](TFrame& request) {
          request.WriteParam(low_key, cursor.GetKeyLength());
          request.WriteU32(low_fields);
          request.WriteU16(low_partial);
          request.WriteParam(high_key, cursor.GetKeyLength());
          request.WriteU32(high_fields);
          request.WriteU16(high_partial);
        },
        CursorStateReader(cursor));
  }

  void ResetRange(TDataCursor& cursor) override {
    CursorCall(cursor, REQUEST_RESETRANGE, kWithPosition, NoRequestParams, CursorStateReader(cursor));
  }

  // --- Records -----------------------------------------------------------------------------------

  void AppendRecord(TDataCursor& cursor, uint8_t* record, bool refind) override {
    // The record goes both ways: it is sent as changed by the caller and then overwritten with
    // what the server stored. BLOB values are written last, after the flag.
    CursorCall(
        cursor, REQUEST_APPENDRECORD, kWithPosition,
        [&](TFrame& request) {
          WriteChangedRecord(request, cursor, record);
          request.WriteBool(refind);
          WriteBlobValues(request, cursor);
        },
        StateAndRecordReader(cursor, record));
    LetGoOfBlobs(cursor);
  }

  void ModifyRecord(TDataCursor& cursor, uint8_t* record, bool unlock, bool refind) override {
    CursorCall(
        cursor, REQUEST_MODIFYRECORD, kWithPosition,
        [&](TFrame& request) {
          WriteChangedRecord(request, cursor, record);
          request.WriteBool(unlock);
          request.WriteBool(refind);
          WriteBlobValues(request, cursor);
        },
        StateAndRecordReader(cursor, record));
    LetGoOfBlobs(cursor);
  }

  // Unlike an append or a modify, nothing is written back into the record; the reply has only the
  // state the cursor is left in.
  void DeleteRecord(TDataCursor& cursor, uint8_t* record, bool refind) override {
    CursorCall(
        cursor, REQUEST_DELETERECORD, kWithPosition,
        [&](TFrame& request) {
          request.WriteParam(record, cursor.RecordSize());
          request.WriteBool(refind);
        },
        CursorStateReader(cursor));
  }

  void CancelRecord(TDataCursor& cursor) override { SimpleCall(cursor, REQUEST_CANCELRECORD); }

  // --- Flushes and locks ---------------------------------------------------------------------------

  void FlushBuffers(TDataCursor& cursor, bool force, bool data, bool index, bool blob) override {
    CursorCall(
        cursor, REQUEST_FLUSHBUFFERS, !kWithPosition,
        [&](TFrame& request) {
          // The order of this list is the order on the wire.
          for (bool flag : {force, data, index, blob}) request.WriteBool(flag);
        },
        NoReplyParams);
  }

  void FlushOSBuffers(TDataCursor& cursor) override { SimpleCall(cursor, REQUEST_FLUSHOSBUFFERS); }
  // Locking also ends the cursor's read-ahead, so records stepped to afterwards are fetched under
  // the lock. Unlocking leaves the read-ahead in place and brings no state back.
  void LockTable(TDataCursor& cursor) override {
    CursorCall(cursor, REQUEST_LOCKTABLE, kWithPosition, NoRequestParams, CursorStateReader(cursor));
  }
  void UnlockTable(TDataCursor& cursor) override { SimpleCall(cursor, REQUEST_UNLOCKTABLE); }

  void UnlockRecord(TDataCursor& cursor, uint32_t number) override {
    CursorCall(
        cursor, REQUEST_UNLOCKRECORD, kWithPosition, [&](TFrame& request) { request.WriteU32(number); },
        NoReplyParams);
  }

  bool Semaphore(TDataCursor& cursor, uint32_t number, bool lock_it) override {
    return CursorCall(
        cursor, lock_it ? REQUEST_LOCKSEMAPHORE : REQUEST_UNLOCKSEMAPHORE, !kWithPosition,
        [&](TFrame& request) { request.WriteU32(number); }, [](TFrame& reply) { return reply.ReadBool(); });
  }

  // --- Table facts ---------------------------------------------------------------------------------

  std::string GetDataHeader(TDataCursor& cursor, std::span<uint8_t, kDataHeaderSize> header) override {
    // The fixed-size header comes first in the reply and fills the caller's span; the string after
    // it is the return value.
    return CursorCall(
        cursor, REQUEST_GETDATAHEADER, !kWithPosition,
        [&](TFrame& request) { request.WriteString(cursor.TableName()); },
        [&](TFrame& reply) {
          reply.ReadFixed(header.data(), header.size());
          return reply.ReadString();
        });
  }

  uint64_t GetTableSize(TDataCursor& cursor) override {
    return CursorCall(cursor, REQUEST_TABLESIZE, !kWithPosition, NoRequestParams,
                [](TFrame& reply) { return static_cast<uint64_t>(reply.ReadI64()); });
  }

  void LoadTextIndexParameters(TDataCursor& cursor) override {
    // Gathered in locals and handed to the cursor after the call, so a reply that fails to read
    // leaves the cursor's parameters as they were.
    std::vector<std::string> words;
    TCharSet space;
    TCharSet include;
    CursorCall(cursor, REQUEST_TEXTINDEXPARAMS, !kWithPosition, NoRequestParams, [&](TFrame& reply) {
      words = ReadNameList(reply);
      space = StrToCharSet(reply.ReadString());
      include = StrToCharSet(reply.ReadString());
    });
    cursor.TakeRemoteTextIndexParameters(words, space, include);
  }

};

}  // namespace

void InstallRemoteCursorCalls() {
  // A function-local static is built once, even with several threads arriving together, and lives
  // until the process ends, so the installed pointer stays valid and repeated installs set the
  // same one.
  static TRemoteCursorClient client;
  SetRemoteCursorCalls(&client);
}

}  // namespace engine
