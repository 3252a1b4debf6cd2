// What a query block needs of the statement that owns it. The statement
// object implements this; tests use a fake. The owner outlives its blocks.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "engine/expressions/expression_context.h"

namespace engine {

class TDataDirectory;
class TDataSession;
class TExpressionVerifier;

class TQueryOwner : public TExpressionOwner {
 public:
  // The statement's verifier: the parser reports name and kind errors
  // through it and sets its statement name.
  virtual TExpressionVerifier& Verifier() = 0;
  // The session of the statement's directory; null while none is open.
  virtual TDataSession* GetSession() const = 0;
  // Whether the caller asked for the plan text of the next execution.
  virtual bool PlanRequested() const = 0;
  // The database a table name without a path belongs to: the remote
  // database name when the session serves a remote client, the in-memory
  // name for an in-memory directory, else the directory's path.
  virtual std::string DefaultDatabaseName() const = 0;

  // --- Execution ------------------------------------------------------------------
  // The directory the statement was created in; null when none.
  virtual TDataDirectory* StatementDirectory() const { return nullptr; }
  // Raises engine error 11950 ("SQL execution error - <text>") with the
  // statement directory's path as the table context. Does not return.
  [[noreturn]] virtual void RaiseTableError(std::string_view text);
  // Relays of the cursor events of the table operations to the caller's
  // callbacks; nothing when the caller installed none.
  virtual void ReportProgress(uint8_t percent) {}
  virtual void ReportSteppedProgress(const std::string& step, uint8_t percent) {}
  virtual void ReportDataLost(uint8_t cause, const std::string& context, bool& go_on, bool& stop_asking) {}
  virtual void ReportLog(const std::string& message) {}
  // Whether the caller answers the data-lost event (a callback is set).
  virtual bool AnswersDataLost() const { return false; }
  // The row loops' progress (0..100); a nonzero `abort` after the call
  // stops the statement. Nothing when the caller installed no callback.
  virtual void ReportQueryProgress(uint16_t percent, uint8_t& abort) {}
  // Appends one entry (already wrapped) to the plan lines of the current
  // execution; nothing when no plan text was requested.
  virtual void AddPlanLine(const std::string& entry) {}
};

}  // namespace engine
