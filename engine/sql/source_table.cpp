#include "engine/sql/source_table.h"

#include "engine/cursors/data_cursor.h"
#include "engine/foundation/core/safe_object.h"
#include "engine/expressions/engine_raise.h"
#include "engine/expressions/expression_tree.h"
#include "engine/expressions/tree_walkers.h"
#include "engine/storage/data_directory.h"
#include "engine/storage/data_session.h"
#include "engine/foundation/core/data_engine.h"
#include "engine/foundation/text/path_names.h"
#include "engine/sql/data_query.h"
#include "engine/sql/query_owner.h"
#include "engine/sql/short_text.h"
#include "engine/sql/statement_rights.h"

namespace engine {

TJoin::TJoin(TSourceTable* owner, TSourceTable* joined_table, TExpToken* condition, uint8_t join_type)
    : Owner(owner), JoinType(join_type), JoinedTable(joined_table), Condition(condition) {}

TJoin::~TJoin() { FreeExpression(Condition); }

TSourceTable::TSourceTable(TDataQuery* query) : Query(query) {}

TSourceTable::~TSourceTable() { Close(); }

void TSourceTable::Open(bool writable) {
  if (Cursor != nullptr) return;
  TDataSession* session = Query != nullptr ? Query->GetSession() : nullptr;
  if (session == nullptr) RaiseEngineError(DUVEZE_SQLEXEC);
  // A bare name of an in-memory database opens that database; anything
  // else is a path, mapped by the platform layer.
  TDataDirectory& directory = OpenDatabaseDirectory(*session, database_name_);
  Directory = &directory;
  try {
    auto cursor = std::make_unique<TDataCursor>(directory, false);
    cursor->SetTableName(table_name_);
    cursor->ReadOnly = !writable;
    cursor->Exclusive = Exclusive != 0;
    cursor->NaturalOrderOpen = true;
    // A server's client may read only what its rights allow, and take a
    // table for itself (EXCLUSIVE, kept as long as a live result) only with
    // a right that changes its rows; asked before the table is opened.
    if (session->ServesRemoteClient() && session->RightCheckHook.Assigned()) {
      session->RightCheckHook(cursor.get(), drRead);
      if (cursor->Exclusive) session->RightCheckHook(cursor.get(), kRightToChangeRows);
    }
    cursor->OpenCursor(false);
    Cursor = std::move(cursor);
  } catch (...) {
    session->CloseDirectory(Directory, false);
    Directory = nullptr;
    throw;
  }
  RecordBuffer.clear();
  BeginOfTable = 0;
  EndOfTable = 0;
}

TDataDirectory& OpenDatabaseDirectory(TDataSession& session, std::string_view database_name) {
  // A server's client names databases, never paths on the server: the
  // name is resolved by the session's directory hook (which raises for a
  // name the user may not use), and the user's rights for that database
  // go on the directory.
  if (session.ServesRemoteClient() && session.DatabaseDirectoryHook.Assigned()) {
    const std::string name = TrimBackslashes(database_name);
    std::string path;
    session.DatabaseDirectoryHook(name, path);
    TDataDirectory& directory = session.OpenDirectory(name, path, false, false, false);
    if (session.DatabaseRightsHook.Assigned()) {
      uint32_t rights = 0;
      session.DatabaseRightsHook(name, rights);
      directory.Rights = rights;
    }
    return directory;
  }
  // The in-memory database is found by its name; OpenDirectory takes a
  // nameless path as a folder on disk.
  const std::string_view name = IsMemoryDatabaseName(database_name) ? database_name : std::string_view();
  return session.OpenDirectory(name, database_name, false, false, false);
}

bool SessionHoldsDirectory(const TDataSession* session, const TDataDirectory* directory) {
  if (session == nullptr || directory == nullptr) return false;
  for (const auto& held : session->Directories()) {
    if (held.get() == directory) return true;
  }
  return false;
}

void TSourceTable::Close() noexcept {
  FreeExpression(ResidualCondition);
  Joins.clear();
  FreeRecordBuffer();
  // A directory that goes destroys the cursors still registered with it:
  // a cursor that is no longer a live object is only forgotten, and a
  // directory the session no longer holds is not released again.
  if (Cursor != nullptr && !TSafeObject::IsValid(Cursor.get())) (void)Cursor.release();
  if (Cursor != nullptr) {
    try {
      Cursor->CloseCursor(true);
    } catch (...) {
      // Closing a read cursor releases what it holds; a failure to tell a
      // peer is not the caller's concern while the statement is freed.
    }
    Cursor.reset();
  }
  if (Directory != nullptr) {
    TDataSession* session = Query != nullptr ? Query->GetSession() : nullptr;
    if (SessionHoldsDirectory(session, Directory)) session->CloseDirectory(Directory, false);
    Directory = nullptr;
  }
}

void TSourceTable::AllocateRecordBuffer() {
  RecordBuffer.assign(Cursor != nullptr ? Cursor->RecordSize() : 0, 0);
}

void TSourceTable::FreeRecordBuffer() {
  RecordBuffer.clear();
  RecordBuffer.shrink_to_fit();
}

uint16_t TSourceTable::FindField(std::string_view name) const {
  return Cursor != nullptr ? Cursor->FindTableFieldNumber(name) : 0;
}

std::string TSourceTable::GetField(uint16_t number) const {
  const TFieldDescriptor* descriptor = Cursor != nullptr ? Cursor->FieldDescriptor(number) : nullptr;
  return descriptor != nullptr ? descriptor->Definition.Name() : std::string();
}

TJoin* TSourceTable::FindJoin(const TSourceTable* joined_table, uint8_t join_type) const {
  for (const auto& join : Joins) {
    if (join->JoinedTable == joined_table && join->JoinType == join_type) return join.get();
  }
  return nullptr;
}

void TSourceTable::AddJoin(uint8_t join_type, TExpToken* condition, TSourceTable* joined_table) {
  std::unique_ptr<TExpToken, TExpressionDeleter> owned(condition);
  for (const auto& join : Joins) {
    if (join->JoinedTable != joined_table) continue;
    if (join->JoinType != join_type && join->JoinType != kJoinCartesian) continue;
    // A cartesian join to the table takes the condition and its type.
    if (condition != nullptr) join->JoinType = join_type;
    AppendAndCondition(join->Condition, owned.release());
    return;
  }
  Joins.push_back(std::make_unique<TJoin>(this, joined_table, owned.get(), join_type));
  owned.release();
}

void TSourceTable::AddResidualCondition(TExpToken* condition) { AppendAndCondition(ResidualCondition, condition); }

bool TSourceTable::Reaches(const TSourceTable* table, bool conditioned_only) const {
  // The join tree is a tree: every table hangs from at most one other, so
  // the walk ends; the bound guards a malformed list all the same.
  std::vector<const TSourceTable*> pending{this};
  size_t steps = 0;
  while (!pending.empty() && steps++ < 4096) {
    const TSourceTable* at = pending.back();
    pending.pop_back();
    for (const auto& join : at->Joins) {
      if (conditioned_only && join->JoinType == kJoinCartesian) continue;
      if (join->JoinedTable == table) return true;
      if (join->JoinedTable != nullptr && join->JoinedTable != this) pending.push_back(join->JoinedTable);
    }
  }
  return false;
}

namespace {

std::string_view TableExtension() {
  const TDataEngine* engine = DataEngine();
  return engine != nullptr ? std::string_view(engine->TableDataExtension) : std::string_view(".dat");
}

}  // namespace

void TSourceTable::SetTableName(std::string_view name) {
  const std::string path = BackslashPath(name);
  const std::string_view extension = TableExtension();
  if (ContainsPathInfo(path)) {
    const size_t last = path.find_last_of("\\:");
    table_name_ = ShortText(RemoveFileExt(std::string_view(path).substr(last + 1), extension));
    std::string database = path.substr(0, last + 1);
    if (!database.empty() && database.back() == ':') {
      database_name_ = ShortText(database);
    } else {
      database_name_ = ShortText(RemoveTrailingBackslashes(database));
    }
  } else {
    table_name_ = ShortText(RemoveFileExt(path, extension));
    database_name_ = Query != nullptr && Query->Owner != nullptr ? ShortText(Query->Owner->DefaultDatabaseName())
                                                                 : std::string();
  }
  if (!correlation_given_) correlation_name_ = table_name_;
}

void TSourceTable::SetCorrelationName(std::string_view name) {
  correlation_name_ = ShortText(name);
  correlation_given_ = true;
}

int32_t TSourceTable::GetLastAutoIncValue() {
  return Cursor != nullptr ? static_cast<int32_t>(Cursor->GetLastAutoIncValue()) : 0;
}

}  // namespace engine
