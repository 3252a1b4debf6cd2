#include "engine/server/requests/callback_senders.h"

#include "engine/foundation/wire/frame.h"
#include "engine/server/base_thread.h"
#include "engine/server/data_server.h"

namespace engine {

void SendProgress(TBaseThread& thread, uint16_t percent) {
  thread.SendCallback(ckProgress, [&](TFrame& frame) { frame.WriteU16(percent); });
}

void AskStatementProgress(TBaseThread& thread, uint16_t percent, bool& abort) {
  const TBaseThread::TCallbackOutcome outcome = thread.SendCallback(ckStatementProgress, [&](TFrame& frame) {
    frame.WriteU16(percent);
    frame.WriteBool(abort);
  });
  if (outcome == TBaseThread::TCallbackOutcome::kAnswered) {
    abort = thread.Request().ReadBool();
  } else if (outcome == TBaseThread::TCallbackOutcome::kNotSent || !thread.Connected()) {
    // Nobody is left to take the result: the statement stops.
    abort = true;
  }
}

void SendSteppedProgress(TBaseThread& thread, const std::string& step, uint16_t percent) {
  thread.SendCallback(ckSteppedProgress, [&](TFrame& frame) {
    frame.WriteString(step);
    frame.WriteU16(percent);
  });
}

void SendLogMessage(TBaseThread& thread, const std::string& text) {
  thread.SendCallback(ckLogMessage, [&](TFrame& frame) { frame.WriteString(text); });
}

void AskDataLost(TBaseThread& thread, uint8_t cause, const std::string& text, bool& go_on, bool& stop_asking) {
  const TBaseThread::TCallbackOutcome outcome = thread.SendCallback(ckDataLost, [&](TFrame& frame) {
    frame.WriteU8(cause);
    frame.WriteString(text);
    frame.WriteBool(go_on);
    frame.WriteBool(stop_asking);
  });
  // No answer is no decision: a "no" would end an alteration as if the
  // client had chosen to keep the table, reported as success.
  if (outcome != TBaseThread::TCallbackOutcome::kAnswered) {
    thread.Server().Engine().RaiseError(DUVEZE_REMOTECALLBACKERR, {.Message = "data-lost question not answered"});
  }
  go_on = thread.Request().ReadBool();
  stop_asking = thread.Request().ReadBool();
}

}  // namespace engine
