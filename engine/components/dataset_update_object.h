// TDUVEZEDataSetUpdateObject: the SQL a dataset's provider runs to apply
// one changed record, one text per kind of change. Parameters are ":name"
// (the field's new value) and ":OLD_name" (its value before the change).
// The link to the dataset is kept on both sides: setting a new dataset
// clears the old dataset's link, and either side going clears the other's.
//
// Not thread-safe: components live on one thread.
#pragma once

#include <string>

#include "platform/classlib/component.h"
#include "platform/classlib/dataset.h"

namespace engine::components {

class TDUVEZEDataSet;

class TDUVEZEDataSetUpdateObject : public platform::classlib::TComponent {
  QVD_CLASS(TDUVEZEDataSetUpdateObject, platform::classlib::TComponent)

 public:
  explicit TDUVEZEDataSetUpdateObject(platform::classlib::TComponent* owner);
  ~TDUVEZEDataSetUpdateObject() override;

  TDUVEZEDataSet* DataSet() const { return dataset_; }
  void SetDataSet(TDUVEZEDataSet* value);

  std::string ModifySQL, InsertSQL, DeleteSQL;
  // The text for `kind`.
  const std::string& SQL(platform::classlib::TUpdateKind kind) const;

 protected:
  void Notification(platform::classlib::TComponent* component, platform::classlib::TOperation operation) override;

 private:
  TDUVEZEDataSet* dataset_ = nullptr;
};

}  // namespace engine::components
