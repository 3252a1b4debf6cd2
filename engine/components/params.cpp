/*
 * Maps field types to engine type codes and back, keeps named parameter values, and packs a
 * parameter list into one flat record that it can also unpack. Accessors go through Holder, which
 * picks the first item of a name, so a name must be in place before a type or value is stored
 * under it. ParamsToEngine works in two passes, first choosing types and sizes, then writing at
 * the offsets these give. EngineToParams and ReadBinaryData write to the item itself instead of
 * its holder, because they rebuild a list position by position.
 */
#include "engine/components/params.h"

#include <algorithm>
#include <cstring>
#include <unordered_map>

#include "engine/components/engine_values.h"
#include "engine/foundation/text/collation.h"
#include "platform/byte_order.h"
#include "platform/classlib/field.h"
#include "platform/classlib/filer.h"

namespace engine::components {

namespace cl = platform::classlib;
using cl::DatabaseErrorFmt;
using cl::TypedVariant;

// The fold replaces byte by byte, so a key is as long as its name. That is what lets SameName
// reject names of different length before it looks at the table.
std::string NameKey(std::string_view name) {
  const auto& classes = ShortTextCharClasses();
  std::string key(name);
  // The cast to uint8_t comes first because char may be signed, and a byte above 127 would then
  // index before the start of the table.
  for (char& c : key) c = static_cast<char>(classes[static_cast<uint8_t>(c)]);
  return key;
}

bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  const auto& classes = ShortTextCharClasses();
  for (size_t i = 0; i < a.size(); ++i) {
    if (classes[static_cast<uint8_t>(a[i])] != classes[static_cast<uint8_t>(b[i])]) return false;
  }
  return true;
}

// The mapping loses detail, so a round trip through EngineToFieldType may give a related type:
// ftFmtMemo becomes 3/22 and returns as ftMemo, and ftParadoxOle becomes 3/0 and returns as
// ftBlob. On failure both outputs are 0.
bool FieldTypeToEngine(TFieldType type, uint8_t& data_type, uint8_t& sub_type, bool blob_as_plain) {
  sub_type = 0;
  switch (type) {
    case cl::ftString: data_type = 1; return true;
    case cl::ftFixedChar: data_type = 1; sub_type = 31; return true;
    case cl::ftWideString: data_type = 1; sub_type = 32; return true;
    case cl::ftGuid: data_type = 1; sub_type = 50; return true;
    case cl::ftSmallint: data_type = 5; return true;
    case cl::ftWord: data_type = 12; return true;
    case cl::ftBoolean: data_type = 4; return true;
    case cl::ftInteger: data_type = 6; return true;
    case cl::ftAutoInc: data_type = 6; sub_type = 29; return true;
    case cl::ftDate: data_type = 2; return true;
    case cl::ftTime: data_type = 10; return true;
    case cl::ftFloat: data_type = 7; return true;
    case cl::ftCurrency: data_type = 7; sub_type = 21; return true;
    case cl::ftDateTime: data_type = 11; return true;
    case cl::ftLargeint: data_type = 18; return true;
    case cl::ftBCD: data_type = 8; return true;
    case cl::ftBytes: data_type = 9; return true;
    case cl::ftVarBytes: data_type = 15; return true;
    case cl::ftBlob: case cl::ftParadoxOle: case cl::ftDBaseOle: case cl::ftTypedBinary:
      data_type = 3; return true;
    case cl::ftMemo: case cl::ftFmtMemo:
      data_type = 3; sub_type = blob_as_plain ? 0 : 22; return true;
    case cl::ftGraphic:
      data_type = 3; sub_type = blob_as_plain ? 0 : 26; return true;
    default: data_type = 0; return false;
  }
}

// Accepts more codes than FieldTypeToEngine produces. Types 13 and 19, for instance, read as
// ftInteger and ftLargeint, which go back out as 6 and 18. An unlisted sub-type falls back to the
// plain type of its group, so 1/99 is ftString.
TFieldType EngineToFieldType(uint8_t data_type, uint8_t sub_type) {
  switch (data_type) {
    case 1:
      if (sub_type == 31) return cl::ftFixedChar;
      if (sub_type == 32) return cl::ftWideString;
      if (sub_type == 50) return cl::ftGuid;
      return cl::ftString;
    case 2: return cl::ftDate;
    case 3:
      if (sub_type == 22 || sub_type == 24 || sub_type == 33) return cl::ftMemo;
      if (sub_type == 26) return cl::ftGraphic;
      return cl::ftBlob;
    case 4: return cl::ftBoolean;
    case 5: return cl::ftSmallint;
    case 6: return sub_type == 29 ? cl::ftAutoInc : cl::ftInteger;
    case 7: return sub_type == 21 ? cl::ftCurrency : cl::ftFloat;
    case 8: return cl::ftBCD;
    case 9: return cl::ftBytes;
    case 10: return cl::ftTime;
    case 11: return cl::ftDateTime;
    case 12: return cl::ftWord;
    case 13: return cl::ftInteger;
    case 15: return cl::ftVarBytes;
    case 18: case 19: return cl::ftLargeint;
    case 20: return cl::ftADT;
    case 21: return cl::ftArray;
    case 22: return cl::ftReference;
    case 23: return cl::ftDataSet;
    default: return cl::ftUnknown;
  }
}

namespace {

// Gives a type to a parameter that has a value but no type yet. A currency variant becomes ftBCD,
// whose variant type in VariantOfType is varCurrency again, so the value keeps its form.
TFieldType TypeOfVariant(uint16_t vtype) {
  switch (vtype) {
    case cl::varSmallint: case cl::varByte: case cl::varShortInt: return cl::ftSmallint;
    case cl::varInteger: case cl::varLongWord: return cl::ftInteger;
    case cl::varSingle: case cl::varDouble: return cl::ftFloat;
    case cl::varCurrency: return cl::ftBCD;
    case cl::varDate: return cl::ftDateTime;
    case cl::varOleStr: case cl::varString: return cl::ftString;
    case cl::varBoolean: return cl::ftBoolean;
    case cl::varWord: return cl::ftWord;
    case cl::varInt64: return cl::ftLargeint;
    default: return cl::ftUnknown;
  }
}

// The variant type a field type's values take; 0 for none.
uint16_t VariantOfType(TFieldType type) {
  // Types missing here, such as ftBytes and ftVarBytes, return 0, which makes SetDataType clear
  // the value at design time instead of converting it.
  switch (type) {
    case cl::ftString: case cl::ftFixedChar: case cl::ftWideString: case cl::ftGuid: case cl::ftMemo:
    case cl::ftFmtMemo: case cl::ftBlob: case cl::ftGraphic: case cl::ftParadoxOle: case cl::ftDBaseOle:
    case cl::ftTypedBinary:
      return cl::varString;
    case cl::ftSmallint: return cl::varSmallint;
    case cl::ftInteger: case cl::ftAutoInc: return cl::varInteger;
    case cl::ftWord: return cl::varWord;
    case cl::ftBoolean: return cl::varBoolean;
    case cl::ftFloat: return cl::varDouble;
    case cl::ftCurrency: case cl::ftBCD: return cl::varCurrency;
    case cl::ftDate: case cl::ftTime: case cl::ftDateTime: return cl::varDate;
    case cl::ftLargeint: return cl::varInt64;
    default: return 0;
  }
}

bool IsStringType(TFieldType t) {
  return t == cl::ftString || t == cl::ftFixedChar || t == cl::ftWideString || t == cl::ftGuid;
}

}  // namespace

// --- TDUVEZEParam ------------------------------------------------------------------

TDUVEZEParam* TDUVEZEParam::Holder() {
  // An item outside a TDUVEZEParams collection, or one without a name, holds its own value.
  // Unnamed items therefore do not share with each other.
  auto* params = dynamic_cast<TDUVEZEParams*>(Collection());
  if (params == nullptr || name_.empty()) return this;
  for (int i = 0; i < params->Count(); ++i) {
    TDUVEZEParam* item = params->Items(i);
    // The walk ends at this item, so a match found before it is an earlier namesake. With items
    // "A", "b", "A", the third one gets item 0, and the first gets itself. The cost grows with the
    // item's position, and accessors pay it on each call.
    if (item == this) return this;
    if (SameName(item->name_, name_)) return item;
  }
  return this;
}

// Renaming can change which item is the holder, but no value moves with the name. A second "a"
// renamed to "b" stops showing the first item's value and shows whatever its own fields contain.
void TDUVEZEParam::SetName(const std::string& name) {
  name_ = name;
  Changed(false);
}

TFieldType TDUVEZEParam::DataType() { return Holder()->data_type_; }

void TDUVEZEParam::SetDataType(TFieldType type) {
  TDUVEZEParam* h = Holder();
  h->data_type_ = type;
  auto* params = dynamic_cast<TDUVEZEParams*>(Collection());
  // The design state comes from the component that owns the collection. A collection without such
  // an owner takes the run-time path, where setting a type drops the value.
  auto* owner = params != nullptr ? dynamic_cast<cl::TComponent*>(params->GetOwner()) : nullptr;
  const bool designing = owner != nullptr && owner->InState(cl::csDesigning);
  if (designing && !h->IsNull()) {
    const uint16_t vt = VariantOfType(type);
    try {
      // Thrown inside the try so that a type without a variant form and a failed conversion both
      // end in the clearing code below.
      if (vt == 0) throw cl::EVariantError("Invalid variant type conversion");
      h->value_ = cl::VarAsType(h->value_, vt);
      return;
    } catch (const cl::EVariantError&) {
    }
  }
  // Bound is left as it was; the type change resets just the value and the null flag.
  h->value_ = TypedVariant();
  h->null_ = true;
}

const TypedVariant& TDUVEZEParam::Value() { return Holder()->value_; }

void TDUVEZEParam::SetValue(const TypedVariant& value) {
  TDUVEZEParam* h = Holder();
  h->value_ = value;
  h->null_ = value.IsEmpty() || value.IsNull();
  // A null value does not reset Bound: a parameter that was bound earlier stays bound and is now
  // null.
  if (!h->null_) h->bound_ = true;
  // A type that is already known is kept even when the new value is of another kind. An integer
  // stored in an ftString parameter stays an integer variant until an accessor or ParamsToEngine
  // turns it into text.
  if (h->data_type_ == cl::ftUnknown) h->data_type_ = TypeOfVariant(value.VType());
}

bool TDUVEZEParam::Bound() { return Holder()->bound_; }
void TDUVEZEParam::SetBound(bool bound) { Holder()->bound_ = bound; }

bool TDUVEZEParam::IsNull() {
  TDUVEZEParam* h = Holder();
  return h->null_ || h->value_.IsEmpty() || h->value_.IsNull();
}

// Type and Bound survive. The type has to, because ParamsToEngine refuses ftUnknown even for a
// null value.
void TDUVEZEParam::Clear() {
  TDUVEZEParam* h = Holder();
  h->value_ = TypedVariant();
  h->null_ = true;
}

void TDUVEZEParam::DefineProperties(cl::TFiler* filer) {
  filer->DefineInteger(
      "DataType", [this] { return static_cast<int32_t>(DataType()); },
      [this](int32_t v) {
        // Written straight to the field, since SetDataType would clear or convert the value.
        // Numbers outside the enumeration are ignored and leave the current type.
        if (v >= 0 && v < cl::kFieldTypeCount) data_type_ = static_cast<TFieldType>(v);
      },
      true);
  filer->DefineString(
      "Name", [this] { return name_; }, [this](const std::string& v) { SetName(v); }, true);
  // The value is loaded as text and stays a string variant whatever DataType says; the typed
  // getters convert it when read. SetValue goes through Holder, so the text lands in the first
  // item of the name known at that moment.
  filer->DefineString(
      "Value", [this] { return AsString(); }, [this](const std::string& v) { SetValue(TypedVariant::String(v)); },
      Bound() && !IsNull());
}

void TDUVEZEParam::Assign(cl::TPersistent* source) {
  if (auto* field = dynamic_cast<cl::TField*>(source)) {
    // A field gives its name, its type (an autoincrement value travels as
    // an integer) and its current value.
    name_ = field->FieldName();
    // Looked up after the name is set, so a field assigned to a later namesake changes the value
    // that the earlier items of that name show as well.
    TDUVEZEParam* h = Holder();
    h->data_type_ = field->DataType() == cl::ftAutoInc ? cl::ftInteger : field->DataType();
    h->null_ = field->IsNull();
    h->value_ = h->null_ ? TypedVariant::Null() : field->AsVariant();
    // A field's value counts as bound even when it is null, unlike in SetValue.
    h->bound_ = true;
    return;
  }
  auto* other = dynamic_cast<TDUVEZEParam*>(source);
  if (other == nullptr) {
    TCollectionItem::Assign(source);
    return;
  }
  // The name is copied first so that Holder finds the item that owns the value under the new name.
  // Reading from the other side's holder gives its visible value even when the source is itself a
  // later namesake.
  name_ = other->name_;
  TDUVEZEParam* h = Holder();
  TDUVEZEParam* oh = other->Holder();
  h->data_type_ = oh->data_type_;
  h->value_ = oh->value_;
  h->null_ = oh->null_;
  h->bound_ = oh->bound_;
}

std::string TDUVEZEParam::AsString() { return IsNull() ? std::string() : cl::VarToText(Value()); }
// The null test comes before the conversion, so an empty or null variant yields 0 without being
// passed to VarAsType. The other numeric getters follow the same pattern.
int32_t TDUVEZEParam::AsInteger() {
  return IsNull() ? 0 : static_cast<int32_t>(cl::VarAsType(Value(), cl::varInteger).RawInt());
}
int16_t TDUVEZEParam::AsSmallInt() {
  return IsNull() ? 0 : static_cast<int16_t>(cl::VarAsType(Value(), cl::varSmallint).RawInt());
}
uint16_t TDUVEZEParam::AsWord() {
  return IsNull() ? 0 : static_cast<uint16_t>(cl::VarAsType(Value(), cl::varWord).RawInt());
}
int64_t TDUVEZEParam::AsLargeInt() { return IsNull() ? 0 : cl::VarAsType(Value(), cl::varInt64).RawInt(); }
double TDUVEZEParam::AsFloat() { return IsNull() ? 0 : cl::VarAsType(Value(), cl::varDouble).RawReal(); }
// The raw integer of a currency variant is the amount times 10,000, so 12.5 is returned as 125000.
int64_t TDUVEZEParam::AsCurrency() { return IsNull() ? 0 : cl::VarAsType(Value(), cl::varCurrency).RawInt(); }
double TDUVEZEParam::AsDateTime() { return IsNull() ? 0 : cl::VarAsType(Value(), cl::varDate).RawReal(); }
bool TDUVEZEParam::AsBoolean() { return !IsNull() && cl::VarAsType(Value(), cl::varBoolean).RawInt() != 0; }
std::string TDUVEZEParam::AsBlob() { return AsString(); }

namespace {
// The type must go in before the value, because SetDataType clears the value at run time and would
// erase one stored earlier. SetValue then leaves the type alone, as it is no longer ftUnknown.
template <typename F>
void SetTyped(TDUVEZEParam& p, TFieldType type, F&& make) {
  p.SetDataType(type);
  p.SetValue(make());
}
}  // namespace

void TDUVEZEParam::SetAsString(const std::string& v) { SetTyped(*this, cl::ftString, [&] { return TypedVariant::String(v); }); }
void TDUVEZEParam::SetAsInteger(int32_t v) { SetTyped(*this, cl::ftInteger, [&] { return TypedVariant::Integer(v); }); }
void TDUVEZEParam::SetAsSmallInt(int16_t v) { SetTyped(*this, cl::ftSmallint, [&] { return TypedVariant::Smallint(v); }); }
void TDUVEZEParam::SetAsWord(uint16_t v) { SetTyped(*this, cl::ftWord, [&] { return TypedVariant::Word(v); }); }
void TDUVEZEParam::SetAsLargeInt(int64_t v) { SetTyped(*this, cl::ftLargeint, [&] { return TypedVariant::Int64(v); }); }
void TDUVEZEParam::SetAsFloat(double v) { SetTyped(*this, cl::ftFloat, [&] { return TypedVariant::Double(v); }); }
// Takes the scaled integer but stores a double, matching the variant type SetValue would see from
// a floating-point source: 125000 becomes 12.5. SetAsBCD keeps the scaled integer itself and so
// avoids binary rounding.
void TDUVEZEParam::SetAsCurrency(int64_t s) { SetTyped(*this, cl::ftCurrency, [&] { return TypedVariant::Double(static_cast<double>(s) / 10000.0); }); }
void TDUVEZEParam::SetAsBCD(int64_t s) { SetTyped(*this, cl::ftBCD, [&] { return TypedVariant::Currency(s); }); }
void TDUVEZEParam::SetAsDate(double v) { SetTyped(*this, cl::ftDate, [&] { return TypedVariant::Date(v); }); }
void TDUVEZEParam::SetAsTime(double v) { SetTyped(*this, cl::ftTime, [&] { return TypedVariant::Date(v); }); }
void TDUVEZEParam::SetAsDateTime(double v) { SetTyped(*this, cl::ftDateTime, [&] { return TypedVariant::Date(v); }); }
void TDUVEZEParam::SetAsBoolean(bool v) { SetTyped(*this, cl::ftBoolean, [&] { return TypedVariant::Boolean(v); }); }
void TDUVEZEParam::SetAsMemo(const std::string& v) { SetTyped(*this, cl::ftMemo, [&] { return TypedVariant::String(v); }); }
void TDUVEZEParam::SetAsBlob(const std::string& v) { SetTyped(*this, cl::ftBlob, [&] { return TypedVariant::String(v); }); }

// The bytes are read in full before the parameter is touched, so a read that throws leaves the old
// type and value in place. A negative stream size is treated as an empty stream.
void TDUVEZEParam::LoadFromStream(cl::TStream& stream, TFieldType type) {
  const int64_t size = stream.Size();
  std::string bytes(static_cast<size_t>(size < 0 ? 0 : size), '\0');
  stream.SetPosition(0);
  stream.ReadBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
  SetDataType(type);
  SetValue(TypedVariant::String(std::move(bytes)));
}

// --- TDUVEZEParams -----------------------------------------------------------------

TDUVEZEParams::TDUVEZEParams(cl::TPersistent* owner)
    : TCollection(owner, [](cl::TCollection* c) -> cl::TCollectionItem* { return new TDUVEZEParam(c); }) {}

// The name is stored before the type so that the type reaches the right holder. Adding a second
// "a" with a type therefore retypes the shared value, and at run time clears it; with ftUnknown
// the shared value is left alone.
TDUVEZEParam* TDUVEZEParams::AddParam(const std::string& name, TFieldType type) {
  auto* p = static_cast<TDUVEZEParam*>(Add());
  p->name_ = name;
  if (type != cl::ftUnknown) p->SetDataType(type);
  return p;
}

// Searches from the front, as Holder does, so for a non-empty name the item returned is the one
// that holds the value.
TDUVEZEParam* TDUVEZEParams::FindParam(std::string_view name) const {
  for (int i = 0; i < Count(); ++i) {
    if (SameName(Items(i)->Name(), name)) return Items(i);
  }
  return nullptr;
}

TDUVEZEParam* TDUVEZEParams::ParamByName(std::string_view name) const {
  TDUVEZEParam* p = FindParam(name);
  if (p == nullptr) DatabaseErrorFmt("Parameter '%s' not found", {std::string(name)});
  return p;
}

// Items here without a counterpart in the source keep their values, and source items without one
// here are skipped. Names are not changed, so the spelling on this side stays.
void TDUVEZEParams::AssignValues(TDUVEZEParams& source) {
  for (int i = 0; i < source.Count(); ++i) {
    TDUVEZEParam* from = source.Items(i);
    TDUVEZEParam* to = FindParam(from->Name());
    if (to == nullptr) continue;
    TDUVEZEParam* h = to->Holder();
    TDUVEZEParam* fh = from->Holder();
    h->data_type_ = fh->data_type_;
    h->value_ = fh->value_;
    h->null_ = fh->null_;
    h->bound_ = fh->bound_;
  }
}

bool TDUVEZEParams::IsEqual(TDUVEZEParams& other) {
  if (Count() != other.Count()) return false;
  for (int i = 0; i < Count(); ++i) {
    TDUVEZEParam* a = Items(i);
    TDUVEZEParam* b = other.Items(i);
    // Stricter than name lookup: names are compared byte for byte, so "a" and "A" differ here
    // although SameName may match them. The variant type is checked as well, so 1 as a smallint is
    // not equal to 1 as an integer.
    if (a->Value().VType() != b->Value().VType() || !(a->Value() == b->Value()) || a->Name() != b->Name() ||
        a->DataType() != b->DataType() || a->IsNull() != b->IsNull() || a->Bound() != b->Bound()) {
      return false;
    }
  }
  return true;
}

namespace {

uint32_t ReadU32(cl::TStream& s) {
  uint8_t b[4];
  s.ReadBuffer(b, 4);
  return platform::LoadLE32(b);
}

uint8_t ReadU8(cl::TStream& s) {
  uint8_t b = 0;
  s.ReadBuffer(&b, 1);
  return b;
}

int64_t Remaining(cl::TStream& s) { return s.Size() - s.Position(); }

// A length read from the stream, refused when more than the bytes left.
uint32_t ReadLength(cl::TStream& s) {
  const uint32_t n = ReadU32(s);
  // Checked before the caller allocates, since a damaged length could otherwise request up to 4
  // GiB. The four length bytes have been consumed by now and do not count as bytes left.
  if (static_cast<int64_t>(n) > Remaining(s)) throw cl::EReadError();
  return n;
}

}  // namespace

void TDUVEZEParams::ReadBinaryData(cl::TStream& stream) {
  // Updates are held back while the list is rebuilt, and both the normal and the failing path must
  // end with EndUpdate.
  BeginUpdate();
  try {
    Clear();
    const uint32_t count = ReadU32(stream);
    // Each item takes at least 4 + 1 + 1 + 1 bytes.
    if (static_cast<int64_t>(count) * 7 > Remaining(stream)) throw cl::EReadError();
    for (uint32_t i = 0; i < count; ++i) {
      std::string name(ReadLength(stream), '\0');
      stream.ReadBuffer(name.data(), static_cast<int64_t>(name.size()));
      const uint8_t type_byte = ReadU8(stream);
      if (type_byte >= cl::kFieldTypeCount) DatabaseErrorFmt("Field '%s' is of an unknown type", {name});
      const auto type = static_cast<TFieldType>(type_byte);
      TDUVEZEParam* p = AddParam(name);
      // The fields of this item are set directly. Going through the accessors would send a
      // repeated name to the earlier item and overwrite what was read for it.
      p->data_type_ = type;
      if (type != cl::ftUnknown) {
        std::string bytes(ReadLength(stream), '\0');
        stream.ReadBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
        uint8_t dt = 0, st = 0;
        // This range test depends on the BLOB types lying next to each other in the enumeration.
        // Their bytes are kept whole, zeros included.
        if (type >= cl::ftBlob && type <= cl::ftTypedBinary) {
          p->value_ = TypedVariant::String(std::move(bytes));
        } else if (!FieldTypeToEngine(type, dt, st)) {
          DatabaseErrorFmt("Field '%s' is of an unsupported type", {name});
        } else if (dt == 1) {
          // Text ends at the first zero byte, so the bytes 'A', 'B', 0, 0 give "AB". Without a
          // zero the whole block is the text.
          const size_t end = bytes.find('\0');
          p->value_ = TypedVariant::String(end == std::string::npos ? bytes : bytes.substr(0, end));
        } else if (dt == 9 || dt == 15) {
          std::vector<TypedVariant> elements;
          elements.reserve(bytes.size());
          for (char c : bytes) elements.push_back(TypedVariant::Byte(static_cast<uint8_t>(c)));
          p->value_ = TypedVariant::Array(std::move(elements));
        } else {
          // The size must match exactly before decoding, so a short or oversized value is refused
          // instead of being read in part.
          if (bytes.size() != FixedValueSize(dt)) {
            DatabaseErrorFmt("Field '%s' is of an unsupported type", {name});
          }
          p->value_ = DecodeFixedValue(dt, std::span<const uint8_t>(
                                                   reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
        }
        p->null_ = p->value_.IsEmpty() || p->value_.IsNull();
      }
      // The flag follows the value, so the value bytes have to be read even for a null parameter
      // to reach it. A set flag then discards what was decoded.
      if (ReadU8(stream) != 0) {
        p->value_ = TypedVariant::Null();
        p->null_ = true;
      }
      p->bound_ = ReadU8(stream) != 0;
    }
  } catch (...) {
    // Emptied before EndUpdate, so that whoever is told of the change does not see a half-read
    // list.
    Clear();
    EndUpdate();
    throw;
  }
  EndUpdate();
}

void TDUVEZEParams::DefineProperties(cl::TFiler* filer) {
  filer->DefineBinaryProperty(
      "Data", [this](cl::TStream& s) { ReadBinaryData(s); }, nullptr, false);
}

// --- Engine buffers -----------------------------------------------------------------

namespace {

// What the first pass of ParamsToEngine learns about one parameter and the second pass writes out.
// `text` may point into `owned` of the same slot, so a filled slot must not be moved or copied.
struct Slot {
  uint8_t data_type = 0, sub_type = 0;
  uint32_t size = 0;
  bool null = true;
  bool blob = false;
  std::string_view text;  // strings and BLOB bytes: the value's own or `owned`
  std::string owned;
  size_t name_hash = 0;
};

// The text of a string-like value without a copy when it is a byte string.
void TakeText(const TypedVariant& v, Slot& s) {
  if (v.VType() == cl::varString) {
    s.text = v.RawString();
  } else {
    // Other variants, numbers for example, are turned into text, which needs storage of its own
    // for `text` to point at.
    s.owned = cl::VarToText(v);
    s.text = s.owned;
  }
}

// Names folded as NameKey folds them, without building the key.
struct FoldHash {
  size_t operator()(std::string_view name) const {
    const auto& classes = ShortTextCharClasses();
    uint64_t h = 1469598103934665603ull;
    // Hashes the folded bytes with the table SameName uses. Names that compare equal must hash
    // equal, or the map would miss a namesake.
    for (unsigned char c : name) h = (h ^ classes[c]) * 1099511628211ull;
    return static_cast<size_t>(h);
  }
};
struct FoldEqual {
  bool operator()(std::string_view a, std::string_view b) const { return SameName(a, b); }
};

// Up to this many parameters the holders are found by looking back.
constexpr int kLinearHolderSearch = 16;

void TakeBytes(const TypedVariant& v, Slot& s) {
  if (!v.IsArray()) return TakeText(v, s);
  // One byte per array element: the elements 65 and 66 give "AB". An element that cannot become a
  // byte makes the conversion throw.
  for (const TypedVariant& e : v.Elements()) s.owned += static_cast<char>(cl::VarAsType(e, cl::varByte).RawInt());
  s.text = s.owned;
}

}  // namespace

int ParamsToEngine(TDUVEZEParams& params, TCustomFunctionParams& buffers) {
  buffers.Params.clear();
  buffers.Record.clear();
  buffers.Blobs.clear();
  buffers.BlobData.clear();
  const int count = params.Count();
  if (count == 0) return 0;
  if (count > kMaxEngineParams) cl::DatabaseError("Too many parameters");

  // Holders by name, so that namesakes find their value in one pass.
  std::unordered_map<std::string_view, TDUVEZEParam*, FoldHash, FoldEqual> holders;
  if (count > kLinearHolderSearch) holders.reserve(static_cast<size_t>(count));
  // Sized once and not resized afterwards. Short strings keep their characters inside the object,
  // so moving a slot would leave `text` pointing at its old place.
  std::vector<Slot> slots(static_cast<size_t>(count));
  std::vector<TDUVEZEParam*> values(static_cast<size_t>(count));
  // Summed in 64 bits so that large values cannot wrap the total before it is compared with the
  // limit.
  uint64_t total = 0;
  for (int i = 0; i < count; ++i) {
    TDUVEZEParam* item = params.Items(i);
    TDUVEZEParam* h = item;
    if (!item->Name().empty()) {
      if (count > kLinearHolderSearch) {
        // try_emplace keeps an existing entry, so later namesakes get the first item. The keys are
        // views of the items' names, which requires that no item is renamed or removed during the
        // call.
        h = holders.try_emplace(item->Name(), item).first->second;
      } else {
        const size_t hash = FoldHash()(item->Name());
        slots[static_cast<size_t>(i)].name_hash = hash;
        for (int j = 0; j < i; ++j) {
          // The hash is just a quick filter; SameName decides. The first match has its holder in
          // `values` already, so no further lookup is needed.
          if (slots[static_cast<size_t>(j)].name_hash != hash) continue;
          if (SameName(params.Items(j)->Name(), item->Name())) {
            h = values[static_cast<size_t>(j)];
            break;
          }
        }
      }
    }
    values[static_cast<size_t>(i)] = h;
    Slot& s = slots[static_cast<size_t>(i)];
    const TFieldType type = h->data_type_;
    if (type == cl::ftUnknown) DatabaseErrorFmt("No parameter type for parameter '%s'", {item->Name()});
    if (!FieldTypeToEngine(type, s.data_type, s.sub_type)) {
      DatabaseErrorFmt("Field '%s' is of an unsupported type", {item->Name()});
    }
    s.null = h->null_ || h->value_.IsEmpty() || h->value_.IsNull();
    if (IsStringType(type)) {
      if (!s.null) TakeText(h->value_, s);
      // Empty is null; blanks count as empty except in fixed-length text.
      size_t n = s.text.size();
      if (type != cl::ftFixedChar) {
        while (n > 0 && s.text[n - 1] == ' ') --n;
      }
      if (n == 0) s.null = true;
      // The length test includes trailing blanks. A text of 512 characters stays inline with size
      // 513, and one of 513 becomes a memo BLOB that takes 8 bytes in the record.
      if (s.text.size() > kMaxStringParamLength) {
        s.data_type = 3;
        s.sub_type = 22;
        s.blob = true;
        s.size = 8;
      } else {
        // One extra byte for the terminator: "abc" has size 4. A null string still takes one byte.
        s.size = static_cast<uint32_t>(s.text.size()) + 1;
      }
    } else if (s.data_type == 3) {
      s.blob = true;
      s.size = 8;
      if (!s.null) TakeBytes(h->value_, s);
    } else if (s.data_type == 9 || s.data_type == 15) {
      if (h->value_.IsArray()) {
        TakeBytes(h->value_, s);
        s.size = static_cast<uint32_t>(s.text.size()) + 1;
      }
    } else {
      s.size = FixedValueSize(s.data_type);
    }
    // The flag byte comes on top of the size, and null values keep their space. With "abc", a BLOB
    // and a third parameter, the offsets are 0, 5 (0 + 4 + 1) and 14 (5 + 8 + 1).
    total += s.size + 1;
  }
  if (total > 0x7FFFFFFF) cl::DatabaseError("Too many parameters");
  // Zero filling does part of the work: it supplies the text terminators and the 0 flag of null
  // parameters, which the loop below does not write.
  buffers.Record.assign(static_cast<size_t>(total), 0);
  buffers.Params.resize(static_cast<size_t>(count));
  uint32_t offset = 0;
  for (int i = 0; i < count; ++i) {
    const Slot& s = slots[static_cast<size_t>(i)];
    TCustomFunctionParamDesc& d = buffers.Params[static_cast<size_t>(i)];
    d.Index = static_cast<uint16_t>(i + 1);
    d.Name = params.Items(i)->Name().substr(0, kMaxCustomParamNameLength);
    d.DataType = s.data_type;
    d.SubType = s.sub_type;
    d.Size = s.size;
    d.Scale = s.data_type == 8 ? 4 : 0;
    d.Offset = offset;
    uint8_t* at = buffers.Record.data() + offset;
    if (!s.null) {
      if (s.blob) {
        buffers.BlobData.emplace_back(s.text.begin(), s.text.end());
        platform::StoreLE32(at + 1, static_cast<uint32_t>(s.text.size()));
        // The block was just appended, so its index is the last one. Namesakes sharing a BLOB
        // value each get a block of their own.
        platform::StoreLE32(at + 1 + 4, static_cast<uint32_t>(buffers.BlobData.size() - 1));
      } else if (s.data_type == 1 || s.data_type == 9 || s.data_type == 15) {
        // The test for empty text keeps a possibly null pointer away from memcpy, which does not
        // allow one even for zero bytes.
        if (!s.text.empty()) std::memcpy(at + 1, s.text.data(), s.text.size());
      } else {
        EncodeFixedValue(s.data_type, values[static_cast<size_t>(i)]->value_, at + 1);
      }
      at[0] = 1;
    }
    offset += s.size + 1;
  }
  // The views are taken after the last block has been added, so that growth of the list cannot
  // affect them.
  for (const auto& block : buffers.BlobData) buffers.Blobs.emplace_back(block.data(), block.size());
  return count;
}

void EngineToParams(const TCustomFunctionParams& buffers, TDUVEZEParams& params) {
  params.BeginUpdate();
  try {
    // The items already there are reset and reused in order (what a
    // cleared and rebuilt collection would hold), the rest added or deleted.
    const int count = static_cast<int>(std::min<size_t>(buffers.Params.size(), 0x7FFFFFFF));
    while (params.Count() > count) params.Delete(params.Count() - 1);
    int index = 0;
    for (const TCustomFunctionParamDesc& d : buffers.Params) {
      TDUVEZEParam* p = nullptr;
      if (index < params.Count()) {
        p = params.Items(index);
        // Set directly, without Holder, because the old names further down the list are still
        // there while this one is being replaced.
        p->name_ = d.Name;
        p->value_ = TypedVariant();
        p->null_ = true;
        p->bound_ = false;
      } else {
        p = params.AddParam(d.Name);
      }
      ++index;
      p->data_type_ = EngineToFieldType(d.DataType, d.SubType);
      // Computed in 64 bits, as offset plus size could wrap in 32 and pass the test. Once `end`
      // fits in the record, the flag byte at the offset is inside it too, so the order of the two
      // checks below matters.
      const uint64_t end = uint64_t{d.Offset} + 1 + d.Size;
      if (end > buffers.Record.size() || buffers.Record[d.Offset] != 1) continue;
      const uint8_t* at = buffers.Record.data() + d.Offset + 1;
      TypedVariant v;
      switch (d.DataType) {
        case 1: {
          const auto* text = reinterpret_cast<const char*>(at);
          // strnlen stops at the terminator or at the end of the value, so a text without a
          // terminator does not run into the next parameter.
          v = TypedVariant::String(std::string(text, strnlen(text, d.Size)));
          break;
        }
        case 3: {
          if (d.Size < 8) break;
          const uint32_t length = platform::LoadLE32(at);
          const uint32_t index = platform::LoadLE32(at + 4);
          // Leaves `v` empty when the block or its length is out of range, and the test after the
          // switch then keeps the parameter null.
          if (index >= buffers.Blobs.size() || length > buffers.Blobs[index].size()) break;
          const auto& blob = buffers.Blobs[index];
          v = TypedVariant::String(std::string(reinterpret_cast<const char*>(blob.data()), length));
          break;
        }
        case 9: case 15: {
          // The last byte is the terminator the encoding adds.
          std::vector<TypedVariant> elements;
          // A size of 3 gives 2 elements. The test for 0 stops the unsigned subtraction from
          // wrapping to a huge count.
          const uint32_t n = d.Size > 0 ? d.Size - 1 : 0;
          elements.reserve(n);
          for (uint32_t k = 0; k < n; ++k) elements.push_back(TypedVariant::Byte(at[k]));
          v = TypedVariant::Array(std::move(elements));
          break;
        }
        default:
          v = DecodeFixedValue(d.DataType, std::span<const uint8_t>(at, d.Size));
          break;
      }
      // The type has been set by now, so a parameter without a usable value comes back typed, null
      // and not bound.
      if (v.IsEmpty()) continue;
      p->value_ = v;
      p->null_ = v.IsNull();
      p->bound_ = !p->null_;
    }
  } catch (...) {
    // Unlike ReadBinaryData, a failure here keeps the items rebuilt so far; the update is closed
    // and the exception passed on.
    params.EndUpdate();
    throw;
  }
  params.EndUpdate();
}

}  // namespace engine::components
