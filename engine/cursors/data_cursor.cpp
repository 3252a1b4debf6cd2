// The cursor's life cycle: creation, names, opening and closing, field
// descriptors and the choice of index.
#include "engine/cursors/data_cursor.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>

#include "engine/cursors/remote_cursor_calls.h"
#include "engine/cursors/table_definition.h"
#include "engine/expressions/expression_parser.h"
#include "engine/expressions/expression_verifier.h"
#include "engine/foundation/core/data_engine.h"
#include "engine/foundation/errors/diagnostic_hook.h"
#include "engine/foundation/text/path_names.h"
#include "engine/storage/blob_buffer.h"
#include "engine/storage/cursor_seam.h"
#include "engine/storage/data_directory.h"
#include "engine/storage/data_session.h"
#include "engine/storage/data_table.h"

namespace engine {

namespace {

// The type and the subtype together mark an auto-increment field; BuildFieldDescriptors tests
// both, as neither is enough alone.
constexpr uint8_t kIntegerType = 6;
constexpr uint8_t kAutoIncSubType = 29;

// Shared by all cursors of the process and null until a set is installed. The pointer is not
// owned, so the set must outlive its use; the atomic guards the pointer, not the object behind it.
std::atomic<TRemoteCursorCalls*> remote_calls{nullptr};

// Cuts by bytes, not by characters; a shorter text is kept whole.
std::string CutName(std::string_view text, size_t length) { return std::string(text.substr(0, length)); }

}  // namespace

// Returns the set that was installed before, so a caller can put it back later.
TRemoteCursorCalls* SetRemoteCursorCalls(TRemoteCursorCalls* calls) { return remote_calls.exchange(calls); }
TRemoteCursorCalls* RemoteCursorCalls() { return remote_calls.load(); }

// The reference can be returned only because RaiseError does not come back for an error code other
// than 0.
TRemoteCursorCalls& RemoteCalls(const TDataCursor& cursor) {
  TRemoteCursorCalls* calls = RemoteCursorCalls();
  if (!calls) cursor.RaiseError(DUVEZE_REMOTEUNKNOWN);
  return *calls;
}

// The operations a set of remote calls does not serve.
void TRemoteCursorCalls::SetIndexName(TDataCursor& c, std::string_view) { c.RaiseError(DUVEZE_REMOTEUNKNOWN); }
void TRemoteCursorCalls::SetToEdge(TDataCursor& c, bool) { c.RaiseError(DUVEZE_REMOTEUNKNOWN); }
void TRemoteCursorCalls::SetToRecNo(TDataCursor& c, uint32_t) { c.RaiseError(DUVEZE_REMOTEUNKNOWN); }
void TRemoteCursorCalls::SetToCursor(TDataCursor& c, TDataCursor&) { c.RaiseError(DUVEZE_REMOTEUNKNOWN); }
// The return after the raise only completes the function; no caller gets this 0 as a success. The
// other defaults with a result work the same way.
TEngineErrorCode TRemoteCursorCalls::GetCurrentRecord(TDataCursor& c, uint8_t*, bool) {
  c.RaiseError(DUVEZE_REMOTEUNKNOWN);
  return 0;
}
TEngineErrorCode TRemoteCursorCalls::CloneCurrentRecord(TDataCursor& c, uint8_t*, std::vector<TRemoteBlobValue>&) {
  c.RaiseError(DUVEZE_REMOTEUNKNOWN);
  return 0;
}
TEngineErrorCode TRemoteCursorCalls::ReadRecord(TDataCursor& c, uint8_t*, bool) {
  c.RaiseError(DUVEZE_REMOTEUNKNOWN);
  return 0;
}
void TRemoteCursorCalls::Refresh(TDataCursor& c) { c.RaiseError(DUVEZE_REMOTEUNKNOWN); }
bool TRemoteCursorCalls::SetToBookmark(TDataCursor& c, const std::vector<uint8_t>&) {
  c.RaiseError(DUVEZE_REMOTEUNKNOWN);
  return false;
}
bool TRemoteCursorCalls::FindKey(TDataCursor& c, const uint8_t*, uint32_t, uint16_t, bool, uint8_t*) {
  c.RaiseError(DUVEZE_REMOTEUNKNOWN);
  return false;
}
bool TRemoteCursorCalls::Locate(TDataCursor& c, uint16_t, const uint16_t*, const uint8_t*, uint8_t*, uint16_t, bool) {
  c.RaiseError(DUVEZE_REMOTEUNKNOWN);
  return false;
}
void TRemoteCursorCalls::SetRange(TDataCursor& c, const uint8_t*, const uint8_t*, uint32_t, uint32_t, uint16_t,
                                  uint16_t) {
  c.RaiseError(DUVEZE_REMOTEUNKNOWN);
}
void TRemoteCursorCalls::ResetRange(TDataCursor& c) { c.RaiseError(DUVEZE_REMOTEUNKNOWN); }
void TRemoteCursorCalls::AppendRecord(TDataCursor& c, uint8_t*, bool) { c.RaiseError(DUVEZE_REMOTEUNKNOWN); }
void TRemoteCursorCalls::ModifyRecord(TDataCursor& c, uint8_t*, bool, bool) { c.RaiseError(DUVEZE_REMOTEUNKNOWN); }
void TRemoteCursorCalls::DeleteRecord(TDataCursor& c, uint8_t*, bool) { c.RaiseError(DUVEZE_REMOTEUNKNOWN); }
void TRemoteCursorCalls::CancelRecord(TDataCursor& c) { c.RaiseError(DUVEZE_REMOTEUNKNOWN); }
void TRemoteCursorCalls::FlushBuffers(TDataCursor& c, bool, bool, bool, bool) { c.RaiseError(DUVEZE_REMOTEUNKNOWN); }
void TRemoteCursorCalls::FlushOSBuffers(TDataCursor& c) { c.RaiseError(DUVEZE_REMOTEUNKNOWN); }
void TRemoteCursorCalls::LockTable(TDataCursor& c) { c.RaiseError(DUVEZE_REMOTEUNKNOWN); }
void TRemoteCursorCalls::UnlockTable(TDataCursor& c) { c.RaiseError(DUVEZE_REMOTEUNKNOWN); }
void TRemoteCursorCalls::UnlockRecord(TDataCursor& c, uint32_t) { c.RaiseError(DUVEZE_REMOTEUNKNOWN); }
bool TRemoteCursorCalls::Semaphore(TDataCursor& c, uint32_t, bool) {
  c.RaiseError(DUVEZE_REMOTEUNKNOWN);
  return false;
}
std::string TRemoteCursorCalls::GetDataHeader(TDataCursor& c, std::span<uint8_t, kDataHeaderSize>) {
  c.RaiseError(DUVEZE_REMOTEUNKNOWN);
  return {};
}
uint64_t TRemoteCursorCalls::GetTableSize(TDataCursor& c) {
  c.RaiseError(DUVEZE_REMOTEUNKNOWN);
  return 0;
}
void TRemoteCursorCalls::LoadTextIndexParameters(TDataCursor& c) { c.RaiseError(DUVEZE_REMOTEUNKNOWN); }

TDataCursor::TDataCursor(TDataDirectory& database, bool no_server_cursor)
    : database_(database),
      range_low_key_(kKeyBufferSize),
      range_high_key_(kKeyBufferSize),
      parser_(std::make_unique<TExpressionParser>(this)),
      verifier_(std::make_unique<TExpressionVerifier>(this)),
      current_key_(kKeyBufferSize),
      match_key_(kKeyBufferSize) {
  // The storage layer needs the seam before any cursor reads, so it is installed ahead of
  // everything else in the body.
  InstallCursorSeam();
  stop_words_.SetSorted(true);
  if (IsRemote()) {
    TRemoteCursorCalls* calls = RemoteCursorCalls();
    // A remote session without installed calls cannot serve a cursor, so creation fails here and
    // not at the first use.
    if (!calls) Raise(DUVEZE_REMOTEUNKNOWN);
    // A caller that wants no cursor on the server gets handle 0 and no call is made.
    RemoteHandle = no_server_cursor ? 0 : calls->CreateCursor(*this, database_.ServerHandle);
  }
  // Registered last: a constructor that raises leaves nothing behind.
  database_.AddCursor(this);
}

// Closes the cursor, frees its counterpart on the server, then leaves the directory's list. An
// exception must not leave a destructor, so failures are reported, and a failed step does not keep
// the next from running.
TDataCursor::~TDataCursor() {
  try {
    CloseCursor(true);
  } catch (const std::exception& error) {
    ReportSwallowedException(error.what());
  }
  // A cursor owned by a statement does not free its server side here. IsRemote goes through the
  // directory's session, so the directory must outlive its cursors.
  if (IsRemote() && !StatementOwned && RemoteCursorCalls()) {
    try {
      RemoteCursorCalls()->FreeCursor(*this);
    } catch (const std::exception& error) {
      ReportSwallowedException(error.what());
    }
  }
  database_.RemoveCursor(this);
}

// --- Names, session, errors ---------------------------------------------------------------

void TDataCursor::SetTableName(std::string_view name) {
  // The name is fixed while the table is open, and even setting the same name again raises.
  if (opened_) Raise(DUVEZE_TABLEOPEN);
  if (name == table_name_) return;
  // The name is stored without path and table extension and cut to the maximum length. The
  // comparison above is with this shortened form, so a full file name passes it and is simply
  // shortened again.
  table_name_ = CutName(ExtractFileNameNoExt(name, GetSession().Engine().TableDataExtension), kMaxTableNameLength);
}

void TDataCursor::SetDisplayTableName(std::string_view name) {
  // Unlike the table name, the display name may change while the cursor is open, as it is only
  // shown and passed along.
  if (name == display_table_name_) return;
  display_table_name_ =
      CutName(ExtractFileNameNoExt(name, GetSession().Engine().TableDataExtension), kMaxTableNameLength);
}

const std::string& TDataCursor::GetDisplayTableName() const {
  // Without a display name of its own, the cursor shows the real table name.
  return display_table_name_.empty() ? table_name_ : display_table_name_;
}

TDataSession& TDataCursor::GetSession() const { return database_.Session(); }

bool TDataCursor::IsRemote() const { return GetSession().IsRemote(); }

std::string TDataCursor::GetDatabasePath() const { return database_.GetPath(); }

// Reports an error under the name the user sees. RaiseError below gives the real table name
// instead, and adds a text.
void TDataCursor::Raise(TEngineErrorCode code) const {
  const std::string database = GetDatabasePath();
  GetSession().Engine().RaiseError(code, {.DatabaseName = database, .TableName = GetDisplayTableName()});
}

void TDataCursor::RaiseError(TEngineErrorCode code, std::string_view text) const {
  // Code 0 stands for success, so a caller can pass a result code on without testing it first.
  if (code == 0) return;
  const std::string database = GetDatabasePath();
  GetSession().Engine().RaiseError(code,
                                   {.DatabaseName = database, .TableName = table_name_, .Message = text});
}

// --- Opening and closing ----------------------------------------------------------------------

void TDataCursor::OpenCursor(bool from_reply) {
  // Opening an open cursor does nothing; changed open options take effect only after a close.
  if (opened_) return;
  fields_.clear();
  // SelectIndex returns early when the index is already chosen. This value keeps the first choice
  // after opening from being skipped, so the layout is really set up.
  index_number_ = kNoIndexChosen;
  // A table joins a running transaction unless it is opened to be verified
  // or altered: those open with no header verification either.
  const bool joins = !(VerifyOpen || AlterOpen);
  // A raise here leaves `opened_` false, and there is nothing to give back yet.
  table_ = &database_.OpenTable(table_name_, display_table_name_, Exclusive, Temporary, StatementOwned,
                                NaturalOrderOpen, SkipOpenCount, joins, VerifyOpen);
  // Set before the rest of the opening, because CloseCursor returns at once on a cursor that is
  // not open. Otherwise a failure below would leave the shared table in use.
  opened_ = true;
  try {
    if (IsRemote()) {
      TRemoteCursorCalls* calls = RemoteCursorCalls();
      if (!calls) Raise(DUVEZE_REMOTEUNKNOWN);
      // For a remote table these calls complete the opening, and OpenLocal is not run.
      calls->OpenCursor(*this, from_reply);
      return;
    }
    OpenLocal();
  } catch (...) {
    try {
      // Undoes a half-done opening. If the closing fails too, that is only reported, and the error
      // that stopped the opening goes to the caller.
      CloseCursor(true);
    } catch (const std::exception& error) {
      ReportSwallowedException(error.what());
    }
    throw;
  }
}

// Sets up the state of a cursor on a local table. The order matters: descriptors need the field
// count, the record images need the record size, and SelectIndex needs the tree.
void TDataCursor::OpenLocal() {
  TDataTable& table = *table_;
  // This can only turn ReadOnly on: a read-only table overrides a cursor opened for writing.
  ReadOnly = ReadOnly || table.ReadOnly() || table.ReadOnlyAttribute();
  table_read_only_ = table.ReadOnlyAttribute();
  locale_id_ = table.GetLocaleID();
  GetSession().Engine().GetSortTable(locale_id_, sort_table_);
  // Both sizes are limited before the cast to 16 bits, which would otherwise drop the high bits:
  // 70000 would become 4464.
  field_count_ = static_cast<uint16_t>(std::min<size_t>(table.GetFieldCount(), kMaxCursorFields));
  record_size_ = static_cast<uint16_t>(std::min<uint32_t>(table.GetRecordSize(), UINT16_MAX));
  stored_record_size_ = record_size_;
  SaveChangeCounters();
  BuildFieldDescriptors();
  for (auto& record : scratch_records_) record = table.NewScratchRecord();
  tree_ = std::make_unique<TIndexTree>(table.IndexFile(), this);
  // The range starts as the whole table, from record 1 to the record count.
  range_ = {1, table.GetRecordCount(), 0};
  std::fill(range_low_key_.begin(), range_low_key_.end(), 0);
  std::fill(range_high_key_.begin(), range_high_key_.end(), 0);
  filters_active_ = false;
  ranges_active_ = false;
  NaturalRecord = 0;
  record_image_.assign(record_size_, 0);
  work_record_.assign(record_size_, 0);
  old_record_.assign(record_size_, 0);
  // The cursor starts before the first record, with no record current yet.
  bof_ = true;
  eof_ = false;
  // A table whose index file was made anew gets the default primary index,
  // rebuilt from its records, and an empty full-text index.
  if (table.IndexFileRecreated() && !VerifyOpen) ResetIndexesToDefault();
  // A cursor opened to verify gets no index, since setting up a layout from a damaged index file
  // could raise and stop the opening.
  if (!VerifyOpen) SelectIndex(NaturalOrderOpen ? kNaturalOrder : kPrimaryIndex);
}

// Builds one descriptor for each table field and gathers what the fields need when a record is
// written: checks, defaults, an auto-increment value. It relies on `field_count_` being set.
void TDataCursor::BuildFieldDescriptors() {
  TDataTable& table = *table_;
  has_checked_fields_ = has_default_values_ = has_calculated_fields_ = has_autoinc_field_ = false;
  fields_.clear();
  result_descriptors_ = false;
  fields_.reserve(field_count_);
  const std::string database = CutName(GetDatabasePath(), kMaxOriginLength);
  for (uint16_t n = 1; n <= field_count_; ++n) {
    const TFieldDefinition* definition = table.GetFieldDef(n);
    // A descriptor is added even if the table has no definition for the number. This keeps field n
    // at position n - 1, which FieldDescriptor counts on.
    auto descriptor = std::make_unique<TFieldDescriptor>();
    if (definition) {
      descriptor->Definition = *definition;
      descriptor->CopyExcluded = definition->Excluded();
      // Cursors a statement opens in natural order keep the descriptor's default number.
      if (!(StatementOwned && NaturalOrderOpen)) descriptor->Number = definition->Number();
      if (!StatementOwned) {
        // The origin has the form table.field, cut to its maximum length. It stays empty for a
        // statement's cursors.
        descriptor->Origin = CutName(table_name_ + "." + definition->Name(), kMaxOriginLength);
        descriptor->DatabaseName = database;
      }
      // A field needs checking if it is required or has a lower or upper limit; one such field
      // sets the flag for the whole cursor.
      has_checked_fields_ = has_checked_fields_ || definition->Required() || !definition->MinText().empty() ||
                            !definition->MaxText().empty();
      has_default_values_ = has_default_values_ || !definition->DefaultText().empty();
      has_autoinc_field_ = has_autoinc_field_ ||
                           (definition->DataType() == kIntegerType && definition->SubType() == kAutoIncSubType);
    }
    fields_.push_back(std::move(descriptor));
  }
}

void TDataCursor::CloseCursor(bool discard_changes) {
  if (!opened_) return;
  // Whatever fails on the way (a server out of reach, a lock that does not
  // come off), the cursor ends closed and the shared table is given back;
  // the first failure is passed on afterwards.
  std::exception_ptr failure;
  try {
    if (IsRemote()) {
      if (!StatementOwned && RemoteCursorCalls()) RemoteCursorCalls()->CloseCursor(*this);
    } else {
      CloseLocal();
    }
  } catch (...) {
    failure = std::current_exception();
  }
  // The pointer is kept aside because the member is cleared before the table is given back.
  TDataTable* table = table_;
  // Only a cursor that was counted takes itself off the count, and the flag is cleared next, so a
  // second close cannot count it twice. The test against 0 keeps the count from running below it.
  if (RemoteOpenCounted && table && table->RemoteCursorOpens > 0) --table->RemoteCursorOpens;
  RemoteOpenCounted = false;
  // From here to `opened_` the cursor forgets the table. This comes before CloseTable, so the
  // cursor is closed even if that call raises.
  table_ = nullptr;
  locale_id_ = 0;
  fields_.clear();
  result_descriptors_ = false;
  field_count_ = 0;
  record_size_ = 0;
  stored_record_size_ = 0;
  has_checked_fields_ = has_default_values_ = has_calculated_fields_ = has_autoinc_field_ = false;
  index_number_ = kNoIndexChosen;
  layout_ = TKeyLayout{};
  opened_ = false;
  if (table) {
    try {
      database_.CloseTable(table, discard_changes, StatementOwned, NaturalOrderOpen, SkipOpenCount);
    } catch (...) {
      // With no earlier failure this one goes to the caller. Otherwise it is only reported, and
      // the earlier one is raised below.
      if (!failure) throw;
      ReportSwallowedException("duveze TDataCursor.CloseCursor");
    }
  }
  if (failure) std::rethrow_exception(failure);
}

// Takes down what OpenLocal set up and gives up the cursor's locks. The table is still attached
// here; CloseCursor gives it back afterwards.
void TDataCursor::CloseLocal() {
  // Changed full-text parameters are written before anything goes; a
  // failure is passed on once the rest is done.
  std::exception_ptr unsaved;
  try {
    // Must run while the table and the locks can still be used; nothing of the cursor has been
    // taken down yet.
    SaveTextIndexParameters();
  } catch (...) {
    unsaved = std::current_exception();
  }
  text_parameters_loaded_ = text_parameters_changed_ = false;
  open_blobs_.clear();
  // The trees work on the table's index file, so they go before the table is given back.
  edit_tree_.reset();
  text_tree_.reset();
  tree_.reset();
  bof_ = eof_ = true;
  for (auto& record : scratch_records_) record.reset();
  filters_active_ = false;
  ranges_active_ = false;
  std::fill(range_low_key_.begin(), range_low_key_.end(), 0);
  std::fill(range_high_key_.begin(), range_high_key_.end(), 0);
  range_ = {};
  NaturalRecord = 0;
  filter_bitmap_.SetSize(0);
  range_bitmap_.SetSize(0);
  filter_state_.reset();  // closing drops every filter
  key_list_index_ = -1;
  // The locks go last, each tried whatever the one before did: a failure
  // leaves nothing else undone. The first failure is passed on. A walk
  // holding the read lock (HoldReadLock) loses it with the cursor.
  HoldReadLock = 0;
  // Takes this cursor's share off the table's shared count: with 5 on the table and 2 here, 3
  // remain for the others. The minimum keeps the subtraction from passing 0.
  if (table_) table_->ReadWindows -= std::min(table_->ReadWindows, read_windows_);
  read_windows_ = 0;
  whole_row_windows_ = 0;
  std::exception_ptr failure;
  // The edit lock goes first, then the write, then the read. Each call has its own try block, so a
  // raise does not skip the ones after it.
  for (void (TDataCursor::*release)() : {&TDataCursor::ReleaseEditLock, &TDataCursor::EndWrite, &TDataCursor::EndRead}) {
    try {
      (this->*release)();
    } catch (...) {
      if (!failure) failure = std::current_exception();
    }
  }
  // A failure of the saving is passed on only if all the locks came off without one.
  if (!failure) failure = unsaved;
  if (failure) std::rethrow_exception(failure);
}

// --- Index and keys -------------------------------------------------------------------------

void TDataCursor::SelectIndex(uint8_t index) {
  if (!opened_ || !table_) Raise(DUVEZE_TABLEOPEN);
  // Any number from `kNoIndex` up is taken as natural order.
  if (index >= kNoIndex) index = kNaturalOrder;
  // Choosing the current index again leaves the layout and the tree untouched.
  if (index == index_number_) return;
  TKeyLayout layout;
  try {
    // The layout is built in a local. If this raises, the cursor keeps its old index, layout and
    // tree in agreement.
    SetupKeyLayout(table_->IndexFile(), index, layout);
  } catch (const EDUVEZEEngineError& error) {
    // The table's name as the cursor shows it.
    const std::string database = GetDatabasePath();
    // Natural order has no definition to look up, so the error then carries an empty index name.
    // Raising again under the same code adds the names to the error.
    const TIndexDefinition* definition = index < kIndexSlotCount ? table_->GetIndexDef(index) : nullptr;
    const std::string name = definition ? definition->Name() : std::string();
    GetSession().Engine().RaiseError(
        error.ErrorCode, {.DatabaseName = database, .TableName = GetDisplayTableName(), .IndexName = name});
  }
  layout_ = layout;
  index_number_ = index;
  // The tree must follow `layout_` at once, as keys built with one layout cannot be compared under
  // another.
  tree_->SetLayout(layout_);
}

TIndexTree& TDataCursor::Tree() {
  // The tree exists only while a local table is open, so callers get an error in place of a null
  // reference.
  if (!tree_) Raise(DUVEZE_INDEXCORRUPT);
  return *tree_;
}

void TDataCursor::BuildKey(const uint8_t* record, uint8_t* key) const {
  // The record's link is passed along with its bytes; in an active record that is its own number.
  // The qualified name is needed because the member hides the free function.
  engine::BuildKey(layout_, record, GetRecordLink(record), key);
}

int TDataCursor::CompareKeys(const uint8_t* a, const uint8_t* b, uint32_t length) const {
  return engine::CompareKeys(layout_, a, b, length);
}

bool TDataCursor::RecordMatchesKey(const uint8_t* record, const uint8_t* key, uint32_t length) {
  // The key is built in `match_key_`, overwriting what was there, so `key` must not point into
  // that buffer. A `length` shorter than the whole key compares only its leading part.
  BuildKey(record, match_key_.data());
  return CompareKeys(match_key_.data(), key, length) == 0;
}

bool TDataCursor::IsUniqueIndex(uint8_t index) const {
  if (!table_) return false;
  const TIndexDefinition* definition = table_->GetIndexDef(index);
  // An index without a definition counts as not unique.
  return definition && definition->Unique();
}

const TFieldDescriptor* TDataCursor::FieldDescriptor(uint16_t n) const {
  // Fields are numbered from 1, so field 1 is at position 0. Number 0 and numbers past the end
  // give null, which callers must test.
  return n >= 1 && n <= fields_.size() ? fields_[n - 1].get() : nullptr;
}

const TFieldDefinition* TDataCursor::ColumnDefinition(uint16_t n) const {
  // When the descriptors describe a result, they no longer match the table's fields one to one.
  // The number then means a field of the table, and the definition comes from there.
  if (result_descriptors_ && table_) return n >= 1 && n <= TableFieldCount() ? table_->GetFieldDef(n) : nullptr;
  const TFieldDescriptor* descriptor = FieldDescriptor(n);
  return descriptor ? &descriptor->Definition : nullptr;
}

uint16_t TDataCursor::TableFieldCount() const {
  // Without result descriptors `field_count_` is the table's own count; with them it must be asked
  // of the table.
  if (!result_descriptors_ || !table_) return field_count_;
  return static_cast<uint16_t>(std::min<size_t>(table_->GetFieldCount(), kMaxCursorFields));
}

uint16_t TDataCursor::ShownTableField(uint16_t field) const {
  if (!result_descriptors_ || !table_) return field;
  const TFieldDescriptor* descriptor = FieldDescriptor(field);
  // Turns a shown column into the number of the table field behind it; 0 means that there is none.
  return descriptor ? ShownTableField(*descriptor) : 0;
}

uint16_t TDataCursor::ShownTableField(const TFieldDescriptor& descriptor) const {
  if (!result_descriptors_ || !table_) return descriptor.Number;
  // A calculated column is stored in no table field, so it is left out before the search; its
  // offset could otherwise match a field by chance.
  if (descriptor.Definition.Bytes[kCalculatedMark] != 0) return 0;
  for (uint16_t n = 1, fields = TableFieldCount(); n <= fields; ++n) {
    const TFieldDefinition* stored = table_->GetFieldDef(n);
    // Fields are matched by their offset in the record, which differs from field to field, and not
    // by name or position. With stored offsets 25, 30 and 51, a column at offset 30 gives field 2,
    // and one at 40 gives 0.
    if (stored && stored->Offset() == descriptor.Definition.Offset()) return n;
  }
  return 0;
}

}  // namespace engine
