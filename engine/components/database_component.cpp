/*
 * Keeps one engine directory open for the datasets registered with this component, and ties that
 * directory to the session that opens and closes it. Connecting binds and activates the session
 * first, then takes the directory from its engine session; disconnecting empties the dataset list
 * before the directory goes back. A non-null handle_ is the one mark of being open: transactions
 * need it, and the setters for names, directory and table handling refuse a change while it is
 * set. session_ is paired with a free notification, and code that changes the one must change the
 * other.
 */
#include "engine/components/database_component.h"

#include <algorithm>

#include "engine/components/engine_component.h"
#include "engine/components/session_component.h"
#include "engine/foundation/errors/diagnostic_hook.h"
#include "engine/storage/data_session.h"
#include "platform/classlib/message_pump.h"

namespace engine::components {

namespace cl = platform::classlib;

namespace {

std::string Backslashed(std::string s) {
  std::replace(s.begin(), s.end(), '/', '\\');
  return s;
}

// Blanks and backslashes trimmed at both ends.
std::string TrimName(const std::string& s) {
  // The second loop stops at b, so a string of only blanks and backslashes gives an empty result
  // instead of a wrapped length. The casts keep bytes above 127 from comparing as negative and
  // being trimmed as blanks.
  size_t b = 0, e = s.size();
  while (b < e && (static_cast<unsigned char>(s[b]) <= ' ' || s[b] == '\\')) ++b;
  while (e > b && (static_cast<unsigned char>(s[e - 1]) <= ' ' || s[e - 1] == '\\')) --e;
  return s.substr(b, e - b);
}

// A run of datasets whose closing does not shrink the list: more than this
// many in a row and closing stops.
constexpr int kMaxCloseStalls = 10;

}  // namespace

// Judges by the form of the name alone and looks nothing up on disk. "C:" matches by its second
// character and ".data" by its leading dot, while "Sales.v2" is a plain name because a dot counts
// only at the start.
bool HasPathInformation(const std::string& name) {
  if (engine::IsMemoryDatabaseName(name)) return false;
  if (name.find('\\') != std::string::npos || name.find('/') != std::string::npos) return true;
  if (name.size() >= 2 && name[1] == ':') return true;
  return !name.empty() && name[0] == '.';
}

TDUVEZEDatabase::TDUVEZEDatabase(cl::TComponent* owner) : TCustomConnection(owner) {
  auto* session = dynamic_cast<TDUVEZESession*>(owner);
  // An auto-session among the owner's components takes a database placed
  // beside it. Its insertion notice cannot do that: it arrives while this
  // object is still being built and is not yet a database.
  for (int i = 0; session == nullptr && owner != nullptr && i < owner->ComponentCount(); ++i) {
    auto* other = dynamic_cast<TDUVEZESession*>(owner->Components(i));
    if (other != nullptr && other->AutoSessionName()) session = other;
  }
  // Without a default session the component simply stays unbound, and BindSession looks for a
  // session by name later.
  if (session == nullptr) session = DefaultSession();
  if (session != nullptr) {
    session_ = session;
    session_name_ = session->SessionName();
    session->AddDatabase(this);
    // Lets Notification clear session_ when the session goes first, so the pointer never dangles.
    session->FreeNotification(this);
  }
}

TDUVEZEDatabase::~TDUVEZEDatabase() {
  try {
    // Disconnecting comes before leaving the session because DoDisconnect needs session_ to give
    // the directory back. A failure is only reported, since an exception must not leave a
    // destructor.
    SetConnected(false);
  } catch (...) {
    engine::ReportSwallowedException("duveze TDUVEZEDatabase.Destroy");
  }
  if (session_ != nullptr) {
    session_->RemoveDatabase(this);
    RemoveFreeNotification(session_);
    session_ = nullptr;
  }
}

std::string TDUVEZEDatabase::EngineVersion() const { return kEngineVersion; }

void TDUVEZEDatabase::CheckInactive() {
  if (handle_ != nullptr) cl::DatabaseError("Cannot perform this operation on an open database");
}

// --- Properties ------------------------------------------------------------------------

void TDUVEZEDatabase::CheckDatabaseName() {
  // With no session there is no list to clash with; BindSession runs this check again once one is
  // bound.
  if (session_ == nullptr) return;
  for (int i = 0; i < session_->DatabaseCount(); ++i) {
    TDUVEZEDatabase* other = session_->Databases(i);
    if (other == this || !SameName(other->database_name_, database_name_)) continue;
    // A temporary database nobody uses yields its name and is freed. The loop must end there,
    // because the freed object takes itself out of the list being walked.
    if (other->temporary_ && other->use_count_ == 0) {
      other->Free();
      return;
    }
    cl::DatabaseErrorFmt("Database name '%s' already exists", {database_name_});
  }
}

void TDUVEZEDatabase::SetDatabaseName(const std::string& value) {
  const std::string name = Backslashed(value);
  // During streaming the name is stored without the checks below, as the session may not be
  // settled yet; the duplicate check then runs in BindSession.
  if (InState(cl::csReading)) {
    database_name_ = name;
    return;
  }
  if (name == database_name_) return;
  CheckInactive();
  if (!name.empty() && !temporary_ && HasPathInformation(name)) {
    cl::DatabaseErrorFmt("Database name '%s' is not valid", {name});
  }
  // The new name has to be in place before the check, which compares database_name_ with the other
  // components' names. On a clash the old one is put back, so a failed call changes nothing.
  const std::string old = database_name_;
  database_name_ = name;
  if (name.empty()) return;
  try {
    CheckDatabaseName();
  } catch (...) {
    database_name_ = old;
    throw;
  }
}

void TDUVEZEDatabase::SetDirectory(const std::string& value) {
  std::string dir = Backslashed(value);
  while (!dir.empty() && dir.back() == '\\') dir.pop_back();
  // Compared after normalizing, so setting "C:/data/" over "C:\data" is no change and does not
  // raise on an open database.
  if (dir == directory_) return;
  if (!InState(cl::csReading)) CheckInactive();
  directory_ = dir;
}

void TDUVEZEDatabase::SetRemoteDatabase(const std::string& value) {
  // Slashes are turned first so that the trimming catches them too: "/sales/" becomes "sales".
  std::string name = TrimName(Backslashed(value));
  if (name == remote_database_) return;
  if (!InState(cl::csReading)) CheckInactive();
  remote_database_ = name;
}

void TDUVEZEDatabase::SetKeepConnection(bool value) {
  if (value == keep_connection_) return;
  keep_connection_ = value;
  if (!value && use_count_ == 0 && !InState(cl::csReading) && !InState(cl::csLoading)) Close();
}

void TDUVEZEDatabase::SetKeepTablesOpen(bool value) {
  if (value == keep_tables_open_) return;
  if (!InState(cl::csReading)) CheckInactive();
  keep_tables_open_ = value;
}

void TDUVEZEDatabase::SetSessionName(const std::string& value) {
  if (InState(cl::csReading)) {
    session_name_ = value;
    return;
  }
  // The same name still goes through while no session is bound, which makes setting it again a
  // retry of the binding.
  if (value == session_name_ && session_ != nullptr) return;
  CheckInactive();
  session_name_ = value;
  // An unknown name is no error here: session_ stays as it was, and DoConnect looks the name up
  // again and raises then.
  BindSession(false);
}

// --- Session binding ----------------------------------------------------------------------

void TDUVEZEDatabase::BindSession(bool create) {
  TDUVEZEEngine* e = EngineComponent();
  TDUVEZESession* found = e != nullptr ? e->FindSession(session_name_) : nullptr;
  if (found == nullptr) {
    if (create) cl::DatabaseErrorFmt("Session name '%s' is not valid", {session_name_});
    return;
  }
  if (found != session_) {
    // The old session is left while session_ still points to it; both its list entry and the free
    // notification have to go.
    if (session_ != nullptr) {
      session_->RemoveDatabase(this);
      RemoveFreeNotification(session_);
    }
    session_ = found;
    found->FreeNotification(this);
    found->AddDatabase(this);
  }
  // A name that was free in the former session may be taken in this one, so it is checked against
  // the list of the session now bound.
  if (!database_name_.empty()) CheckDatabaseName();
  if (create) session_->SetActive(true);
}

void TDUVEZEDatabase::SessionRemoved(TDUVEZESession* session) {
  if (session != session_) return;
  try {
    // Done while session_ is still set, because the directory is closed through that session.
    SetConnected(false);
  } catch (...) {
    engine::ReportSwallowedException("duveze TDUVEZEDatabase.Notification");
  }
  RemoveFreeNotification(session_);
  session_ = nullptr;
  if (session != DefaultSession()) session_name_.clear();
}

void TDUVEZEDatabase::Notification(cl::TComponent* component, cl::TOperation operation) {
  TCustomConnection::Notification(component, operation);
  if (operation == cl::TOperation::opRemove && component != nullptr && component == session_) {
    SessionRemoved(session_);
  }
}

void TDUVEZEDatabase::Loaded() {
  TCustomConnection::Loaded();
  // A component streamed as connected is passed over, since connecting binds the session itself
  // and raises when the name is unknown.
  if (!StreamedConnected()) BindSession(false);
}

// --- Connection ---------------------------------------------------------------------------

void TDUVEZEDatabase::DoConnect() {
  if (handle_ != nullptr) return;
  if (database_name_.empty() && !temporary_) cl::DatabaseError("Database name is missing");
  BindSession(true);
  engine::TDataSession* s = session_->EngineSession();
  if (s == nullptr) cl::DatabaseError("Cannot perform this operation on an inactive session");
  const std::string name = TrimName(database_name_);
  engine::TDataDirectory* directory = nullptr;
  if (session_->SessionType() == stRemote) {
    directory = &s->OpenDirectory(remote_database_, "", keep_tables_open_, false, false);
  } else if (engine::IsMemoryDatabaseName(name)) {
    // Stays empty when no hook is assigned.
    std::string path;
    if (s->DatabaseDirectoryHook.Assigned()) s->DatabaseDirectoryHook(name, path);
    directory = &s->OpenDirectory(name, path, keep_tables_open_, false, false);
  } else {
    directory = &s->OpenDirectory(name, directory_, keep_tables_open_, false, false);
  }
  directory->KeepTablesOpen = keep_tables_open_;
  // Set only after the directory is open, so an exception from any step above leaves the component
  // reading as disconnected.
  handle_ = directory;
  borrowed_ = false;
}

void TDUVEZEDatabase::CloseDataSets() {
  int stalls = 0;
  try {
    while (DataSetCount() != 0) {
      const int before = DataSetCount();
      try {
        DataSets(before - 1)->DatabaseDisconnect();
      } catch (...) {
        engine::ReportSwallowedException("duveze CloseDataSets");
      }
      cl::ProcessMessages();
      // With three datasets attached, a pass that leaves two resets the count, while a pass that
      // still leaves three adds a stall; the eleventh stall in a row ends the loop. The count is
      // read after the message pump has run, because handlers may change the list as well.
      if (DataSetCount() >= before) {
        if (++stalls > kMaxCloseStalls) break;
      } else {
        stalls = 0;
      }
    }
  } catch (...) {
    engine::ReportSwallowedException("duveze CloseDataSets 00");
  }
  // A dataset still attached holds a cursor on the directory: detach it and
  // let it free its cursor before the directory goes.
  while (DataSetCount() != 0) {
    cl::TDataSet* left = DataSets(DataSetCount() - 1);
    // Detached before the release, so each pass shortens the list and the loop ends even when
    // ReleaseCursor throws.
    UnRegisterClient(left);
    try {
      left->ReleaseCursor();
    } catch (...) {
      engine::ReportSwallowedException("duveze CloseDataSets");
    }
  }
}

void TDUVEZEDatabase::DoDisconnect() {
  if (handle_ == nullptr) return;
  CloseDataSets();
  engine::TDataDirectory* directory = handle_;
  // Cleared before the directory is closed: if that call throws, the component already reads as
  // closed and a second disconnect does nothing.
  handle_ = nullptr;
  use_count_ = 0;
  if (!borrowed_ && session_ != nullptr && session_->EngineSession() != nullptr) {
    session_->EngineSession()->CloseDirectory(directory, false);
  } else {
    // Nothing is closed here, either because the directory is borrowed or because no engine
    // session is left to close it. The flag is reset so that it does not outlive the handle.
    borrowed_ = false;
  }
}

void TDUVEZEDatabase::AttachToDirectory(engine::TDataDirectory& directory) {
  handle_ = &directory;
  // Makes DoDisconnect leave the directory open. The name and path are copied past the setters and
  // their checks, with trailing separators cut to match the form SetDirectory stores.
  borrowed_ = true;
  database_name_ = directory.Name();
  directory_ = directory.Path();
  while (!directory_.empty() && (directory_.back() == '\\' || directory_.back() == '/')) directory_.pop_back();
}

// --- Transactions ---------------------------------------------------------------------------

bool TDUVEZEDatabase::InTransaction() const { return handle_ != nullptr && handle_->InTransaction; }

void TDUVEZEDatabase::StartTransaction(const std::vector<std::string>& tables) {
  if (handle_ == nullptr) cl::DatabaseError("Cannot perform this operation on a closed database");
  // The state is read from the directory and not kept here, so a transaction started directly on
  // the directory counts too.
  if (handle_->InTransaction) {
    cl::DatabaseErrorFmt("Database '%s' already has an active transaction", {database_name_});
  }
  handle_->StartTransaction(false, std::span<const std::string>(tables.data(), tables.size()));
}

void TDUVEZEDatabase::Commit(bool force_flush) {
  if (handle_ == nullptr) cl::DatabaseError("Cannot perform this operation on a closed database");
  if (!handle_->InTransaction) cl::DatabaseErrorFmt("Database '%s' has no active transaction", {database_name_});
  handle_->Commit(force_flush, true, false);
}

void TDUVEZEDatabase::Rollback() {
  if (handle_ == nullptr) cl::DatabaseError("Cannot perform this operation on a closed database");
  if (!handle_->InTransaction) cl::DatabaseErrorFmt("Database '%s' has no active transaction", {database_name_});
  handle_->Rollback(false);
}

}  // namespace engine::components
