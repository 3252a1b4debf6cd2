// The database component: names one database (a directory of tables, the
// in-memory database "Memory", or a server's database) within a session
// and holds the engine's open directory while it is connected. Datasets
// reach their tables through it; transactions run on it.
//
// Connect (through the Connected template): a missing DatabaseName on a
// component that is not temporary raises "Database name is missing"; the
// session is bound (creating: an unknown name raises "Session name '%s' is
// not valid") and activated; the directory is opened with the trimmed
// DatabaseName and Directory ("Memory": the path the engine session's
// database-directory hook gives; remote: RemoteDatabase and no path) and
// KeepTablesOpen. An engine failure leaves the component disconnected.
// Disconnect: the attached datasets are closed, the last first, with the
// message pump run after each; a close that does not shrink the list is a
// stall and after more than 10 stalls in a row closing stops. An exception
// of one close is reported as "duveze CloseDataSets", one of the loop as
// "duveze CloseDataSets 00", and swallowed. A dataset still attached then
// (its close failed or stalled) is detached and its cursor released, so the
// directory goes back only when no dataset holds a cursor on it. A borrowed
// directory is only forgotten.
//
// Not thread-safe: used from the thread that owns the components.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/storage/data_directory.h"
#include "platform/classlib/db.h"

namespace engine::components {

class TDUVEZESession;
class TDUVEZEQuery;
class TDUVEZEParams;

using TBackupProgressEvent =
    std::function<void(platform::classlib::TObject*, const std::string& step, uint16_t percent)>;
using TBackupLogEvent = std::function<void(platform::classlib::TObject*, const std::string& message)>;

class TDUVEZEDatabase : public platform::classlib::TCustomConnection {
  QVD_CLASS(TDUVEZEDatabase, platform::classlib::TCustomConnection)

 public:
  // The session is the owner when that is a session component, else the
  // default session; SessionName takes its name; KeepConnection True.
  explicit TDUVEZEDatabase(platform::classlib::TComponent* owner);
  ~TDUVEZEDatabase() override;

  std::string EngineVersion() const;
  void SetEngineVersion(const std::string&) {}
  const std::string& DatabaseName() const { return database_name_; }
  void SetDatabaseName(const std::string& value);
  const std::string& Directory() const { return directory_; }
  void SetDirectory(const std::string& value);
  const std::string& RemoteDatabase() const { return remote_database_; }
  void SetRemoteDatabase(const std::string& value);
  bool KeepConnection() const { return keep_connection_; }
  // Switching it off while the use count is 0 disconnects.
  void SetKeepConnection(bool value);
  bool KeepTablesOpen() const { return keep_tables_open_; }
  void SetKeepTablesOpen(bool value);
  const std::string& SessionName() const { return session_name_; }
  void SetSessionName(const std::string& value);

  TDUVEZESession* Session() const { return session_; }
  engine::TDataDirectory* Handle() const { return handle_; }
  bool Temporary() const { return temporary_; }
  void SetTemporary(bool value) { temporary_ = value; }
  int UseCount() const { return use_count_; }
  void SetUseCount(int value) { use_count_ = value; }

  bool InTransaction() const;
  // Over the named tables, or all tables when none are named.
  virtual void StartTransaction(const std::vector<std::string>& tables = {});
  virtual void Commit(bool force_flush = true);
  virtual void Rollback();

  // Connects, then runs `sql` through `query` (closed first) or a temporary
  // query, bound to this database and session, with `params` assigned when
  // given; the rows the statements affected.
  int Execute(const std::string& sql, TDUVEZEParams* params = nullptr, TDUVEZEQuery* query = nullptr);

  // Wraps a directory this component did not open.
  void AttachToDirectory(engine::TDataDirectory& directory);

  // Binds the session named SessionName; see the file comment.
  void BindSession(bool create);
  // The bound session is going: disconnect and forget it; SessionName is
  // cleared unless it was the default session, so the component falls
  // back to the default session.
  void SessionRemoved(TDUVEZESession* session);

  TBackupProgressEvent OnBackupProgress, OnRestoreProgress;
  TBackupLogEvent OnBackupLog, OnRestoreLog;

 protected:
  bool GetConnected() override { return handle_ != nullptr; }
  void DoConnect() override;
  void DoDisconnect() override;
  void Loaded() override;
  void Notification(platform::classlib::TComponent* component, platform::classlib::TOperation operation) override;

 private:
  void CheckInactive();
  void CheckDatabaseName();
  void CloseDataSets();

  bool keep_connection_ = true;
  bool keep_tables_open_ = false;
  bool temporary_ = false;
  int use_count_ = 0;
  bool borrowed_ = false;
  engine::TDataDirectory* handle_ = nullptr;
  TDUVEZESession* session_ = nullptr;
  std::string session_name_;
  std::string database_name_;
  std::string directory_;
  std::string remote_database_;
};

// Whether a database name holds path information (a drive, a backslash or
// a relative path) and is not the in-memory database.
bool HasPathInformation(const std::string& name);

}  // namespace engine::components
