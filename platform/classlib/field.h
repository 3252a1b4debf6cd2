// Fields of a dataset: one TField per column, reading and writing the
// dataset's record buffers in the native form of its type, and the field
// definitions a dataset builds its fields from.
//
// Native forms (little-endian), the engine's value forms:
//   ftString, ftFixedChar, ftWideString, ftGuid  Size + 1 bytes, text ended by 0
//   ftSmallint int16     ftWord uint16     ftBoolean u16 1 or 0
//   ftInteger, ftAutoInc int32   ftLargeint int64
//   ftFloat, ftCurrency  double
//   ftDate      int32 day number (date-time day + 693594)
//   ftTime      int32 milliseconds since midnight
//   ftDateTime  double: day number x 86,400,000 + milliseconds
//   ftBCD       34-byte packed decimal (platform/bcd.h)
//   ftBytes     Size bytes       ftVarBytes u16 length + Size bytes
//   ftBlob, ftMemo, ftGraphic, ftFmtMemo, ftParadoxOle, ftDBaseOle,
//   ftTypedBinary  8 bytes: the dataset's stored reference; the contents
//                  travel through the dataset's BLOB streams
// A value that does not fit its field (text longer than Size, a number out
// of the type's range) raises EDatabaseError; nothing is written then.
//
// Not thread-safe: fields live with their dataset on one thread.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/classlib/component.h"
#include "platform/classlib/db.h"
#include "platform/classlib/typed_variant.h"

namespace platform::classlib {

class TDataSet;
class TField;

enum class TFieldKind { fkData, fkCalculated, fkLookup, fkInternalCalc, fkAggregate };

using TFieldNotifyEvent = std::function<void(TField* sender)>;

// Bytes of a field type's native form for a field of `size`; 0 for a type
// without one (ftUnknown and the types no field class stands for).
int NativeFieldSize(TFieldType type, int size);
// True for the BLOB types (ftBlob .. ftTypedBinary).
bool IsBlobFieldType(TFieldType type);

// Native value <-> variant for the forms above. Decoding a null gives Null;
// EncodeNativeValue raises EDatabaseError (naming `field_name`) when the
// value cannot be converted or does not fit; BLOB types are not encoded.
TypedVariant DecodeNativeValue(TFieldType type, int size, const uint8_t* native);
void EncodeNativeValue(TFieldType type, int size, const TypedVariant& value, uint8_t* native,
                       const std::string& field_name);

class TField : public TComponent {
  QVD_CLASS(TField, TComponent)

 public:
  TField(TComponent* owner, TFieldType type, int size = 0);
  ~TField() override;

  TDataSet* DataSet() const { return dataset_; }
  // Moves the field into `dataset`'s field list (nullptr takes it out).
  void SetDataSet(TDataSet* dataset);

  const std::string& FieldName() const { return field_name_; }
  void SetFieldName(const std::string& name) { field_name_ = name; }
  std::string DisplayLabel() const { return display_label_.empty() ? field_name_ : display_label_; }
  void SetDisplayLabel(const std::string& label) { display_label_ = label; }
  TFieldType DataType() const { return data_type_; }
  int Size() const { return size_; }
  int FieldNo() const { return field_no_; }
  void SetFieldNo(int no) { field_no_ = no; }
  TFieldKind FieldKind() const { return kind_; }
  void SetFieldKind(TFieldKind kind) { kind_ = kind; }
  bool Calculated() const { return kind_ == TFieldKind::fkCalculated || kind_ == TFieldKind::fkLookup; }
  bool ReadOnly() const { return read_only_; }
  void SetReadOnly(bool value) { read_only_ = value; }
  bool Required() const { return required_; }
  void SetRequired(bool value) { required_ = value; }
  bool Visible() const { return visible_; }
  void SetVisible(bool value) { visible_ = value; }
  // Byte offset of the field's slot in the calculated area (a null flag
  // byte, then the native value); set by the dataset.
  int Offset() const { return offset_; }
  void SetOffset(int offset) { offset_ = offset; }
  // Bytes of the native form.
  int DataSize() const { return NativeFieldSize(data_type_, size_); }
  bool IsBlob() const { return IsBlobFieldType(data_type_); }

  // The native value of the dataset's current record buffer (for the
  // dataset's state); false when null. `buffer` may be nullptr.
  bool GetData(void* buffer) const;
  // Writes the native value (nullptr: null) through the dataset, which
  // checks its state, runs Validate and signals the change.
  void SetData(const void* buffer);
  // Runs OnValidate on a value about to be written (nullptr: null).
  void Validate(const void* buffer);
  // Called by the dataset after the value changed: OnChange.
  void Change();

  bool IsNull() const;
  void Clear() { SetData(nullptr); }
  // The value as a variant (Null for null); BLOB fields read their bytes
  // through a BLOB stream of the dataset.
  virtual TypedVariant AsVariant() const;
  virtual void SetAsVariant(const TypedVariant& value);
  std::string AsString() const;
  void SetAsString(const std::string& value) { SetAsVariant(TypedVariant::String(value)); }
  int32_t AsInteger() const;
  void SetAsInteger(int32_t value) { SetAsVariant(TypedVariant::Integer(value)); }
  int64_t AsLargeInt() const;
  void SetAsLargeInt(int64_t value) { SetAsVariant(TypedVariant::Int64(value)); }
  double AsFloat() const;
  void SetAsFloat(double value) { SetAsVariant(TypedVariant::Double(value)); }
  bool AsBoolean() const;
  void SetAsBoolean(bool value) { SetAsVariant(TypedVariant::Boolean(value)); }

  TFieldNotifyEvent OnChange, OnValidate;

 private:
  friend class TDataSet;
  TDataSet* dataset_ = nullptr;
  std::string field_name_, display_label_;
  TFieldType data_type_;
  int size_ = 0;
  int field_no_ = 0;
  TFieldKind kind_ = TFieldKind::fkData;
  bool read_only_ = false, required_ = false, visible_ = true;
  int offset_ = 0;
  // The value Validate is checking, so OnValidate handlers can read it.
  const void* validating_ = nullptr;
};

// One class per native form; each stands for the types named.
#define QVD_FIELD_CLASS(Name, Type)                                               \
  class Name : public TField {                                                    \
    QVD_CLASS(Name, TField)                                                       \
   public:                                                                        \
    explicit Name(TComponent* owner, int size = 0) : TField(owner, Type, size) {} \
    Name(TComponent* owner, TFieldType type, int size) : TField(owner, type, size) {} \
  };
QVD_FIELD_CLASS(TStringField, ftString)       // ftString, ftFixedChar
QVD_FIELD_CLASS(TWideStringField, ftWideString)  // ftWideString
QVD_FIELD_CLASS(TGuidField, ftGuid)        // ftGuid
QVD_FIELD_CLASS(TSmallintField, ftSmallint)
QVD_FIELD_CLASS(TWordField, ftWord)
QVD_FIELD_CLASS(TBooleanField, ftBoolean)
QVD_FIELD_CLASS(TIntegerField, ftInteger)
QVD_FIELD_CLASS(TAutoIncField, ftAutoInc)
QVD_FIELD_CLASS(TDateField, ftDate)
QVD_FIELD_CLASS(TTimeField, ftTime)
QVD_FIELD_CLASS(TFloatField, ftFloat)
QVD_FIELD_CLASS(TCurrencyField, ftCurrency)
QVD_FIELD_CLASS(TDateTimeField, ftDateTime)
QVD_FIELD_CLASS(TLargeintField, ftLargeint)
QVD_FIELD_CLASS(TBCDField, ftBCD)
QVD_FIELD_CLASS(TBytesField, ftBytes)
QVD_FIELD_CLASS(TVarBytesField, ftVarBytes)
QVD_FIELD_CLASS(TBlobField, ftBlob)        // ftBlob, ftParadoxOle, ftDBaseOle, ftTypedBinary
QVD_FIELD_CLASS(TMemoField, ftMemo)        // ftMemo, ftFmtMemo
QVD_FIELD_CLASS(TGraphicField, ftGraphic)
#undef QVD_FIELD_CLASS

// The field class that stands for `type` (nullptr when none does) and a new
// field of it.
TClass FieldClassOf(TFieldType type);
TField* CreateField(TComponent* owner, TFieldType type, int size);

// A field definition: what a dataset knows of a column before its field
// exists.
struct TFieldDef {
  std::string Name;
  TFieldType DataType;
  int Size = 0;
  bool Required = false;
  // The column's values are not the user's to set (a value the source
  // computes): the field made from it is read-only.
  bool ReadOnly = false;
  int FieldNo = 0;
};

// The dataset's definitions, in column order; names compare without regard
// to ASCII case.
class TFieldDefs {
 public:
  void Clear() { defs_.clear(); }
  TFieldDef& Add(const std::string& name, TFieldType type, int size = 0, bool required = false);
  int Count() const { return static_cast<int>(defs_.size()); }
  const TFieldDef& Items(int index) const;
  const TFieldDef* Find(const std::string& name) const;
  int IndexOf(const std::string& name) const;

 private:
  std::vector<TFieldDef> defs_;
};

// ASCII case-insensitive name equality, the same in every process.
bool SameFieldName(const std::string& a, const std::string& b);

}  // namespace platform::classlib
