#include "engine/cursors/remote/remote_cursor_request.h"

#include <algorithm>
#include <exception>
#include <string>
#include <vector>

#include "engine/cursors/cursor_filters.h"
#include "engine/cursors/remote/remote_cursor_state.h"
#include "engine/foundation/core/data_engine.h"
#include "engine/foundation/errors/engine_error.h"
#include "engine/storage/data_session.h"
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

// A record error of a server's load (callback kind 8, frame.h): the error
// raised again here from the reply and handed, with the change's record,
// to the engine's record-error dispatch, whose answer (0 fail, 1 abort, 2
// retry) goes back. A dispatch that raises answers 0: the load then fails
// with the record's error.
void AnswerRecordError(TDataCursor& cursor, TFrame& reply) {
  TDataSession& session = cursor.GetSession();
  TDataEngine& engine = session.Engine();
  std::vector<uint8_t> record;
  std::vector<uint8_t> stored;
  reply.ReadBytes(record, cursor.RecordSize());
  reply.ReadBytes(stored, cursor.RecordSize());
  if (record.size() != cursor.RecordSize() || stored.size() != cursor.RecordSize()) engine.RaiseError(DUVEZE_UNCOMPRESS);
  const uint16_t code = static_cast<uint16_t>(reply.ReadU32());
  const uint8_t kind = reply.ReadU8();
  if (session.ServerVersion >= kVersionRecordErrorAnswer) reply.ReadU8();
  const TEngineErrorContext context = reply.ReadErrorContext(session.ServerVersion);
  std::exception_ptr error;
  try {
    engine.RaiseError(code, ReplyErrorNames(context, session.RemoteServerName()));
  } catch (...) {
    error = std::current_exception();
  }
  uint8_t answer = 0;
  try {
    answer = engine.DoRecordError(kind, session, error, record.data(), cursor, cursor.Database());
  } catch (...) {
    answer = 0;
  }
  session.AnswerCallback([&](TFrame& frame) { frame.WriteU8(answer <= 2 ? answer : 0); });
}

// Serves one callback of `kind` whose parameters follow in the reply;
// keeps the first exception a hook of a question raises in `failure`.
// `cursor` or `reports` (at most one) take the reports and questions.
void ServeCallback(TDataSession& session, TDataCursor* cursor, TRemoteReports* reports, uint16_t kind,
                   std::exception_ptr& failure, std::vector<uint8_t>& record) {
  TFrame& reply = session.Reply;
  switch (kind) {
    case ckProgress: {
      const uint16_t percent = reply.ReadU16();
      if (cursor) cursor->DoProgress(static_cast<uint8_t>(std::min<uint16_t>(percent, 100)));
      if (reports) reports->Progress(percent);
      return;
    }
    case ckSteppedProgress: {
      const std::string step = reply.ReadString();
      const uint16_t percent = reply.ReadU16();
      if (cursor) cursor->DoSteppedProgress(step, static_cast<uint8_t>(std::min<uint16_t>(percent, 100)));
      if (reports) reports->SteppedProgress(step, percent);
      return;
    }
    case ckLogMessage: {
      const std::string text = reply.ReadString();
      if (cursor) cursor->DoLogMessage(text);
      if (reports) reports->Log(text);
      return;
    }
    case ckStatementProgress: {
      if (!reports) RefuseCallback(session);
      const uint16_t percent = reply.ReadU16();
      bool abort = reply.ReadBool();
      if (!failure) {
        try {
          reports->QueryProgress(percent, abort);
        } catch (...) {
          failure = std::current_exception();
          abort = true;
        }
      } else {
        abort = true;
      }
      session.AnswerCallback([&](TFrame& answer) { answer.WriteBool(abort); });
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
    case ckRecordError:
      if (!cursor) RefuseCallback(session);
      AnswerRecordError(*cursor, reply);
      return;
    case ckDataLost: {
      if (!cursor && !reports) RefuseCallback(session);
      const uint8_t value = reply.ReadU8();
      const auto cause = value <= dlFieldConversion ? static_cast<TDataLossCause>(value) : dlUnknown;
      const std::string text = reply.ReadString();
      bool go_on = reply.ReadBool();
      bool stop_asking = reply.ReadBool();
      if (!failure) {
        try {
          if (cursor) {
            cursor->DoDataLost(cause, text, go_on, stop_asking);
          } else {
            reports->DataLost(cause, text, go_on, stop_asking);
          }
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
  if (cursor.RemoteSessionID != 0 && cursor.RemoteSessionID != session.SessionID) {
    session.Engine().RaiseError(DUVEZE_REMOTEINVREQUEST, {.RemoteName = session.RemoteServerName()});
  }
  session.CheckConnected();
  if (KeepsRequestHeader(code)) DropReadAhead(cursor);
  session.SetRequestCode(code);
  session.BeginRequest();
  session.Request.WriteU32(cursor.RemoteHandle);
}

namespace {

void ExchangeServing(TDataSession& session, TDataCursor* cursor, TRemoteReports* reports) {
  session.FinishRequest();
  if (cursor && KeepsRequestHeader(session.RequestCode())) {
    std::copy_n(session.Request.Bytes().data(), cursor->KeptRequestHeader.size(), cursor->KeptRequestHeader.begin());
  }
  uint16_t kind = session.SendAndReceive();
  std::exception_ptr failure;
  std::vector<uint8_t> record;
  while (session.ReplyCode() == kReplyCallback) {
    try {
      ServeCallback(session, cursor, reports, kind, failure, record);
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

}  // namespace

void Exchange(TDataSession& session, TDataCursor* cursor) { ExchangeServing(session, cursor, nullptr); }

void Exchange(TDataSession& session, TRemoteReports& reports) { ExchangeServing(session, nullptr, &reports); }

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
