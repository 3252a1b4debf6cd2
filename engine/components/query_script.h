// The script runner of the query component: the SQL text split into
// statements, the parameters of the current statement, its prepared engine
// statement, and the run of a whole script statement by statement.
//
// Scan numbers: the 1-based character index of the next statement in the
// text, the current line and column, and the line and column where the
// current statement begins. Every split saves the five numbers first, so a
// statement that failed can be split and run again (Retry).
//
// A run (ExecuteScript) over the text from the current statement on:
//   - each statement is prepared (a statement object over the database's
//     directory with RequestLive and MaxRowCount), given the callbacks of
//     its kind, and executed with the parameters in the engine's buffers;
//     RowsAffected and ExecutionTime add up over the statements and Plan
//     receives the plan text of each;
//   - SELECT, INSERT, UPDATE and DELETE: the query progress callback, then
//     OnGetParams when there is a parameter, then the master's values for
//     unbound parameters; table operations: progress, stepped progress, log
//     and data-lost callbacks as their kind has them; START TRANSACTION
//     that ran marks the transaction as the script's own, a ROLLBACK or
//     COMMIT that ran ends it;
//   - a failing statement goes to OnQueryError with the action kept from the
//     statement before (aaContinue at the start). Without the event the
//     script's own transaction is rolled back and the error passes on;
//     aaAbort rolls it back too and ends the run with the silent abort;
//     aaRetry runs the failed statement again; aaContinue goes on;
//   - a statement whose text is only blanks and comments ends the run;
//   - at the end, also on failure, a run of more than one statement splits
//     off the first statement again, so Params and the statement text are
//     the first statement's once more (the last statement stays prepared;
//     the next run prepares the first one afresh).
// The result cursor of the last statement (a SELECT's) is returned.
//
// Data-lost callbacks are installed only when the event is assigned: the
// engine reads an installed callback as an answer, and without one applies
// its own rule.
//
// Not thread-safe: runs on the thread that owns the components.
#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <string>

#include "engine/components/params.h"
#include "engine/cursors/data_cursor.h"
#include "engine/sql/query_statement.h"
#include "engine/sql/statement_kind.h"
#include "platform/classlib/string_list.h"

namespace engine::components {

class TDUVEZEDatabase;

enum TAbortAction : uint8_t { aaContinue, aaRetry, aaAbort };

// The events a run reports through, by purpose.
enum TScriptEvent : uint8_t {
  seQueryProgress,
  seAlterProgress,
  seOptimizeProgress,
  seExportProgress,
  seImportProgress,
  seIndexProgress,
  seVerifyProgress,
  seRepairProgress,
  seUpgradeProgress,
  seVerifyLog,
  seRepairLog,
  seUpgradeLog,
  seDataLost,
  seNone,
};

// What a run needs of the component it runs for: its database and its
// events. Each event method is called only when HasEvent tells it is
// assigned (ScriptGetParams, ScriptBeforeExecute and ScriptAfterExecute are called always;
// they do nothing for an unassigned event).
class IQueryScriptHost {
 public:
  virtual ~IQueryScriptHost() = default;
  // The connected database the statements run in.
  virtual TDUVEZEDatabase& ScriptDatabase() = 0;
  virtual bool ScriptDesignMode() const = 0;
  virtual bool HasEvent(TScriptEvent event) const = 0;
  virtual void QueryProgress(uint16_t percent, bool& abort) = 0;
  virtual void Progress(TScriptEvent event, uint16_t percent) = 0;
  virtual void SteppedProgress(TScriptEvent event, const std::string& step, uint16_t percent) = 0;
  virtual void Log(TScriptEvent event, const std::string& message) = 0;
  virtual void DataLost(TDataLossCause cause, const std::string& context, bool& go_on, bool& stop_asking) = 0;
  // OnGetParams.
  virtual void ScriptGetParams() = 0;
  // Unbound parameters take the master's field values of their names (when
  // a master data source is set).
  virtual void MasterParams(TDUVEZEParams& params) = 0;
  virtual void ScriptBeforeExecute() = 0;
  virtual void ScriptAfterExecute() = 0;
  // OnQueryError; false when it is not assigned.
  virtual bool QueryError(const std::exception& error, TAbortAction& action) = 0;
};

class TQueryScript {
 public:
  // `params_owner` owns the parameter collection as its persistent owner.
  TQueryScript(IQueryScriptHost& host, platform::classlib::TPersistent* params_owner);
  ~TQueryScript();
  TQueryScript(const TQueryScript&) = delete;
  TQueryScript& operator=(const TQueryScript&) = delete;

  // The whole SQL text the statements are split from.
  void SetText(std::string text) { text_ = std::move(text); }
  const std::string& Text() const { return text_; }

  // The five scan numbers back to the start of the text.
  void ResetScan();
  // Splits off the next statement; with `rebuild_params` Params is made
  // anew from the statement's parameters, keeping the values of same-named
  // ones.
  void SplitNextStatement(bool rebuild_params);
  // The current statement (parameters as "?") and where it begins.
  const std::string& StatementText() const { return statement_text_; }
  int StatementLine() const { return start_line_; }
  int StatementColumn() const { return start_column_; }
  // Whether the scan stands before the end of the text.
  bool MoreStatements() const { return static_cast<size_t>(position_ - 1) < text_.size(); }

  // Prepares the current statement in `directory` (a prepared one stays);
  // "No SQL statement available" when its text is empty.
  void Prepare(engine::TDataDirectory& directory);
  void Unprepare() noexcept;
  bool Prepared() const { return statement_ != nullptr; }
  engine::TQueryStatement* Statement() const { return statement_.get(); }
  // The kind of the prepared statement (kStatementNone when unprepared).
  engine::TStatementKind Kind() const;

  // Runs the statements; see the file comment. `param_check` rebuilds the
  // parameters at each split.
  engine::TDataCursor* ExecuteScript(bool param_check);

  TDUVEZEParams& Params() { return *params_; }
  platform::classlib::TStringList& Plan() { return plan_; }
  int32_t RowsAffected() const { return rows_affected_; }
  double ExecutionTime() const { return execution_time_; }
  bool RequestLive = false;
  int32_t MaxRowCount() const { return max_row_count_; }
  void SetMaxRowCount(int32_t value);

 private:
  struct ScanNumbers {
    int position = 1, line = 1, column = 1, start_line = 1, start_column = 1;
  };
  // Runs one statement: callbacks by kind, BeforeExecute, execution.
  void RunStatement(bool& script_transaction, engine::TDataCursor*& result);
  void InstallCallbacks(TScriptEvent progress, TScriptEvent stepped, TScriptEvent log, bool data_lost);
  void RemoveCallbacks();
  void RollbackScriptTransaction(bool script_transaction);

  static void QueryProgressThunk(void* data, uint16_t percent, uint8_t& abort);
  static void ProgressThunk(void* data, uint16_t percent);
  static void SteppedProgressThunk(void* data, const std::string& step, uint16_t percent);
  static void DataLostThunk(void* data, uint8_t cause, const std::string& context, uint8_t& go_on,
                            uint8_t& stop_asking);
  static void LogThunk(void* data, const std::string& message);

  IQueryScriptHost& host_;
  std::string text_;
  std::unique_ptr<engine::TQueryStatement> statement_;
  std::unique_ptr<TDUVEZEParams> params_;
  platform::classlib::TStringList plan_;
  std::string statement_text_;
  // The text the prepared statement object was made from.
  std::string prepared_text_;
  int position_ = 1, line_ = 1, column_ = 1, start_line_ = 1, start_column_ = 1;
  ScanNumbers saved_;
  int32_t max_row_count_ = -1;
  int32_t rows_affected_ = 0;
  double execution_time_ = 0;
  // The events the installed callbacks report to.
  TScriptEvent progress_event_ = seNone, stepped_event_ = seNone, log_event_ = seNone;
};

// Whether a statement's text holds nothing but blanks and comments.
bool IsBlankStatement(std::string_view text);

}  // namespace engine::components
