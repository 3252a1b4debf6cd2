/*
 * Serves one data request from its parameters to its reply, with no state beyond the request
 * itself. Parameters come from the thread's request frame, whose read position all the methods
 * share, so handlers must read in wire order. The constructor and the rights check only peek at
 * the leading handle and put the position back. Lookups turn handles into engine objects by kind,
 * and refusals leave as exceptions through RaiseInvalidRequest or the rights checks. Memory is
 * charged per handle while the handler runs and settled when the context is destroyed.
 */
#include "engine/server/requests/request_context.h"

#include <algorithm>
#include <memory>

#include "engine/cursors/data_cursor.h"
#include "engine/cursors/remote/remote_cursor_state.h"
#include "engine/foundation/core/data_engine.h"
#include "engine/server/data_server.h"
#include "engine/server/log_record.h"
#include "engine/server/server_session.h"
#include "engine/server/server_thread.h"
#include "engine/server/requests/request_rights.h"
#include "engine/sql/data_query.h"
#include "engine/sql/query_statement.h"
#include "engine/storage/blob_buffer.h"
#include "engine/storage/data_directory.h"
#include "engine/storage/database_files.h"
#include "platform/byte_order.h"

namespace engine {

namespace {
// Top of a per-thread stack of contexts linked through outer_; contexts must be destroyed in the
// reverse order of their construction, or this would point at a dead one.
thread_local TRequestContext* current_context = nullptr;
}  // namespace

TRequestContext::TRequestContext(TServerThread& thread, const TDataRequestRow* row)
    : thread_(thread), session_(*thread.ServerSession()), row_(row), outer_(current_context) {
  TFrame& params = Params();
  // The handle is peeked and the position restored, because the handler reads it again as its
  // first parameter. With fewer than 4 bytes left cursor_handle_ stays 0, and SettleCursor then
  // does nothing.
  if (row_ != nullptr && row_->Object == TRequestObject::kCursor && params.Remaining() >= 4) {
    const uint32_t start = params.Position();
    cursor_handle_ = params.ReadU32();
    params.SetPosition(start);
  }
  // Taken before the handler can charge anything, so that the destructor has the level from before
  // the request.
  memory_before_ = session_.Account().AccountUsed();
  current_context = this;
}

// The cursor is settled first, so that GiveBack sees the account with this request's frees already
// counted.
TRequestContext::~TRequestContext() {
  SettleCursor();
  // What the request freed is freed by now: a large free goes back to the
  // system.
  session_.Account().GiveBack(memory_before_);
  current_context = outer_;
}

// An estimate, not a measurement. An open cursor with 200-byte records, 10 fields and no open BLOB
// counts 16 * 200 + 512 * 10 = 8320 bytes on top of the object. The int64_t constants make the
// products 64-bit. BLOB values are counted even when the cursor is closed.
int64_t CursorMemory(const TDataCursor& cursor) noexcept {
  // Each open cursor keeps about this many images of its record (the
  // current one, an edit's copies, keys, scans) and a descriptor of each
  // field.
  constexpr int64_t kRecordImages = 16;
  constexpr int64_t kFieldBytes = 512;
  int64_t bytes = static_cast<int64_t>(sizeof(TDataCursor));
  if (cursor.Opened()) bytes += kRecordImages * cursor.RecordSize() + kFieldBytes * cursor.FieldCount();
  for (const std::unique_ptr<TBlobBuffer>& blob : cursor.OpenBlobs()) {
    bytes += static_cast<int64_t>(sizeof(TBlobBuffer) + blob->HeldBytes());
  }
  return bytes;
}

// Passes the whole amount the handle should hold, not a difference: a cursor at 10000 bytes with
// 500 growing asks for 10500. A negative growth counts as 0; shrinking is credited by
// SettleCursor.
void TRequestContext::KeepCursor(uint32_t handle, int64_t growing) const {
  TSessionHandles::TEntry& entry = Entry(handle, THandleKind::Cursor);
  const int64_t kept = CursorMemory(*static_cast<const TDataCursor*>(entry.Object));
  session_.Account().Keep(TSessionHandles::Keeper(entry), TAccountKind::Memory, kept + std::max<int64_t>(growing, 0));
}

// Looks the handle up again instead of keeping a pointer, since the handler may have freed the
// cursor. Find is used because Entry raises, and an exception leaving this noexcept function would
// end the process.
void TRequestContext::SettleCursor() noexcept {
  if (cursor_handle_ == 0) return;
  const TSessionHandles::TEntry* entry = Handles().Find(cursor_handle_, THandleKind::Cursor);
  if (entry == nullptr) return;
  session_.Account().Settle(TSessionHandles::Keeper(*entry), TAccountKind::Memory,
                            CursorMemory(*static_cast<const TDataCursor*>(entry->Object)));
}

TRequestContext* TRequestContext::Current() { return current_context; }

TSessionHandles& TRequestContext::Handles() const { return session_.Handles(); }
const std::string& TRequestContext::UserName() const { return session_.UserName; }
int64_t TRequestContext::ClientVersion() const { return thread_.ClientVersion; }
TFrame& TRequestContext::Params() const { return thread_.Request(); }

void TRequestContext::RaiseInvalidRequest() const {
  thread_.Server().Engine().RaiseError(DUVEZE_REMOTEINVREQUEST, {});
}

// The dereference is reached only with a live entry, as RaiseInvalidRequest does not return. The
// kind asked here is what makes the callers' casts from void* valid.
TSessionHandles::TEntry& TRequestContext::Entry(uint32_t handle, THandleKind kind, uint32_t owner) const {
  TSessionHandles::TEntry* entry = Handles().Find(handle, kind, owner);
  if (entry == nullptr) RaiseInvalidRequest();
  return *entry;
}

TDataDirectory& TRequestContext::Directory(uint32_t handle) const {
  return *static_cast<TDataDirectory*>(Entry(handle, THandleKind::Directory).Object);
}

TDataCursor& TRequestContext::Cursor(uint32_t handle) const {
  return *static_cast<TDataCursor*>(Entry(handle, THandleKind::Cursor).Object);
}

TDataDirectory& TRequestContext::ReadDirectory(uint32_t* handle) const {
  const uint32_t read = ReadHandle();
  if (handle != nullptr) *handle = read;
  return Directory(read);
}

// The handle is stored before the lookup, so the caller's variable is set even when the lookup
// raises.
TDataCursor& TRequestContext::ReadCursor(uint32_t* handle) const {
  const uint32_t read = ReadHandle();
  if (handle != nullptr) *handle = read;
  return Cursor(read);
}

// Returns null instead of raising, and leaves the position where it was, so that the handler meets
// the same bad handle in its own read.
void* TRequestContext::Object() const {
  TFrame& params = Params();
  if (row_ == nullptr || row_->Object == TRequestObject::kNone || params.Remaining() < 4) return nullptr;
  const uint32_t start = params.Position();
  const uint32_t handle = params.ReadU32();
  params.SetPosition(start);
  THandleKind kind = THandleKind::Directory;
  if (row_->Object == TRequestObject::kCursor) kind = THandleKind::Cursor;
  if (row_->Object == TRequestObject::kStatement) kind = THandleKind::Statement;
  TSessionHandles::TEntry* entry = Handles().Find(handle, kind);
  return entry != nullptr ? entry->Object : nullptr;
}

// A null row makes Object return null, so row_ can be dereferenced after the early return.
void TRequestContext::CheckRights() const {
  void* object = Object();
  if (object == nullptr) return;
  uint32_t needs = row_->Needs;
  TDataDirectory* directory = nullptr;
  switch (row_->Object) {
    case TRequestObject::kDirectory: directory = static_cast<TDataDirectory*>(object); break;
    case TRequestObject::kCursor: directory = &static_cast<TDataCursor*>(object)->Database(); break;
    case TRequestObject::kStatement: {
      const TQueryStatement& statement = *static_cast<TQueryStatement*>(object);
      directory = statement.StatementDirectory();
      if (!row_->ByStatementKind) break;
      // The kinds that work on the statement's database as a whole are
      // asked here; the rights on the tables a statement names were asked
      // by its preparation.
      const TDataQuery* block = statement.Block();
      // A statement without a block is judged as kStatementNone. Its kind's rights are added to
      // those of the row and never replace them.
      const TStatementRights rights = StatementRights(block != nullptr ? block->StatementKind : kStatementNone);
      if (rights.OnStatementDatabase) needs |= rights.Needs;
      break;
    }
    case TRequestObject::kNone: break;
  }
  if (directory != nullptr) CheckAnyRight(needs, UserName(), *directory);
}

// The row is tested before the rights, so a request whose row lacks the hold gets 11308 whatever
// the user may do. HandleModifyRecord asks this only when its client wants the record lock kept.
void TRequestContext::Hold(THold hold, const TDataDirectory& directory) const {
  if (row_ == nullptr || (row_->Holds & hold) == 0) RaiseInvalidRequest();
  CheckAnyRight(kRowChangeRights, UserName(), directory);
}

std::string TRequestContext::ReadTableName() const {
  std::string name = Params().ReadString();
  CheckTableName(name);
  return name;
}

void TRequestContext::CheckTableName(std::string_view name) const {
  if (!IsPlainTableName(name)) RaiseInvalidRequest();
}

std::string TRequestContext::DatabaseFileName(const TDataDirectory& directory, std::string_view name) const {
  std::string file;
  if (JudgeDatabaseFileName(directory, name, file) != TDatabaseFileVerdict::kAccepted) RaiseInvalidRequest();
  return file;
}

// The Create right is asked before the name is judged; the Update right has to wait, because the
// judgement is what sets `replaces`.
std::string TRequestContext::ExportFileName(const TDataDirectory& directory, std::string_view name) const {
  CheckCreateRight(UserName(), directory);
  std::string file;
  bool replaces = false;
  if (JudgeExportFileName(directory, name, file, replaces) != TDatabaseFileVerdict::kAccepted) RaiseInvalidRequest();
  if (replaces) CheckUpdateRight(UserName(), directory);
  return file;
}

// The named database need not be open here: its rights come from the session by name, not from a
// directory object. The directory is looked up first, so an unknown database fails before any
// right is asked.
std::string TRequestContext::CreateDestination(const std::string& database, const TDataDirectory& own) const {
  if (database.empty()) {
    CheckCreateRight(UserName(), own);
    return {};
  }
  std::string destination = session_.DatabaseDirectory(database);
  CheckDatabaseRight(drCreate, UserName(), session_.DatabaseRights(database), database, thread_.Server().Engine());
  return destination;
}

// Handle 0 means the table refused the object; the log line is written only when the count of that
// kind has reached its cap. The charge follows the add because its keeper is made from the new
// entry.
uint32_t TRequestContext::AddHandle(THandleKind kind, void* object, uint32_t owner, int64_t memory) const {
  const uint32_t handle = Handles().Add(kind, object, owner);
  if (handle == 0) {
    if (Handles().Count(kind) >= Handles().MaxPerKind()) {
      thread_.Log(llWarning, lcRequest, "Session handle limit reached");
    }
    RaiseInvalidRequest();
  }
  if (kind == THandleKind::Cursor) memory += CursorMemory(*static_cast<const TDataCursor*>(object));
  // Without the removal a refused charge would leave a live handle that the client was never told
  // about.
  try {
    session_.Account().Keep(TSessionHandles::Keeper(Entry(handle, kind)), TAccountKind::Memory, memory);
  } catch (...) {
    Handles().Remove(handle);
    throw;
  }
  return handle;
}

// The parameter is a 4-byte little-endian length and then its bytes. For a 120-byte `out`, a
// length of 100 raises with the position unmoved. The length is only peeked, so ReadFixed still
// starts at the length word.
void TRequestContext::ReadExact(std::span<uint8_t> out) const {
  TFrame& params = Params();
  // The length word is checked against the frame before the bytes are
  // taken (ReadParam), so a short or long parameter copies nothing.
  if (params.Remaining() < 4) RaiseInvalidRequest();
  const uint8_t* at = params.Buffer().data() + params.Position();
  const uint32_t length = platform::LoadLE32(at);
  if (length != out.size()) RaiseInvalidRequest();
  params.ReadFixed(out.data(), out.size());
}

// EndRead runs on both paths, as a restore can fail after taking the read lock. The normal call
// stands outside the try, so a failure in it does not run EndRead twice.
void TRequestContext::RestorePosition(TDataCursor& cursor) const {
  try {
    ReadClientPosition(Params(), cursor);
  } catch (...) {
    cursor.EndRead();
    throw;
  }
  cursor.EndRead();
}

// The record handlers call this only after their engine operation has returned, so a failed
// operation leaves no half-written success reply.
TFrame& TRequestContext::BeginReply() const {
  thread_.BeginReply(kReplySuccess);
  return thread_.Reply();
}

void TRequestContext::FinishReply() const { thread_.FinishReply(); }

void TRequestContext::ReplyDone() const {
  BeginReply();
  FinishReply();
}

}  // namespace engine
