// Value types: one stateless class per kind of stored value, used through
// class references (TcxValueTypeClass, the address of the kind's one
// instance). Each describes how a value sits in a raw value buffer, how it
// becomes a variant and a display text, how it compares, and how it and its
// display text go to and from a stream.
//
// A value buffer is BufferSize() bytes owned by the caller, zero-filled
// before first use. Scalar kinds keep the value in the buffer; the string,
// wide-string and variant kinds keep one pointer to a heap cell there,
// created on first store and freed by ReleaseValue (a buffer without a cell
// holds no value yet). A text buffer holds one pointer to a heap string
// cell, created by StoreText and freed by ReleaseTextCell. Pointers are
// native (8 bytes here).
//
// Stream routines read the stream's WideText flag for texts. Conversions
// raise the variant's EVariantError; only CoerceValue catches it. GUI
// thread only (the registry is not locked).
#pragma once

#include <string>
#include <vector>

#include "ui/editors/variant_routines.h"

namespace ui::editors {

class TcxValueType;
using TcxValueTypeClass = const TcxValueType*;

class TcxValueType {
 public:
  virtual ~TcxValueType() = default;
  virtual const char* ClassName() const { return "TcxValueType"; }

  virtual int CompareBuffers(const void* a, const void* b) const { return CompareValues(a, b); }
  virtual void ReleaseValue(void* buffer) const {}
  virtual void ReleaseTextCell(void* text_buffer) const;
  virtual int BufferSize() const { return 0; }
  virtual TypedVariant ValueOfBuffer(const void* buffer) const { return TypedVariant::Null(); }
  virtual std::string TextOfBuffer(const void* buffer) const;
  virtual std::string TextOfCell(const void* text_buffer) const;
  virtual void ReadValueFromStream(void* buffer, TStream& stream) const;
  virtual void ReadTextFromStream(void* text_buffer, TStream& stream) const;
  virtual void StoreValue(void* buffer, const TypedVariant& value) const {}
  virtual void StoreText(void* text_buffer, const std::string& text) const;
  virtual void WriteValueToStream(const void* buffer, TStream& stream) const;
  virtual void WriteTextToStream(const void* text_buffer, TStream& stream) const;
  // The class name without a leading "Tcx" and its first "ValueType".
  std::string ShortName() const;
  virtual int CompareValues(const void* a, const void* b) const;
  virtual TypedVariant ValueOfData(const void* data) const { return ValueOfBuffer(data); }
  virtual uint16_t VariantTypeCode() const { return platform::classlib::varVariant; }
  // Null is valid; a variant kind takes everything; otherwise the value is
  // cast in place, and a failed cast leaves it unchanged and answers false.
  bool CoerceValue(TypedVariant& value) const;
  virtual bool HoldsText() const { return false; }
  virtual const void* DataAddress(const void* buffer) const { return buffer; }
};

#define QVD_VALUE_TYPE(Name, Parent) \
  class Name : public Parent {       \
   public:                           \
    const char* ClassName() const override { return #Name; }

QVD_VALUE_TYPE(TcxStringValueType, TcxValueType)
  int CompareBuffers(const void* a, const void* b) const override;
  void ReleaseValue(void* buffer) const override;
  int BufferSize() const override { return sizeof(void*); }
  TypedVariant ValueOfBuffer(const void* buffer) const override;
  void ReadValueFromStream(void* buffer, TStream& stream) const override;
  void StoreValue(void* buffer, const TypedVariant& value) const override;
  void WriteValueToStream(const void* buffer, TStream& stream) const override;
  int CompareValues(const void* a, const void* b) const override;
  TypedVariant ValueOfData(const void* data) const override;
  uint16_t VariantTypeCode() const override { return platform::classlib::varString; }
  bool HoldsText() const override { return true; }
  const void* DataAddress(const void* buffer) const override;
};
QVD_VALUE_TYPE(TcxWideStringValueType, TcxStringValueType)
  void ReleaseValue(void* buffer) const override;
  TypedVariant ValueOfBuffer(const void* buffer) const override;
  void ReadValueFromStream(void* buffer, TStream& stream) const override;
  void StoreValue(void* buffer, const TypedVariant& value) const override;
  void WriteValueToStream(const void* buffer, TStream& stream) const override;
  int CompareValues(const void* a, const void* b) const override;
  TypedVariant ValueOfData(const void* data) const override;
  uint16_t VariantTypeCode() const override { return platform::classlib::varOleStr; }
};
QVD_VALUE_TYPE(TcxSmallintValueType, TcxValueType)
  int BufferSize() const override { return 2; }
  TypedVariant ValueOfBuffer(const void* buffer) const override;
  void ReadValueFromStream(void* buffer, TStream& stream) const override;
  void StoreValue(void* buffer, const TypedVariant& value) const override;
  void WriteValueToStream(const void* buffer, TStream& stream) const override;
  int CompareValues(const void* a, const void* b) const override;
  uint16_t VariantTypeCode() const override { return platform::classlib::varSmallint; }
};
QVD_VALUE_TYPE(TcxIntegerValueType, TcxValueType)
  int BufferSize() const override { return 4; }
  TypedVariant ValueOfBuffer(const void* buffer) const override;
  void ReadValueFromStream(void* buffer, TStream& stream) const override;
  void StoreValue(void* buffer, const TypedVariant& value) const override;
  void WriteValueToStream(const void* buffer, TStream& stream) const override;
  int CompareValues(const void* a, const void* b) const override;
  uint16_t VariantTypeCode() const override { return platform::classlib::varInteger; }
};
QVD_VALUE_TYPE(TcxWordValueType, TcxValueType)
  int BufferSize() const override { return 2; }
  TypedVariant ValueOfBuffer(const void* buffer) const override;
  void ReadValueFromStream(void* buffer, TStream& stream) const override;
  void StoreValue(void* buffer, const TypedVariant& value) const override;
  void WriteValueToStream(const void* buffer, TStream& stream) const override;
  int CompareValues(const void* a, const void* b) const override;
  uint16_t VariantTypeCode() const override { return platform::classlib::varWord; }
};
QVD_VALUE_TYPE(TcxBooleanValueType, TcxValueType)
  int BufferSize() const override { return 1; }
  TypedVariant ValueOfBuffer(const void* buffer) const override;
  std::string TextOfBuffer(const void* buffer) const override;
  void ReadValueFromStream(void* buffer, TStream& stream) const override;
  void StoreValue(void* buffer, const TypedVariant& value) const override;
  void WriteValueToStream(const void* buffer, TStream& stream) const override;
  int CompareValues(const void* a, const void* b) const override;
  uint16_t VariantTypeCode() const override { return platform::classlib::varBoolean; }
};
QVD_VALUE_TYPE(TcxFloatValueType, TcxValueType)
  int BufferSize() const override { return 8; }
  TypedVariant ValueOfBuffer(const void* buffer) const override;
  void ReadValueFromStream(void* buffer, TStream& stream) const override;
  void StoreValue(void* buffer, const TypedVariant& value) const override;
  void WriteValueToStream(const void* buffer, TStream& stream) const override;
  int CompareValues(const void* a, const void* b) const override;
  uint16_t VariantTypeCode() const override { return platform::classlib::varDouble; }
};
QVD_VALUE_TYPE(TcxCurrencyValueType, TcxValueType)
  int BufferSize() const override { return 8; }
  TypedVariant ValueOfBuffer(const void* buffer) const override;
  void ReadValueFromStream(void* buffer, TStream& stream) const override;
  void StoreValue(void* buffer, const TypedVariant& value) const override;
  void WriteValueToStream(const void* buffer, TStream& stream) const override;
  int CompareValues(const void* a, const void* b) const override;
  uint16_t VariantTypeCode() const override { return platform::classlib::varCurrency; }
};
QVD_VALUE_TYPE(TcxDateTimeValueType, TcxValueType)
  int BufferSize() const override { return 8; }
  TypedVariant ValueOfBuffer(const void* buffer) const override;
  void ReadValueFromStream(void* buffer, TStream& stream) const override;
  void StoreValue(void* buffer, const TypedVariant& value) const override;
  void WriteValueToStream(const void* buffer, TStream& stream) const override;
  int CompareValues(const void* a, const void* b) const override;
  uint16_t VariantTypeCode() const override { return platform::classlib::varDate; }
};
QVD_VALUE_TYPE(TcxLargeIntValueType, TcxValueType)
  int BufferSize() const override { return 8; }
  TypedVariant ValueOfBuffer(const void* buffer) const override;
  void ReadValueFromStream(void* buffer, TStream& stream) const override;
  void StoreValue(void* buffer, const TypedVariant& value) const override;
  void WriteValueToStream(const void* buffer, TStream& stream) const override;
  int CompareValues(const void* a, const void* b) const override;
  uint16_t VariantTypeCode() const override { return platform::classlib::varInt64; }
};
QVD_VALUE_TYPE(TcxFMTBcdValueType, TcxValueType)
  int BufferSize() const override { return platform::kBcdSize; }
  TypedVariant ValueOfBuffer(const void* buffer) const override;
  void StoreValue(void* buffer, const TypedVariant& value) const override;
  int CompareValues(const void* a, const void* b) const override;
  uint16_t VariantTypeCode() const override { return platform::classlib::varFMTBcd; }
};
QVD_VALUE_TYPE(TcxSQLTimeStampValueType, TcxValueType)
  int BufferSize() const override { return 16; }
  TypedVariant ValueOfBuffer(const void* buffer) const override;
  void StoreValue(void* buffer, const TypedVariant& value) const override;
  int CompareValues(const void* a, const void* b) const override;
  uint16_t VariantTypeCode() const override { return platform::classlib::varSQLTimeStamp; }
};
QVD_VALUE_TYPE(TcxVariantValueType, TcxValueType)
  int CompareBuffers(const void* a, const void* b) const override;
  void ReleaseValue(void* buffer) const override;
  int BufferSize() const override { return sizeof(void*); }
  TypedVariant ValueOfBuffer(const void* buffer) const override;
  void StoreValue(void* buffer, const TypedVariant& value) const override;
  int CompareValues(const void* a, const void* b) const override;
};
// Holds an owned object reference; nothing of it is streamed.
QVD_VALUE_TYPE(TcxObjectValueType, TcxIntegerValueType)
  void ReleaseValue(void* buffer) const override;
  int BufferSize() const override { return sizeof(void*); }
  TypedVariant ValueOfBuffer(const void* buffer) const override;
  void ReadValueFromStream(void* buffer, TStream& stream) const override {}
  void StoreValue(void* buffer, const TypedVariant& value) const override {}
  void WriteValueToStream(const void* buffer, TStream& stream) const override {}
  int CompareValues(const void* a, const void* b) const override;
  // Puts `object` in the buffer, freeing the one held before.
  void StoreObject(void* buffer, platform::classlib::TObject* object) const;
};

#undef QVD_VALUE_TYPE

// The class reference of each kind.
template <class T>
TcxValueTypeClass ValueTypeClass() {
  static const T instance;
  return &instance;
}

// The registry of value-type classes, in registration order.
class TcxValueTypeClassList {
 public:
  void Register(TcxValueTypeClass type);  // added once
  void Unregister(TcxValueTypeClass type);
  int Count() const { return static_cast<int>(items_.size()); }
  TcxValueTypeClass Items(int index) const { return items_.at(static_cast<size_t>(index)); }
  // The class whose ClassName is `name`, or null.
  TcxValueTypeClass ItemByClassName(const std::string& name) const;

 private:
  std::vector<TcxValueTypeClass> items_;
};

// The one registry, made on first use; the unit's shut-down frees it.
TcxValueTypeClassList* cxValueTypeClassList();

// Registers the fourteen kinds (String, WideString, Smallint, Integer, Word,
// Boolean, Float, Currency, DateTime, LargeInt, FMTBcd, SQLTimeStamp,
// Variant, Object); the last stop unregisters them in reverse and frees the
// registry.
void StartValueTypesUnit();
void StopValueTypesUnit();

}  // namespace ui::editors
