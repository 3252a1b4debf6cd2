// The cursor's report hooks, its stream callback and the secondary cursor
// of a copy by stream. No invoker raises of its own; a hook that is not
// set makes its invoker do nothing.
#include "engine/cursors/data_cursor.h"
#include "engine/foundation/core/data_engine.h"
#include "engine/foundation/errors/diagnostic_hook.h"
#include "engine/storage/data_session.h"
#include "engine/storage/data_table.h"

namespace engine {

// The report invokers hand each hook its own Data pointer along with the values, while the stream
// callback keeps a separate pointer. A log message can go to two receivers, the hook first and
// then OnLogMessage.
void TDataCursor::DoLogMessage(const std::string& text) {
  if (Hooks.LogMessage.Routine) Hooks.LogMessage.Routine(Hooks.LogMessage.Data, text);
  if (OnLogMessage.Assigned()) OnLogMessage(text);
}

void TDataCursor::DoSteppedProgress(const std::string& step, uint8_t percent) {
  if (Hooks.SteppedProgress.Routine) Hooks.SteppedProgress.Routine(Hooks.SteppedProgress.Data, step, percent);
}

void TDataCursor::DoProgress(uint8_t percent) {
  if (Hooks.Progress.Routine) Hooks.Progress.Routine(Hooks.Progress.Data, percent);
}

// With no hook set, go_on and stop_asking keep the values the caller passed in.
void TDataCursor::DoDataLost(TDataLossCause cause, const std::string& text, bool& go_on, bool& stop_asking) {
  if (Hooks.DataLost.Routine) Hooks.DataLost.Routine(Hooks.DataLost.Data, cause, text, go_on, stop_asking);
}

// Only hooks already set take the new pointer; one assigned later keeps the Data it was given.
void TDataCursor::SetCallbackData(void* data) {
  callback_data_ = data;
  if (Hooks.SteppedProgress.Routine) Hooks.SteppedProgress.Data = data;
  if (Hooks.LogMessage.Routine) Hooks.LogMessage.Data = data;
  if (Hooks.Progress.Routine) Hooks.Progress.Data = data;
  if (Hooks.DataLost.Routine) Hooks.DataLost.Data = data;
}

void TDataCursor::SetStreamCallback(TStreamCallback routine, void* data) {
  stream_callback_ = routine;
  stream_callback_data_ = data;
}

void TDataCursor::DoStreamCallback(uint32_t& answer, void* arguments, uint8_t* record) {
  // Cleared first, so that without a callback the caller reads 0 and not a leftover value.
  answer = 0;
  if (!stream_callback_) return;
  stream_callback_(answer, arguments, stream_callback_data_);
  // BLOB fields are resolved only after the callback has returned, and only for a table that has
  // them.
  if (record && table_ && table_->GetBlobFieldCount() > 0) ResolveBlobFields(record, true);
}

void TDataCursor::FreeCopyCursor() {
  // The members are emptied before anything can throw, so a second call finds nothing left to
  // free.
  std::unique_ptr<TDataCursor> cursor = std::move(CopyCursor);
  TDataDirectory* directory = CopyDirectory;
  TDataSession* session = CopySession;
  CopyDirectory = nullptr;
  CopySession = nullptr;
  try {
    if (cursor) cursor->CloseCursor(false);
  } catch (const std::exception& error) {
    ReportSwallowedException(error.what());
  }
  // Destroyed even when closing failed, and before the directory and session it was paired with
  // go.
  cursor.reset();
  if (session) {
    try {
      if (directory) session->CloseDirectory(directory, false);
    } catch (const std::exception& error) {
      ReportSwallowedException(error.what());
    }
    // Last, since closing the directory still needs the session; a failed close is reported and
    // does not stop the removal.
    session->Engine().RemoveSession(session);
  }
}

}  // namespace engine
