/*
 * Runs a dataset that buffers one record over a cursor supplied by the concrete dataset's Internal
 * methods and GetRecord. The current record is in active_; fetches go to scratch_ and are swapped
 * in on success, so a failed fetch leaves the current record intact. The state decides which
 * buffer field access uses, and saved_ holds the record to return to when an edit or insert is
 * cancelled. Moves and searches first settle a pending edit through CheckBrowseMode, and DataEvent
 * carries changes to the attached sources unless controls are disabled.
 */
#include "platform/classlib/dataset.h"

#include <algorithm>
#include <cstring>

#include "platform/classlib/data_source.h"
#include "platform/classlib/field.h"

namespace platform::classlib {

namespace {

bool IsEditState(TDataSetState s) { return s == dsEdit || s == dsInsert; }

bool IsTextType(TFieldType t) {
  return t == ftString || t == ftFixedChar || t == ftWideString || t == ftGuid || t == ftMemo ||
         t == ftFmtMemo;
}

// Changes only a to z, so 'a' (97) becomes 'A' (65); bytes of accented or multi-byte characters
// pass unchanged.
char UpperAscii(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; }

}  // namespace

TDataSet::TDataSet(TComponent* owner) : TComponent(owner), field_defs_(std::make_unique<TFieldDefs>()) {}

TDataSet::~TDataSet() {
  if (state_ != dsInactive) {
    // A destructor never throws: a failing close leaves the cursor to the
    // concrete dataset's own destructor.
    try {
      SetActive(false);
    } catch (...) {
      state_ = dsInactive;
    }
  }
  // Fields can outlive the dataset, so their back pointers are cleared first.
  for (TField* f : fields_) f->dataset_ = nullptr;
  fields_.clear();
  std::vector<TDataSource*> sources = sources_;
  sources_.clear();
  for (TDataSource* s : sources) {
    // With the pointer gone the source works out dsInactive and tells its links so.
    s->dataset_ = nullptr;
    // A link raising as it goes inactive cannot stop the dataset going.
    try {
      s->DataEvent(deUpdateState, 0);
    } catch (...) {
    }
  }
  if (connection_ != nullptr) connection_->UnRegisterClient(this);
}

// ---- state

void TDataSet::CheckActive() const {
  if (!const_cast<TDataSet*>(this)->Active()) DatabaseError("Cannot perform this operation on a closed dataset", this);
}

void TDataSet::CheckInactive() const {
  if (state_ != dsInactive) DatabaseError("Cannot perform this operation on an open dataset", this);
}

void TDataSet::SetState(TDataSetState state) {
  if (state_ == state) return;
  state_ = state;
  // Every real state change starts with a clean flag, so an edit counts as modified only after a
  // field is set in it.
  modified_ = false;
  DataEvent(deUpdateState);
}

TDataSetState TDataSet::SetTempState(TDataSetState state, uint8_t* buffer) {
  TDataSetState old = state_;
  // The stack lets temporary states nest, such as a filter handler run during a calculation. No
  // event is sent, so links do not see these short changes. The caller must hand the returned
  // state to RestoreState, on the exception path as well.
  temp_stack_.push_back(temp_buffer_);
  temp_buffer_ = buffer;
  state_ = state;
  return old;
}

void TDataSet::RestoreState(TDataSetState state) {
  state_ = state;
  if (!temp_stack_.empty()) {
    temp_buffer_ = temp_stack_.back();
    temp_stack_.pop_back();
  } else {
    temp_buffer_ = nullptr;
  }
}

void TDataSet::SetActive(bool value) {
  if (value == Active() && state_ != dsOpening) return;
  if (value) {
    Fire(BeforeOpen, this);
    state_ = dsOpening;
    try {
      OpenCursor();
      ClearBuffers();
      InternalFirst();
      // ClearBuffers has set the record count to 0, so ReadRecord does not move the cursor back to
      // an old record before fetching the first one.
      ReadRecord(gmNext);
      bof_ = true;
      eof_ = record_count_ == 0;
    } catch (...) {
      try {
        // A second failure while closing is swallowed so that the caller gets the original
        // exception.
        CloseCursor();
      } catch (...) {
      }
      state_ = dsInactive;
      throw;
    }
    state_ = dsInactive;
    SetState(dsBrowse);
    Fire(AfterOpen, this);
    Fire(AfterScroll, this);
  } else {
    Fire(BeforeClose, this);
    // Pending changes are dropped; the concrete dataset releases what it
    // held for them (a record lock).
    if (IsEditState(state_)) InternalCancel();
    // Links hear of the closing while the fields still exist; CloseCursor then frees the ones made
    // on opening.
    SetState(dsInactive);
    CloseCursor();
    Fire(AfterClose, this);
  }
}

void TDataSet::OpenCursor() {
  InternalOpen();
  if (field_defs_->Count() == 0) InternalInitFieldDefs();
  // Fields attached before opening are kept, and none are then created from the definitions.
  if (fields_.empty()) CreateFields();
  BindFields();
  AllocateBuffers();
}

void TDataSet::CloseCursor() {
  InternalClose();
  DestroyFields();
  active_.clear();
  scratch_.clear();
  saved_.clear();
  record_count_ = 0;
  bof_ = eof_ = true;
}

void TDataSet::CreateFields() {
  for (int i = 0; i < field_defs_->Count(); ++i) {
    const TFieldDef& def = field_defs_->Items(i);
    TField* f = CreateField(this, def.DataType, def.Size);
    if (f == nullptr) continue;
    f->SetFieldName(def.Name);
    f->SetFieldNo(def.FieldNo);
    f->SetRequired(def.Required);
    f->SetReadOnly(def.ReadOnly);
    f->SetDataSet(this);
    // Marks the field as made here, so that closing frees it; fields added by others stay.
    owned_fields_.push_back(f);
  }
}

void TDataSet::BindFields() {
  int offset = 0;
  for (TField* f : fields_) {
    if (f->FieldKind() == TFieldKind::fkData) continue;
    f->SetOffset(offset);
    // Each slot is one flag byte followed by the data. Two calculated fields of 4 and 8 bytes get
    // offsets 0 and 5, and the area is 14 bytes long.
    offset += 1 + f->DataSize();
  }
  calc_fields_size_ = offset;
}

void TDataSet::DestroyFields() {
  // RemoveField edits owned_fields_, so the loop walks a copy.
  std::vector<TField*> owned = owned_fields_;
  owned_fields_.clear();
  for (TField* f : owned) f->Free();
}

void TDataSet::AllocateBuffers() {
  // At least one byte, so the buffers are not empty even for a record size of 0.
  const size_t n = std::max<size_t>(GetRecordBufferSize(), 1);
  // The calculated area is written by this class at the concrete dataset's
  // offset; a buffer without room for it is the concrete dataset's fault.
  const size_t calc_at = GetCalcFieldsOffset();
  // The first test keeps the unsigned subtraction from wrapping. With n 100 and the area at 90, 10
  // bytes remain, so an area of 14 raises.
  if (calc_at > n || static_cast<size_t>(calc_fields_size_) > n - calc_at)
    DatabaseError("Record buffer too small for the calculated fields", this);
  active_.assign(n, 0);
  scratch_.assign(n, 0);
  calc_.assign(n, 0);
  saved_.clear();
}

void TDataSet::ClearBuffers() {
  record_count_ = 0;
  bof_ = eof_ = true;
}

void TDataSet::UpdateCursorPos() {
  if (record_count_ > 0) InternalSetToRecord(active_.data());
}

bool TDataSet::ReadRecord(TGetMode mode) {
  // A relative fetch starts from the active record, so the cursor is first put back on it; other
  // calls may have moved it.
  if (mode != gmCurrent) UpdateCursorPos();
  if (GetRecord(scratch_.data(), mode, true) != grOK) return false;
  active_.swap(scratch_);
  record_count_ = 1;
  // Calculated values are not part of what GetRecord returns as far as this class is concerned, so
  // they are worked out anew for each record read.
  CalculateFields(active_.data());
  return true;
}

void TDataSet::CheckBrowseMode() {
  CheckActive();
  DataEvent(deCheckBrowseMode);
  if (IsEditState(state_)) {
    // Links write their pending input first, which may set modified_; only then can the choice
    // between Post and Cancel be made.
    UpdateRecord();
    if (modified_) Post();
    else Cancel();
  } else if (state_ == dsSetKey) {
    SetState(dsBrowse);
  }
}

// ---- navigation

void TDataSet::First() {
  CheckBrowseMode();
  Fire(BeforeScroll, this);
  // Must come before InternalFirst: with a record still counted, ReadRecord would return the
  // cursor to it and fetch its neighbour instead of the first record.
  ClearBuffers();
  InternalFirst();
  ReadRecord(gmNext);
  bof_ = true;
  eof_ = record_count_ == 0;
  DataEvent(deDataSetChange);
  Fire(AfterScroll, this);
}

void TDataSet::Last() {
  CheckBrowseMode();
  Fire(BeforeScroll, this);
  ClearBuffers();
  InternalLast();
  // InternalLast leaves the cursor where a backward fetch yields the last record.
  ReadRecord(gmPrior);
  eof_ = true;
  bof_ = record_count_ == 0;
  DataEvent(deDataSetChange);
  Fire(AfterScroll, this);
}

int TDataSet::MoveBy(int distance) {
  CheckBrowseMode();
  int moved = 0;
  if ((distance > 0 && !eof_) || (distance < 0 && !bof_)) {
    bof_ = eof_ = false;
    Fire(BeforeScroll, this);
    while (distance > 0) {
      // A failed fetch keeps the last record reached. MoveBy(5) with two records ahead returns 2,
      // sets eof_ and stays on the second; moving back counts down, so -2 means two records
      // towards the start.
      if (!ReadRecord(gmNext)) {
        eof_ = true;
        break;
      }
      ++moved;
      --distance;
    }
    while (distance < 0) {
      if (!ReadRecord(gmPrior)) {
        bof_ = true;
        break;
      }
      --moved;
      ++distance;
    }
    DataEvent(deDataSetScroll, moved);
    Fire(AfterScroll, this);
  }
  return moved;
}

void TDataSet::Resync() {
  TGetResult r = GetRecord(scratch_.data(), gmCurrent, false);
  // When the current record is gone, as after a deletion, the next one takes its place, or the one
  // before if it was the last. If none of the three fetches succeeds, the dataset is shown as
  // empty.
  if (r != grOK) r = GetRecord(scratch_.data(), gmNext, false);
  if (r != grOK) r = GetRecord(scratch_.data(), gmPrior, false);
  if (r == grOK) {
    active_.swap(scratch_);
    record_count_ = 1;
    bof_ = eof_ = false;
    CalculateFields(active_.data());
  } else {
    ClearBuffers();
  }
  DataEvent(deDataSetChange);
}

void TDataSet::Refresh() {
  CheckBrowseMode();
  UpdateCursorPos();
  InternalRefresh();
  Resync();
}

// ---- editing

void TDataSet::CheckOperation(const std::function<void()>& op, const TDataSetErrorEvent& on_error) {
  for (;;) {
    try {
      op();
      return;
    } catch (const EDatabaseError& e) {
      // Without a handler the error passes on. A handler that sets daFail does the same, daAbort
      // goes through Abort, and another action runs the operation again. Exceptions of other types
      // are not caught.
      TDataAction action = daFail;
      if (on_error) on_error(this, e, action);
      if (action == daFail) throw;
      if (action == daAbort) Abort();
    }
  }
}

void TDataSet::Edit() {
  if (IsEditState(state_)) return;
  // There is nothing to edit in an empty dataset, so editing starts a new record.
  if (record_count_ == 0) {
    Insert();
    return;
  }
  CheckBrowseMode();
  if (!CanModify()) DatabaseError("Cannot modify a read-only dataset", this);
  Fire(BeforeEdit, this);
  UpdateCursorPos();
  // Runs before the copy and the state change, so a failure here leaves the dataset browsing.
  CheckOperation([this] { InternalEdit(); }, OnEditError);
  // This copy serves both Cancel and reads in dsOldValue.
  saved_ = active_;
  saved_holds_old_ = true;
  SetState(dsEdit);
  DataEvent(deRecordChange);
  Fire(AfterEdit, this);
}

void TDataSet::BeginInsertAppend() {
  CheckBrowseMode();
  if (!CanModify()) DatabaseError("Cannot modify a read-only dataset", this);
  Fire(BeforeInsert, this);
  Fire(BeforeScroll, this);
  // Kept to give back on Cancel; a new record has no old values.
  saved_ = active_;
  saved_holds_old_ = false;
  saved_count_ = record_count_;
  saved_bof_ = bof_;
  saved_eof_ = eof_;
}

void TDataSet::InternalInitRecord(uint8_t* buffer) {
  // The buffer must be as long as active_, since that length is cleared.
  std::memset(buffer, 0, active_.size());
}

void TDataSet::EndInsertAppend() {
  SetState(dsInsert);
  try {
    Fire(OnNewRecord, this);
  } catch (...) {
    // A raising OnNewRecord undoes the insert: the concrete dataset drops it, the saved record and
    // flags return, and the cursor goes back to that record before links hear of dsBrowse.
    InternalCancel();
    active_ = saved_;
    saved_.clear();
    record_count_ = saved_count_;
    bof_ = saved_bof_;
    eof_ = saved_eof_;
    UpdateCursorPos();
    SetState(dsBrowse);
    throw;
  }
  // Values set by OnNewRecord are defaults, not changes, so moving away from an otherwise
  // untouched new record cancels it instead of posting.
  modified_ = false;
  DataEvent(deDataSetChange);
  Fire(AfterInsert, this);
  Fire(AfterScroll, this);
}

void TDataSet::Insert() {
  BeginInsertAppend();
  // Puts the cursor on the current record, so the insert begins from there; Append goes to the end
  // instead.
  UpdateCursorPos();
  InternalInsert();
  InternalInitRecord(active_.data());
  CalculateFields(active_.data());
  SetBookmarkFlag(active_.data(), bfInserted);
  record_count_ = 1;
  bof_ = eof_ = false;
  EndInsertAppend();
}

void TDataSet::Append() {
  BeginInsertAppend();
  InternalLast();
  InternalInsert();
  InternalInitRecord(active_.data());
  CalculateFields(active_.data());
  SetBookmarkFlag(active_.data(), bfEOF);
  record_count_ = 1;
  bof_ = false;
  eof_ = true;
  EndInsertAppend();
}

void TDataSet::UpdateRecord() {
  if (!IsEditState(state_) && state_ != dsSetKey) DatabaseError("Dataset not in edit or insert mode", this);
  DataEvent(deUpdateRecord);
}

void TDataSet::CheckRequiredFields() {
  for (TField* f : fields_) {
    // Only writable data fields are checked, and auto-increment fields are let through, as their
    // value may come with the post.
    if (f->FieldKind() != TFieldKind::fkData || !f->Required() || f->ReadOnly()) continue;
    if (f->DataType() == ftAutoInc) continue;
    if (f->IsNull()) DatabaseErrorFmt("Field '%s' must have a value", {f->DisplayLabel()}, this);
  }
}

void TDataSet::Post() {
  UpdateRecord();
  // UpdateRecord also accepts dsSetKey, in which there is no record to post; a link's handler may
  // also have ended the edit.
  if (!IsEditState(state_)) return;
  DataEvent(deCheckBrowseMode);
  Fire(BeforePost, this);
  CheckOperation(
      [this] {
        // Inside the operation, so that a retry checks the fields again.
        CheckRequiredFields();
        InternalPost();
      },
      OnPostError);
  // Reached only after a successful post; until then the copy stays and the edit can still be
  // cancelled.
  saved_.clear();
  SetState(dsBrowse);
  Resync();
  Fire(AfterPost, this);
}

void TDataSet::Cancel() {
  if (!IsEditState(state_)) return;
  DataEvent(deCheckBrowseMode);
  Fire(BeforeCancel, this);
  const bool was_insert = state_ == dsInsert;
  // A new record has no stored position to return to, so the cursor is moved only for an edit.
  if (!was_insert) UpdateCursorPos();
  InternalCancel();
  if (was_insert) {
    active_ = saved_;
    record_count_ = saved_count_;
  } else if (!saved_.empty()) {
    active_ = saved_;
  }
  saved_.clear();
  // Taken before SetState, whose handlers could begin another insert and overwrite the saved
  // flags.
  const bool bof = saved_bof_, eof = saved_eof_;
  SetState(dsBrowse);
  if (record_count_ > 0) {
    InternalSetToRecord(active_.data());
    Resync();
    if (was_insert) {
      // Resync cleared both flags; a cancelled insert gives back the ones from before it.
      bof_ = bof;
      eof_ = eof;
    }
  } else {
    // The insert began in an empty dataset, so it goes back to being empty.
    ClearBuffers();
    InternalFirst();
    DataEvent(deDataSetChange);
  }
  Fire(AfterCancel, this);
}

void TDataSet::Delete() {
  CheckActive();
  // A record not yet posted is not in the dataset, so deleting it means cancelling.
  if (state_ == dsInsert || state_ == dsSetKey) {
    Cancel();
    return;
  }
  if (record_count_ == 0) DatabaseError("Cannot perform this operation on an empty dataset", this);
  if (!CanModify()) DatabaseError("Cannot modify a read-only dataset", this);
  DataEvent(deCheckBrowseMode);
  Fire(BeforeDelete, this);
  Fire(BeforeScroll, this);
  UpdateCursorPos();
  CheckOperation([this] { InternalDelete(); }, OnDeleteError);
  saved_.clear();
  // Deleting is also allowed in dsEdit; the edit ends here along with its record.
  SetState(dsBrowse);
  Resync();
  Fire(AfterDelete, this);
  Fire(AfterScroll, this);
}

// ---- fields

void TDataSet::AddField(TField* field) { fields_.push_back(field); }

void TDataSet::RemoveField(TField* field) {
  fields_.erase(std::remove(fields_.begin(), fields_.end(), field), fields_.end());
  // Dropped from the owned list too, so DestroyFields cannot free the field a second time.
  owned_fields_.erase(std::remove(owned_fields_.begin(), owned_fields_.end(), field), owned_fields_.end());
}

TField* TDataSet::Fields(int index) const {
  if (index < 0 || index >= FieldCount()) throw EListError(index);
  return fields_[static_cast<size_t>(index)];
}

TField* TDataSet::FindField(const std::string& name) const {
  for (TField* f : fields_)
    if (SameFieldName(f->FieldName(), name)) return f;
  return nullptr;
}

TField* TDataSet::FieldByName(const std::string& name) const {
  TField* f = FindField(name);
  if (f == nullptr) DatabaseErrorFmt("Field '%s' not found", {name}, this);
  return f;
}

TypedVariant TDataSet::FieldValue(const std::string& name) const { return FieldByName(name)->AsVariant(); }

std::vector<TField*> TDataSet::GetFieldList(const std::string& names) const {
  std::vector<TField*> list;
  size_t pos = 0;
  while (pos <= names.size()) {
    size_t end = names.find(';', pos);
    if (end == std::string::npos) end = names.size();
    std::string name = names.substr(pos, end - pos);
    while (!name.empty() && name.front() == ' ') name.erase(name.begin());
    while (!name.empty() && name.back() == ' ') name.pop_back();
    // Names are trimmed and empty parts skipped: "A; B;" gives A and B. An unknown name raises in
    // FieldByName.
    if (!name.empty()) list.push_back(FieldByName(name));
    pos = end + 1;
  }
  return list;
}

uint8_t* TDataSet::GetActiveRecordBuffer() {
  switch (state_) {
    case dsBrowse:
    case dsBlockRead:
      return record_count_ > 0 ? active_.data() : nullptr;
    case dsEdit:
    case dsInsert:
    case dsNewValue:
    case dsCurValue:
      return active_.data();
    case dsOldValue:
      // While editing, old values come from the saved copy. During an insert that copy is the
      // previous record rather than an older version, so there is no buffer and fields read as
      // null. With no copy, the active record is its own old value.
      if (!saved_.empty()) return saved_holds_old_ ? saved_.data() : nullptr;
      return record_count_ > 0 ? active_.data() : nullptr;
    case dsCalcFields:
    case dsFilter:
    case dsInternalCalc:
      return temp_buffer_;
    default:
      return nullptr;
  }
}

void TDataSet::CheckCalcSlot(const TField* field) const {
  // Only slots laid out when the dataset opened lie inside the calculated
  // area; a field added or turned calculated later has none.
  const int64_t end = int64_t{field->Offset()} + 1 + field->DataSize();
  if (field->Offset() < 0 || end > calc_fields_size_)
    DatabaseErrorFmt("Field '%s' has no place in the record buffer", {field->DisplayLabel()}, this);
}

bool TDataSet::GetCalcFieldData(const TField* field, const uint8_t* record, void* out) {
  CheckCalcSlot(field);
  const uint8_t* slot = record + GetCalcFieldsOffset() + static_cast<size_t>(field->Offset());
  if (slot[0] == 0) return false;
  // A null out pointer only asks whether the field has a value.
  if (out != nullptr) std::memcpy(out, slot + 1, static_cast<size_t>(field->DataSize()));
  return true;
}

void TDataSet::SetCalcFieldData(const TField* field, uint8_t* record, const void* in) {
  CheckCalcSlot(field);
  uint8_t* slot = record + GetCalcFieldsOffset() + static_cast<size_t>(field->Offset());
  // Flag 1 marks a value and 0 a null, whose data bytes are zeroed.
  slot[0] = in != nullptr ? 1 : 0;
  if (in != nullptr) std::memcpy(slot + 1, in, static_cast<size_t>(field->DataSize()));
  else std::memset(slot + 1, 0, static_cast<size_t>(field->DataSize()));
}

bool TDataSet::GetFieldData(const TField* field, void* buffer) {
  uint8_t* record = GetActiveRecordBuffer();
  if (record == nullptr) return false;
  if (field->FieldKind() != TFieldKind::fkData) return GetCalcFieldData(field, record, buffer);
  return GetDataFieldData(field, record, buffer);
}

void TDataSet::SetFieldData(TField* field, const void* buffer) {
  switch (state_) {
    case dsEdit: case dsInsert: case dsSetKey: case dsCalcFields: case dsFilter: case dsNewValue:
    case dsInternalCalc:
      break;
    default:
      DatabaseError("Dataset not in edit or insert mode", this);
  }
  uint8_t* record = GetActiveRecordBuffer();
  if (record == nullptr) DatabaseError("Dataset not in edit or insert mode", this);
  if (field->FieldKind() != TFieldKind::fkData) {
    CheckCalcSlot(field);
    field->Validate(buffer);
    SetCalcFieldData(field, record, buffer);
  } else {
    // A calculation may read data fields but set only calculated ones.
    if (state_ == dsCalcFields) DatabaseError("Dataset not in edit or insert mode", this);
    if (field->ReadOnly() && state_ != dsSetKey && state_ != dsFilter)
      DatabaseErrorFmt("Field '%s' cannot be modified", {field->DisplayLabel()}, this);
    // Comes before the write, so a value refused by raising leaves the record as it was.
    field->Validate(buffer);
    SetDataFieldData(field, record, buffer);
  }
  // Values set in these temporary states are no user change, so they neither mark the record
  // modified nor send events.
  if (state_ == dsCalcFields || state_ == dsFilter || state_ == dsInternalCalc) return;
  if (IsEditState(state_)) {
    modified_ = true;
    // The handler runs in dsCalcFields, where SetFieldData returns early, so the calculation does
    // not start itself again.
    if (field->FieldKind() == TFieldKind::fkData && auto_calc_fields_) CalculateFields(record);
  }
  field->Change();
  DataEvent(deFieldChange, reinterpret_cast<intptr_t>(field));
}

void TDataSet::CalculateFields(uint8_t* buffer) {
  if (calc_fields_size_ == 0 && !OnCalcFields) return;
  if (calc_fields_size_ > 0)
    std::memset(buffer + GetCalcFieldsOffset(), 0, static_cast<size_t>(calc_fields_size_));
  if (!OnCalcFields) return;
  TDataSetState old = SetTempState(dsCalcFields, buffer);
  try {
    OnCalcFields(this);
  } catch (...) {
    RestoreState(old);
    throw;
  }
  RestoreState(old);
}

std::unique_ptr<TStream> TDataSet::CreateBlobStream(TField* field, TBlobStreamMode) {
  DatabaseErrorFmt("Field '%s' is of an unsupported type", {field != nullptr ? field->FieldName() : ""}, this);
}

// ---- bookmarks

TBookmark TDataSet::Bookmark() {
  if (!Active() || record_count_ == 0 || state_ == dsInsert) return {};
  // A record without a stored position gives an empty bookmark, which GotoBookmark ignores.
  if (GetBookmarkFlag(active_.data()) != bfCurrent) return {};
  return GetBookmarkData(active_.data());
}

void TDataSet::GotoBookmark(const TBookmark& bookmark) {
  if (bookmark.empty()) return;
  CheckBrowseMode();
  Fire(BeforeScroll, this);
  InternalGotoBookmark(bookmark);
  if (GetRecord(scratch_.data(), gmCurrent, false) != grOK) {
    // The cursor stands somewhere else now; put it back on the active record.
    UpdateCursorPos();
    // The fetch went to scratch_, so the active record is still the one shown.
    DatabaseError("Record not found", this);
  }
  active_.swap(scratch_);
  record_count_ = 1;
  bof_ = eof_ = false;
  CalculateFields(active_.data());
  DataEvent(deDataSetChange);
  Fire(AfterScroll, this);
}

int TDataSet::CompareBookmarks(const TBookmark& a, const TBookmark& b) {
  // An empty bookmark sorts before a filled one: a empty and b filled gives 0 - 1 = -1, and two
  // empty ones give 0.
  if (a.empty() || b.empty()) return static_cast<int>(!a.empty()) - static_cast<int>(!b.empty());
  const int c = std::memcmp(a.data(), b.data(), std::min(a.size(), b.size()));
  if (c != 0) return c < 0 ? -1 : 1;
  // With equal leading bytes the shorter bookmark comes first. The order is that of the raw bytes,
  // not necessarily of the records.
  return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

// ---- filters

void TDataSet::FilterChanged() { First(); }

void TDataSet::SetFilter(const std::string& text) {
  if (text == filter_text_) return;
  // A pending edit is settled while the old filter still holds.
  if (Active()) CheckBrowseMode();
  filter_text_ = text;
  if (Active() && filtered_) FilterChanged();
}

void TDataSet::SetFiltered(bool value) {
  if (value == filtered_) return;
  if (Active()) CheckBrowseMode();
  filtered_ = value;
  if (Active()) FilterChanged();
}

void TDataSet::SetFilterOptions(TFilterOptions value) {
  if (value == filter_options_) return;
  if (Active()) CheckBrowseMode();
  filter_options_ = value;
  if (Active() && filtered_) FilterChanged();
}

void TDataSet::SetOnFilterRecord(TFilterRecordEvent event) {
  if (Active()) CheckBrowseMode();
  on_filter_record_ = std::move(event);
  if (Active() && filtered_) FilterChanged();
}

bool TDataSet::FilterRecord(uint8_t* buffer) {
  if (!on_filter_record_) return true;
  // Field reads in the handler go to the candidate record in buffer, not to the active one.
  TDataSetState old = SetTempState(dsFilter, buffer);
  bool accept = true;
  try {
    on_filter_record_(this, accept);
  } catch (...) {
    RestoreState(old);
    throw;
  }
  RestoreState(old);
  return accept;
}

// ---- locate and lookup

bool TDataSet::MatchRecord(const std::vector<TField*>& fields, const TypedVariant& values,
                           TLocateOptions options) {
  for (size_t i = 0; i < fields.size(); ++i) {
    TypedVariant key;
    // A single field takes a plain value; several need an array with an element for each, or
    // nothing matches.
    if (fields.size() == 1 && !values.IsArray()) {
      key = values;
    } else {
      if (!values.IsArray() || i >= values.Elements().size()) return false;
      key = values.Elements()[i];
    }
    TField* f = fields[i];
    TypedVariant value = f->AsVariant();
    // A null key matches only a null field.
    if (key.IsNull() || key.IsEmpty()) {
      if (!value.IsNull()) return false;
      continue;
    }
    if (value.IsNull()) return false;
    if (IsTextType(f->DataType())) {
      std::string a = VarToText(value), b = VarToText(key);
      const bool partial = (options & loPartialKey) != 0 && i + 1 == fields.size();
      // Only the last field may match partially: "Smithson" is cut to 5 bytes for the key "Smith"
      // and then equals it.
      if (partial && a.size() > b.size()) a.resize(b.size());
      if ((options & loCaseInsensitive) != 0) {
        std::transform(a.begin(), a.end(), a.begin(), UpperAscii);
        std::transform(b.begin(), b.end(), b.begin(), UpperAscii);
      }
      if (a != b) return false;
      continue;
    }
    try {
      // The key is converted to the field's own type; a key that cannot be converted is a
      // mismatch, not an error.
      if (!VarEqual(value, VarAsType(key, value.VType()))) return false;
    } catch (const EVariantError&) {
      return false;
    }
  }
  return true;
}

void TDataSet::RestorePosition(const std::vector<uint8_t>& buffer, int count, bool bof, bool eof) {
  active_ = buffer;
  record_count_ = count;
  bof_ = bof;
  eof_ = eof;
  // The cursor has moved along with the buffers, so it is put back as well; an empty dataset
  // returns to the start.
  if (count > 0) InternalSetToRecord(active_.data());
  else InternalFirst();
}

bool TDataSet::ScanFor(const std::vector<TField*>& fields, const TypedVariant& values,
                       TLocateOptions options, std::vector<uint8_t>& found) {
  // The scan reads through active_ itself, so position and flags are kept and restored whether it
  // hits, misses or raises. The matching record leaves through found.
  const std::vector<uint8_t> keep = active_;
  const int keep_count = record_count_;
  const bool keep_bof = bof_, keep_eof = eof_;
  bool hit = false;
  try {
    ClearBuffers();
    InternalFirst();
    while (ReadRecord(gmNext)) {
      if (MatchRecord(fields, values, options)) {
        found = active_;
        hit = true;
        break;
      }
    }
  } catch (...) {
    RestorePosition(keep, keep_count, keep_bof, keep_eof);
    throw;
  }
  RestorePosition(keep, keep_count, keep_bof, keep_eof);
  return hit;
}

namespace {
std::vector<TField*> LocateFields(const TDataSet& ds, const std::string& key_fields) {
  std::vector<TField*> fields = ds.GetFieldList(key_fields);
  if (fields.empty()) DatabaseError("No fields specified for locate", &ds);
  for (TField* f : fields)
    if (f->IsBlob()) DatabaseErrorFmt("Blob field '%s' not allowed in locate or lookup", {f->DisplayLabel()}, &ds);
  return fields;
}
}  // namespace

bool TDataSet::Locate(const std::string& key_fields, const TypedVariant& values, TLocateOptions options) {
  CheckBrowseMode();
  std::vector<TField*> fields = LocateFields(*this, key_fields);
  std::vector<uint8_t> found;
  // Keeps links from following the scan; both ways out enable them again.
  DisableControls();
  bool hit = false;
  try {
    hit = ScanFor(fields, values, options, found);
  } catch (...) {
    EnableControls();
    throw;
  }
  EnableControls();
  // ScanFor has restored the position, so a miss moves nothing and fires no scroll event.
  if (!hit) return false;
  Fire(BeforeScroll, this);
  active_ = found;
  record_count_ = 1;
  bof_ = eof_ = false;
  InternalSetToRecord(active_.data());
  // Fetches the found record afresh and tells the links about the move.
  Resync();
  Fire(AfterScroll, this);
  return true;
}

TypedVariant TDataSet::Lookup(const std::string& key_fields, const TypedVariant& values,
                              const std::string& result_fields) {
  CheckBrowseMode();
  std::vector<TField*> fields = LocateFields(*this, key_fields);
  std::vector<TField*> results = GetFieldList(result_fields);
  std::vector<uint8_t> found;
  DisableControls();
  TypedVariant result = TypedVariant::Null();
  try {
    if (ScanFor(fields, values, 0, found)) {
      // Read the result fields from the found record without moving.
      TDataSetState old = SetTempState(dsCalcFields, found.data());
      std::vector<TypedVariant> out;
      try {
        for (TField* f : results) {
          TypedVariant v;
          // At least one byte, so the decoder gets a real buffer even for a field of size 0.
          std::vector<uint8_t> tmp(static_cast<size_t>(std::max(f->DataSize(), 1)));
          if (f->FieldKind() != TFieldKind::fkData) {
            v = GetCalcFieldData(f, found.data(), tmp.data()) ? DecodeNativeValue(f->DataType(), f->Size(), tmp.data())
                                                              : TypedVariant::Null();
          } else {
            v = GetDataFieldData(f, found.data(), tmp.data()) ? DecodeNativeValue(f->DataType(), f->Size(), tmp.data())
                                                              : TypedVariant::Null();
          }
          out.push_back(v);
        }
      } catch (...) {
        RestoreState(old);
        throw;
      }
      RestoreState(old);
      // One result field gives its plain value, several give an array in the order named; without
      // a match the result stays Null.
      result = out.size() == 1 ? out[0] : TypedVariant::Array(std::move(out));
    }
  } catch (...) {
    EnableControls();
    throw;
  }
  EnableControls();
  return result;
}

// ---- data events

void TDataSet::AddDataSource(TDataSource* source) { sources_.push_back(source); }

void TDataSet::RemoveDataSource(TDataSource* source) {
  sources_.erase(std::remove(sources_.begin(), sources_.end(), source), sources_.end());
}

void TDataSet::DisableControls() {
  if (disable_count_++ == 0) {
    // Only the outermost call records the state, which EnableControls compares with the state at
    // the end.
    disable_state_ = state_;
    pending_event_ = false;
  }
}

void TDataSet::EnableControls() {
  if (disable_count_ == 0 || --disable_count_ != 0) return;
  const bool pending = pending_event_;
  pending_event_ = false;
  // Links get at most two events for all that was held back: the new state if it differs, then one
  // dataset change if the dataset is still open.
  if (state_ != disable_state_) DataEvent(deUpdateState);
  if (pending && state_ != dsInactive) DataEvent(deDataSetChange);
}

void TDataSet::DataEvent(TDataEvent event, intptr_t info) {
  // These two still pass while controls are disabled, because Post and CheckBrowseMode rely on
  // links handing over their input.
  if (disable_count_ > 0 && event != deUpdateRecord && event != deCheckBrowseMode) {
    pending_event_ = true;
    return;
  }
  // A handler may free or detach a source while the event goes round; only
  // sources still attached hear it.
  const std::vector<TDataSource*> sources = sources_;
  for (TDataSource* s : sources)
    if (std::find(sources_.begin(), sources_.end(), s) != sources_.end()) s->DataEvent(event, info);
}

}  // namespace platform::classlib
