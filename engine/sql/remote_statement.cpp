// The remote mode of TQueryStatement: each operation is one request to the
// statement of the server session (790 create, 800 prepare, 810 execute,
// 820 free, 830 save result), sent and answered under the session's
// request lock, with the callbacks before the reply served by the
// statement's own callbacks (Exchange of remote_cursor_request.h).
//
// Prepare reply: kind, result is live, result cursor not owned, single
// star (1 byte each), the parameter count (u32, servers after 4.03); then
// a SELECT's result (the result database's name, the u32 directory handle
// for servers from 4.24, the cursor's handle, table name, open options,
// temporary and natural-order flags, and the open block a cursor open
// replies with; the cursor opens in the server cursor's order), or the
// target table's name for the other kinds.
//
// Execute reply: the execution time (f64), the rows affected (i32), the
// plan when asked for (servers from 4.11), a SELECT's rights set and
// result cursor state, START TRANSACTION's table names (servers from
// 4.06).
//
// Prepare, execute and save-result are never sent twice after a lost
// connection (wire/request_resend.h): the caller gets 11276 and the server's
// state tells what ran.
#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/cursors/data_cursor.h"
#include "engine/cursors/remote/remote_cursor_request.h"
#include "engine/cursors/remote/remote_cursor_state.h"
#include "engine/cursors/remote/remote_param_record.h"
#include "engine/foundation/core/data_engine.h"
#include "engine/foundation/wire/frame.h"
#include "engine/sql/query_statement.h"
#include "engine/storage/data_directory.h"
#include "engine/storage/data_session.h"

namespace engine {

namespace {

constexpr int64_t kVersionParameterCount = 40300;
constexpr int64_t kVersionPrepareStart = 40900;
constexpr int64_t kVersionPlan = 41100;
constexpr int64_t kVersionResultDirectory = 42400;

}  // namespace

// The statement's callbacks as the reports of its requests.
class TQueryStatement::TRemoteCallbacks final : public TRemoteReports {
 public:
  explicit TRemoteCallbacks(TQueryStatement& statement) : statement_(statement) {}
  void Progress(uint16_t percent) override {
    if (statement_.progress_.Procedure) statement_.progress_.Procedure(statement_.progress_.Data, percent);
  }
  void QueryProgress(uint16_t percent, bool& abort) override {
    uint8_t stop = abort ? 1 : 0;
    if (statement_.query_progress_.Procedure) {
      statement_.query_progress_.Procedure(statement_.query_progress_.Data, percent, stop);
    }
    abort = stop != 0;
  }
  void SteppedProgress(const std::string& step, uint16_t percent) override {
    if (statement_.stepped_progress_.Procedure) {
      statement_.stepped_progress_.Procedure(statement_.stepped_progress_.Data, step, percent);
    }
  }
  void Log(const std::string& text) override {
    if (statement_.log_.Procedure) statement_.log_.Procedure(statement_.log_.Data, text);
  }
  void DataLost(uint8_t cause, const std::string& text, bool& go_on, bool& stop_asking) override {
    uint8_t go = go_on ? 1 : 0, stop = stop_asking ? 1 : 0;
    if (statement_.data_lost_.Procedure) statement_.data_lost_.Procedure(statement_.data_lost_.Data, cause, text, go, stop);
    go_on = go != 0;
    stop_asking = stop != 0;
  }

 private:
  TQueryStatement& statement_;
};

void TQueryStatement::RemoteCreate() {
  TDataSession& session = directory_->Session();
  TRequestLockScope lock(session);
  session.CheckConnected();
  session.SetRequestCode(REQUEST_CREATESTMT);
  session.BeginRequest();
  session.Request.WriteU32(directory_->ServerHandle);
  Exchange(session);
  remote_handle_ = session.Reply.ReadU32();
  session.Reply.CheckEnd();
  remote_session_id_ = session.SessionID;
}

void TQueryStatement::DropRemoteResult() noexcept {
  // The directory may have destroyed the cursor already (as for a local
  // result: TDataQuery::CloseResult).
  if (remote_result_ != nullptr && !TSafeObject::IsValid(remote_result_.get())) (void)remote_result_.release();
  remote_result_.reset();
}

void TQueryStatement::CheckRemoteSession() const {
  const TDataSession& session = directory_->Session();
  if (session.SessionID != remote_session_id_) {
    session.Engine().RaiseError(DUVEZE_REMOTEINVREQUEST, {.RemoteName = session.RemoteServerName()});
  }
}

void TQueryStatement::RemoteFree() noexcept {
  DropRemoteResult();
  TDataSession& session = directory_->Session();
  try {
    // A statement of an earlier server session is gone with it.
    if (session.SessionID == remote_session_id_ && session.Connected()) {
      TRequestLockScope lock(session);
      session.SetRequestCode(REQUEST_FREESTMT);
      session.BeginRequest();
      session.Request.WriteU32(remote_handle_);
      Exchange(session);
    }
  } catch (const std::exception&) {
    // The server frees the statement with its session.
  }
  remote_handle_ = 0;
}

void TQueryStatement::RemotePrepare(std::string_view text, uint32_t line, uint32_t column) {
  CheckRemoteSession();
  TDataSession& session = directory_->Session();
  // The previous result goes first: the server frees it with the prepare.
  DropRemoteResult();
  kind_ = kStatementNone;
  target_table_name_.clear();
  ResultIsLive = ResultCursorNotOwned = SingleStar = 0;
  remote_parameter_count_ = 0;
  TRequestLockScope lock(session);
  session.CheckConnected();
  session.SetRequestCode(REQUEST_PREPARESTMT);
  session.BeginRequest();
  TFrame& request = session.Request;
  request.WriteU32(remote_handle_);
  request.WriteU32(static_cast<uint32_t>(text.size()));
  request.WriteParam(text.data(), text.size());
  request.WriteU8(RequestLive);
  request.WriteI32(max_row_count_);
  if (session.ServerVersion >= kVersionPrepareStart) {
    request.WriteU32(line);
    request.WriteU32(column);
  }
  TRemoteCallbacks callbacks(*this);
  Exchange(session, callbacks);
  TFrame& reply = session.Reply;
  const auto kind = static_cast<TStatementKind>(reply.ReadU8());
  const uint8_t live = reply.ReadU8();
  const uint8_t not_owned = reply.ReadU8();
  const uint8_t single_star = reply.ReadU8();
  const uint32_t parameter_count = session.ServerVersion > kVersionParameterCount ? reply.ReadU32() : 0;
  if (kind == kStatementSelect) {
    reply.ReadString();  // the result's database: the cursor lives in this directory
    if (session.ServerVersion >= kVersionResultDirectory) reply.ReadU32();
    auto cursor = std::make_unique<TDataCursor>(*directory_, true);
    cursor->StatementOwned = true;
    cursor->RemoteHandle = reply.ReadU32();
    cursor->RemoteSessionID = remote_session_id_;
    cursor->SetTableName(reply.ReadString());
    ReadOpenOptions(reply, *cursor);
    cursor->Temporary = reply.ReadBool();
    cursor->NaturalOrderOpen = reply.ReadBool();
    cursor->OpenCursor(true);
    remote_result_ = std::move(cursor);
  } else {
    target_table_name_ = reply.ReadString();
    reply.CheckEnd();
  }
  kind_ = kind;
  ResultIsLive = live;
  ResultCursorNotOwned = not_owned;
  SingleStar = single_star;
  remote_parameter_count_ = parameter_count;
}

void TQueryStatement::RemoteExecute(TDataCursor*& result, std::span<const TCustomFunctionParamDesc> parameters,
                                    std::span<const uint8_t> record,
                                    std::span<const std::span<const uint8_t>> blobs, bool plan_requested,
                                    std::string& plan_text, bool progress_wanted, bool data_lost_wanted,
                                    bool log_wanted) {
  CheckRemoteSession();
  if (kind_ == kStatementNone) RaiseTableError("No SQL statement prepared");
  TDataSession& session = directory_->Session();
  // The statement takes as many parameters as it has, checked as a local
  // one checks them, before anything is sent (a server before 4.03 does not
  // tell the count: all go, and the server takes its own).
  if (session.ServerVersion > kVersionParameterCount) {
    parameters = parameters.first(std::min(parameters.size(), remote_parameter_count_));
  }
  CheckParameterValues(parameters, record, blobs);
  // The field definitions that carry them hold 16-bit offsets and sizes.
  for (const TCustomFunctionParamDesc& desc : parameters) {
    if (desc.Offset > UINT16_MAX || desc.Size > UINT16_MAX) RaiseTableError("Parameter record too large for the server");
  }
  TRequestLockScope lock(session);
  session.CheckConnected();
  session.SetRequestCode(REQUEST_EXECUTESTMT);
  session.BeginRequest();
  TFrame& request = session.Request;
  request.WriteU32(remote_handle_);
  WriteParamRecord(request, parameters, record, blobs);
  const bool with_plan = session.ServerVersion >= kVersionPlan;
  if (with_plan) request.WriteBool(plan_requested);
  request.WriteBool(progress_wanted);
  request.WriteBool(data_lost_wanted);
  request.WriteBool(log_wanted);
  TRemoteCallbacks callbacks(*this);
  Exchange(session, callbacks);
  TFrame& reply = session.Reply;
  execution_time_ = reply.ReadDouble();
  rows_affected_ = reply.ReadI32();
  if (with_plan && plan_requested) {
    const uint32_t length = reply.ReadU32();
    std::vector<uint8_t> text;
    reply.ReadBytes(text, length);
    plan_text.assign(text.begin(), text.end());
  }
  if (kind_ == kStatementSelect && remote_result_ != nullptr) {
    reply.ReadU32();  // the result directory's rights: the server checks them
    DropReadAhead(*remote_result_);
    ReadCursorState(reply, *remote_result_);
    result = remote_result_.get();
  }
  std::vector<std::string> tables;
  if (kind_ == kStatementStartTransaction && session.ServerVersion >= kVersionTransactionTables) {
    const uint32_t count = reply.ReadCount(4);
    tables.reserve(count);
    for (uint32_t i = 0; i < count; ++i) tables.push_back(reply.ReadString());
  }
  reply.CheckEnd();
  // The server's directory changed its transaction state: the client's
  // mirrors it without a request of its own.
  switch (kind_) {
    case kStatementStartTransaction:
      if (!directory_->InTransaction) directory_->StartTransaction(true, tables);
      break;
    case kStatementRollback:
      if (directory_->InTransaction) directory_->Rollback(true);
      break;
    case kStatementCommit:
      if (directory_->InTransaction) directory_->Commit(false, true, true);
      break;
    default:
      break;
  }
}

void TQueryStatement::RemoteSaveResult(std::string_view database_name, std::string_view table_name, bool flag) {
  CheckRemoteSession();
  TDataSession& session = directory_->Session();
  TRequestLockScope lock(session);
  session.CheckConnected();
  session.SetRequestCode(REQUEST_SAVERESULT);
  session.BeginRequest();
  session.Request.WriteU32(remote_handle_);
  session.Request.WriteString(database_name);
  session.Request.WriteString(table_name);
  session.Request.WriteBool(flag);
  TRemoteCallbacks callbacks(*this);
  Exchange(session, callbacks);
  session.Reply.CheckEnd();
}

}  // namespace engine
