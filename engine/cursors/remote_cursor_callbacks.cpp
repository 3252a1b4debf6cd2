/*
 * Keeps a cursor's request going while the server calls back, until the request's own reply
 * arrives. ExchangeServingCallbacks sends the frame and loops over the replies, and ServeCallback
 * reads one callback's parameters and, for the kinds that need it, answers. An exception from a
 * filter or data-lost hook is held back so that the exchange can finish, whereas one that escapes
 * ServeCallback ends the connection.
 */
#include "engine/cursors/remote_cursor_callbacks.h"

#include <exception>
#include <string>
#include <vector>

#include "engine/cursors/cursor_filters.h"
#include "engine/cursors/data_cursor.h"
#include "engine/foundation/core/data_engine.h"
#include "engine/storage/data_session.h"

namespace engine {

namespace {

// The cursor's callback filter of server handle `handle`, or null.
TFilter* CallbackFilter(TDataCursor& cursor, uint32_t handle) {
  for (const auto& filter : cursor.FilterState().Filters) {
    if (filter->IsCallback && filter->RemoteHandle == handle) return filter.get();
  }
  return nullptr;
}

// Serves one callback of `kind` whose parameters follow in the reply;
// keeps the first exception a hook raises in `failure`.
void ServeCallback(TDataSession& session, TDataCursor& cursor, uint16_t kind, std::exception_ptr& failure,
                   std::vector<uint8_t>& record) {
  TFrame& reply = session.Reply;
  switch (kind) {
    case ckFilterRecord: {
      bool passes = false;
      record.resize(cursor.RecordSize());
      // The record precedes the filter handle in the reply, so it has to be read first even when
      // no filter matches.
      reply.ReadFixed(record.data(), record.size());
      TFilter* filter = CallbackFilter(cursor, reply.ReadU32());
      // Once a hook has failed, later records are answered with false and the filter is not called
      // again, so the first exception is the one kept.
      if (filter != nullptr && filter->Callback != nullptr && !failure) {
        try {
          passes = filter->Callback(filter->UserData, cursor.RecordSize(), record.data(),
                                    TDataCursor::GetRecordLink(record.data()));
        } catch (...) {
          failure = std::current_exception();
        }
      }
      session.AnswerCallback([&](TFrame& answer) { answer.WriteBool(passes); });
      return;
    }
    case ckProgress: {
      const uint16_t percent = reply.ReadU16();
      // Limited before narrowing: 300 becomes 100, where a bare cast to eight bits would give 44.
      cursor.DoProgress(static_cast<uint8_t>(percent > 100 ? 100 : percent));
      return;
    }
    case ckSteppedProgress: {
      const std::string step = reply.ReadString();
      const uint16_t percent = reply.ReadU16();
      cursor.DoSteppedProgress(step, static_cast<uint8_t>(percent > 100 ? 100 : percent));
      return;
    }
    case ckLogMessage:
      cursor.DoLogMessage(reply.ReadString());
      return;
    case ckDataLost: {
      const auto cause = static_cast<TDataLossCause>(reply.ReadU8());
      const std::string text = reply.ReadString();
      // The server sends starting values for both flags, and a hook that leaves them alone sends
      // them back unchanged.
      bool go_on = reply.ReadBool();
      bool stop_asking = reply.ReadBool();
      if (!failure) {
        try {
          cursor.DoDataLost(cause, text, go_on, stop_asking);
        } catch (...) {
          failure = std::current_exception();
          // Overrides whatever the hook wrote before it raised, so a failed hook cannot tell the
          // server to go on.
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
      cursor.RaiseError(DUVEZE_REMOTECALLBACKERR, "callback " + std::to_string(kind));
  }
}

}  // namespace

void ExchangeServingCallbacks(TDataSession& session, TDataCursor& cursor) {
  session.FinishRequest();
  uint16_t kind = session.SendAndReceive();
  std::exception_ptr failure;
  // Kept outside the loop so that a filter test per record reuses one buffer instead of allocating
  // each time.
  std::vector<uint8_t> record;
  while (session.ReplyCode() == kReplyCallback) {
    try {
      ServeCallback(session, cursor, kind, failure, record);
    } catch (...) {
      // The connection no longer stands between two frames.
      session.Disconnect();
      throw;
    }
    kind = session.ReceiveReply();
  }
  // The server's error takes precedence: the kept hook exception is raised only if the reply
  // carries no error.
  session.CheckReplyError();
  if (failure) std::rethrow_exception(failure);
}

}  // namespace engine
