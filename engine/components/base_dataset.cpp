/*
 * Bridges the engine's record format and the class library's dataset: engine field definitions
 * become dataset field definitions, and single values are copied between an engine record and a
 * field's native buffer. InternalInitFieldDefs walks the cursor in handle_ and passes the fields
 * it keeps through GetFieldDefValues. The two value copies mirror each other and touch no dataset
 * state. The last two methods serve a BLOB stream that ends with a change: first the mark, then
 * the event.
 */
#include "engine/components/base_dataset.h"

#include <algorithm>
#include <cstring>

#include "engine/components/params.h"
#include "engine/cursors/data_cursor.h"
#include "platform/byte_order.h"

namespace engine::components {

namespace cl = platform::classlib;

TFieldDefValues GetFieldDefValues(const engine::TFieldDefinition& definition) {
  TFieldDefValues v;
  v.FieldNo = definition.Number();
  v.Name = definition.Name();
  v.DataType = EngineToFieldType(definition.DataType(), definition.SubType());
  switch (v.DataType) {
    case cl::ftString: case cl::ftFixedChar: case cl::ftGuid: case cl::ftBytes: case cl::ftVarBytes:
      v.Size = definition.DeclaredSize();
      break;
    // A physical size of 21 gives a field size of 20; with a physical size of 0 the declared size
    // stands in.
    case cl::ftWideString:
      // The engine's wide text holds twice the declared length (and its
      // terminator); a smaller field would cut stored values short.
      v.Size = definition.PhysicalSize() > 0 ? definition.PhysicalSize() - 1 : definition.DeclaredSize();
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

void EngineValueToNative(const cl::TField* field, const uint8_t* engine, size_t physical, void* native) {
  const size_t size = static_cast<size_t>(std::max(field->DataSize(), 0));
  auto* out = static_cast<uint8_t*>(native);
  std::memset(out, 0, size);
  if (field->DataType() == cl::ftVarBytes) {
    // Without room for the 2-byte length nothing can be stored, and size - 2 would wrap around to
    // a huge unsigned number.
    if (size < 2) return;
    const size_t length = std::min(physical, size - 2);
    platform::StoreLE16(out, static_cast<uint16_t>(length));
    std::memcpy(out + 2, engine, length);
    return;
  }
  std::memcpy(out, engine, std::min(physical, size));
}

void NativeValueToEngine(const cl::TField* field, const void* native, uint8_t* engine, size_t physical) {
  const size_t size = static_cast<size_t>(std::max(field->DataSize(), 0));
  const auto* in = static_cast<const uint8_t*>(native);
  std::memset(engine, 0, physical);
  if (field->DataType() == cl::ftVarBytes) {
    if (size < 2) return;
    // The stored length is bounded by both buffers: a prefix of 300 with a DataSize of 12 and 10
    // physical bytes copies 10.
    const size_t length = std::min<size_t>({platform::LoadLE16(in), size - 2, physical});
    std::memcpy(engine, in + 2, length);
    return;
  }
  std::memcpy(engine, in, std::min(physical, size));
}

TDUVEZEBaseDataSet::TDUVEZEBaseDataSet(cl::TComponent* owner) : TDataSet(owner) {}
TDUVEZEBaseDataSet::~TDUVEZEBaseDataSet() = default;

void TDUVEZEBaseDataSet::InternalInitFieldDefs() {
  // Cleared before the null check, so a closed dataset ends up with no definitions.
  FieldDefs().Clear();
  if (handle_ == nullptr) return;
  for (uint16_t n = 1; n <= handle_->FieldCount(); ++n) {
    const engine::TFieldDescriptor* d = handle_->FieldDescriptor(n);
    if (d == nullptr || d->CopyExcluded) continue;
    const TFieldDefValues v = GetFieldDefValues(d->Definition);
    if (v.DataType == cl::ftUnknown) continue;
    // An autoincrement field is filled by the engine, never by the user.
    cl::TFieldDef& def = FieldDefs().Add(v.Name, v.DataType, v.Size, v.Required && v.DataType != cl::ftAutoInc);
    // The cursor's own numbering is kept, gaps included: if field 2 of 3 is excluded, the
    // definitions carry 1 and 3.
    def.FieldNo = n;
    // A calculated field's value comes from its expression.
    def.ReadOnly = d->IsCalculated();
  }
}

bool TDUVEZEBaseDataSet::GetFieldData(const cl::TField* field, void* buffer) {
  if (buffer != nullptr && field->DataType() == cl::ftBCD) std::memset(buffer, 0, 34);
  return TDataSet::GetFieldData(field, buffer);
}

void TDUVEZEBaseDataSet::MarkBlobChanged() {
  // A BLOB stream may also write in the set-key state; the record is not marked modified then.
  const cl::TDataSetState s = State();
  if (s == cl::dsEdit || s == cl::dsInsert) SetModified(true);
}

void TDUVEZEBaseDataSet::BlobFieldChanged(cl::TField* field) {
  field->Change();
  DataEvent(cl::deFieldChange, reinterpret_cast<intptr_t>(field));
}

}  // namespace engine::components
