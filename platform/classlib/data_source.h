// Data sources and links: a TDataSource joins one dataset to any number of
// TDataLinks; the dataset's data events reach every link of every source of
// it, in the order the links were attached.
//
// A link is Active while its source is enabled and its dataset is active.
// deUpdateState reaches a link as ActiveChanged (when Active changed) and
// EditingChanged (when the dataset entered or left edit or insert state);
// other events map to RecordChanged (deFieldChange with the field, or
// deRecordChange with nullptr), DataSetChanged, DataSetScrolled,
// LayoutChanged, UpdateData, CheckBrowseMode and FocusControl.
//
// Not thread-safe.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "platform/classlib/dataset.h"

namespace platform::classlib {

class TDataLink;

class TDataSource : public TComponent {
  QVD_CLASS(TDataSource, TComponent)

 public:
  explicit TDataSource(TComponent* owner);
  ~TDataSource() override;

  TDataSet* DataSet() const { return dataset_; }
  void SetDataSet(TDataSet* dataset);
  bool Enabled() const { return enabled_; }
  void SetEnabled(bool value);
  TDataSetState State() const { return enabled_ && dataset_ != nullptr ? dataset_->State() : dsInactive; }
  // Puts the dataset into edit state when it is in browse state.
  void Edit();

  TNotifyEvent OnStateChange, OnUpdateData;
  std::function<void(TObject* sender, TField* field)> OnDataChange;

 protected:
  void Notification(TComponent* component, TOperation operation) override;

 private:
  friend class TDataSet;
  friend class TDataLink;
  void DataEvent(TDataEvent event, intptr_t info);
  // False when a link's handler freed this source meanwhile.
  bool NotifyLinks(TDataEvent event, intptr_t info);
  void AddDataLink(TDataLink* link);
  void RemoveDataLink(TDataLink* link);

  TDataSet* dataset_ = nullptr;
  bool enabled_ = true;
  TDataSetState state_ = dsInactive;
  std::vector<TDataLink*> links_;
  // Expires when the source is freed, so an event going round its links can
  // tell that a handler freed it.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

class TDataLink {
 public:
  TDataLink() = default;
  virtual ~TDataLink();
  TDataLink(const TDataLink&) = delete;
  TDataLink& operator=(const TDataLink&) = delete;

  TDataSource* DataSource() const { return source_; }
  void SetDataSource(TDataSource* source);
  TDataSet* DataSet() const { return source_ != nullptr ? source_->DataSet() : nullptr; }
  bool Active() const { return active_; }
  bool Editing() const { return editing_; }
  bool ReadOnly() const { return read_only_; }
  void SetReadOnly(bool value) { read_only_ = value; }
  // The record the link shows within the dataset's buffers (always 0: one
  // record is buffered) and how many it asks for.
  int ActiveRecord() const { return 0; }
  int BufferCount() const { return 1; }
  // Puts the dataset into edit state unless the link is read-only; true
  // when it is editing afterwards.
  bool Edit();
  // Asks the link to write its value into the record now.
  void UpdateRecord();

 protected:
  virtual void ActiveChanged() {}
  virtual void EditingChanged() {}
  virtual void RecordChanged(TField* /*field*/) {}
  virtual void DataSetChanged() { RecordChanged(nullptr); }
  virtual void DataSetScrolled(int /*distance*/) { DataSetChanged(); }
  virtual void LayoutChanged() { DataSetChanged(); }
  virtual void UpdateData() {}
  virtual void CheckBrowseMode() {}
  virtual void FocusControl(TField* /*field*/) {}

 private:
  friend class TDataSource;
  void DataEvent(TDataEvent event, intptr_t info);
  void UpdateState();

  TDataSource* source_ = nullptr;
  bool active_ = false, editing_ = false, read_only_ = false, updating_ = false;
  // Expires when the link is freed (a handler may free it).
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace platform::classlib
