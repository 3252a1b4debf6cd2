// Query parameters: named, typed values that carry SQL parameters, the
// arguments of custom SQL functions and the parameters of server procedures,
// and their conversion to and from the engine's parameter buffers.
//
// Items of the same name share one value: the first item of that name (case
// ignored, as engine names compare) holds it, and every accessor of a later
// namesake reads and writes that item. The holder is looked up on each use,
// never cached, so deleting or renaming items cannot leave a stale link.
//
// Engine parameter buffers (engine::TCustomFunctionParams): one descriptor
// per parameter (1-based number, name cut at 60 characters, engine type,
// sub-type, value size, scale 4 for decimals, offset of its flag byte) and
// one record: per parameter a flag byte (1 = value, 0 = null) followed by
// the value in the engine's form, little-endian; the next offset is
// offset + size + 1. A BLOB value is 8 bytes: the u32 length and the u32
// index of its block in BlobData (Blobs views the same blocks).
//
// Not thread-safe: a collection belongs to one component.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "engine/foundation/core/custom_function_params.h"
#include "platform/classlib/collection.h"
#include "platform/classlib/db.h"
#include "platform/classlib/stream.h"
#include "platform/classlib/typed_variant.h"

namespace engine::components {

using platform::classlib::TFieldType;
using platform::classlib::TypedVariant;

// The most parameters one buffer carries (the callers' arrays hold 1023).
inline constexpr int kMaxEngineParams = 1023;
// Longer string parameters travel as memo BLOBs.
inline constexpr size_t kMaxStringParamLength = 512;

// The fold under which parameter, function and session names compare: two
// names are the same exactly when their keys are equal.
std::string NameKey(std::string_view name);
bool SameName(std::string_view a, std::string_view b);

// A field type's engine type and sub-type; false for a type without a row
// in the table. `blob_as_plain` maps every BLOB field type to type 3
// sub-type 0 (function declarations).
bool FieldTypeToEngine(TFieldType type, uint8_t& data_type, uint8_t& sub_type, bool blob_as_plain = false);
// The field type of an engine type and sub-type (ftUnknown for none).
TFieldType EngineToFieldType(uint8_t data_type, uint8_t sub_type);

class TDUVEZEParams;

class TDUVEZEParam : public platform::classlib::TCollectionItem {
  QVD_CLASS(TDUVEZEParam, platform::classlib::TCollectionItem)

 public:
  explicit TDUVEZEParam(platform::classlib::TCollection* collection) : TCollectionItem(collection) {}

  const std::string& Name() const { return name_; }
  void SetName(const std::string& name);
  TFieldType DataType();
  // Stores the type in the value-holding item; at design time a value that
  // is not null is converted to the new type's variant type (cleared when
  // it has none or the conversion fails), otherwise the value is cleared.
  void SetDataType(TFieldType type);
  const TypedVariant& Value();
  // Bound becomes true unless the value is null; the null flag follows the
  // value; an ftUnknown type is derived from the variant type.
  void SetValue(const TypedVariant& value);
  bool Bound();
  void SetBound(bool bound);
  // The null flag is set, or the value is empty or null.
  bool IsNull();
  void Clear();

  // Another parameter: name, type, value and Bound. A field: its name,
  // type and value, Bound.
  void Assign(platform::classlib::TPersistent* source) override;
  // The stored properties: DataType, Name, and Value (its text form) only
  // when Bound.
  void DefineProperties(platform::classlib::TFiler* filer) override;

  // Typed accessors. Reading converts the value (EVariantError when it
  // cannot); a null value reads as 0, False or "". Each setter sets the
  // named DataType first, then the value.
  std::string AsString();
  int32_t AsInteger();
  int16_t AsSmallInt();
  uint16_t AsWord();
  int64_t AsLargeInt();
  double AsFloat();
  int64_t AsCurrency();  // times 10,000
  double AsDateTime();   // also dates and times
  bool AsBoolean();
  std::string AsBlob();
  void SetAsString(const std::string& v);
  void SetAsInteger(int32_t v);
  void SetAsSmallInt(int16_t v);
  void SetAsWord(uint16_t v);
  void SetAsLargeInt(int64_t v);
  void SetAsFloat(double v);
  void SetAsCurrency(int64_t scaled);
  void SetAsBCD(int64_t scaled);
  void SetAsDate(double v);
  void SetAsTime(double v);
  void SetAsDateTime(double v);
  void SetAsBoolean(bool v);
  void SetAsMemo(const std::string& v);
  void SetAsBlob(const std::string& v);
  // The whole stream (from its start) as the value, typed `type`.
  void LoadFromStream(platform::classlib::TStream& stream, TFieldType type);

 private:
  friend class TDUVEZEParams;
  friend int ParamsToEngine(TDUVEZEParams& params, engine::TCustomFunctionParams& buffers);
  friend void EngineToParams(const engine::TCustomFunctionParams& buffers, TDUVEZEParams& params);
  TDUVEZEParam* Holder();

  TypedVariant value_;
  bool null_ = true;
  std::string name_;
  TFieldType data_type_ = platform::classlib::ftUnknown;
  bool bound_ = false;
};

class TDUVEZEParams : public platform::classlib::TCollection {
  QVD_CLASS(TDUVEZEParams, platform::classlib::TCollection)

 public:
  explicit TDUVEZEParams(platform::classlib::TPersistent* owner = nullptr);

  TDUVEZEParam* Items(int index) const { return static_cast<TDUVEZEParam*>(TCollection::Items(index)); }
  TDUVEZEParam* AddParam(const std::string& name, TFieldType type = platform::classlib::ftUnknown);
  // The first item of that name, or null.
  TDUVEZEParam* FindParam(std::string_view name) const;
  // As FindParam; none raises "Parameter '%s' not found".
  TDUVEZEParam* ParamByName(std::string_view name) const;
  // Each source item's value, type and state go to the item of its name here.
  void AssignValues(TDUVEZEParams& source);
  // Same count and, item by item, same variant type, value, name, data type,
  // null state and Bound.
  bool IsEqual(TDUVEZEParams& other);

  // Reads the binary "Data" property (nothing writes it):
  //   u32 count; per item: u32 name length, name, u8 DataType,
  //   when not ftUnknown: u32 value length and the value bytes (BLOB types
  //   taken as raw bytes, others in the engine's form), u8 null flag,
  //   u8 Bound.
  // Counts and lengths are bounded by the bytes left; an unknown type byte
  // or a value of the wrong size is refused. A refused stream raises and
  // leaves the collection empty.
  void ReadBinaryData(platform::classlib::TStream& stream);
  void DefineProperties(platform::classlib::TFiler* filer) override;
};

// Fills `buffers` from `params` (cleared first) and returns the count.
// Raises "No parameter type for parameter '%s'" for an ftUnknown type,
// "Field '%s' is of an unsupported type" for a type without an engine row,
// and a dataset error "Too many parameters" over kMaxEngineParams. A string
// value empty after its trailing blanks are removed (fixed-length strings
// keep theirs) is passed as null; one over 512 characters as a memo BLOB.
int ParamsToEngine(TDUVEZEParams& params, engine::TCustomFunctionParams& buffers);
// Rebuilds `params` from `buffers` (items already there are reused in
// order, as if cleared and added again): per descriptor an item of
// its name, the field type of its engine type, and its value when the flag
// byte is 1, else null. Descriptors whose value would lie outside the record
// (or a BLOB index outside the list) come back null.
void EngineToParams(const engine::TCustomFunctionParams& buffers, TDUVEZEParams& params);

}  // namespace engine::components
