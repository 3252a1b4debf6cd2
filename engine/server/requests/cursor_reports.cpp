/*
 * Bridges a cursor's hooks to the callback senders: each hook pairs a free function with the
 * connection thread as untyped data, which the function casts back before sending.
 */
#include "engine/server/requests/cursor_reports.h"

#include <string>

#include "engine/cursors/data_cursor.h"
#include "engine/server/base_thread.h"
#include "engine/server/requests/callback_senders.h"
#include "engine/server/requests/request_context.h"
#include "engine/server/server_thread.h"

namespace engine {

namespace {

// The hooks' data is the connection thread.
TBaseThread& Thread(void* data) { return *static_cast<TBaseThread*>(data); }

void Progress(void* data, uint8_t percent) { SendProgress(Thread(data), percent); }

void SteppedProgress(void* data, const std::string& step, uint8_t percent) {
  SendSteppedProgress(Thread(data), step, percent);
}

void Log(void* data, const std::string& text) { SendLogMessage(Thread(data), text); }

// An unanswered question leaves here as a raised error, with go_on and stop_asking unchanged.
void DataLost(void* data, TDataLossCause cause, const std::string& text, bool& go_on, bool& stop_asking) {
  AskDataLost(Thread(data), cause, text, go_on, stop_asking);
}

}  // namespace

TCursorReports::TCursorReports(TRequestContext& context, TDataCursor& cursor, const TFlags& flags) : cursor_(cursor) {
  // Must be the type Thread() casts back to: a void pointer made from another class of the
  // hierarchy could hold a different address.
  void* thread = static_cast<TBaseThread*>(&context.Thread());
  if (flags.Progress) cursor_.Hooks.Progress = {&Progress, thread};
  if (flags.SteppedProgress) cursor_.Hooks.SteppedProgress = {&SteppedProgress, thread};
  if (flags.Log) cursor_.Hooks.LogMessage = {&Log, thread};
  if (flags.DataLost) cursor_.Hooks.DataLost = {&DataLost, thread};
}

// Clears every hook, including any set elsewhere, so the cursor must still exist here.
TCursorReports::~TCursorReports() { cursor_.Hooks = {}; }

}  // namespace engine
