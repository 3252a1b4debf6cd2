/*
 * Keeps the two-way link between an update object and its dataset in step, and picks the SQL text
 * for a kind of change.
 */
#include "engine/components/dataset_update_object.h"

#include "engine/components/duveze_dataset.h"

namespace engine::components {

namespace cl = platform::classlib;

TDUVEZEDataSetUpdateObject::TDUVEZEDataSetUpdateObject(cl::TComponent* owner) : TComponent(owner) {}

TDUVEZEDataSetUpdateObject::~TDUVEZEDataSetUpdateObject() { SetDataSet(nullptr); }

void TDUVEZEDataSetUpdateObject::SetDataSet(TDUVEZEDataSet* value) {
  if (value == dataset_) return;
  TDUVEZEDataSet* old = dataset_;
  // Cleared before the old dataset is told, just as the new value is stored before the new one is
  // told. A call back into SetDataSet then finds the value already in place and returns, which
  // ends the recursion.
  dataset_ = nullptr;
  if (old != nullptr) {
    RemoveFreeNotification(old);
    if (old->UpdateObject() == this) old->SetUpdateObject(nullptr);
  }
  dataset_ = value;
  if (value != nullptr) {
    FreeNotification(value);
    if (value->UpdateObject() != this) value->SetUpdateObject(this);
  }
}

const std::string& TDUVEZEDataSetUpdateObject::SQL(cl::TUpdateKind kind) const {
  switch (kind) {
    case cl::ukModify:
      return ModifySQL;
    case cl::ukInsert:
      return InsertSQL;
    default:
      return DeleteSQL;
  }
}

void TDUVEZEDataSetUpdateObject::Notification(cl::TComponent* component, cl::TOperation operation) {
  TComponent::Notification(component, operation);
  if (operation == cl::TOperation::opRemove && component == dataset_) dataset_ = nullptr;
}

}  // namespace engine::components
