// TDUVEZEDBDataSet: a dataset bound to a database component of a session.
//
// Database flags: a set of 16 reasons to hold the database. Setting the
// first flag makes the session named SessionName open the database of
// DatabaseName (the session's OpenDatabase: connected, one use more) and
// registers the dataset with it; clearing the last flag unregisters the
// dataset and gives the database back (CloseDatabase). Opening the dataset
// holds dbfOpened until it closes.
//
// DatabaseName stores every "/" as "\". A change of DatabaseName or
// SessionName first disconnects (Disconnect: close, and a query also
// unprepares); a database still held afterwards refuses the change with
// "Cannot perform this operation on an open database".
//
// Not thread-safe: components live on one thread.
#pragma once

#include <cstdint>
#include <string>

#include "engine/components/duveze_dataset.h"

namespace engine::components {

class TDUVEZEDatabase;
class TDUVEZESession;

enum TDBFlag : uint8_t {
  dbfOpened, dbfPrepared, dbfExecSQL, dbfTable, dbfFieldList, dbfIndexList, dbfStoredProc, dbfExecProc,
  dbfProcDesc, dbfDatabase, dbfProvider, dbfReserved11, dbfReserved12, dbfReserved13, dbfReserved14,
  dbfReserved15,
};
// One bit per TDBFlag.
using TDBFlags = uint16_t;

class TDUVEZEDBDataSet : public TDUVEZEDataSet {
  QVD_CLASS(TDUVEZEDBDataSet, TDUVEZEDataSet)

 public:
  explicit TDUVEZEDBDataSet(platform::classlib::TComponent* owner);
  ~TDUVEZEDBDataSet() override;

  const std::string& DatabaseName() const { return database_name_; }
  void SetDatabaseName(const std::string& value);
  const std::string& SessionName() const { return session_name_; }
  void SetSessionName(const std::string& value);

  // The database component while held (a flag is set); null otherwise.
  TDUVEZEDatabase* Database() const { return database_; }
  // The session component the database was opened through.
  TDUVEZESession* DBSession() const { return session_; }
  TDBFlags DBFlags() const { return db_flags_; }
  bool DBFlag(TDBFlag flag) const { return (db_flags_ & (1u << flag)) != 0; }
  virtual void SetDBFlag(TDBFlag flag, bool value);

  // Whether the database component is in a transaction.
  bool InTransaction() override;

  // The connection closes the dataset / drops it after a failed close.
  void DatabaseDisconnect() override;
  void ReleaseCursor() override;

 protected:
  // Closes the dataset; a query also unprepares.
  virtual void Disconnect();
  void InternalOpen() override;
  void InternalClose() override;
  // Runs one statement with parameters in the database; rows affected.
  int ExecuteUpdateSQL(const std::string& sql, TDUVEZEParams& params) override;

 private:
  void OpenDatabase();
  void CloseDatabase();

  std::string database_name_;
  std::string session_name_;
  TDUVEZEDatabase* database_ = nullptr;
  TDUVEZESession* session_ = nullptr;
  TDBFlags db_flags_ = 0;
  // The database is closing its datasets: giving it back only counts the
  // use, the database finishes its own disconnect.
  bool database_closing_ = false;
};

}  // namespace engine::components
