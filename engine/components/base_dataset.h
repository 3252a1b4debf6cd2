// TDUVEZEBaseDataSet: the root of the engine's datasets. It holds the
// engine cursor the dataset reads (none while closed) and whether that
// cursor was made by code of this process (a local cursor), builds field
// definitions from the cursor's engine field definitions, and clears the
// 34-byte value buffer before a BCD field's data is read.
//
// Engine types map to field types as EngineToFieldType (params.h) says;
// sizes: strings, bytes and variable bytes their declared size, decimals
// their declared decimals (the second size member), other types 0.
//
// Not thread-safe: a dataset lives on one thread.
#pragma once

#include <cstdint>
#include <string>

#include "platform/classlib/db.h"
#include "platform/classlib/field.h"

namespace engine {
class TDataCursor;
struct TFieldDescriptor;
struct TFieldDefinition;
}  // namespace engine

namespace engine::components {

// What one engine field definition says about a dataset's field.
struct TFieldDefValues {
  uint16_t FieldNo = 0;
  std::string Name;
  platform::classlib::TFieldType DataType = platform::classlib::ftUnknown;
  int Size = 0;
  bool Required = false;
  std::string DefaultText, MinText, MaxText, Description;
};

TFieldDefValues GetFieldDefValues(const engine::TFieldDefinition& definition);

class TDUVEZEBaseDataSet : public platform::classlib::TDataSet {
  QVD_CLASS(TDUVEZEBaseDataSet, platform::classlib::TDataSet)

 public:
  explicit TDUVEZEBaseDataSet(platform::classlib::TComponent* owner);
  ~TDUVEZEBaseDataSet() override;

  // The engine cursor while open; null while closed.
  engine::TDataCursor* Handle() const { return handle_; }
  bool LocalCursor() const { return local_cursor_; }

  bool GetFieldData(const platform::classlib::TField* field, void* buffer) override;

 protected:
  void SetHandle(engine::TDataCursor* handle, bool local) {
    handle_ = handle;
    local_cursor_ = local;
  }
  // One field definition per engine field the cursor does not exclude.
  void InternalInitFieldDefs() override;

 private:
  engine::TDataCursor* handle_ = nullptr;
  bool local_cursor_ = false;
};

}  // namespace engine::components
