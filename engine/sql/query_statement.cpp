/*
 * Takes a SQL statement from text to result, either on a local query block or, once a nonzero
 * server handle is held, by passing the call to the Remote functions. Prepare parses and prepares
 * a fresh block; Execute copies the caller's values into the block's parameter nodes, runs the
 * block and keeps its figures. The parameter list only points into the block, so the two are
 * dropped together. While the block runs, its reports come back through the owner methods and go
 * on to the caller's callbacks.
 */
#include "engine/sql/query_statement.h"

#include <cstring>

#include "engine/cursors/data_cursor.h"
#include "engine/expressions/data_types.h"
#include "engine/foundation/errors/error_codes.h"
#include "engine/sql/parse/sql_parser.h"
#include "engine/sql/execute/statement_execution.h"
#include "engine/sql/prepare/statement_preparation.h"
#include "engine/storage/data_directory.h"
#include "engine/storage/data_session.h"
#include "platform/byte_order.h"

namespace engine {

namespace {

constexpr uint32_t kMaxParameterString = kMinValueBufferSize;  // a string with its terminator
constexpr uint32_t kMaxParameterBytes = 512;

}  // namespace

TQueryStatement::TQueryStatement(TDataDirectory& directory)
    : directory_(&directory), parser_(this), verifier_(this) {
  // The server handle is fetched before registration. If the request raises, no destructor runs,
  // and a directory that already listed this object would keep a dangling pointer.
  if (IsRemote()) RemoteCreate();
  directory.AddStatement(this);
}

TQueryStatement::~TQueryStatement() {
  // The block's result and sources first: they hold uses of directories.
  FreeBlock();
  // RemoteFree reaches the session through directory_, so it runs before the statement leaves the
  // directory.
  if (remote_handle_ != 0) RemoteFree();
  if (directory_ != nullptr) directory_->RemoveStatement(this);
}

void TQueryStatement::FreeBlock() noexcept {
  // These pointers do not own their nodes, which live in the block's trees. They go before the
  // block, or a later use would touch freed nodes.
  parameters_.clear();
  block_.reset();
}

TDataSession* TQueryStatement::GetSession() const {
  return directory_ != nullptr ? &directory_->Session() : nullptr;
}

// Asks the session for the mode; the operations below branch on remote_handle_ instead, which the
// constructor fills through RemoteCreate.
bool TQueryStatement::IsRemote() const {
  const TDataSession* session = GetSession();
  return session != nullptr && session->IsRemote();
}

std::string TQueryStatement::DefaultDatabaseName() const {
  if (directory_ == nullptr) return {};
  // Tested first, so an in-memory directory gives this name even when its session serves a remote
  // client.
  if (directory_->IsInMemory()) return std::string(kMemoryDatabaseName);
  // A server's client knows its databases by name; the name is resolved
  // again through the session's directory hook.
  const TDataSession* session = GetSession();
  // The name is given out only if a hook is assigned to resolve it and it is not empty; otherwise
  // the path serves.
  if (session != nullptr && session->ServesRemoteClient() && session->DatabaseDirectoryHook.Assigned() &&
      !directory_->Name().empty()) {
    return directory_->Name();
  }
  return directory_->GetPath();
}

void TQueryStatement::Prepare(std::string_view text, uint32_t line, uint32_t column) {
  if (remote_handle_ != 0) {
    RemotePrepare(text, line, column);
    return;
  }
  // A fresh block every time: nothing of an earlier statement (its lists,
  // its result, its open tables) survives into the new one.
  FreeBlock();
  kind_ = kStatementNone;
  target_table_name_.clear();
  ResultIsLive = ResultCursorNotOwned = SingleStar = 0;
  block_ = std::make_unique<TDataQuery>(this);
  const std::string path = directory_ != nullptr ? directory_->GetPath() : std::string();
  // Parser and verifier live as long as the statement, so their error context is set anew for each
  // prepare. CurrentQuery must be replaced too, since the block it pointed to has just been freed.
  parser_.ErrorCode = DUVEZE_SQLPARSE;
  parser_.DatabaseName = path;
  parser_.TableName.clear();
  parser_.StatementName = "SQL statement";
  parser_.CurrentQuery = block_.get();
  verifier_.ErrorCode = DUVEZE_SQLPARSE;
  verifier_.DatabaseName = path;
  verifier_.TableName.clear();
  verifier_.StatementName = "SQL statement";
  try {
    parser_.SetText(text, line, column);
    parser_.NextToken();
    ParseStatement(parser_, *block_, nullptr);
    TDataQuery& block = *block_;
    kind_ = block.StatementKind;
    // The limits must be in the block before PrepareStatement sees it. With RequestLive 0 and a
    // row limit of 10, a SELECT gets 0 and 10 while a DELETE gets 1 and -1; the caller's 10 stays
    // in max_row_count_ for the next SELECT.
    if (kind_ == kStatementSelect) {
      block.LiveRequest = RequestLive;
      block.MaxRowCount = max_row_count_;
    } else {
      block.LiveRequest = 1;
      block.MaxRowCount = -1;
    }
    PrepareStatement(block);
    ResultIsLive = block.ResultIsLive;
    ResultCursorNotOwned = block.ResultCursorNotOwned;
    SingleStar = block.SingleStar;
    // Both range tests rely on the order of the TStatementKind values: a kind added between the
    // bounds is treated like its neighbours.
    if (kind_ >= kStatementInsert && kind_ <= kStatementDelete) {
      const TSourceTable* first = block.FirstSourceTable();
      target_table_name_ = first != nullptr ? std::string(first->TableName()) : std::string();
    } else if (kind_ >= kStatementCreateTable && kind_ <= kStatementDropIndex) {
      target_table_name_ = block.ResultCursor != nullptr ? block.ResultCursor->TableName() : block.TargetTableName;
    }
  } catch (...) {
    // Without a block, a later Execute or SaveResult raises "No SQL statement prepared" instead of
    // running a half-built one. The caller still gets the first error.
    FreeBlock();
    kind_ = kStatementNone;
    throw;
  }
}

void TQueryStatement::Execute(TDataCursor*& result, std::span<const TCustomFunctionParamDesc> parameters,
                              std::span<const uint8_t> record, std::span<const std::span<const uint8_t>> blobs,
                              bool plan_requested, std::string& plan_text, bool progress_wanted,
                              bool data_lost_wanted, bool log_wanted) {
  // Cleared before anything can raise, so a failed call leaves no stale cursor or plan with the
  // caller. The three "wanted" flags are used in remote mode only; local reports depend on the
  // callbacks that are set.
  result = nullptr;
  plan_text.clear();
  if (remote_handle_ != 0) {
    RemoteExecute(result, parameters, record, blobs, plan_requested, plan_text, progress_wanted, data_lost_wanted,
                  log_wanted);
    return;
  }
  if (block_ == nullptr) RaiseTableError("No SQL statement prepared");
  // Must be set before the run, because AddPlanLine drops entries while it is 0.
  plan_requested_ = plan_requested ? 1 : 0;
  plan_lines_.clear();
  // Without descriptors the nodes are left untouched by this call.
  if (!parameters.empty()) SetParameterValues(parameters, record, blobs);
  ExecuteStatement(*block_, result);
  // Copied out of the block so that the figures outlive it; if the run raises, those of the
  // previous execution remain.
  execution_time_ = block_->ExecutionTime;
  rows_affected_ = block_->RowsAffected;
  if (plan_requested) {
    for (const std::string& line : plan_lines_) plan_text += line + "\r\n";
  }
}

void TQueryStatement::CheckParameterValues(std::span<const TCustomFunctionParamDesc> parameters,
                                           std::span<const uint8_t> record,
                                           std::span<const std::span<const uint8_t>> blobs) {
  for (size_t i = 0; i < parameters.size(); ++i) {
    const TCustomFunctionParamDesc& desc = parameters[i];
    // Held in 64 bits: adding 32-bit offsets and sizes in 32 bits could wrap to a small number and
    // pass the bounds test below.
    const uint64_t start = desc.Offset;
    uint64_t size = desc.Size;
    bool valid = true;
    if (desc.DataType == kTypeBlob) {
      // A BLOB slot holds a length and an index of 4 bytes each, so the descriptor's own size is
      // not consulted.
      size = 8;
    } else if (const uint32_t fixed = FixedValueSize(desc.DataType); fixed != 0) {
      valid = desc.Size == fixed;
    } else if (desc.DataType == kTypeString) {
      // The size counts the terminator, so even an empty string needs 1.
      valid = desc.Size >= 1 && desc.Size <= kMaxParameterString;
    } else if (desc.DataType == kTypeBytes || desc.DataType == kTypeVarBytes) {
      valid = desc.Size <= kMaxParameterBytes;
    } else {
      valid = false;
    }
    // The has-value byte comes before the value: a 4-byte value at offset 10 needs a record of at
    // least 15 bytes. A NULL parameter needs its full slot as well.
    valid = valid && start + 1 + size <= record.size();
    // Length and index are read only after the slot is known to lie inside the record, and not for
    // NULL. The strict upper limit leaves room for the zero that a memo gets later.
    if (valid && desc.DataType == kTypeBlob && record[start] != 0) {
      const uint32_t length = platform::LoadLE32(record.data() + start + 1);
      const uint32_t index = platform::LoadLE32(record.data() + start + 5);
      valid = index < blobs.size() && length <= blobs[index].size() && length < kMaxValueBufferSize;
    }
    if (!valid) RaiseTableError("Invalid value for parameter " + std::to_string(i + 1));
  }
}

void TQueryStatement::SetParameterValues(std::span<const TCustomFunctionParamDesc> parameters,
                                         std::span<const uint8_t> record,
                                         std::span<const std::span<const uint8_t>> blobs) {
  // Surplus descriptors are ignored and not even checked: 3 descriptors for 2 nodes give 2. With
  // fewer descriptors than nodes, the remaining nodes keep what they held.
  const size_t count = std::min(parameters.size(), parameters_.size());
  // Every slot is checked before any value is copied, so a bad record
  // changes nothing.
  CheckParameterValues(parameters.first(count), record, blobs);
  for (size_t i = 0; i < count; ++i) {
    const TCustomFunctionParamDesc& desc = parameters[i];
    TExpToken& node = *parameters_[i];
    const uint8_t* slot = record.data() + desc.Offset;
    node.IsNull = slot[0] != 0 ? 0 : 1;
    node.DataType = desc.DataType;
    node.SubType = desc.SubType;
    if (desc.DataType == kTypeBlob) {
      const uint32_t length = slot[0] != 0 ? platform::LoadLE32(slot + 1) : 0;
      const uint32_t index = slot[0] != 0 ? platform::LoadLE32(slot + 5) : 0;
      const bool memo = desc.SubType == kSubTypeMemo;
      node.Scale = 0;
      // A memo of length 5 takes 6 bytes, and the zero fill below supplies its terminator. A NULL
      // memo becomes a single zero byte.
      node.SetValueSize(memo ? length + 1 : length);
      std::memset(node.Value(), 0, node.ValueSize());
      // The length test also keeps a NULL BLOB, whose index is set to 0, from reaching into a BLOB
      // list that may be empty.
      if (length > 0) std::memcpy(node.Value(), blobs[index].data(), length);
      continue;
    }
    node.Scale = desc.Scale;
    node.SetValueSize(desc.Size);
    std::memset(node.Value(), 0, node.ValueSize());
    // A NULL value keeps the zero fill, at the full size of its descriptor.
    if (slot[0] != 0 && desc.Size > 0) std::memcpy(node.Value(), slot + 1, desc.Size);
    // A string always ends inside its slot.
    if (desc.DataType == kTypeString && desc.Size > 0) node.Value()[desc.Size - 1] = 0;
  }
}

void TQueryStatement::SaveResult(std::string_view database_name, std::string_view table_name, bool flag) {
  if (remote_handle_ != 0) {
    RemoteSaveResult(database_name, table_name, flag);
    return;
  }
  if (block_ == nullptr) RaiseTableError("No SQL statement prepared");
  block_->SaveResult(database_name, table_name, flag);
}

// In remote mode there is no local block, and only Prepare sends the count, so a change reaches
// the server with the next Prepare.
void TQueryStatement::SetMaxRowCount(int32_t count) {
  if (count == max_row_count_) return;
  max_row_count_ = count;
  // Only a SELECT's result is limited; the other kinds run with -1, so a
  // DELETE set up by Prepare never stops after a caller's row count.
  if (block_ != nullptr && kind_ == kStatementSelect) block_->MaxRowCount = count;
}

// The pointer is borrowed: the next Prepare frees the remote cursor or the local block behind it.
TDataCursor* TQueryStatement::GetResultCursor() const {
  if (remote_handle_ != 0) return remote_result_.get();
  return block_ != nullptr ? block_->ResultCursor : nullptr;
}

void TQueryStatement::SetQueryProgressCallback(void* data, TQueryProgressCallback procedure) {
  query_progress_ = {data, procedure};
}
void TQueryStatement::SetProgressCallback(void* data, TProgressCallback procedure) { progress_ = {data, procedure}; }
void TQueryStatement::SetSteppedProgressCallback(void* data, TSteppedProgressCallback procedure) {
  stepped_progress_ = {data, procedure};
}
void TQueryStatement::SetDataLostCallback(void* data, TDataLostCallback procedure) {
  data_lost_ = {data, procedure};
}
void TQueryStatement::SetLogCallback(void* data, TLogCallback procedure) { log_ = {data, procedure}; }

// A callback without a procedure is skipped; its setter stores procedure and data together later.
void TQueryStatement::SetCallbackData(void* data) {
  if (query_progress_.Procedure != nullptr) query_progress_.Data = data;
  if (progress_.Procedure != nullptr) progress_.Data = data;
  if (stepped_progress_.Procedure != nullptr) stepped_progress_.Data = data;
  if (data_lost_.Procedure != nullptr) data_lost_.Data = data;
  if (log_.Procedure != nullptr) log_.Data = data;
}

// Without a callback `abort` keeps the value it came with. Remote requests bypass these Report
// methods, as TRemoteCallbacks calls the procedures directly.
void TQueryStatement::ReportQueryProgress(uint16_t percent, uint8_t& abort) {
  if (query_progress_.Procedure != nullptr) query_progress_.Procedure(query_progress_.Data, percent, abort);
}

void TQueryStatement::ReportProgress(uint8_t percent) {
  if (progress_.Procedure != nullptr) progress_.Procedure(progress_.Data, percent);
}

void TQueryStatement::ReportSteppedProgress(const std::string& step, uint8_t percent) {
  if (stepped_progress_.Procedure != nullptr) stepped_progress_.Procedure(stepped_progress_.Data, step, percent);
}

void TQueryStatement::ReportDataLost(uint8_t cause, const std::string& context, bool& go_on, bool& stop_asking) {
  if (data_lost_.Procedure == nullptr) return;
  // The callback takes bytes, so the flags go through copies and any nonzero answer counts as
  // true. Without a callback both flags stay as the caller set them.
  uint8_t go = go_on ? 1 : 0;
  uint8_t stop = stop_asking ? 1 : 0;
  data_lost_.Procedure(data_lost_.Data, cause, context, go, stop);
  go_on = go != 0;
  stop_asking = stop != 0;
}

void TQueryStatement::ReportLog(const std::string& message) {
  if (log_.Procedure != nullptr) log_.Procedure(log_.Data, message);
}

}  // namespace engine
