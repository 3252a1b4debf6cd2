// TDUVEZERecordDataSet and TDUVEZERecord: the one record that trigger and
// record-error events see.
//
// The record dataset shows exactly one record, the engine's own record
// buffer of a change in progress: moving next from it answers EOF, prior
// BOF, the record count is 1. Its fields come from the table behind the
// cursor; field values are read and written directly in the engine's
// buffer (table field layout for a cursor of this process, the cursor's
// layout otherwise), so that a before-trigger's changes are what the engine
// stores. BLOB fields go through the cursor's BLOB operations. Cancelling an
// edit that changed values puts the buffer back as it was when the edit
// began; an unchanged buffer is left as it is (the engine may have moved on
// with it).
//
// TDUVEZERecord owns one record dataset. Bind sets its cursor and buffer
// and opens it (refreshes it when open); Edit enters edit state; Finish
// posts a modified record and cancels an unmodified one.
//
// Not thread-safe: used on the thread the engine calls the events on.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/components/base_dataset.h"
#include "engine/storage/directory_member.h"
#include "platform/classlib/object.h"

namespace engine {
class TDataCursor;
}

namespace engine::components {

class TDUVEZERecordDataSet : public TDUVEZEBaseDataSet {
  QVD_CLASS(TDUVEZERecordDataSet, TDUVEZEBaseDataSet)

 public:
  explicit TDUVEZERecordDataSet(platform::classlib::TComponent* owner);
  ~TDUVEZERecordDataSet() override;

  // Set by the record object while closed or before a refresh; the two
  // further record pointers travel with the buffer (not read here).
  void SetRecord(engine::TDataCursor* cursor, uint8_t* record, uint8_t* old_record = nullptr,
                 uint8_t* new_record = nullptr);
  uint8_t* Record() const { return record_; }

  int RecordCount() override { return record_ != nullptr ? 1 : 0; }
  int RecNo() override { return record_ != nullptr ? 1 : -1; }
  bool BlobsByTable() const override { return LocalCursor(); }
  // The BLOBs of the engine's record buffer.
  uint8_t* ActiveRecordData() override { return Active() ? record_ : nullptr; }
  std::unique_ptr<platform::classlib::TStream> CreateBlobStream(platform::classlib::TField* field,
                                                                platform::classlib::TBlobStreamMode mode) override;

 protected:
  void InternalOpen() override;
  void InternalClose() override;
  void InternalInitFieldDefs() override;
  bool IsCursorOpen() override { return Handle() != nullptr; }
  size_t GetRecordBufferSize() override { return static_cast<size_t>(CalcFieldsSize()) + 1; }
  size_t GetCalcFieldsOffset() override { return 1; }
  platform::classlib::TGetResult GetRecord(uint8_t* buffer, platform::classlib::TGetMode mode,
                                           bool do_check) override;
  void InternalFirst() override { position_ = 0; }
  void InternalLast() override { position_ = 2; }
  void InternalSetToRecord(uint8_t*) override { position_ = 1; }
  void InternalInitRecord(uint8_t* buffer) override;
  void InternalEdit() override;
  void InternalPost() override { saved_.clear(); }
  void InternalCancel() override;
  void InternalRefresh() override {}
  bool GetDataFieldData(const platform::classlib::TField* field, const uint8_t* record, void* out) override;
  void SetDataFieldData(platform::classlib::TField* field, uint8_t* record, const void* in) override;

 private:
  engine::TDataCursor* cursor_ = nullptr;
  uint8_t* record_ = nullptr;
  uint8_t* old_record_ = nullptr;
  uint8_t* new_record_ = nullptr;
  int position_ = 0;  // 0 before the record, 1 on it, 2 after it
  std::vector<uint8_t> saved_;  // the engine buffer as the edit found it
  std::vector<uint8_t> scratch_;
};

class TDUVEZERecord : public platform::classlib::TObject {
  QVD_CLASS(TDUVEZERecord, platform::classlib::TObject)

 public:
  TDUVEZERecord();
  ~TDUVEZERecord() override;

  TDUVEZERecordDataSet* DataSet() const { return dataset_; }
  void Bind(engine::TDataCursor* cursor, uint8_t* record);
  void Edit();
  // Posts a modified record, cancels an unmodified one; nothing outside
  // edit state.
  void Finish();
  // Forgets the buffer, which may be gone, leaving edit state without
  // touching it; the next Bind opens the dataset again.
  void Release();
  bool InEditState() const;

  // Shortcuts to the dataset's fields.
  platform::classlib::TField* FieldByName(const std::string& name) const { return dataset_->FieldByName(name); }

 private:
  TDUVEZERecordDataSet* dataset_;
};

// The record object kept by a cursor (TDataCursor::AttachedRecord).
struct TRecordAttachment : engine::TComponentAttachment {
  TRecordAttachment() : record(std::make_unique<TDUVEZERecord>()) {}
  std::unique_ptr<TDUVEZERecord> record;
};

}  // namespace engine::components
