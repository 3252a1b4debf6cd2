/*
 * Converts column values between variants and the little-endian bytes of a record buffer, and
 * creates the fields and definitions that describe the columns. A read goes from the As...
 * accessors through AsVariant and GetData to DecodeNativeValue; a write goes from SetAsVariant
 * through EncodeNativeValue to SetData, and the dataset does the actual storing. BLOB contents
 * bypass the native codec and use the dataset's streams. NativeFieldSize determines the buffer
 * sizes on both paths, so it must agree with the encoder and the decoder.
 */
#include "platform/classlib/field.h"

#include <algorithm>
#include <bit>
#include <climits>
#include <cstdint>
#include <cmath>
#include <cstring>

#include "platform/byte_order.h"
#include "platform/classlib/dataset.h"

namespace platform::classlib {

namespace {

uint16_t GetU16(const uint8_t* p) { return platform::LoadLE16(p); }
uint32_t GetU32(const uint8_t* p) { return platform::LoadLE32(p); }
uint64_t GetU64(const uint8_t* p) { return platform::LoadLE64(p); }
// The double's bit pattern is moved as a 64-bit integer, so its byte order follows the same rule
// as the integers.
double GetF64(const uint8_t* p) { return std::bit_cast<double>(platform::LoadLE64(p)); }
void PutU16(uint8_t* p, uint16_t v) { platform::StoreLE16(p, v); }
void PutU32(uint8_t* p, uint32_t v) { platform::StoreLE32(p, v); }
void PutU64(uint8_t* p, uint64_t v) { platform::StoreLE64(p, v); }
void PutF64(uint8_t* p, double v) { platform::StoreLE64(p, std::bit_cast<uint64_t>(v)); }

constexpr int64_t kDateDelta = 693594;  // day number of 1899-12-30
constexpr double kMsPerDay = 86400000.0;

[[noreturn]] void ConvertError(const std::string& name, const std::string& text) {
  // Falls back to the given text when the field has no name, so the message still has something in
  // its quotes.
  DatabaseErrorFmt("Invalid value for field '%s'", {name.empty() ? text : name});
}

int64_t IntegerOf(const TypedVariant& v, int64_t lo, int64_t hi, const std::string& name) {
  TypedVariant i = VarAsType(v, varInt64);
  // The range is checked on the 64-bit value, before the caller narrows it; 70000 for a word field
  // raises an error here instead of wrapping to 4464.
  int64_t x = i.RawInt();
  if (x < lo || x > hi) DatabaseErrorFmt("%s is not a valid value for field '%s'", {VarToText(v), name});
  return x;
}

double RealOf(const TypedVariant& v) { return VarAsType(v, varDouble).RawReal(); }

// Date-time split into the day number and milliseconds of day, rounded to
// the millisecond as the engine stores it.
void SplitDateTime(double dt, int64_t& day, int64_t& ms, const std::string& name) {
  // The limit also keeps the day number within the int32 that a date field stores: 3,000,000 +
  // 693,594 is far below its maximum.
  if (!std::isfinite(dt) || std::fabs(dt) > 3.0e6) ConvertError(name, "date");
  double total = std::round(dt * kMsPerDay);
  // Negative date-times keep their time of day positive: -1.25 is
  // 1899-12-29 06:00.
  double whole = std::trunc(dt);
  double frac_ms = std::round(std::fabs(dt - whole) * kMsPerDay);
  (void)total;
  day = static_cast<int64_t>(whole) + kDateDelta;
  ms = static_cast<int64_t>(frac_ms);
  // Rounding can reach a full 86,400,000 ms. The time then becomes 0 and the day moves away from
  // zero: just under 2.0 becomes day 2, and just above -2.0 becomes day -2.
  if (ms >= static_cast<int64_t>(kMsPerDay)) {
    ms -= static_cast<int64_t>(kMsPerDay);
    day += dt < 0 ? -1 : 1;
  }
}

double JoinDateTime(int64_t day, int64_t ms) {
  double whole = static_cast<double>(day - kDateDelta);
  double frac = static_cast<double>(ms) / kMsPerDay;
  // Mirrors SplitDateTime: the time of day is subtracted for negative days, so day -1 at 06:00
  // gives -1.25 and not -0.75.
  return whole < 0 ? whole - frac : whole + frac;
}

}  // namespace

// Relies on the BLOB types being consecutive in TFieldType; a type inserted between them would
// count as a BLOB.
bool IsBlobFieldType(TFieldType type) { return type >= ftBlob && type <= ftTypedBinary; }

int NativeFieldSize(TFieldType type, int size) {
  switch (type) {
    // The extra byte is the terminating zero, so a size of 10 takes 11 bytes.
    case ftString: case ftFixedChar: case ftWideString: case ftGuid: return size + 1;
    case ftSmallint: case ftWord: case ftBoolean: return 2;
    case ftInteger: case ftAutoInc: case ftDate: case ftTime: return 4;
    case ftFloat: case ftCurrency: case ftDateTime: case ftLargeint: return 8;
    case ftBCD: return kBcdSize;
    case ftBytes: return size;
    // Two bytes of length come before the data.
    case ftVarBytes: return size + 2;
    default: return IsBlobFieldType(type) ? 8 : 0;
  }
}

TypedVariant DecodeNativeValue(TFieldType type, int size, const uint8_t* p) {
  switch (type) {
    case ftString: case ftFixedChar: case ftWideString: case ftGuid: {
      // The search covers the terminator's place too. If no zero is found, the text is cut at size
      // characters, so the read stays inside the native form.
      const void* end = std::memchr(p, 0, static_cast<size_t>(size) + 1);
      size_t n = end ? static_cast<size_t>(static_cast<const uint8_t*>(end) - p) : static_cast<size_t>(size);
      return TypedVariant::String(std::string(reinterpret_cast<const char*>(p), n));
    }
    // The cast through int16_t restores the sign: stored 0xFFFE reads as -2, while a word field
    // reads the same bytes as 65534.
    case ftSmallint: return TypedVariant::Smallint(static_cast<int16_t>(GetU16(p)));
    case ftWord: return TypedVariant::Word(GetU16(p));
    case ftBoolean: return TypedVariant::Boolean(GetU16(p) != 0);
    case ftInteger: case ftAutoInc: return TypedVariant::Integer(static_cast<int32_t>(GetU32(p)));
    case ftLargeint: return TypedVariant::Int64(static_cast<int64_t>(GetU64(p)));
    case ftFloat: return TypedVariant::Double(GetF64(p));
    case ftCurrency: return TypedVariant::Double(GetF64(p));
    case ftDate: return TypedVariant::Date(JoinDateTime(static_cast<int32_t>(GetU32(p)), 0));
    case ftTime: return TypedVariant::Date(static_cast<double>(static_cast<int32_t>(GetU32(p))) / kMsPerDay);
    case ftDateTime: {
      double ts = GetF64(p);
      // Far beyond any calendar date (about 300,000 years) the day number
      // would not fit; such a stored value reads as the zero date.
      if (!std::isfinite(ts) || std::fabs(ts) > 1e16) return TypedVariant::Date(0);
      // Taking the floor keeps the remainder between 0 and one day even for a negative stored
      // value, which is the form JoinDateTime expects.
      double day = std::floor(ts / kMsPerDay);
      double ms = ts - day * kMsPerDay;
      return TypedVariant::Date(JoinDateTime(static_cast<int64_t>(day), static_cast<int64_t>(ms)));
    }
    case ftBCD: {
      Bcd b;
      std::memcpy(b.bytes, p, kBcdSize);
      return TypedVariant::FMTBcd(b);
    }
    case ftBytes: {
      std::vector<TypedVariant> bytes;
      for (int i = 0; i < size; ++i) bytes.push_back(TypedVariant::Byte(p[i]));
      return TypedVariant::Array(std::move(bytes));
    }
    case ftVarBytes: {
      // The stored length is capped at the field's size, so a larger one cannot carry the loop
      // past the buffer.
      int n = std::min<int>(GetU16(p), size);
      std::vector<TypedVariant> bytes;
      for (int i = 0; i < n; ++i) bytes.push_back(TypedVariant::Byte(p[2 + i]));
      return TypedVariant::Array(std::move(bytes));
    }
    default: return TypedVariant();
  }
}

void EncodeNativeValue(TFieldType type, int size, const TypedVariant& v, uint8_t* p,
                       const std::string& name) {
  const int n = NativeFieldSize(type, size);
  // The value is built in a zeroed scratch buffer and copied to the destination only at the end,
  // so an error on the way leaves the destination untouched. The zeros also provide the text
  // terminator and the padding of short byte values.
  std::vector<uint8_t> out(static_cast<size_t>(n), 0);
  try {
    switch (type) {
      case ftString: case ftFixedChar: case ftWideString: case ftGuid: {
        std::string text = VarToText(v);
        // A text of exactly size characters is accepted, because the native form has one more byte
        // for the terminator.
        if (text.size() > static_cast<size_t>(size))
          DatabaseErrorFmt("Field '%s' is too long for its size", {name});
        std::memcpy(out.data(), text.data(), text.size());
        break;
      }
      case ftSmallint: PutU16(out.data(), static_cast<uint16_t>(IntegerOf(v, INT16_MIN, INT16_MAX, name))); break;
      case ftWord: PutU16(out.data(), static_cast<uint16_t>(IntegerOf(v, 0, UINT16_MAX, name))); break;
      case ftBoolean: PutU16(out.data(), VarAsType(v, varBoolean).RawInt() != 0 ? 1 : 0); break;
      case ftInteger: case ftAutoInc:
        PutU32(out.data(), static_cast<uint32_t>(IntegerOf(v, INT32_MIN, INT32_MAX, name)));
        break;
      case ftLargeint: PutU64(out.data(), static_cast<uint64_t>(IntegerOf(v, INT64_MIN, INT64_MAX, name))); break;
      case ftFloat: case ftCurrency: PutF64(out.data(), RealOf(v)); break;
      case ftDate: case ftTime: case ftDateTime: {
        int64_t day = 0, ms = 0;
        SplitDateTime(VarAsType(v, varDate).RawReal(), day, ms, name);
        // A date field drops the time of day and a time field drops the day. A date-time of 1.5
        // splits into day 693595 and 43,200,000 ms, stored as 59,926,651,200,000.
        if (type == ftDate) PutU32(out.data(), static_cast<uint32_t>(day));
        else if (type == ftTime) PutU32(out.data(), static_cast<uint32_t>(ms));
        else PutF64(out.data(), static_cast<double>(day) * kMsPerDay + static_cast<double>(ms));
        break;
      }
      case ftBCD: {
        Bcd b = VarAsType(v, varFMTBcd).RawBcd();
        std::memcpy(out.data(), b.bytes, kBcdSize);
        break;
      }
      case ftBytes: case ftVarBytes: {
        std::vector<uint8_t> bytes;
        // An array supplies one byte per element, each checked to be 0 to 255; other values are
        // converted to text and its characters are taken as the bytes.
        if (v.IsArray()) {
          for (const TypedVariant& e : v.Elements())
            bytes.push_back(static_cast<uint8_t>(IntegerOf(e, 0, 255, name)));
        } else {
          const std::string text = VarToText(v);
          bytes.assign(text.begin(), text.end());
        }
        if (bytes.size() > static_cast<size_t>(size))
          DatabaseErrorFmt("Field '%s' is too long for its size", {name});
        if (type == ftBytes) {
          std::copy(bytes.begin(), bytes.end(), out.begin());
        } else {
          PutU16(out.data(), static_cast<uint16_t>(bytes.size()));
          std::copy(bytes.begin(), bytes.end(), out.begin() + 2);
        }
        break;
      }
      default: DatabaseErrorFmt("Field '%s' is of an unsupported type", {name});
    }
  } catch (const EVariantError&) {
    // Turns a failed variant conversion into a database error that names the field.
    DatabaseErrorFmt("Invalid value for field '%s'", {name});
  }
  std::memcpy(p, out.data(), out.size());
}

// ---- TField

namespace {
// The sized forms: a negative size, a size whose native form overflows int,
// or a variable byte run longer than its u16 length can state would size
// buffers wrongly, so no field is made with one.
void CheckFieldSize(TFieldType type, int size) {
  bool ok = true;
  switch (type) {
    case ftString: case ftFixedChar: case ftWideString: case ftGuid: case ftBytes:
      // Leaves room for the terminator that NativeFieldSize adds, so size + 1 cannot overflow.
      ok = size >= 0 && size < INT_MAX - 2;
      break;
    case ftVarBytes: ok = size >= 0 && size <= UINT16_MAX; break;
    default: break;
  }
  if (!ok) DatabaseError("Invalid field size");
}
}  // namespace

TField::TField(TComponent* owner, TFieldType type, int size)
    : TComponent(owner), data_type_(type), size_(size) {
  // An exception here ends construction, so the destructor does not run and no dataset is
  // involved.
  CheckFieldSize(type, size);
}

// Takes the field out of its dataset, which would otherwise keep a pointer to a destroyed field.
TField::~TField() { SetDataSet(nullptr); }

void TField::SetDataSet(TDataSet* dataset) {
  if (dataset == dataset_) return;
  if (dataset_ != nullptr) dataset_->RemoveField(this);
  if (dataset != nullptr) dataset->AddField(this);
  dataset_ = dataset;
}

bool TField::GetData(void* buffer) const {
  // While Validate is checking a value, that pending value is read instead of the record's, so a
  // handler using AsInteger or AsString sees what is about to be written.
  if (validating_ != nullptr) {
    if (buffer != nullptr) std::memcpy(buffer, validating_, static_cast<size_t>(DataSize()));
    return true;
  }
  if (dataset_ == nullptr) DatabaseErrorFmt("Field '%s' has no dataset", {field_name_});
  return dataset_->GetFieldData(this, buffer);
}

void TField::SetData(const void* buffer) {
  if (dataset_ == nullptr) DatabaseErrorFmt("Field '%s' has no dataset", {field_name_});
  dataset_->SetFieldData(this, buffer);
}

void TField::Validate(const void* buffer) {
  if (!OnValidate) return;
  // A null value is checked as is; a value is visible to the handler
  // through GetData while it runs.
  const void* before = validating_;
  // The pointer belongs to the caller's buffer, so it has to be reset on both ways out; left
  // behind, it would make later reads use memory that may be gone. Restoring the earlier pointer
  // rather than nullptr lets validations of the same field nest.
  validating_ = buffer;
  try {
    OnValidate(this);
  } catch (...) {
    validating_ = before;
    throw;
  }
  validating_ = before;
}

void TField::Change() {
  if (OnChange) OnChange(this);
}

bool TField::IsNull() const {
  // At least one byte is allocated, so the pointer is usable even for a type whose native size is
  // 0.
  std::vector<uint8_t> tmp(static_cast<size_t>(std::max(DataSize(), 1)));
  return !GetData(tmp.data());
}

TypedVariant TField::AsVariant() const {
  if (IsBlob()) {
    if (dataset_ == nullptr) DatabaseErrorFmt("Field '%s' has no dataset", {field_name_});
    // Nullness comes from the record's native slot, so no stream is opened for a null BLOB.
    if (IsNull()) return TypedVariant::Null();
    std::unique_ptr<TStream> s = dataset_->CreateBlobStream(const_cast<TField*>(this), bmRead);
    // A negative stream size is treated as 0 and yields an empty string.
    std::string bytes(static_cast<size_t>(std::max<int64_t>(s->Size(), 0)), '\0');
    s->ReadBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
    return TypedVariant::String(std::move(bytes));
  }
  std::vector<uint8_t> tmp(static_cast<size_t>(std::max(DataSize(), 1)));
  if (!GetData(tmp.data())) return TypedVariant::Null();
  return DecodeNativeValue(data_type_, size_, tmp.data());
}

void TField::SetAsVariant(const TypedVariant& value) {
  // Null is handled before the BLOB branch, so clearing a BLOB also goes through SetData and not
  // through a stream.
  if (value.IsNull() || value.IsEmpty()) {
    SetData(nullptr);
    return;
  }
  if (IsBlob()) {
    if (dataset_ == nullptr) DatabaseErrorFmt("Field '%s' has no dataset", {field_name_});
    std::unique_ptr<TStream> s = dataset_->CreateBlobStream(this, bmWrite);
    const std::string bytes = VarToText(value);
    s->WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
    return;
  }
  std::vector<uint8_t> tmp(static_cast<size_t>(std::max(DataSize(), 1)));
  // Encoding comes first, so a value that does not convert or fit raises an error before the
  // dataset is asked to change anything.
  EncodeNativeValue(data_type_, size_, value, tmp.data(), field_name_);
  SetData(tmp.data());
}

std::string TField::AsString() const {
  TypedVariant v = AsVariant();
  // Byte fields decode to arrays; each element becomes one character of the result, zero bytes
  // included.
  if (v.IsArray()) {
    std::string s;
    for (const TypedVariant& e : v.Elements()) s.push_back(static_cast<char>(e.RawInt()));
    return s;
  }
  return VarToText(v);
}

namespace {
// Lets the numeric accessors read a null field as 0; a caller that must tell the two apart has to
// ask IsNull.
TypedVariant ValueOrZero(const TypedVariant& v) { return v.IsNull() ? TypedVariant::Integer(0) : v; }
}  // namespace

int32_t TField::AsInteger() const {
  try {
    return static_cast<int32_t>(VarAsType(ValueOrZero(AsVariant()), varInteger).RawInt());
  } catch (const EVariantError&) {
    // The message quotes the field's value, which means reading it a second time through AsString.
    DatabaseErrorFmt("'%s' is not a valid integer value", {AsString()});
  }
}
int64_t TField::AsLargeInt() const {
  try {
    return VarAsType(ValueOrZero(AsVariant()), varInt64).RawInt();
  } catch (const EVariantError&) {
    DatabaseErrorFmt("'%s' is not a valid integer value", {AsString()});
  }
}
double TField::AsFloat() const {
  try {
    return VarAsType(ValueOrZero(AsVariant()), varDouble).RawReal();
  } catch (const EVariantError&) {
    DatabaseErrorFmt("'%s' is not a valid floating point value", {AsString()});
  }
}
bool TField::AsBoolean() const {
  TypedVariant v = AsVariant();
  // A null reads as false, without attempting a conversion.
  if (v.IsNull()) return false;
  try {
    return VarAsType(v, varBoolean).RawInt() != 0;
  } catch (const EVariantError&) {
    DatabaseErrorFmt("'%s' is not a valid boolean value", {AsString()});
  }
}

// Some types share a class, such as ftString and ftFixedChar, so the class alone does not tell the
// type; DataType does.
TClass FieldClassOf(TFieldType type) {
  switch (type) {
    case ftString: case ftFixedChar: return TStringField::StaticClass();
    case ftWideString: return TWideStringField::StaticClass();
    case ftGuid: return TGuidField::StaticClass();
    case ftSmallint: return TSmallintField::StaticClass();
    case ftWord: return TWordField::StaticClass();
    case ftBoolean: return TBooleanField::StaticClass();
    case ftInteger: return TIntegerField::StaticClass();
    case ftAutoInc: return TAutoIncField::StaticClass();
    case ftDate: return TDateField::StaticClass();
    case ftTime: return TTimeField::StaticClass();
    case ftFloat: return TFloatField::StaticClass();
    case ftCurrency: return TCurrencyField::StaticClass();
    case ftDateTime: return TDateTimeField::StaticClass();
    case ftLargeint: return TLargeintField::StaticClass();
    case ftBCD: return TBCDField::StaticClass();
    case ftBytes: return TBytesField::StaticClass();
    case ftVarBytes: return TVarBytesField::StaticClass();
    case ftBlob: case ftParadoxOle: case ftDBaseOle: case ftTypedBinary: return TBlobField::StaticClass();
    case ftMemo: case ftFmtMemo: return TMemoField::StaticClass();
    case ftGraphic: return TGraphicField::StaticClass();
    default: return nullptr;
  }
}

TField* CreateField(TComponent* owner, TFieldType type, int size) {
  TClass cls = FieldClassOf(type);
  if (cls == nullptr) DatabaseErrorFmt("Field type %s is not supported", {std::to_string(static_cast<int>(type))});
// Each entry compares the class chosen by FieldClassOf and constructs it with the requested type,
// so ftFixedChar yields a TStringField whose DataType stays ftFixedChar. A class added to
// FieldClassOf needs an entry here as well, or the function ends up returning nullptr. The new
// field may also raise an error for an invalid size.
#define QVD_MAKE(C) if (cls == C::StaticClass()) return new C(owner, type, size);
  QVD_MAKE(TStringField) QVD_MAKE(TWideStringField) QVD_MAKE(TGuidField) QVD_MAKE(TSmallintField)
  QVD_MAKE(TWordField) QVD_MAKE(TBooleanField) QVD_MAKE(TIntegerField) QVD_MAKE(TAutoIncField)
  QVD_MAKE(TDateField) QVD_MAKE(TTimeField) QVD_MAKE(TFloatField) QVD_MAKE(TCurrencyField)
  QVD_MAKE(TDateTimeField) QVD_MAKE(TLargeintField) QVD_MAKE(TBCDField) QVD_MAKE(TBytesField)
  QVD_MAKE(TVarBytesField) QVD_MAKE(TBlobField) QVD_MAKE(TMemoField) QVD_MAKE(TGraphicField)
#undef QVD_MAKE
  return nullptr;
}

// ---- TFieldDefs

bool SameFieldName(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
    // Only a to z are folded, by hand and without the locale: "Name" equals "NAME", while bytes
    // above 127 have to match exactly.
    if (x >= 'a' && x <= 'z') x = static_cast<unsigned char>(x - 32);
    if (y >= 'a' && y <= 'z') y = static_cast<unsigned char>(y - 32);
    if (x != y) return false;
  }
  return true;
}

TFieldDef& TFieldDefs::Add(const std::string& name, TFieldType type, int size, bool required) {
  TFieldDef def;
  def.Name = name;
  def.DataType = type;
  def.Size = size;
  def.Required = required;
  // Counted before the insertion, so numbering starts at 1: the first definition gets 1 at index
  // 0.
  def.FieldNo = Count() + 1;
  defs_.push_back(def);
  // The reference points into the vector and may be invalidated by the next Add, so finish
  // changing the definition before adding another.
  return defs_.back();
}

const TFieldDef& TFieldDefs::Items(int index) const {
  if (index < 0 || index >= Count()) throw EListError(index);
  return defs_[static_cast<size_t>(index)];
}

int TFieldDefs::IndexOf(const std::string& name) const {
  // Add does not refuse duplicate names; the lowest index wins here.
  for (int i = 0; i < Count(); ++i)
    if (SameFieldName(defs_[static_cast<size_t>(i)].Name, name)) return i;
  return -1;
}

const TFieldDef* TFieldDefs::Find(const std::string& name) const {
  int i = IndexOf(name);
  // The pointer is valid only until the definitions are next added to or cleared.
  return i < 0 ? nullptr : &defs_[static_cast<size_t>(i)];
}

}  // namespace platform::classlib
