/*
 * Holds a database component for as long as a dataset needs it. Flags record the reasons for the
 * hold: the first one set opens the database through the session, and the last one cleared closes
 * it, so an open cursor and an update statement can share one hold. When the database disconnects
 * first, it calls DatabaseDisconnect, and ReleaseCursor if the dataset is still attached after
 * that.
 */
#include "engine/components/db_dataset.h"

#include <algorithm>

#include "engine/components/database_component.h"
#include "engine/components/engine_component.h"
#include "engine/components/params.h"
#include "engine/components/session_component.h"
#include "engine/foundation/core/custom_function_params.h"
#include "engine/sql/query_statement.h"

namespace engine::components {

namespace cl = platform::classlib;

TDUVEZEDBDataSet::TDUVEZEDBDataSet(cl::TComponent* owner) : TDUVEZEDataSet(owner) {}

TDUVEZEDBDataSet::~TDUVEZEDBDataSet() {
  try {
    Close();
  } catch (...) {
  }
  // A separate try, so a failed Close still gives up the hold on the database.
  try {
    if (db_flags_ != 0) {
      db_flags_ = 0;
      CloseDatabase();
    }
  } catch (...) {
  }
}

void TDUVEZEDBDataSet::SetDatabaseName(const std::string& value) {
  std::string name = value;
  std::replace(name.begin(), name.end(), '/', '\\');
  if (name == database_name_) return;
  Disconnect();
  // Closing clears only the flag of the open cursor; the database may still be held for a running
  // update statement.
  if (database_ != nullptr) cl::DatabaseError("Cannot perform this operation on an open database", this);
  database_name_ = name;
  DataEvent(cl::dePropertyChange);
}

void TDUVEZEDBDataSet::SetSessionName(const std::string& value) {
  if (value == session_name_) return;
  Disconnect();
  session_name_ = value;
  DataEvent(cl::dePropertyChange);
}

void TDUVEZEDBDataSet::Disconnect() { Close(); }

void TDUVEZEDBDataSet::SetDBFlag(TDBFlag flag, bool value) {
  const TDBFlags bit = static_cast<TDBFlags>(1u << flag);
  if (value) {
    if ((db_flags_ & bit) != 0) return;
    // Opened before the bit is set, so a failure leaves the flags as they were.
    if (db_flags_ == 0) OpenDatabase();
    db_flags_ |= bit;
  } else {
    if ((db_flags_ & bit) == 0) return;
    db_flags_ &= static_cast<TDBFlags>(~bit);
    if (db_flags_ == 0) CloseDatabase();
  }
}

void TDUVEZEDBDataSet::OpenDatabase() {
  TDUVEZESession* session = EngineComponent()->GetSession(session_name_);
  if (session->FindDatabase(database_name_) == nullptr && session != DefaultSession() &&
      DefaultSession() != nullptr) {
    // A database component placed without its session bound yet belongs to
    // the session its SessionName names.
    if (TDUVEZEDatabase* other = DefaultSession()->FindDatabase(database_name_)) other->BindSession(true);
  }
  TDUVEZEDatabase* database = session->OpenDatabase(database_name_);
  database->RegisterClient(this);
  database_ = database;
  session_ = session;
}

void TDUVEZEDBDataSet::CloseDatabase() {
  // The members are cleared before anything is called, so a repeated call finds no database and
  // returns.
  TDUVEZEDatabase* database = database_;
  TDUVEZESession* session = session_;
  database_ = nullptr;
  session_ = nullptr;
  if (database == nullptr) return;
  database->UnRegisterClient(this);
  // The database is already disconnecting, so only its use count is lowered, never below 0, and
  // the session is not asked to close it again.
  if (database_closing_) {
    database->SetUseCount(std::max(0, database->UseCount() - 1));
    return;
  }
  if (session != nullptr) session->CloseDatabase(database);
}

void TDUVEZEDBDataSet::InternalOpen() {
  // The hold comes first because the cursor is opened on the database's directory.
  SetDBFlag(dbfOpened, true);
  TDUVEZEDataSet::InternalOpen();
}

void TDUVEZEDBDataSet::InternalClose() {
  try {
    TDUVEZEDataSet::InternalClose();
  } catch (...) {
    // A failed close must not keep the database held.
    SetDBFlag(dbfOpened, false);
    throw;
  }
  SetDBFlag(dbfOpened, false);
}

void TDUVEZEDBDataSet::DatabaseDisconnect() {
  database_closing_ = true;
  try {
    Disconnect();
    // Drops whatever hold is left after the close, so that the database's list of datasets
    // shrinks.
    if (db_flags_ != 0) {
      db_flags_ = 0;
      CloseDatabase();
    }
  } catch (...) {
    database_closing_ = false;
    throw;
  }
  database_closing_ = false;
}

void TDUVEZEDBDataSet::ReleaseCursor() {
  // The database detached this dataset after its close failed: what is
  // left of the cursor goes without another close attempt reaching the
  // database. A statement's cursor is left to the statement (or to its
  // directory, which destroys the cursors left on it).
  engine::TDataCursor* c = Handle();
  // Read before SetHandle, which resets the ownership.
  const bool owned = HandleOwned();
  SetHandle(nullptr, false);
  if (owned) delete c;
  SetState(cl::dsInactive);
  // Cleared directly and not through SetDBFlag, which would call CloseDatabase on a database that
  // has already detached this dataset.
  db_flags_ = 0;
  database_ = nullptr;
  session_ = nullptr;
}

bool TDUVEZEDBDataSet::InTransaction() { return database_ != nullptr && database_->InTransaction(); }

int TDUVEZEDBDataSet::ExecuteUpdateSQL(const std::string& sql, TDUVEZEParams& params) {
  SetDBFlag(dbfExecSQL, true);
  int rows = 0;
  try {
    // Declared inside the try block so that the statement is destroyed before the flag is cleared,
    // on success and on failure; clearing it may close the directory the statement works on.
    engine::TQueryStatement statement(*database_->Handle());
    statement.Prepare(sql);
    engine::TCustomFunctionParams buffers;
    ParamsToEngine(params, buffers);
    engine::TDataCursor* result = nullptr;
    std::string plan;
    statement.Execute(result, buffers.Params, buffers.Record, buffers.Blobs, false, plan);
    rows = statement.RowsAffected();
  } catch (...) {
    SetDBFlag(dbfExecSQL, false);
    throw;
  }
  SetDBFlag(dbfExecSQL, false);
  return rows;
}

}  // namespace engine::components
