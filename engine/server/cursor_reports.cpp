/*
 * Passes a data cursor's progress, log and data-loss hooks to the client as callbacks on the
 * connection thread. The constructor installs the hooks whose flags are set, with the thread as
 * their data, and the destructor clears them, so the cursor must outlive this object. Progress and
 * log reports are sent and the work goes on; a data-loss report also reads the client's two
 * answers back from the thread's request.
 */
#include "engine/server/cursor_reports.h"

#include <string>

#include "engine/cursors/data_cursor.h"
#include "engine/foundation/wire/frame.h"
#include "engine/server/base_thread.h"
#include "engine/server/request_context.h"
#include "engine/server/server_thread.h"

namespace engine {

namespace {

// The hooks' data is the connection thread.
TBaseThread& Thread(void* data) { return *static_cast<TBaseThread*>(data); }

void Progress(void* data, uint8_t percent) {
  Thread(data).SendCallback(ckProgress, [&](TFrame& frame) { frame.WriteU16(percent); });
}

void SteppedProgress(void* data, const std::string& step, uint8_t percent) {
  Thread(data).SendCallback(ckSteppedProgress, [&](TFrame& frame) {
    frame.WriteString(step);
    frame.WriteU16(percent);
  });
}

void Log(void* data, const std::string& text) {
  Thread(data).SendCallback(ckLogMessage, [&](TFrame& frame) { frame.WriteString(text); });
}

void DataLost(void* data, TDataLossCause cause, const std::string& text, bool& go_on, bool& stop_asking) {
  TBaseThread& thread = Thread(data);
  const TBaseThread::TCallbackOutcome outcome = thread.SendCallback(ckDataLost, [&](TFrame& frame) {
    frame.WriteU8(cause);
    frame.WriteString(text);
    frame.WriteBool(go_on);
    frame.WriteBool(stop_asking);
  });
  // Without an answer the work is not continued, and stop_asking keeps the caller's value.
  if (outcome != TBaseThread::TCallbackOutcome::kAnswered) {
    go_on = false;
    return;
  }
  go_on = thread.Request().ReadBool();
  stop_asking = thread.Request().ReadBool();
}

}  // namespace

TCursorReports::TCursorReports(TRequestContext& context, TDataCursor& cursor, const TFlags& flags) : cursor_(cursor) {
  // Converted to the base type first: Thread() casts the void pointer back to TBaseThread, which
  // is valid for a pointer stored as that type.
  void* thread = static_cast<TBaseThread*>(&context.Thread());
  if (flags.Progress) cursor_.Hooks.Progress = {&Progress, thread};
  if (flags.SteppedProgress) cursor_.Hooks.SteppedProgress = {&SteppedProgress, thread};
  if (flags.Log) cursor_.Hooks.LogMessage = {&Log, thread};
  if (flags.DataLost) cursor_.Hooks.DataLost = {&DataLost, thread};
}

TCursorReports::~TCursorReports() { cursor_.Hooks = {}; }

}  // namespace engine
