// TDUVEZEBaseDataSet: the root of the engine's datasets. It holds the
// engine cursor the dataset reads (none while closed) and whether that
// cursor was made by code of this process (a local cursor), builds field
// definitions from the cursor's engine field definitions, and clears the
// 34-byte value buffer before a BCD field's data is read.
//
// Engine types map to field types as EngineToFieldType (params.h) says;
// sizes: strings, bytes and variable bytes their declared size (wide
// strings what the engine holds: twice their declared length), decimals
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

// One field value between its form in an engine record (`physical` bytes)
// and the field's native buffer (DataSize bytes). Variable bytes: the
// engine keeps the declared number of bytes without a length, the native
// form is a u16 length and the bytes, so all of the engine's bytes are
// shown and a shorter value is stored zero-padded. Otherwise the bytes are
// copied, the smaller size bounding the copy, the rest zeroed.
void EngineValueToNative(const platform::classlib::TField* field, const uint8_t* engine, size_t physical,
                         void* native);
void NativeValueToEngine(const platform::classlib::TField* field, const void* native, uint8_t* engine,
                         size_t physical);

class TDUVEZEBaseDataSet : public platform::classlib::TDataSet {
  QVD_CLASS(TDUVEZEBaseDataSet, platform::classlib::TDataSet)

 public:
  explicit TDUVEZEBaseDataSet(platform::classlib::TComponent* owner);
  ~TDUVEZEBaseDataSet() override;

  // The engine cursor while open; null while closed.
  engine::TDataCursor* Handle() const { return handle_; }
  bool LocalCursor() const { return local_cursor_; }

  bool GetFieldData(const platform::classlib::TField* field, void* buffer) override;

  // For the BLOB stream: the record data of the buffer the state shows
  // (null without one); whether BLOB fields are addressed by the table's
  // field definitions rather than the cursor's; the value of `field`
  // changed through a stream (the record counts as modified); the
  // field-change event that follows.
  virtual uint8_t* ActiveRecordData() { return GetActiveRecordBuffer(); }
  virtual bool BlobsByTable() const { return false; }
  void MarkBlobChanged();
  void BlobFieldChanged(platform::classlib::TField* field);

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
