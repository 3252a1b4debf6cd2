/*
 * Presents one engine-owned record buffer as a dataset of at most one row. Bind hands over the
 * cursor and buffer and then opens or refreshes; field reads and writes go through the cursor
 * straight into that buffer, with a scratch area for converting between engine and native form.
 * Editing takes a copy of the buffer that a cancel can put back. The buffer is borrowed, so the
 * record object withdraws it before closing or freeing the dataset.
 */
#include "engine/components/record_dataset.h"

#include <cstring>

#include "engine/components/blob_stream.h"
#include "engine/cursors/data_cursor.h"

namespace engine::components {

namespace cl = platform::classlib;

TDUVEZERecordDataSet::TDUVEZERecordDataSet(cl::TComponent* owner) : TDUVEZEBaseDataSet(owner) {}

TDUVEZERecordDataSet::~TDUVEZERecordDataSet() {
  // Closing here, while this class is still whole, lets Close reach the InternalClose override
  // below. An exception leaving a destructor would end the program, so it stops here.
  try {
    Close();
  } catch (...) {
  }
}

void TDUVEZERecordDataSet::SetRecord(engine::TDataCursor* cursor, uint8_t* record, uint8_t* old_record,
                                     uint8_t* new_record) {
  cursor_ = cursor;
  record_ = record;
  old_record_ = old_record;
  new_record_ = new_record;
  // An open dataset passes the new cursor on at once; a closed one leaves that to InternalOpen.
  if (Active()) SetHandle(cursor, cursor != nullptr && !cursor->IsRemote());
}

void TDUVEZERecordDataSet::InternalOpen() {
  if (cursor_ == nullptr) cl::DatabaseError("Error creating table handle", this);
  SetHandle(cursor_, !cursor_->IsRemote());
  uint16_t widest = 0;
  for (uint16_t n = 1; n <= cursor_->FieldCount(); ++n) {
    const engine::TFieldDefinition& d =
        LocalCursor() ? cursor_->GetTableFieldDef(n) : cursor_->GetFieldDesc(n).Definition;
    widest = std::max(widest, d.PhysicalSize());
  }
  // Fields of 4, 21 and 8 bytes give a scratch buffer of 29. Bind closes the dataset when the
  // cursor changes, so the size is worked out again for the new cursor's fields.
  scratch_.assign(static_cast<size_t>(widest) + 8, 0);
}

void TDUVEZERecordDataSet::InternalClose() {
  // The cursor belongs to the engine: only forgotten.
  SetHandle(nullptr, false);
  FieldDefs().Clear();
  saved_.clear();
}

void TDUVEZERecordDataSet::InternalInitFieldDefs() {
  FieldDefs().Clear();
  if (cursor_ == nullptr) return;
  for (uint16_t n = 1; n <= cursor_->FieldCount(); ++n) {
    const engine::TFieldDefinition& d =
        LocalCursor() ? cursor_->GetTableFieldDef(n) : cursor_->GetFieldDesc(n).Definition;
    const TFieldDefValues v = GetFieldDefValues(d);
    if (v.DataType == cl::ftUnknown) continue;
    cl::TFieldDef& def = FieldDefs().Add(v.Name, v.DataType, v.Size, v.Required && v.DataType != cl::ftAutoInc);
    // Fields of unknown type are skipped but keep their number: if the second of three is unknown,
    // the definitions carry 1 and 3. The cursor is later asked by this number, not by the index in
    // FieldDefs.
    def.FieldNo = n;
  }
}

cl::TGetResult TDUVEZERecordDataSet::GetRecord(uint8_t*, cl::TGetMode mode, bool) {
  if (record_ == nullptr) return mode == cl::gmPrior ? cl::grBOF : cl::grEOF;
  // From position 0, next gives 1 and OK, and another next gives 2 and EOF. Prior from 2 returns
  // to 1 with OK, and another prior gives 0 and BOF.
  switch (mode) {
    case cl::gmCurrent:
      return position_ == 1 ? cl::grOK : cl::grError;
    case cl::gmNext:
      if (position_ >= 1) {
        position_ = 2;
        return cl::grEOF;
      }
      position_ = 1;
      return cl::grOK;
    default:
      if (position_ <= 1) {
        position_ = 0;
        return cl::grBOF;
      }
      position_ = 1;
      return cl::grOK;
  }
}

void TDUVEZERecordDataSet::InternalInitRecord(uint8_t* buffer) {
  std::memset(buffer, 0, GetRecordBufferSize());
}

void TDUVEZERecordDataSet::InternalEdit() {
  if (record_ != nullptr && cursor_ != nullptr) saved_.assign(record_, record_ + cursor_->RecordSize());
}

void TDUVEZERecordDataSet::InternalCancel() {
  // Release sets the buffer to null before it closes, which makes this test fail and keeps the
  // copy from being written to memory that may be gone.
  if (Modified() && !saved_.empty() && record_ != nullptr) std::memcpy(record_, saved_.data(), saved_.size());
  saved_.clear();
}

bool TDUVEZERecordDataSet::GetDataFieldData(const cl::TField* field, const uint8_t*, void* out) {
  if (record_ == nullptr || cursor_ == nullptr) return false;
  const uint16_t no = static_cast<uint16_t>(field->FieldNo());
  bool null = true;
  const bool by_table = LocalCursor();
  const engine::TFieldDefinition& d = by_table ? cursor_->GetTableFieldDef(no) : cursor_->GetFieldDesc(no).Definition;
  // The engine's form is read whole into the scratch buffer (sized for the
  // widest field at open) and converted into the field's native form.
  const size_t physical = d.PhysicalSize();
  // A null out asks just whether the field has a value: the cursor then gets no target and nothing
  // is converted.
  void* target = out != nullptr ? scratch_.data() : nullptr;
  // Clearing first keeps bytes of the previously read field from showing through where the cursor
  // writes less than the full size.
  if (target != nullptr) std::memset(target, 0, physical);
  if (by_table) cursor_->GetTableFieldData(no, record_, null, target);
  else cursor_->GetFieldData(no, record_, null, target);
  if (!null && out != nullptr) EngineValueToNative(field, scratch_.data(), physical, out);
  return !null;
}

void TDUVEZERecordDataSet::SetDataFieldData(cl::TField* field, uint8_t*, const void* in) {
  if (record_ == nullptr || cursor_ == nullptr) cl::DatabaseError("Table is not in edit or insert mode", this);
  const uint16_t no = static_cast<uint16_t>(field->FieldNo());
  const bool by_table = LocalCursor();
  const engine::TFieldDefinition& d = by_table ? cursor_->GetTableFieldDef(no) : cursor_->GetFieldDesc(no).Definition;
  const void* value = nullptr;
  // A null input stores the field as null; otherwise the converted value in the scratch buffer is
  // what the cursor copies from.
  if (in != nullptr) {
    NativeValueToEngine(field, in, scratch_.data(), d.PhysicalSize());
    value = scratch_.data();
  }
  if (by_table) cursor_->SetTableFieldData(no, record_, value, value == nullptr);
  else cursor_->SetFieldData(no, record_, value, value == nullptr);
}

std::unique_ptr<cl::TStream> TDUVEZERecordDataSet::CreateBlobStream(cl::TField* field, cl::TBlobStreamMode mode) {
  return std::make_unique<TDUVEZEBlobStream>(field, mode);
}

// ---- the record object

TDUVEZERecord::TDUVEZERecord() : dataset_(new TDUVEZERecordDataSet(nullptr)) {}

TDUVEZERecord::~TDUVEZERecord() {
  // The buffer of the last change may be gone by now.
  dataset_->SetRecord(nullptr, nullptr);
  dataset_->Free();
}

void TDUVEZERecord::Release() {
  dataset_->SetRecord(nullptr, nullptr);
  dataset_->Close();
}

void TDUVEZERecord::Bind(engine::TDataCursor* cursor, uint8_t* record) {
  // Field definitions and scratch size were taken from the old cursor, so another cursor needs a
  // full reopen. The same cursor with a new buffer needs just a refresh.
  if (dataset_->Active() && dataset_->Handle() != cursor) dataset_->Close();
  dataset_->SetRecord(cursor, record);
  if (dataset_->Active()) {
    dataset_->Refresh();
  } else {
    dataset_->Open();
  }
}

void TDUVEZERecord::Edit() { dataset_->Edit(); }

void TDUVEZERecord::Finish() {
  if (!InEditState()) return;
  if (dataset_->Modified()) dataset_->Post();
  else dataset_->Cancel();
}

bool TDUVEZERecord::InEditState() const {
  const cl::TDataSetState s = dataset_->State();
  return s == cl::dsEdit || s == cl::dsInsert;
}

}  // namespace engine::components
