#include "engine/cursors/remote_cursor_request.h"

#include <algorithm>
#include <exception>
#include <string>
#include <vector>

#include "engine/cursors/cursor_filters.h"
#include "engine/cursors/remote_cursor_state.h"
#include "engine/foundation/core/data_engine.h"
#include "engine/foundation/wire/frame.h"

namespace engine {

namespace {

// Requests after which a cursor keeps the header it sent: all but those
// that neither move the cursor nor read its records. Beginning one of these
// also ends the cursor's read-ahead.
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

// The cursor's callback filter of server handle `handle`, or null.
TFilter* CallbackFilter(TDataCursor& cursor, uint32_t handle) {
  for (const auto& filter : cursor.FilterState().Filters) {
    if (filter->IsCallback && filter->RemoteHandle == handle) return filter.get();
  }
  return nullptr;
}

// A question no cursor request asks (or any question when no cursor is
// given): the connection, whose server waits for an answer, goes, and the
// request fails with 11279 naming the server.
[[noreturn]] void RefuseCallback(TDataSession& session) {
  session.Disconnect();
  session.Engine().RaiseError(DUVEZE_REMOTEUNKNOWN, {.RemoteName = session.RemoteServerName()});
}

// Serves one callback of `kind` whose parameters follow in the reply;
// keeps the first exception a hook of a question raises in `failure`.
void ServeCallback(TDataSession& session, TDataCursor* cursor, uint16_t kind, std::exception_ptr& failure,
                   std::vector<uint8_t>& record) {
  TFrame& reply = session.Reply;
  switch (kind) {
    case ckProgress: {
      const uint16_t percent = reply.ReadU16();
      if (cursor) cursor->DoProgress(static_cast<uint8_t>(std::min<uint16_t>(percent, 100)));
      return;
    }
    case ckSteppedProgress: {
      const std::string step = reply.ReadString();
      const uint16_t percent = reply.ReadU16();
      if (cursor) cursor->DoSteppedProgress(step, static_cast<uint8_t>(std::min<uint16_t>(percent, 100)));
      return;
    }
    case ckLogMessage: {
      const std::string text = reply.ReadString();
      if (cursor) cursor->DoLogMessage(text);
      return;
    }
    case ckFilterRecord: {
      if (!cursor) RefuseCallback(session);
      bool passes = false;
      record.resize(cursor->RecordSize());
      reply.ReadFixed(record.data(), record.size());
      TFilter* filter = CallbackFilter(*cursor, reply.ReadU32());
      if (filter != nullptr && filter->Callback != nullptr && !failure) {
        try {
          passes = filter->Callback(filter->UserData, cursor->RecordSize(), record.data(),
                                    TDataCursor::GetRecordLink(record.data()));
        } catch (...) {
          failure = std::current_exception();
        }
      }
      session.AnswerCallback([&](TFrame& answer) { answer.WriteBool(passes); });
      return;
    }
    case ckDataLost: {
      if (!cursor) RefuseCallback(session);
      const uint8_t value = reply.ReadU8();
      const auto cause = value <= dlFieldConversion ? static_cast<TDataLossCause>(value) : dlUnknown;
      const std::string text = reply.ReadString();
      bool go_on = reply.ReadBool();
      bool stop_asking = reply.ReadBool();
      if (!failure) {
        try {
          cursor->DoDataLost(cause, text, go_on, stop_asking);
        } catch (...) {
          failure = std::current_exception();
          go_on = false;
        }
      } else {
        go_on = false;
      }
      session.AnswerCallback([&](TFrame& answer) {
        answer.WriteBool(go_on);
        answer.WriteBool(stop_asking);
      });
      return;
    }
    default:
      RefuseCallback(session);
  }
}

}  // namespace

void BeginCursorRequest(TDataSession& session, TRequestCode code, TDataCursor& cursor) {
  session.CheckConnected();
  if (KeepsRequestHeader(code)) DropReadAhead(cursor);
  session.SetRequestCode(code);
  session.BeginRequest();
  session.Request.WriteU32(cursor.RemoteHandle);
}

void Exchange(TDataSession& session, TDataCursor* cursor) {
  session.FinishRequest();
  if (cursor && KeepsRequestHeader(session.RequestCode())) {
    std::copy_n(session.Request.Bytes().data(), cursor->KeptRequestHeader.size(), cursor->KeptRequestHeader.begin());
  }
  uint16_t kind = session.SendAndReceive();
  std::exception_ptr failure;
  std::vector<uint8_t> record;
  while (session.ReplyCode() == kReplyCallback) {
    try {
      ServeCallback(session, cursor, kind, failure, record);
    } catch (...) {
      // The connection no longer stands between two frames.
      if (session.Connected()) session.Disconnect();
      throw;
    }
    kind = session.ReceiveReply();
  }
  // A hook's exception comes first, as it would from a local operation:
  // the server's error then only followed from the answer it was given.
  if (failure) std::rethrow_exception(failure);
  session.CheckReplyError();
}

void DropReadAhead(TDataCursor& cursor) {
  cursor.RecordBlockRequest = 0;
  cursor.RecordBlockPosition = 0;
  if (cursor.RecordBlock.capacity() > kFrameTrimSize) {
    std::vector<uint8_t>().swap(cursor.RecordBlock);
  } else {
    cursor.RecordBlock.clear();
  }
}

TDataSession::TFrameWriter CursorStateReader(TDataCursor& cursor) {
  return [&cursor](TFrame& reply) { ReadCursorState(reply, cursor); };
}

}  // namespace engine
