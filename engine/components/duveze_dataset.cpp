#include "engine/components/duveze_dataset.h"

#include <algorithm>
#include <cstring>

#include "engine/components/blob_stream.h"
#include "engine/components/dataset_update_object.h"
#include "engine/components/engine_component.h"
#include "engine/cursors/cursor_filters.h"
#include "engine/foundation/errors/engine_error.h"
#include "platform/byte_order.h"

namespace engine::components {

namespace cl = platform::classlib;

namespace {

bool IsEditState(cl::TDataSetState s) { return s == cl::dsEdit || s == cl::dsInsert; }

// Bookmark information after the calculated area: u32 sequence, u8 flag.
constexpr size_t kBookmarkInfoSize = 8;

std::vector<std::string> SplitNames(const std::string& names) {
  std::vector<std::string> out;
  size_t pos = 0;
  while (pos <= names.size()) {
    size_t end = names.find(';', pos);
    if (end == std::string::npos) end = names.size();
    std::string name = names.substr(pos, end - pos);
    while (!name.empty() && name.front() == ' ') name.erase(name.begin());
    while (!name.empty() && name.back() == ' ') name.pop_back();
    if (!name.empty()) out.push_back(std::move(name));
    pos = end + 1;
  }
  return out;
}

}  // namespace

uint32_t TDUVEZEDataSet::RangeBuffer::Fields() const {
  return bytes.size() >= 8 ? platform::LoadLE32(bytes.data() + 4) : 0;
}

void TDUVEZEDataSet::RangeBuffer::SetFields(uint32_t n) {
  if (bytes.size() >= 8) platform::StoreLE32(bytes.data() + 4, n);
}

TDUVEZEDataSet::TDUVEZEDataSet(cl::TComponent* owner) : TDUVEZEBaseDataSet(owner) {}

TDUVEZEDataSet::~TDUVEZEDataSet() {
  try {
    Close();
  } catch (...) {
  }
  SetUpdateObject(nullptr);
}

bool TDUVEZEDataSet::OwnsHandle(const engine::TDataCursor& handle) const { return !handle.StatementOwned; }

void TDUVEZEDataSet::DestroyHandle(engine::TDataCursor* handle) {
  try {
    handle->CloseCursor(false);
  } catch (...) {
    delete handle;
    throw;
  }
  delete handle;
}

int TDUVEZEDataSet::ExecuteUpdateSQL(const std::string&, TDUVEZEParams&) {
  cl::DatabaseError("Cannot perform this operation without a database", this);
}

void TDUVEZEDataSet::RaiseCode(engine::TEngineErrorCode code) {
  Handle()->RaiseError(code);
  cl::DatabaseError("Engine error " + std::to_string(code), this);
}

// ---- opening and closing

void TDUVEZEDataSet::InternalOpen() {
  bool local = false;
  engine::TDataCursor* c = CreateHandle(local);
  if (c == nullptr) cl::DatabaseError("Error creating table handle", this);
  SetHandle(c, local);
  owns_handle_ = OwnsHandle(*c);
  record_size_ = c->RecordSize();
  bookmark_size_ = c->GetBookmark().size();
  cursor_read_only_ = c->ReadOnly || c->TableReadOnly();
  cursor_seq_ = -1;
  ForgetCursorPosition();
  if (block_read_size_ > 0) c->RemoteReadSize = static_cast<uint32_t>(block_read_size_);
  // Fields exist before the filters are set up: a callback filter reads
  // its candidates through them.
  if (FieldDefs().Count() == 0) InternalInitFieldDefs();
  if (FieldCount() == 0) CreateFields();
  BindFields();
  if (auto_display_labels_) ApplyDisplayLabels();
  uint16_t widest = 0;
  for (uint16_t n = 1; n <= c->FieldCount(); ++n)
    if (const engine::TFieldDescriptor* d = c->FieldDescriptor(n))
      widest = std::max(widest, d->Definition.PhysicalSize());
  field_scratch_.assign(static_cast<size_t>(widest) + 8, 0);
  filter_buffer_.assign(GetRecordBufferSize(), 0);
  for (RangeBuffer* r : {&range_start_, &range_end_, &applied_start_, &applied_end_})
    r->bytes.assign(static_cast<size_t>(record_size_) + 8, 0);
  if (Filtered()) ApplyFilters();
}

void TDUVEZEDataSet::InternalClose() {
  engine::TDataCursor* c = Handle();
  key_buffer_ = nullptr;
  for (RangeBuffer* r : {&range_start_, &range_end_, &applied_start_, &applied_end_}) r->bytes.clear();
  old_record_.clear();
  filter_buffer_.clear();
  FieldDefs().Clear();
  ForgetCursorPosition();
  cursor_seq_ = -1;
  if (c == nullptr) return;
  if (!owns_handle_ && c->Opened()) {
    // The owner uses the cursor again: it goes back without what this
    // dataset put on it (its filters name this dataset).
    DropFilters();
    if (c->RangeActive()) c->ResetRange();
    c->FreeAllBlobs();
  }
  expression_filter_ = callback_filter_ = nullptr;
  SetHandle(nullptr, false);
  if (owns_handle_) DestroyHandle(c);
}

size_t TDUVEZEDataSet::GetRecordBufferSize() {
  return static_cast<size_t>(record_size_) + static_cast<size_t>(CalcFieldsSize()) + kBookmarkInfoSize +
         bookmark_size_;
}

size_t TDUVEZEDataSet::BookmarkInfoOffset() {
  return static_cast<size_t>(record_size_) + static_cast<size_t>(CalcFieldsSize());
}

bool TDUVEZEDataSet::CanModify() { return !cursor_read_only_ && TDUVEZEBaseDataSet::CanModify(); }

void TDUVEZEDataSet::SetAutoDisplayLabels(bool value) {
  if (value == auto_display_labels_) return;
  auto_display_labels_ = value;
  if (Active()) ApplyDisplayLabels();
}

void TDUVEZEDataSet::ApplyDisplayLabels() {
  engine::TDataCursor* c = Handle();
  if (c == nullptr) return;
  for (int i = 0; i < FieldCount(); ++i) {
    cl::TField* f = Fields(i);
    if (f->FieldKind() != cl::TFieldKind::fkData) continue;
    const engine::TFieldDescriptor* d = c->FieldDescriptor(static_cast<uint16_t>(f->FieldNo()));
    f->SetDisplayLabel(auto_display_labels_ && d != nullptr ? d->Definition.Description() : std::string());
  }
  DataEvent(cl::deLayoutChange);
}

void TDUVEZEDataSet::SetBlockReadSize(int value) {
  block_read_size_ = value;
  if (value > 0 && Handle() != nullptr) Handle()->RemoteReadSize = static_cast<uint32_t>(value);
}

void TDUVEZEDataSet::SetUpdateObject(TDUVEZEDataSetUpdateObject* value) {
  if (value == update_object_) return;
  TDUVEZEDataSetUpdateObject* old = update_object_;
  update_object_ = nullptr;
  if (old != nullptr) {
    old->RemoveFreeNotification(this);
    if (old->DataSet() == this) old->SetDataSet(nullptr);
  }
  update_object_ = value;
  if (value != nullptr) {
    if (value->DataSet() != nullptr && value->DataSet() != this) value->DataSet()->SetUpdateObject(nullptr);
    value->FreeNotification(this);
    if (value->DataSet() != this) value->SetDataSet(this);
  }
}

void TDUVEZEDataSet::Notification(cl::TComponent* component, cl::TOperation operation) {
  TDUVEZEBaseDataSet::Notification(component, operation);
  if (operation == cl::TOperation::opRemove && component == update_object_) update_object_ = nullptr;
}

// ---- reading records

void TDUVEZEDataSet::NoteCursorPosition(const uint8_t* buffer) {
  const uint8_t* mark = buffer + BookmarkInfoOffset() + kBookmarkInfoSize;
  cursor_at_.assign(mark, mark + bookmark_size_);
  cursor_at_valid_ = true;
}

cl::TGetResult TDUVEZEDataSet::GetRecord(uint8_t* buffer, cl::TGetMode mode, bool do_check) {
  engine::TDataCursor* c = Handle();
  const int64_t before = cursor_seq_;
  engine::TEngineErrorCode code = 0;
  try {
    switch (mode) {
      case cl::gmCurrent:
        code = c->GetCurrentRecord(buffer, false);
        break;
      case cl::gmNext:
        ForgetCursorPosition();
        code = c->GetNextRecord(buffer);
        cursor_seq_ = before >= 0 ? before + 1 : -1;
        break;
      case cl::gmPrior:
        ForgetCursorPosition();
        code = c->GetPriorRecord(buffer);
        cursor_seq_ = before >= 1 ? before - 1 : -1;
        break;
    }
  } catch (const engine::EDUVEZEEngineError&) {
    ForgetCursorPosition();
    cursor_seq_ = -1;
    if (do_check) throw;
    return cl::grError;
  }
  uint8_t* info = buffer + BookmarkInfoOffset();
  if (code == 0 || code == engine::DUVEZE_NOCURRREC) {
    // A record that went meanwhile keeps its place in the count.
    const uint32_t seq = cursor_seq_ > 0 ? static_cast<uint32_t>(cursor_seq_) : 0;
    platform::StoreLE32(info, seq);
  }
  if (code == 0) {
    info[4] = cl::bfCurrent;
    const std::vector<uint8_t> mark = c->GetBookmark();
    std::memset(info + kBookmarkInfoSize, 0, bookmark_size_);
    std::memcpy(info + kBookmarkInfoSize, mark.data(), std::min(mark.size(), bookmark_size_));
    NoteCursorPosition(buffer);
    return cl::grOK;
  }
  ForgetCursorPosition();
  if (code == engine::DUVEZE_EOF) {
    cursor_seq_ = -1;
    return mode == cl::gmCurrent ? cl::grError : cl::grEOF;
  }
  if (code == engine::DUVEZE_BOF) {
    cursor_seq_ = 0;
    return mode == cl::gmCurrent ? cl::grError : cl::grBOF;
  }
  if (mode == cl::gmCurrent && code == engine::DUVEZE_NOCURRREC) return cl::grError;
  if (do_check) RaiseCode(code);
  return cl::grError;
}

void TDUVEZEDataSet::InternalFirst() {
  ForgetCursorPosition();
  Handle()->SetToBegin();
  cursor_seq_ = 0;
}

void TDUVEZEDataSet::InternalLast() {
  ForgetCursorPosition();
  engine::TDataCursor* c = Handle();
  c->SetToEnd();
  cursor_seq_ = static_cast<int64_t>(c->GetRecordCount()) + 1;
}

void TDUVEZEDataSet::InternalSetToRecord(uint8_t* buffer) {
  if (GetBookmarkFlag(buffer) != cl::bfCurrent) return;
  const uint8_t* info = buffer + BookmarkInfoOffset();
  const uint8_t* mark = info + kBookmarkInfoSize;
  const uint32_t seq = platform::LoadLE32(info);
  if (cursor_at_valid_ && cursor_at_.size() == bookmark_size_ &&
      std::memcmp(cursor_at_.data(), mark, bookmark_size_) == 0) {
    if (seq > 0) cursor_seq_ = seq;
    return;
  }
  Handle()->SetToBookmark(std::vector<uint8_t>(mark, mark + bookmark_size_));
  cursor_seq_ = seq > 0 ? static_cast<int64_t>(seq) : -1;
  NoteCursorPosition(buffer);
}

cl::TBookmarkFlag TDUVEZEDataSet::GetBookmarkFlag(const uint8_t* buffer) {
  return static_cast<cl::TBookmarkFlag>(buffer[BookmarkInfoOffset() + 4]);
}

void TDUVEZEDataSet::SetBookmarkFlag(uint8_t* buffer, cl::TBookmarkFlag flag) {
  buffer[BookmarkInfoOffset() + 4] = flag;
}

cl::TBookmark TDUVEZEDataSet::GetBookmarkData(const uint8_t* buffer) {
  const uint8_t* mark = buffer + BookmarkInfoOffset() + kBookmarkInfoSize;
  return cl::TBookmark(mark, mark + bookmark_size_);
}

void TDUVEZEDataSet::InternalGotoBookmark(const cl::TBookmark& bookmark) {
  ForgetCursorPosition();
  cursor_seq_ = -1;
  // A bookmark of another shape, or of a record that is gone, names no
  // record: the cursor may stand on a neighbour now, which must not pass
  // for the record asked for.
  if (bookmark.size() == bookmark_size_ && Handle()->SetToBookmark(bookmark)) return;
  ForgetCursorPosition();
  if (!IsEmpty()) InternalSetToRecord(ActiveBuffer());
  cl::DatabaseError("Record not found", this);
}

bool TDUVEZEDataSet::BookmarkValid(const cl::TBookmark& bookmark) {
  engine::TDataCursor* c = Handle();
  if (c == nullptr || bookmark.size() != bookmark_size_) return false;
  ForgetCursorPosition();
  const bool found = c->SetToBookmark(bookmark);
  if (!IsEmpty()) InternalSetToRecord(ActiveBuffer());
  return found;
}

int TDUVEZEDataSet::CompareBookmarks(const cl::TBookmark& a, const cl::TBookmark& b) {
  if (a.empty() || b.empty()) return static_cast<int>(!a.empty()) - static_cast<int>(!b.empty());
  if (Handle() == nullptr) return TDUVEZEBaseDataSet::CompareBookmarks(a, b);
  const int c = Handle()->CompareBookmarks(a, b);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

// ---- counts and numbers

int TDUVEZEDataSet::RecordCount() {
  CheckActive();
  engine::TDataCursor* c = Handle();
  TDUVEZEEngine* engine_component = EngineComponent();
  if (engine_component == nullptr || engine_component->FilterRecordCounts) return static_cast<int>(c->GetRecordCount());
  if (expression_filter_ != nullptr || callback_filter_ != nullptr) return static_cast<int>(c->GetTableRecordCount());
  return static_cast<int>(c->GetRecordCount());
}

uint32_t TDUVEZEDataSet::CountSequence() {
  engine::TDataCursor* c = Handle();
  const cl::TBookmark target = GetBookmarkData(ActiveBuffer());
  std::vector<uint8_t> scratch(record_size_);
  ForgetCursorPosition();
  c->SetToBegin();
  uint32_t n = 0;
  while (c->GetNextRecord(scratch.data()) == 0) {
    ++n;
    if (c->CompareBookmarks(c->GetBookmark(), target) == 0) {
      cursor_seq_ = n;
      NoteCursorPosition(ActiveBuffer());
      return n;
    }
  }
  cursor_seq_ = -1;
  InternalSetToRecord(ActiveBuffer());
  return 0;
}

int TDUVEZEDataSet::RecNo() {
  CheckActive();
  if (IsEmpty() || State() == cl::dsInsert) return -1;
  uint8_t* buffer = ActiveBuffer();
  if (GetBookmarkFlag(buffer) != cl::bfCurrent) return -1;
  uint32_t seq = platform::LoadLE32(buffer + BookmarkInfoOffset());
  if (seq == 0) {
    seq = CountSequence();
    platform::StoreLE32(buffer + BookmarkInfoOffset(), seq);
  }
  return seq == 0 ? -1 : static_cast<int>(seq);
}

void TDUVEZEDataSet::SetRecNo(int value) {
  CheckBrowseMode();
  if (value < 1) value = 1;
  if (BeforeScroll) BeforeScroll(this);
  ForgetCursorPosition();
  Handle()->SetToRecNo(static_cast<uint32_t>(value));
  cursor_seq_ = value;
  Resync();
  if (Handle()->Eof()) cursor_seq_ = -1;
  if (AfterScroll) AfterScroll(this);
}

// ---- editing

void TDUVEZEDataSet::InternalInitRecord(uint8_t* buffer) {
  std::memset(buffer, 0, GetRecordBufferSize());
  engine::TDataCursor* c = Handle();
  bool copied = false;
  if (CopyOnAppend && !c->Bof() && !c->Eof()) copied = c->CloneCurrentRecord(buffer) == 0;
  if (!copied) c->InitNewRecord(buffer);
  platform::StoreLE32(buffer + BookmarkInfoOffset(), 0);
  SetBookmarkFlag(buffer, cl::bfInserted);
}

void TDUVEZEDataSet::InternalEdit() {
  uint8_t* buffer = ActiveBuffer();
  const engine::TEngineErrorCode code = Handle()->GetCurrentRecord(buffer, true);
  if (code != 0) RaiseCode(code);
  old_record_.assign(buffer, buffer + record_size_);
}

void TDUVEZEDataSet::InternalPost() {
  engine::TDataCursor* c = Handle();
  ForgetCursorPosition();
  cursor_seq_ = -1;
  if (State() == cl::dsEdit) {
    c->ModifyRecord(ActiveBuffer());
  } else {
    engine::TDataCursor::TAppendOptions options;
    options.Refind = true;
    c->AppendRecord(ActiveBuffer(), options);
  }
  old_record_.clear();
}

void TDUVEZEDataSet::InternalCancel() {
  engine::TDataCursor* c = Handle();
  if (c == nullptr) return;
  if (State() == cl::dsEdit) c->CancelRecord();
  if (c->OpenBlobCount() > 0) c->FreeAllBlobs();
  old_record_.clear();
}

void TDUVEZEDataSet::InternalDelete() {
  // The cursor then stands on the record after the deleted one, which takes
  // its sequence number.
  const uint32_t seq = platform::LoadLE32(ActiveBuffer() + BookmarkInfoOffset());
  ForgetCursorPosition();
  Handle()->DeleteRecord(ActiveBuffer());
  cursor_seq_ = seq > 0 ? static_cast<int64_t>(seq) : -1;
}

void TDUVEZEDataSet::InternalRefresh() {
  ForgetCursorPosition();
  cursor_seq_ = -1;
  Handle()->Refresh();
  if (!IsEmpty()) InternalSetToRecord(ActiveBuffer());
}

// ---- field data

uint8_t* TDUVEZEDataSet::GetActiveRecordBuffer() {
  if (State() == cl::dsSetKey) return key_buffer_ != nullptr ? key_buffer_->Record() : nullptr;
  return TDUVEZEBaseDataSet::GetActiveRecordBuffer();
}

bool TDUVEZEDataSet::GetDataFieldData(const cl::TField* field, const uint8_t* record, void* out) {
  engine::TDataCursor* c = Handle();
  if (c == nullptr) return false;
  const uint16_t no = static_cast<uint16_t>(field->FieldNo());
  const engine::TFieldDescriptor* d = c->FieldDescriptor(no);
  if (d == nullptr) return false;
  bool null = true;
  if (out == nullptr) {
    c->GetFieldData(no, record, null, nullptr);
    return !null;
  }
  // The engine's form is read whole into the scratch buffer (sized for the
  // widest field at open) and converted into the field's native form.
  const size_t physical = d->Definition.PhysicalSize();
  std::memset(field_scratch_.data(), 0, physical);
  c->GetFieldData(no, record, null, field_scratch_.data());
  if (!null) EngineValueToNative(field, field_scratch_.data(), physical, out);
  return !null;
}

void TDUVEZEDataSet::SetDataFieldData(cl::TField* field, uint8_t* record, const void* in) {
  engine::TDataCursor* c = Handle();
  const uint16_t no = static_cast<uint16_t>(field->FieldNo());
  const engine::TFieldDescriptor* d = c->FieldDescriptor(no);
  if (d == nullptr) cl::DatabaseErrorFmt("Field '%s' not found", {field->FieldName()}, this);
  if (in != nullptr) NativeValueToEngine(field, in, field_scratch_.data(), d->Definition.PhysicalSize());
  const void* value = in != nullptr ? field_scratch_.data() : nullptr;
  // A search or key record holds the values searched for as given, those
  // of calculated fields too, and nothing is computed over them.
  const bool search = State() == cl::dsFilter || State() == cl::dsSetKey;
  if (!search) {
    c->SetFieldData(no, record, value, value == nullptr);
    return;
  }
  const bool suspended = c->SuspendCalculations;
  c->SuspendCalculations = true;
  try {
    c->SetFieldData(no, record, value, value == nullptr, true);
  } catch (...) {
    c->SuspendCalculations = suspended;
    throw;
  }
  c->SuspendCalculations = suspended;
}

void TDUVEZEDataSet::SetFieldData(cl::TField* field, const void* buffer) {
  const cl::TDataSetState state = State();
  switch (state) {
    case cl::dsEdit: case cl::dsInsert: case cl::dsSetKey: case cl::dsCalcFields: case cl::dsFilter:
    case cl::dsNewValue:
      break;
    default:
      cl::DatabaseError("Table is not in edit or insert mode", this);
  }
  engine::TDataCursor* c = Handle();
  if (state == cl::dsSetKey) {
    const engine::TKeyLayout& layout = c->KeyLayout();
    bool in_index = false;
    if (!layout.IsNatural() && field->FieldKind() == cl::TFieldKind::fkData) {
      // Keys name the table's fields; a field shows one (a live result's
      // numbers are its columns').
      const uint16_t shown = c->ShownTableField(static_cast<uint16_t>(field->FieldNo()));
      for (uint8_t i = 0; i < layout.FieldCount; ++i)
        if (shown != 0 && layout.FieldNumbers[i] == shown) in_index = true;
    }
    if (!in_index) cl::DatabaseErrorFmt("Field '%s' is not in the current index", {field->DisplayLabel()}, this);
  }
  uint8_t* record = GetActiveRecordBuffer();
  if (record == nullptr) cl::DatabaseError("Table is not in edit or insert mode", this);
  const bool data_field = field->FieldKind() == cl::TFieldKind::fkData;
  if (!data_field) {
    CheckCalcSlot(field);
    field->Validate(buffer);
    SetCalcFieldData(field, record, buffer);
  } else {
    if (state == cl::dsCalcFields) cl::DatabaseError("Table is not in edit or insert mode", this);
    if (field->ReadOnly() && state != cl::dsSetKey && state != cl::dsFilter)
      cl::DatabaseErrorFmt("Field '%s' cannot be modified", {field->DisplayLabel()}, this);
    field->Validate(buffer);
    SetDataFieldData(field, record, buffer);
  }
  if (state == cl::dsCalcFields || state == cl::dsFilter) return;
  if (IsEditState(state)) {
    SetModified(true);
    if (data_field && c->HasCalculatedFields()) c->CalculateFields(record);
    if (data_field && AutoCalcFields()) CalculateFields(record);
  }
  field->Change();
  DataEvent(cl::deFieldChange, reinterpret_cast<intptr_t>(field));
  if (data_field && c->HasCalculatedFields()) {
    for (int i = 0; i < FieldCount(); ++i) {
      cl::TField* f = Fields(i);
      const engine::TFieldDescriptor* d = c->FieldDescriptor(static_cast<uint16_t>(f->FieldNo()));
      if (f != field && f->FieldKind() == cl::TFieldKind::fkData && d != nullptr && d->Calculation != nullptr)
        DataEvent(cl::deFieldChange, reinterpret_cast<intptr_t>(f));
    }
  }
}

std::unique_ptr<cl::TStream> TDUVEZEDataSet::CreateBlobStream(cl::TField* field, cl::TBlobStreamMode mode) {
  return std::make_unique<TDUVEZEBlobStream>(field, mode);
}

// ---- filters

bool TDUVEZEDataSet::FilterThunk(uintptr_t user_data, uint32_t record_size, const uint8_t* record, uint32_t) {
  auto* self = reinterpret_cast<TDUVEZEDataSet*>(user_data);
  std::vector<uint8_t>& buffer = self->filter_buffer_;
  if (buffer.size() < self->GetRecordBufferSize()) buffer.assign(self->GetRecordBufferSize(), 0);
  std::memcpy(buffer.data(), record, std::min<size_t>(record_size, self->record_size_));
  self->CalculateFields(buffer.data());
  return self->FilterRecord(buffer.data());
}

void TDUVEZEDataSet::DropFilters() {
  engine::TDataCursor* c = Handle();
  if (c == nullptr) return;
  engine::TFilter* expression = expression_filter_;
  engine::TFilter* callback = callback_filter_;
  expression_filter_ = callback_filter_ = nullptr;
  if (expression != nullptr) c->DropFilter(expression);
  if (callback != nullptr) c->DropFilter(callback);
}

void TDUVEZEDataSet::ApplyFilters() {
  engine::TDataCursor* c = Handle();
  DropFilters();
  if (!Filtered()) return;
  const cl::TFilterOptions options = FilterOptions();
  if (!Filter().empty()) {
    expression_filter_ = c->AddFilter(0, Filter(), (options & cl::foNoPartialCompare) != 0,
                                      (options & cl::foCaseInsensitive) != 0, true, false, nullptr, false, nullptr);
    c->ActivateFilter(expression_filter_);
  }
  if (OnFilterRecord()) {
    callback_filter_ = c->AddFilter(reinterpret_cast<uintptr_t>(this), {}, false, false, false, true, &FilterThunk,
                                    false, nullptr);
    c->ActivateFilter(callback_filter_);
  }
}

void TDUVEZEDataSet::FilterChanged() {
  ForgetCursorPosition();
  cursor_seq_ = -1;
  ApplyFilters();
  First();
}

// ---- ranges

void TDUVEZEDataSet::BeginSetKey(RangeBuffer& buffer, bool clear) {
  CheckBrowseMode();
  if (clear) {
    std::fill(buffer.bytes.begin(), buffer.bytes.end(), 0);
    Handle()->ClearRecordBuffer(buffer.Record());
  }
  buffer.bytes[0] = 1;
  key_buffer_ = &buffer;
  SetState(cl::dsSetKey);
  DataEvent(cl::deDataSetChange);
}

void TDUVEZEDataSet::SetRangeStart() { CheckActive(); BeginSetKey(range_start_, true); }
void TDUVEZEDataSet::SetRangeEnd() { CheckActive(); BeginSetKey(range_end_, true); }
void TDUVEZEDataSet::EditRangeStart() { CheckActive(); BeginSetKey(range_start_, false); }
void TDUVEZEDataSet::EditRangeEnd() { CheckActive(); BeginSetKey(range_end_, false); }

int TDUVEZEDataSet::KeyFieldCount() {
  return key_buffer_ != nullptr && State() == cl::dsSetKey ? static_cast<int>(key_buffer_->Fields()) : 0;
}

void TDUVEZEDataSet::SetKeyFieldCount(int value) {
  if (State() != cl::dsSetKey || key_buffer_ == nullptr)
    cl::DatabaseError("Table is not in edit or insert mode", this);
  key_buffer_->SetFields(static_cast<uint32_t>(std::max(value, 0)));
}

void TDUVEZEDataSet::ApplyRange() {
  CheckBrowseMode();
  key_buffer_ = nullptr;
  if (range_start_.bytes == applied_start_.bytes && range_end_.bytes == applied_end_.bytes) return;
  engine::TDataCursor* c = Handle();
  const size_t length = c->GetKeyLength();
  std::vector<uint8_t> low(length + 8, 0), high(length + 8, 0);
  if (range_start_.IsSet()) c->BuildKey(range_start_.Record(), low.data());
  else c->BuildLowestKey(low.data());
  if (range_end_.IsSet()) c->BuildKey(range_end_.Record(), high.data());
  else c->BuildHighestKey(high.data());
  ForgetCursorPosition();
  cursor_seq_ = -1;
  c->SetRange(low.data(), high.data(), true, range_start_.IsSet() ? range_start_.Fields() : 0,
              range_end_.IsSet() ? range_end_.Fields() : 0, 0, 0);
  applied_start_.bytes = range_start_.bytes;
  applied_end_.bytes = range_end_.bytes;
  First();
}

void TDUVEZEDataSet::CancelRange() {
  CheckBrowseMode();
  key_buffer_ = nullptr;
  engine::TDataCursor* c = Handle();
  ForgetCursorPosition();
  cursor_seq_ = -1;
  if (c->RangeActive()) c->ResetRange();
  std::fill(applied_start_.bytes.begin(), applied_start_.bytes.end(), 0);
  std::fill(applied_end_.bytes.begin(), applied_end_.bytes.end(), 0);
  First();
}

void TDUVEZEDataSet::SetRange(const std::vector<cl::TypedVariant>& start, const std::vector<cl::TypedVariant>& end) {
  engine::TDataCursor* c = Handle();
  const engine::TKeyLayout& layout = c->KeyLayout();
  auto fill = [&](const std::vector<cl::TypedVariant>& values) {
    for (size_t i = 0; i < values.size() && i < layout.FieldCount; ++i) {
      cl::TField* field = nullptr;
      for (int k = 0; k < FieldCount(); ++k)
        if (Fields(k)->FieldKind() == cl::TFieldKind::fkData &&
            c->ShownTableField(static_cast<uint16_t>(Fields(k)->FieldNo())) == layout.FieldNumbers[i])
          field = Fields(k);
      if (field == nullptr) cl::DatabaseError("Field not in the current index", this);
      if (values[i].IsNull() || values[i].IsEmpty()) field->Clear();
      else field->SetAsVariant(values[i]);
    }
    SetKeyFieldCount(static_cast<int>(values.size()));
  };
  SetRangeStart();
  fill(start);
  SetRangeEnd();
  fill(end);
  ApplyRange();
}

// ---- locate and lookup

std::vector<cl::TField*> TDUVEZEDataSet::LocateFields(const std::string& key_fields) {
  const std::vector<std::string> names = SplitNames(key_fields);
  if (names.empty()) cl::DatabaseError("No fields specified for locate", this);
  if (names.size() > static_cast<size_t>(kMaxLocateFields)) cl::DatabaseError("Too many fields for locate", this);
  std::vector<cl::TField*> fields;
  for (const std::string& name : names) {
    cl::TField* f = FindField(name);
    if (f == nullptr) cl::DatabaseErrorFmt("Field '%s' not found", {name}, this);
    if (f->IsBlob()) cl::DatabaseErrorFmt("Blob field '%s' not allowed in locate or lookup", {f->DisplayLabel()}, this);
    fields.push_back(f);
  }
  return fields;
}

void TDUVEZEDataSet::FillLocateRecord(const std::vector<cl::TField*>& fields, const cl::TypedVariant& values,
                                      uint8_t* record) {
  std::memset(record, 0, GetRecordBufferSize());
  Handle()->ClearRecordBuffer(record);
  const cl::TDataSetState old = SetTempState(cl::dsFilter, record);
  try {
    for (size_t i = 0; i < fields.size(); ++i) {
      cl::TypedVariant v;
      if (fields.size() == 1 && !values.IsArray()) v = values;
      else if (values.IsArray() && i < values.Elements().size()) v = values.Elements()[i];
      else v = cl::TypedVariant::Null();
      cl::TField* f = fields[i];
      if (v.IsNull() || v.IsEmpty()) f->Clear();
      else if (f->DataType() == cl::ftLargeint) f->SetAsLargeInt(cl::VarAsType(v, cl::varInt64).RawInt());
      else f->SetAsVariant(v);
    }
  } catch (...) {
    RestoreState(old);
    throw;
  }
  RestoreState(old);
}

bool TDUVEZEDataSet::CursorLocate(const std::string& key_fields, const cl::TypedVariant& values,
                                  cl::TLocateOptions options, uint8_t* out) {
  const std::vector<cl::TField*> fields = LocateFields(key_fields);
  std::vector<uint8_t> record(GetRecordBufferSize());
  FillLocateRecord(fields, values, record.data());
  uint16_t partial = 0;
  if ((options & cl::loPartialKey) != 0) {
    cl::TField* last = fields.back();
    if (last->DataType() == cl::ftString || last->DataType() == cl::ftFixedChar ||
        last->DataType() == cl::ftWideString) {
      const cl::TDataSetState old = SetTempState(cl::dsFilter, record.data());
      std::string text;
      try {
        text = last->AsString();
      } catch (...) {
        RestoreState(old);
        throw;
      }
      RestoreState(old);
      partial = static_cast<uint16_t>(std::min<size_t>(text.size(), 0xFFFF));
    }
  }
  engine::TDataCursor* c = Handle();
  std::vector<uint16_t> numbers;
  for (cl::TField* f : fields) {
    if (!c->HasField(f->FieldName())) cl::DatabaseErrorFmt("Field '%s' not found", {f->FieldName()}, this);
    numbers.push_back(static_cast<uint16_t>(f->FieldNo()));
  }
  ForgetCursorPosition();
  cursor_seq_ = -1;
  return c->Locate(static_cast<uint16_t>(numbers.size()), numbers.data(), record.data(), out, partial,
                   (options & cl::loCaseInsensitive) != 0);
}

bool TDUVEZEDataSet::Locate(const std::string& key_fields, const cl::TypedVariant& values,
                            cl::TLocateOptions options) {
  CheckBrowseMode();
  std::vector<uint8_t> out(record_size_);
  bool found = false;
  try {
    found = CursorLocate(key_fields, values, options, out.data());
  } catch (...) {
    if (!IsEmpty()) InternalSetToRecord(ActiveBuffer());
    throw;
  }
  if (!found) {
    if (!IsEmpty()) InternalSetToRecord(ActiveBuffer());
    return false;
  }
  if (BeforeScroll) BeforeScroll(this);
  Resync();
  if (AfterScroll) AfterScroll(this);
  return true;
}

cl::TypedVariant TDUVEZEDataSet::Lookup(const std::string& key_fields, const cl::TypedVariant& values,
                                        const std::string& result_fields) {
  CheckBrowseMode();
  const std::vector<cl::TField*> results = GetFieldList(result_fields);
  std::vector<uint8_t> found(GetRecordBufferSize(), 0);
  bool hit = false;
  auto restore = [this] {
    ForgetCursorPosition();
    if (!IsEmpty()) InternalSetToRecord(ActiveBuffer());
    else InternalFirst();
  };
  try {
    hit = CursorLocate(key_fields, values, 0, found.data());
  } catch (...) {
    restore();
    throw;
  }
  restore();
  if (!hit) return cl::TypedVariant::Null();
  CalculateFields(found.data());
  std::vector<cl::TypedVariant> out;
  for (cl::TField* f : results) {
    std::vector<uint8_t> tmp(static_cast<size_t>(std::max(f->DataSize(), 1)) + 1, 0);
    const bool present = f->FieldKind() != cl::TFieldKind::fkData ? GetCalcFieldData(f, found.data(), tmp.data())
                                                                  : GetDataFieldData(f, found.data(), tmp.data());
    out.push_back(present ? cl::DecodeNativeValue(f->DataType(), f->Size(), tmp.data()) : cl::TypedVariant::Null());
  }
  return out.size() == 1 ? out[0] : cl::TypedVariant::Array(std::move(out));
}

// ---- engine side and provider support

bool TDUVEZEDataSet::InTransaction() { return Handle() != nullptr && Handle()->InTransaction(); }

bool TDUVEZEDataSet::PSInTransaction() { return InTransaction(); }

std::string TDUVEZEDataSet::PSGetTableName() {
  return Handle() != nullptr ? Handle()->GetDisplayTableName() : std::string();
}

}  // namespace engine::components
