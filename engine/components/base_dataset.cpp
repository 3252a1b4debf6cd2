#include "engine/components/base_dataset.h"

#include <cstring>

#include "engine/components/params.h"
#include "engine/cursors/data_cursor.h"

namespace engine::components {

namespace cl = platform::classlib;

TFieldDefValues GetFieldDefValues(const engine::TFieldDefinition& definition) {
  TFieldDefValues v;
  v.FieldNo = definition.Number();
  v.Name = definition.Name();
  v.DataType = EngineToFieldType(definition.DataType(), definition.SubType());
  switch (v.DataType) {
    case cl::ftString: case cl::ftFixedChar: case cl::ftWideString: case cl::ftGuid: case cl::ftBytes:
    case cl::ftVarBytes:
      v.Size = definition.DeclaredSize();
      break;
    case cl::ftBCD:
      v.Size = definition.DeclaredDecimals();
      break;
    default:
      v.Size = 0;
  }
  v.Required = definition.Required();
  v.DefaultText = definition.DefaultText();
  v.MinText = definition.MinText();
  v.MaxText = definition.MaxText();
  v.Description = definition.Description();
  return v;
}

TDUVEZEBaseDataSet::TDUVEZEBaseDataSet(cl::TComponent* owner) : TDataSet(owner) {}
TDUVEZEBaseDataSet::~TDUVEZEBaseDataSet() = default;

void TDUVEZEBaseDataSet::InternalInitFieldDefs() {
  FieldDefs().Clear();
  if (handle_ == nullptr) return;
  for (uint16_t n = 1; n <= handle_->FieldCount(); ++n) {
    const engine::TFieldDescriptor* d = handle_->FieldDescriptor(n);
    if (d == nullptr || d->CopyExcluded) continue;
    const TFieldDefValues v = GetFieldDefValues(d->Definition);
    if (v.DataType == cl::ftUnknown) continue;
    // An autoincrement field is filled by the engine, never by the user.
    cl::TFieldDef& def = FieldDefs().Add(v.Name, v.DataType, v.Size, v.Required && v.DataType != cl::ftAutoInc);
    def.FieldNo = n;
  }
}

bool TDUVEZEBaseDataSet::GetFieldData(const cl::TField* field, void* buffer) {
  if (buffer != nullptr && field->DataType() == cl::ftBCD) std::memset(buffer, 0, 34);
  return TDataSet::GetFieldData(field, buffer);
}

}  // namespace engine::components
