/*
 * Formats and raises the database errors, and keeps the link between a connection and its
 * datasets. The link is held on both sides, in the connection's datasets_ and in each dataset's
 * connection_, so the register and unregister methods and the destructor change the two together.
 * Opening and closing go through SetConnected, which wraps the virtual steps in events; Loaded
 * replays a value that was kept during reading.
 */
#include "platform/classlib/db.h"

#include <algorithm>

namespace platform::classlib {

std::string FormatText(const std::string& format, const std::vector<std::string>& args) {
  std::string out;
  out.reserve(format.size() + 32);
  size_t next = 0;
  for (size_t i = 0; i < format.size(); ++i) {
    // A "%s" beyond the last argument is dropped, so "%s-%s" with only "a" gives "a-". Inserted
    // text is not scanned again, so an argument may itself contain "%s".
    if (format[i] == '%' && i + 1 < format.size() && format[i + 1] == 's') {
      if (next < args.size()) out += args[next];
      ++next;
      ++i;
    } else {
      out += format[i];
    }
  }
  return out;
}

void DatabaseError(const std::string& message, const TComponent* component) {
  if (component != nullptr && !component->Name().empty()) {
    throw EDatabaseError(component->Name() + ": " + message);
  }
  throw EDatabaseError(message);
}

void DatabaseErrorFmt(const std::string& format, const std::vector<std::string>& args,
                      const TComponent* component) {
  DatabaseError(FormatText(format, args), component);
}

void Abort() { throw EAbort(); }

TCustomConnection::~TCustomConnection() {
  // Without this the datasets would keep a pointer to a destroyed connection.
  for (TDataSet* dataset : datasets_) dataset->connection_ = nullptr;
  datasets_.clear();
}

TDataSet* TCustomConnection::DataSets(int index) const {
  if (index < 0 || index >= DataSetCount()) throw EListError(index);
  return datasets_[static_cast<size_t>(index)];
}

void TCustomConnection::RegisterClient(TDataSet* dataset) {
  // Returning for a dataset already attached here keeps datasets_ free of duplicates.
  if (dataset == nullptr || dataset->connection_ == this) return;
  if (dataset->connection_ != nullptr) dataset->connection_->UnRegisterClient(dataset);
  datasets_.push_back(dataset);
  dataset->connection_ = this;
}

void TCustomConnection::UnRegisterClient(TDataSet* dataset) {
  auto it = std::find(datasets_.begin(), datasets_.end(), dataset);
  if (it == datasets_.end()) return;
  datasets_.erase(it);
  dataset->connection_ = nullptr;
}

void TCustomConnection::SetConnected(bool value) {
  if (InState(csReading) || InState(csLoading)) {
    streamed_connected_ = value;
    return;
  }
  if (value == GetConnected()) return;
  if (value) {
    if (BeforeConnect) BeforeConnect(this);
    DoConnect();
    if (AfterConnect) AfterConnect(this);
  } else {
    if (BeforeDisconnect) BeforeDisconnect(this);
    DoDisconnect();
    if (AfterDisconnect) AfterDisconnect(this);
  }
}

void TCustomConnection::Loaded() {
  TComponent::Loaded();
  // Takes effect only once the reading and loading states are off; otherwise SetConnected would
  // just store the value again.
  if (streamed_connected_) SetConnected(true);
}

}  // namespace platform::classlib
