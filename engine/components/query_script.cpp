/*
 * Runs a SQL text statement by statement on the engine. SplitNextStatement cuts the next statement
 * out of text_ and moves the scan position, Prepare turns it into an engine statement, and
 * RunStatement supplies parameters and callbacks and executes it. ExecuteScript loops over these
 * steps, lets the host decide about errors, and finally rewinds a script to its first statement.
 * The host must call ResetScan and SplitNextStatement after a new text, since execution starts
 * with the statement already split off. The last statement may stay prepared, because a SELECT's
 * cursor lives in it.
 */
#include "engine/components/query_script.h"

#include "engine/components/database_component.h"
#include "engine/components/statement_scan.h"
#include "platform/classlib/db.h"

namespace engine::components {

namespace cl = platform::classlib;

// Tells whether a piece of script has nothing to run. Empty text counts as blank, and so does a
// block comment that is not closed, which is taken to reach the end; a single "-" or "/" does not.
bool IsBlankStatement(std::string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 33) {
      ++i;
    } else if (c == '-' && i + 1 < text.size() && text[i + 1] == '-') {
      while (i < text.size() && text[i] != '\n' && text[i] != '\r') ++i;
    } else if (c == '/' && i + 1 < text.size() && text[i + 1] == '*') {
      const size_t end = text.find("*/", i + 2);
      i = end == std::string_view::npos ? text.size() : end + 2;
    } else {
      return false;
    }
  }
  return true;
}

TQueryScript::TQueryScript(IQueryScriptHost& host, cl::TPersistent* params_owner)
    : host_(host), params_(std::make_unique<TDUVEZEParams>(params_owner)) {}

TQueryScript::~TQueryScript() { Unprepare(); }

// Positions, lines and columns count from 1, so position 1 is offset 0 in text_.
void TQueryScript::ResetScan() { position_ = line_ = column_ = start_line_ = start_column_ = 1; }

void TQueryScript::SplitNextStatement(bool rebuild_params) {
  // Keeps the scan state from before this split, so that a retry can cut the same statement out
  // again.
  saved_ = {position_, line_, column_, start_line_, start_column_};
  TStatementScanner scanner(text_, static_cast<size_t>(position_ - 1), line_, column_);
  TScannedStatement statement;
  if (rebuild_params) {
    TDUVEZEParams fresh(nullptr);
    scanner.Next(statement, &fresh);
    for (int i = 0; i < fresh.Count(); ++i) {
      TDUVEZEParam* item = fresh.Items(i);
      // Going from parameters A and B to B and C, B takes over its old contents, C stays as
      // scanned and A disappears.
      if (TDUVEZEParam* old = params_->FindParam(item->Name())) item->Assign(old);
    }
    // Assigned into the existing collection instead of swapping it, so references handed out by
    // Params() stay valid.
    params_->Assign(&fresh);
  } else {
    scanner.Next(statement, nullptr);
  }
  statement_text_ = std::move(statement.Text);
  start_line_ = statement.StartLine;
  start_column_ = statement.StartColumn;
  // The scanner counts from 0: offset 12 is stored as 13, and the next split subtracts the 1
  // again.
  position_ = static_cast<int>(scanner.Position()) + 1;
  line_ = scanner.Line();
  column_ = scanner.Column();
}

void TQueryScript::Prepare(engine::TDataDirectory& directory) {
  if (statement_ != nullptr) return;
  if (statement_text_.empty()) cl::DatabaseError("No SQL statement available");
  // Built in a local pointer, so a statement that fails to prepare is discarded and statement_
  // stays null.
  auto statement = std::make_unique<engine::TQueryStatement>(directory);
  statement->RequestLive = RequestLive ? 1 : 0;
  statement->SetMaxRowCount(max_row_count_);
  statement->Prepare(statement_text_, static_cast<uint32_t>(start_line_), static_cast<uint32_t>(start_column_));
  statement_ = std::move(statement);
  // Remembered because statement_text_ moves on with the next split; ExecuteScript compares the
  // two to see whether the prepared statement is still the current one.
  prepared_text_ = statement_text_;
}

void TQueryScript::Unprepare() noexcept { statement_.reset(); }

engine::TStatementKind TQueryScript::Kind() const {
  return statement_ != nullptr ? statement_->Kind() : engine::kStatementNone;
}

void TQueryScript::SetMaxRowCount(int32_t value) {
  max_row_count_ = value;
  // Passed on to a statement that is already prepared; one prepared later picks the value up in
  // Prepare.
  if (statement_ != nullptr) statement_->SetMaxRowCount(value);
}

// Records which host events the statement reports to, since one thunk serves several statement
// kinds and reads the event from these fields. Needs a prepared statement.
void TQueryScript::InstallCallbacks(TScriptEvent progress, TScriptEvent stepped, TScriptEvent log, bool data_lost) {
  progress_event_ = progress;
  stepped_event_ = stepped;
  log_event_ = log;
  if (progress != seNone) statement_->SetProgressCallback(this, &ProgressThunk);
  if (stepped != seNone) statement_->SetSteppedProgressCallback(this, &SteppedProgressThunk);
  if (log != seNone) statement_->SetLogCallback(this, &LogThunk);
  if (data_lost && host_.HasEvent(seDataLost)) statement_->SetDataLostCallback(this, &DataLostThunk);
}

void TQueryScript::RemoveCallbacks() {
  progress_event_ = stepped_event_ = log_event_ = seNone;
  // After a failed Prepare there is no statement, yet ExecuteScript's error path still comes
  // through here.
  if (statement_ == nullptr) return;
  statement_->SetQueryProgressCallback(nullptr, nullptr);
  statement_->SetProgressCallback(nullptr, nullptr);
  statement_->SetSteppedProgressCallback(nullptr, nullptr);
  statement_->SetDataLostCallback(nullptr, nullptr);
  statement_->SetLogCallback(nullptr, nullptr);
}

void TQueryScript::RunStatement(bool& script_transaction, engine::TDataCursor*& result) {
  using namespace engine;
  switch (statement_->Kind()) {
    case kStatementSelect:
    case kStatementInsert:
    case kStatementUpdate:
    case kStatementDelete:
      statement_->SetQueryProgressCallback(this, &QueryProgressThunk);
      // The application's handler comes first, then the master fills what is still unbound.
      // BeforeExecute follows, and the values are converted for the engine after these steps, so
      // changes made in them count.
      if (params_->Count() > 0) host_.ScriptGetParams();
      host_.MasterParams(*params_);
      break;
    case kStatementAlterTable: InstallCallbacks(seAlterProgress, seNone, seNone, true); break;
    case kStatementOptimizeTable: InstallCallbacks(seOptimizeProgress, seNone, seNone, false); break;
    case kStatementExportTable: InstallCallbacks(seExportProgress, seNone, seNone, false); break;
    case kStatementImportTable: InstallCallbacks(seImportProgress, seNone, seNone, false); break;
    case kStatementVerifyTable: InstallCallbacks(seNone, seVerifyProgress, seVerifyLog, false); break;
    case kStatementRepairTable: InstallCallbacks(seNone, seRepairProgress, seRepairLog, false); break;
    case kStatementUpgradeTable: InstallCallbacks(seNone, seUpgradeProgress, seUpgradeLog, false); break;
    case kStatementCreateIndex: InstallCallbacks(seIndexProgress, seNone, seNone, true); break;
    default: break;
  }
  host_.ScriptBeforeExecute();

  plan_.Clear();
  // Has to outlive Execute, which works on these buffers.
  TCustomFunctionParams buffers;
  ParamsToEngine(*params_, buffers);
  const TStatementKind kind = statement_->Kind();
  // Relies on the four row statements, SELECT to DELETE, being neighbours in the enumeration.
  const bool row_kind = kind >= kStatementSelect && kind <= kStatementDelete;
  // For VERIFY TABLE progress_event_ is seNone, so the stepped event seVerifyProgress is asked
  // about; for START TRANSACTION both are seNone and no progress is requested.
  const TScriptEvent progress = row_kind ? seQueryProgress : progress_event_ != seNone ? progress_event_ : stepped_event_;
  std::string plan_text;
  statement_->Execute(result, buffers.Params, buffers.Record, buffers.Blobs, false, plan_text,
                      progress != seNone && host_.HasEvent(progress), host_.HasEvent(seDataLost),
                      log_event_ != seNone && host_.HasEvent(log_event_));
  // The transaction becomes the script's only once its START TRANSACTION
  // ran: one that failed because the caller's is open leaves that one to
  // the caller. A COMMIT or ROLLBACK that failed leaves it the script's.
  if (kind == kStatementStartTransaction) script_transaction = true;
  if (kind == kStatementRollback || kind == kStatementCommit) script_transaction = false;
  // Reached only when Execute did not throw, so a failed statement adds nothing to the totals.
  rows_affected_ += statement_->RowsAffected();
  execution_time_ += statement_->ExecutionTime();
  plan_.SetText(plan_text);
  RemoveCallbacks();
}

void TQueryScript::RollbackScriptTransaction(bool script_transaction) {
  // A transaction that the caller had open before the script is not touched.
  if (!script_transaction) return;
  // The statement's own error is the one to report; a rollback that fails
  // as well leaves the transaction to the directory, which rolls it back
  // when it closes.
  try {
    TDUVEZEDatabase& database = host_.ScriptDatabase();
    if (database.InTransaction()) database.Rollback();
  } catch (...) {
  }
}

engine::TDataCursor* TQueryScript::ExecuteScript(bool param_check) {
  if (text_.empty()) cl::DatabaseError("No SQL statement available");
  rows_affected_ = 0;
  execution_time_ = 0;
  // A run of a script ends with its first statement split off again while
  // the last one may stay prepared (a SELECT's result lives on in it): that
  // statement object is not the one to run first.
  if (statement_ != nullptr && prepared_text_ != statement_text_) Unprepare();
  engine::TDataCursor* result = nullptr;
  TAbortAction action = aaContinue;
  bool script = false;
  bool script_transaction = false;
  try {
    for (;;) {
      // Cleared for each statement, so that the cursor of an earlier SELECT, whose statement has
      // been released, is not returned.
      result = nullptr;
      try {
        if (statement_ == nullptr) {
          engine::TDataDirectory* directory = host_.ScriptDatabase().Handle();
          if (directory == nullptr) cl::DatabaseError("Cannot perform this operation on a closed database");
          Prepare(*directory);
        }
        if (MoreStatements()) script = true;
        RunStatement(script_transaction, result);
      } catch (const std::exception& error) {
        RemoveCallbacks();
        result = nullptr;
        // At design time the handler is not asked and the error goes straight to the caller.
        if (host_.ScriptDesignMode() || !host_.QueryError(error, action)) {
          RollbackScriptTransaction(script_transaction);
          throw;
        }
        if (action == aaAbort) {
          RollbackScriptTransaction(script_transaction);
          // Throws out of this handler into the outer catch, which rewinds the script before
          // passing the exception on.
          cl::Abort();
        }
        if (action == aaRetry) {
          // Puts the scan back in front of the failed statement. MoreStatements then sees text
          // left, even for a single statement, and the split below yields the same statement
          // again, to be prepared anew.
          position_ = saved_.position;
          line_ = saved_.line;
          column_ = saved_.column;
          start_line_ = saved_.start_line;
          start_column_ = saved_.start_column;
        }
      }
      // Also called after a failed statement when the run continues or retries.
      host_.ScriptAfterExecute();
      if (!MoreStatements()) break;
      // A run that splits off another statement is a script, even when the
      // first statement failed before it was prepared.
      script = true;
      SplitNextStatement(param_check);
      // Must come before Unprepare: in "SELECT * FROM t; -- done" the second piece is only a
      // comment, and leaving here keeps the SELECT's statement, and with it the cursor in result,
      // alive.
      if (IsBlankStatement(statement_text_)) break;
      Unprepare();
    }
  } catch (...) {
    // A failed script is rewound too, so the statement text and, with param_check, the parameters
    // are those of the first statement again.
    if (script) {
      ResetScan();
      SplitNextStatement(param_check);
    }
    throw;
  }
  if (script) {
    ResetScan();
    SplitNextStatement(param_check);
  }
  return result;
}

void TQueryScript::QueryProgressThunk(void* data, uint16_t percent, uint8_t& abort) {
  auto* self = static_cast<TQueryScript*>(data);
  // With no handler the engine's abort value is left untouched.
  if (!self->host_.HasEvent(seQueryProgress)) return;
  bool stop = abort != 0;
  self->host_.QueryProgress(percent, stop);
  abort = stop ? 1 : 0;
}

void TQueryScript::ProgressThunk(void* data, uint16_t percent) {
  auto* self = static_cast<TQueryScript*>(data);
  // The handler is looked up at each call, so one removed during the run is no longer called.
  if (self->progress_event_ != seNone && self->host_.HasEvent(self->progress_event_)) self->host_.Progress(self->progress_event_, percent);
}

void TQueryScript::SteppedProgressThunk(void* data, const std::string& step, uint16_t percent) {
  auto* self = static_cast<TQueryScript*>(data);
  if (self->stepped_event_ != seNone && self->host_.HasEvent(self->stepped_event_)) self->host_.SteppedProgress(self->stepped_event_, step, percent);
}

void TQueryScript::DataLostThunk(void* data, uint8_t cause, const std::string& context, uint8_t& go_on,
                                 uint8_t& stop_asking) {
  auto* self = static_cast<TQueryScript*>(data);
  // The engine's byte flags are turned into bools for the host and written back as 0 or 1; without
  // a handler they keep their meaning.
  bool go = go_on != 0;
  bool stop = stop_asking != 0;
  if (self->host_.HasEvent(seDataLost)) {
    self->host_.DataLost(static_cast<TDataLossCause>(cause), context, go, stop);
  }
  go_on = go ? 1 : 0;
  stop_asking = stop ? 1 : 0;
}

void TQueryScript::LogThunk(void* data, const std::string& message) {
  auto* self = static_cast<TQueryScript*>(data);
  if (self->log_event_ != seNone && self->host_.HasEvent(self->log_event_)) self->host_.Log(self->log_event_, message);
}

}  // namespace engine::components
