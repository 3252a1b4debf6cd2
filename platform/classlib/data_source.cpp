/*
 * Carries dataset events to links and turns them into handler calls. A source caches the state it
 * last announced and forwards deUpdateState only when that state changes; links read the cached
 * value and derive their active and editing flags from it. Handlers may free the source or the
 * link, so both hold a shared flag that callers watch through a weak pointer before touching
 * members again.
 */
#include "platform/classlib/data_source.h"

#include <algorithm>

namespace platform::classlib {

TDataSource::TDataSource(TComponent* owner) : TComponent(owner) {}

TDataSource::~TDataSource() {
  // Detaching tells the links; one raising as it goes inactive cannot stop
  // the source going (the dataset is detached before they hear of it).
  try {
    SetDataSet(nullptr);
  } catch (...) {
  }
  std::vector<TDataLink*> links = links_;
  links_.clear();
  for (TDataLink* link : links) {
    // Links may outlive the source, so their pointer and flags are reset directly, without calling
    // handlers.
    link->source_ = nullptr;
    link->active_ = link->editing_ = false;
  }
}

void TDataSource::SetDataSet(TDataSet* dataset) {
  if (dataset == dataset_) return;
  if (dataset_ != nullptr) {
    dataset_->RemoveDataSource(this);
    RemoveFreeNotification(dataset_);
  }
  dataset_ = dataset;
  if (dataset_ != nullptr) {
    dataset_->AddDataSource(this);
    // Lets the dataset's destruction reach Notification, which clears the pointer.
    FreeNotification(dataset_);
  }
  DataEvent(deUpdateState, 0);
}

void TDataSource::Notification(TComponent* component, TOperation operation) {
  TComponent::Notification(component, operation);
  if (operation == TOperation::opRemove && component == dataset_) {
    dataset_ = nullptr;
    DataEvent(deUpdateState, 0);
  }
}

void TDataSource::SetEnabled(bool value) {
  if (value == enabled_) return;
  enabled_ = value;
  DataEvent(deUpdateState, 0);
}

void TDataSource::Edit() {
  if (dataset_ != nullptr && enabled_ && dataset_->State() == dsBrowse) dataset_->Edit();
}

bool TDataSource::NotifyLinks(TDataEvent event, intptr_t info) {
  // A handler may free or detach a link, or free this source, while the
  // event goes round; only links still attached to a living source hear it.
  const std::weak_ptr<bool> alive = alive_;
  // The loop walks a copy because handlers can change links_; the search in the live list skips
  // links that have gone.
  const std::vector<TDataLink*> links = links_;
  for (TDataLink* link : links) {
    if (alive.expired()) return false;
    if (std::find(links_.begin(), links_.end(), link) != links_.end()) link->DataEvent(event, info);
  }
  return !alive.expired();
}

void TDataSource::DataEvent(TDataEvent event, intptr_t info) {
  if (event == deUpdateState) {
    // A disabled source counts as inactive: with a dataset in dsBrowse and enabled_ false, the
    // result is dsInactive.
    const TDataSetState now = enabled_ && dataset_ != nullptr ? dataset_->State() : dsInactive;
    if (now == state_) return;
    state_ = now;
    // A false result means this object is gone, so not even OnStateChange may be read.
    if (!NotifyLinks(deUpdateState, 0)) return;
    if (OnStateChange) OnStateChange(this);
    return;
  }
  if (state_ == dsInactive) return;
  if (!NotifyLinks(event, info)) return;
  switch (event) {
    case deFieldChange:
    case deRecordChange:
    case deDataSetChange:
    case deDataSetScroll:
    case deLayoutChange:
      // The info value is a field pointer only for deFieldChange; for the other events the handler
      // gets nullptr.
      if (OnDataChange) OnDataChange(this, event == deFieldChange ? reinterpret_cast<TField*>(info) : nullptr);
      break;
    case deUpdateRecord:
      if (OnUpdateData) OnUpdateData(this);
      break;
    default:
      break;
  }
}

void TDataSource::AddDataLink(TDataLink* link) { links_.push_back(link); }

void TDataSource::RemoveDataLink(TDataLink* link) {
  links_.erase(std::remove(links_.begin(), links_.end(), link), links_.end());
}

// ---- TDataLink

TDataLink::~TDataLink() {
  if (source_ != nullptr) source_->RemoveDataLink(this);
}

void TDataLink::SetDataSource(TDataSource* source) {
  if (source == source_) return;
  if (source_ != nullptr) source_->RemoveDataLink(this);
  source_ = source;
  if (source_ != nullptr) source_->AddDataLink(this);
  UpdateState();
}

void TDataLink::UpdateState() {
  // The source stores its new state before it notifies, so the cached value is current here.
  const TDataSetState state = source_ != nullptr ? source_->state_ : dsInactive;
  const bool active = state != dsInactive;
  if (active != active_) {
    // ActiveChanged may free the link.
    const std::weak_ptr<bool> alive = alive_;
    // Set before the call so that ActiveChanged sees the new value.
    active_ = active;
    ActiveChanged();
    if (alive.expired()) return;
  }
  // A read-only link never counts as editing, even while its dataset is in dsEdit.
  const bool editing = active && (state == dsEdit || state == dsInsert) && !read_only_;
  if (editing != editing_) {
    editing_ = editing;
    EditingChanged();
  }
}

bool TDataLink::Edit() {
  if (!read_only_ && source_ != nullptr) source_->Edit();
  // The dataset's state event normally updates editing_ during the call above, so the flag tells
  // whether editing began.
  return editing_;
}

void TDataLink::UpdateRecord() {
  // UpdateData may free the link; only a living link clears its flag.
  const std::weak_ptr<bool> alive = alive_;
  // Field writes made by UpdateData come back as deFieldChange; while this flag is set, DataEvent
  // does not pass them to RecordChanged, so the link does not reload in the middle of its own
  // write.
  updating_ = true;
  try {
    UpdateData();
  } catch (...) {
    if (!alive.expired()) updating_ = false;
    throw;
  }
  if (!alive.expired()) updating_ = false;
}

void TDataLink::DataEvent(TDataEvent event, intptr_t info) {
  if (event == deUpdateState) {
    UpdateState();
    return;
  }
  if (!active_) return;
  switch (event) {
    case deFieldChange:
    case deRecordChange:
      if (!updating_) RecordChanged(reinterpret_cast<TField*>(info));
      break;
    case deDataSetChange: DataSetChanged(); break;
    case deDataSetScroll: DataSetScrolled(static_cast<int>(info)); break;
    case deLayoutChange: LayoutChanged(); break;
    case deUpdateRecord: UpdateRecord(); break;
    case deCheckBrowseMode: CheckBrowseMode(); break;
    case deFocusControl: FocusControl(reinterpret_cast<TField*>(info)); break;
    default: break;
  }
}

}  // namespace platform::classlib
