// `TQueryStatement`: the handle of one SQL statement in a database
// directory. Local mode: it owns the parser, the verifier, the top query
// block and the parameter list, and runs parsing, preparation and execution
// itself. Remote mode (a directory of a remote session; IsRemote tells):
// it holds the handle of a statement of its server session and turns each
// operation into one request (remote_statement.cpp); a SELECT's result is a
// remote cursor over the server's result, live or a result table. START
// TRANSACTION, COMMIT and ROLLBACK are mirrored on the client's directory.
// A remote statement belongs to the server session it was created in:
// once the session had to connect anew to a new server session, every use
// raises 11308 and nothing reaches the new session with a stale handle.
//
// Life cycle: created (registered with its directory) -> prepared -> executed
// any number of times -> destroyed. Each Prepare frees the previous block
// and starts from a fresh one. The directory destroys a statement still
// registered when the directory goes; the destructor frees the block (its
// result and sources) before leaving the directory, so nothing refers to
// a freed directory.
//
// Parameter record: descriptor i gives type, sub-type, size, scale and the
// offset of a has-value byte (1: a value follows; the parameter is NULL
// otherwise) in the record. Every slot lies inside the record and has the
// size its type allows, else error 11950 and nothing is copied. A BLOB
// slot holds a 32-bit length and a 32-bit index into the BLOB list (both
// little-endian); a memo value gets a terminating zero.
//
// Not thread-safe: one thread uses a statement at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/expressions/expression_parser.h"
#include "engine/expressions/expression_verifier.h"
#include "engine/foundation/core/custom_function_params.h"
#include "engine/foundation/core/safe_object.h"
#include "engine/sql/data_query.h"
#include "engine/sql/query_owner.h"
#include "engine/storage/directory_member.h"

namespace engine {

class TDataCursor;
class TDataDirectory;

using TQueryProgressCallback = void (*)(void* data, uint16_t percent, uint8_t& abort);
using TProgressCallback = void (*)(void* data, uint16_t percent);
using TSteppedProgressCallback = void (*)(void* data, const std::string& step, uint16_t percent);
using TDataLostCallback = void (*)(void* data, uint8_t cause, const std::string& context, uint8_t& go_on,
                                   uint8_t& stop_asking);
using TLogCallback = void (*)(void* data, const std::string& message);

class TQueryStatement final : public TSafeObject, public TDirectoryMember, public TQueryOwner {
 public:
  explicit TQueryStatement(TDataDirectory& directory);
  ~TQueryStatement() override;

  // Parses `text` (starting at `line`, `column`) into a fresh block and
  // prepares it. Raises 11949 for syntax, name and type errors; the open
  // tables of a failed preparation are released with its block.
  void Prepare(std::string_view text, uint32_t line = 1, uint32_t column = 1);
  // Runs the prepared statement with the parameter values of `record`.
  // `result` is the result cursor of a SELECT, else null; `plan_text`
  // the plan when one was asked for, else empty.
  void Execute(TDataCursor*& result, std::span<const TCustomFunctionParamDesc> parameters,
               std::span<const uint8_t> record, std::span<const std::span<const uint8_t>> blobs,
               bool plan_requested, std::string& plan_text, bool progress_wanted = false,
               bool data_lost_wanted = false, bool log_wanted = false);
  // Copies the result (a live result: its table) into the table
  // `table_name` of the database `database_name` as TDataCursor::CopyTable
  // names them; `flag` is CopyTable's copy-indexes flag. Progress goes to the
  // progress callback. Raises 11950 when nothing is prepared.
  void SaveResult(std::string_view database_name, std::string_view table_name, bool flag);
  // Starts at -1 (no limit); reaches the block of a prepared SELECT only.
  void SetMaxRowCount(int32_t count);
  TDataCursor* GetResultCursor() const;
  // Remote mode: the server's handle of the statement (0 in local mode).
  uint32_t RemoteHandle() const { return remote_handle_; }
  bool IsRemote() const;

  void SetQueryProgressCallback(void* data, TQueryProgressCallback procedure);
  void SetProgressCallback(void* data, TProgressCallback procedure);
  void SetSteppedProgressCallback(void* data, TSteppedProgressCallback procedure);
  void SetDataLostCallback(void* data, TDataLostCallback procedure);
  void SetLogCallback(void* data, TLogCallback procedure);
  // Replaces the user data of every callback whose procedure is set.
  void SetCallbackData(void* data) override;

  // --- TQueryOwner ------------------------------------------------------------------
  void AddParameter(TExpToken* node) override { parameters_.push_back(node); }
  bool HasParameters() const override { return !parameters_.empty(); }
  TExpressionVerifier& Verifier() override { return verifier_; }
  TDataSession* GetSession() const override;
  bool PlanRequested() const override { return plan_requested_ != 0; }
  std::string DefaultDatabaseName() const override;
  TDataDirectory* StatementDirectory() const override { return directory_; }
  void ReportProgress(uint8_t percent) override;
  void ReportSteppedProgress(const std::string& step, uint8_t percent) override;
  void ReportDataLost(uint8_t cause, const std::string& context, bool& go_on, bool& stop_asking) override;
  void ReportLog(const std::string& message) override;
  bool AnswersDataLost() const override { return data_lost_.Procedure != nullptr; }
  void ReportQueryProgress(uint16_t percent, uint8_t& abort) override;
  void AddPlanLine(const std::string& entry) override {
    if (plan_requested_ != 0) plan_lines_.push_back(entry);
  }

  // --- Facts of the last prepare and execution -----------------------------------------
  TDataQuery* Block() const { return block_.get(); }
  TStatementKind Kind() const { return kind_; }
  size_t ParameterCount() const { return remote_handle_ != 0 ? remote_parameter_count_ : parameters_.size(); }
  const std::string& TargetTableName() const { return target_table_name_; }
  int32_t RowsAffected() const { return rows_affected_; }
  double ExecutionTime() const { return execution_time_; }
  int32_t MaxRowCount() const { return max_row_count_; }
  uint8_t RequestLive = 0;
  uint8_t ResultIsLive = 0;
  uint8_t ResultCursorNotOwned = 0;
  uint8_t SingleStar = 0;

 private:
  // Raises "Invalid value for parameter N" for the first of `parameters`
  // whose slot lies outside `record`, whose size does not fit its type, or
  // whose BLOB slot names no BLOB or more than its data.
  void CheckParameterValues(std::span<const TCustomFunctionParamDesc> parameters, std::span<const uint8_t> record,
                            std::span<const std::span<const uint8_t>> blobs);
  void SetParameterValues(std::span<const TCustomFunctionParamDesc> parameters, std::span<const uint8_t> record,
                          std::span<const std::span<const uint8_t>> blobs);
  void FreeBlock() noexcept;

  // Remote mode (remote_statement.cpp).
  void RemoteCreate();
  void RemoteFree() noexcept;
  void RemotePrepare(std::string_view text, uint32_t line, uint32_t column);
  void RemoteExecute(TDataCursor*& result, std::span<const TCustomFunctionParamDesc> parameters,
                     std::span<const uint8_t> record, std::span<const std::span<const uint8_t>> blobs,
                     bool plan_requested, std::string& plan_text, bool progress_wanted, bool data_lost_wanted,
                     bool log_wanted);
  void RemoteSaveResult(std::string_view database_name, std::string_view table_name, bool flag);
  // Frees the remote result cursor unless it is gone already.
  void DropRemoteResult() noexcept;
  // Raises 11308 when the session is now another server session than the
  // statement's.
  void CheckRemoteSession() const;
  class TRemoteCallbacks;

  TDataDirectory* directory_;
  TExpressionParser parser_;
  TExpressionVerifier verifier_;
  std::unique_ptr<TDataQuery> block_;
  std::vector<TExpToken*> parameters_;  // nodes of the block's trees
  TStatementKind kind_ = kStatementNone;
  double execution_time_ = 0;
  int32_t max_row_count_ = -1;
  std::string target_table_name_;
  int32_t rows_affected_ = 0;
  uint8_t plan_requested_ = 0;
  uint32_t remote_handle_ = 0;
  uint32_t remote_session_id_ = 0;
  size_t remote_parameter_count_ = 0;
  std::unique_ptr<TDataCursor> remote_result_;
  std::vector<std::string> plan_lines_;
  struct {
    void* Data = nullptr;
    TQueryProgressCallback Procedure = nullptr;
  } query_progress_;
  struct {
    void* Data = nullptr;
    TProgressCallback Procedure = nullptr;
  } progress_;
  struct {
    void* Data = nullptr;
    TSteppedProgressCallback Procedure = nullptr;
  } stepped_progress_;
  struct {
    void* Data = nullptr;
    TDataLostCallback Procedure = nullptr;
  } data_lost_;
  struct {
    void* Data = nullptr;
    TLogCallback Procedure = nullptr;
  } log_;
};

}  // namespace engine
