// A client cursor's table streams (table_stream.h has the format;
// request_context.h the pattern, remote_cursor_state.h the position and
// state blocks).
//
//   580 LOADFROMSTREAM: cursor handle; position; the stream's size (u32);
//       the stream's bytes; from clients of 4.17 on the mode (0, 1 or 2);
//       the progress flag; from clients of 4.17 on the error mode. Reply:
//       the cursor state.
//   590 SAVETOSTREAM: cursor handle; position; from clients of 4.17 on the
//       mode; the progress flag. Reply: the stream's size (u32), its bytes,
//       the cursor state. A reply that would be larger than a client takes
//       (kDefaultMaxFrameLength) is not sent: the request fails with 11308
//       and a text saying the stream is too large, the table unchanged.
//       What the stream and its reply may take is held from the user's
//       memory account (user_accounts.h) before the stream is built, as
//       twice the table's records at their stored size: an account that
//       cannot hold it refuses the request with 11016 first.
//
// A load needs the Insert right, and in modes 1 and 2, whose record
// headers replace and delete records, Update and Delete as well. The
// size is checked against the bytes the request carries before anything
// is allocated, and the headers' RecordIDs and RecordHashes are the
// client's word only: the load keeps what it has checked (a replaced
// record's own RecordID) and computes the rest (TDataCursor::LoadFromStream
// without trusted headers). With error mode 2 each record error (a
// duplicate key, a failed check) is the client's question, callback kind 8
// (frame.h), whose answer fails the load, goes on without the record or
// tries it again, as a local record-error hook's does; an unanswered
// question fails the load. Any other error mode fails the load with the
// first record error, as a local one without a record-error hook does.
#include <cstdint>
#include <vector>

#include "engine/cursors/data_cursor.h"
#include "engine/cursors/remote/remote_cursor_state.h"
#include "engine/foundation/wire/frame.h"
#include "engine/server/base_thread.h"
#include "engine/server/requests/cursor_reports.h"
#include "engine/server/data_server.h"
#include "engine/server/requests/request_context.h"
#include "engine/server/server_session.h"
#include "engine/server/server_thread.h"

namespace engine {

namespace {

// The stream's likely size: every record of the table (every physical one
// in mode 2) at its stored size, with its NULL bytes and, in modes 1 and
// 2, its header; BLOBs not counted.
int64_t StreamEstimate(const TDataCursor& cursor, uint8_t mode) {
  constexpr int64_t kRecordHeader = 25;
  const int64_t records = mode == 2 ? cursor.GetPhysicalRecordCount() : cursor.GetTableRecordCount();
  return records * (int64_t{cursor.StoredRecordSize()} + cursor.FieldCount() + (mode != 0 ? kRecordHeader : 0));
}

// The mode of a stream request: 0 from clients before 4.17; any other
// number than 0, 1 or 2 is refused.
uint8_t ReadStreamMode(TRequestContext& context) {
  if (context.ClientVersion() < kVersionStreamOptions) return 0;
  const uint8_t mode = context.Params().ReadU8();
  if (mode > 2) context.RaiseInvalidRequest();
  return mode;
}

// The cursor's stream callback set to ask the client about record errors
// while the object lives, cleared again when it goes.
class TRecordErrorQuestions {
 public:
  TRecordErrorQuestions(TRequestContext& context, TDataCursor& cursor, bool ask) : context_(context), cursor_(cursor) {
    if (ask) cursor_.SetStreamCallback(&Ask, this);
  }
  ~TRecordErrorQuestions() { cursor_.SetStreamCallback(nullptr, nullptr); }
  TRecordErrorQuestions(const TRecordErrorQuestions&) = delete;
  TRecordErrorQuestions& operator=(const TRecordErrorQuestions&) = delete;

 private:
  static void Ask(uint32_t& answer, void* arguments, void* data) {
    auto& self = *static_cast<TRecordErrorQuestions*>(data);
    const auto& error = *static_cast<const TStreamRecordError*>(arguments);
    TBaseThread& thread = self.context_.Thread();
    const size_t size = self.cursor_.RecordSize();
    const int64_t version = self.context_.ClientVersion();
    const TBaseThread::TCallbackOutcome outcome = thread.SendCallback(ckRecordError, [&](TFrame& frame) {
      frame.WriteParam(error.Record, size);
      if (error.Stored != nullptr) {
        frame.WriteParam(error.Stored, size);
      } else {
        frame.WriteParam(std::vector<uint8_t>(size, 0));
      }
      frame.WriteU32(TFrame::ErrorCodeOf(error.Error));
      frame.WriteU8(error.Kind);
      if (version >= kVersionRecordErrorAnswer) frame.WriteBool(error.Stored != nullptr);
      frame.WriteErrorContextOf(error.Error, version, thread.Server().Engine().TableDataExtension);
    });
    answer = 0;
    if (outcome != TBaseThread::TCallbackOutcome::kAnswered) return;
    const uint8_t decision = thread.Request().ReadU8();
    answer = decision <= 2 ? decision : 0;
  }

  TRequestContext& context_;
  TDataCursor& cursor_;
};

}  // namespace

void HandleLoadFromStream(TRequestContext& context) {
  TDataCursor& cursor = context.ReadCursor();
  CheckInsertRight(context.UserName(), cursor.Database());
  context.RestorePosition(cursor);
  TFrame& params = context.Params();
  const uint32_t size = params.ReadU32();
  // The bytes follow as one parameter (4 bytes of length first): a size
  // the request cannot hold is refused before the buffer is made.
  if (params.Remaining() < 4 || size > params.Remaining() - 4) context.RaiseInvalidRequest();
  std::vector<uint8_t> stream;
  params.ReadBytes(stream, size);
  if (stream.size() != size) context.RaiseInvalidRequest();
  const uint8_t mode = ReadStreamMode(context);
  TCursorReports::TFlags flags;
  flags.Progress = params.ReadBool();
  const bool ask = context.ClientVersion() >= kVersionStreamOptions && params.ReadU8() == 2;
  if (mode != 0) {
    CheckUpdateRight(context.UserName(), cursor.Database());
    CheckDeleteRight(context.UserName(), cursor.Database());
  }
  {
    TCursorReports reports(context, cursor, flags);
    TRecordErrorQuestions questions(context, cursor, ask);
    cursor.LoadFromStream(stream, mode, false);
  }
  WriteCursorState(context.BeginReply(), cursor);
  context.FinishReply();
}

void HandleSaveToStream(TRequestContext& context) {
  TDataCursor& cursor = context.ReadCursor();
  context.RestorePosition(cursor);
  const uint8_t mode = ReadStreamMode(context);
  TCursorReports::TFlags flags;
  flags.Progress = context.Params().ReadBool();
  // The stream, and the reply it is copied into.
  const TSessionAccount::THold hold(context.Session().Account(), TAccountKind::Memory, 2 * StreamEstimate(cursor, mode));
  std::vector<uint8_t> stream;
  {
    TCursorReports reports(context, cursor, flags);
    stream = cursor.SaveToStream(mode);
  }
  // The reply as a client receives it, uncompressed, must fit in its
  // frame limit. The stream alone past it is refused before the reply is
  // built; the whole reply once it is.
  auto check_fits = [&](uint64_t body_length) {
    if (FrameTotalLength(body_length, context.Thread().Encrypted) > kDefaultMaxFrameLength) {
      cursor.RaiseError(DUVEZE_REMOTEINVREQUEST, "Table stream too large for one reply");
    }
  };
  check_fits(stream.size());
  TFrame& reply = context.BeginReply();
  reply.WriteU32(static_cast<uint32_t>(stream.size()));
  reply.WriteParam(stream);
  WriteCursorState(reply, cursor);
  check_fits(reply.BodyLength());
  context.FinishReply();
}

}  // namespace engine
