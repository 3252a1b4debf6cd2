/*
 * Moves editor values between untyped buffers, variants and streams, with one class per kind of
 * value. Scalar kinds keep their bytes in the buffer itself; the string, variant and object kinds
 * keep a pointer there to a heap object the buffer owns, so such a buffer must start out null and
 * end with ReleaseValue. The base class supplies reading, writing and comparison by way of
 * variants for kinds without their own. StartValueTypesUnit fills a shared registry in which kinds
 * are found by class name, and StopValueTypesUnit empties and deletes it.
 */
#include "ui/editors/value_types.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

#include "platform/cp1252.h"
#include "platform/unit_counter.h"

namespace ui::editors {

namespace pc = platform::classlib;

namespace {

platform::UnitCounter value_types_unit_counter;
// Created on first request by cxValueTypeClassList and reset to null by StopValueTypesUnit, so a
// later start builds a new list.
TcxValueTypeClassList* registry = nullptr;

// Copies the bytes out instead of casting the pointer, so the buffer needs no particular
// alignment. T must be trivially copyable.
template <class T>
T Load(const void* buffer) {
  T v;
  std::memcpy(&v, buffer, sizeof v);
  return v;
}
// Writes sizeof(T) bytes, and T usually comes from the argument. The argument must therefore have
// exactly the type that Load later reads back, which is why the 16-bit kinds cast before they
// store.
template <class T>
void Put(void* buffer, T v) {
  std::memcpy(buffer, &v, sizeof v);
}

// The buffer holds a pointer, not the object. Null means that nothing has been stored yet, so a
// buffer with leftover bytes would be taken for a live cell.
template <class T>
T* Cell(const void* buffer) {
  return Load<T*>(buffer);
}

// Compares without subtracting, so operands far apart cannot overflow the result.
template <class T>
int Order(T a, T b) {
  return a < b ? -1 : (a > b ? 1 : 0);
}

// The text cell: created on first store.
std::string*& TextCell(void* text_buffer) { return *static_cast<std::string**>(text_buffer); }

// The cast to uint8_t matters where char is signed: byte 0x80 would otherwise arrive as a negative
// number instead of mapping to U+20AC.
std::u16string Widen(const std::string& s) {
  std::u16string w;
  for (char c : s) w.push_back(platform::Cp1252ToUnicode(static_cast<uint8_t>(c)));
  return w;
}

// The stream's WideText setting picks the encoding, and ReadText tests the same setting. A stream
// must give the same answer when it is read as when it was written.
void WriteText(TStream& stream, const std::string& text) {
  if (stream.WideText()) {
    WriteWideText(stream, Widen(text));
  } else {
    WriteByteString(stream, text);
  }
}

// Returns a variant rather than a byte string, so wide text stays wide until the caller converts
// it.
TypedVariant ReadText(TStream& stream) {
  if (stream.WideText()) return TypedVariant::WideString(ReadWideText(stream));
  return TypedVariant::String(ReadByteString(stream));
}

std::string RemoveFirst(std::string s, const std::string& part) {
  const size_t at = s.find(part);
  if (at != std::string::npos) s.erase(at, part.size());
  return s;
}

}  // namespace

// --- base -----------------------------------------------------------------

void TcxValueType::ReleaseTextCell(void* text_buffer) const {
  // Clearing the pointer makes a second release harmless and lets StoreText allocate a new cell in
  // the same buffer.
  std::string*& cell = TextCell(text_buffer);
  delete cell;
  cell = nullptr;
}

std::string TcxValueType::TextOfBuffer(const void* buffer) const { return pc::VarToText(ValueOfBuffer(buffer)); }

// A cell that was never stored reads as empty text, the same as one holding an empty string.
std::string TcxValueType::TextOfCell(const void* text_buffer) const {
  const std::string* cell = *static_cast<std::string* const*>(text_buffer);
  return cell != nullptr ? *cell : std::string();
}

void TcxValueType::ReadValueFromStream(void* buffer, TStream& stream) const {
  StoreValue(buffer, ReadVariantFromStream(stream));
}

void TcxValueType::ReadTextFromStream(void* text_buffer, TStream& stream) const {
  StoreText(text_buffer, pc::VarToText(ReadText(stream)));
}

// Allocates once and then reuses the string. The buffer owns it, so ReleaseTextCell has to run
// before the buffer is discarded.
void TcxValueType::StoreText(void* text_buffer, const std::string& text) const {
  std::string*& cell = TextCell(text_buffer);
  if (cell == nullptr) cell = new std::string();
  *cell = text;
}

// Pairs with the base ReadValueFromStream, which expects a variant in the stream. A kind that
// replaces one of the two must replace the other to match.
void TcxValueType::WriteValueToStream(const void* buffer, TStream& stream) const {
  WriteVariantToStream(stream, ValueOfBuffer(buffer));
}

void TcxValueType::WriteTextToStream(const void* text_buffer, TStream& stream) const {
  WriteText(stream, TextOfCell(text_buffer));
}

// The rfind call with position 0 is a prefix test. "TcxFloatValueType" first becomes
// "FloatValueType" and then "Float"; a name with neither part is returned unchanged.
std::string TcxValueType::ShortName() const {
  std::string name = ClassName();
  if (name.rfind("Tcx", 0) == 0) name.erase(0, 3);
  return RemoveFirst(name, "ValueType");
}

// Here a and b are buffers, since ValueOfBuffer reads them. The string and variant kinds instead
// expect the address of the data itself, which their CompareBuffers looks up first.
int TcxValueType::CompareValues(const void* a, const void* b) const {
  return CompareVariants(ValueOfBuffer(a), ValueOfBuffer(b));
}

// Null is accepted unconverted, and a variant kind accepts whatever it is given. On a failed
// conversion the assignment is never reached, so the value stays as it was and the result is
// false; exceptions other than EVariantError pass through.
bool TcxValueType::CoerceValue(TypedVariant& value) const {
  if (value.IsNull() || VariantTypeCode() == pc::varVariant) return true;
  try {
    value = pc::VarAsType(value, VariantTypeCode());
    return true;
  } catch (const pc::EVariantError&) {
    return false;
  }
}

// --- string kinds -----------------------------------------------------------

int TcxStringValueType::CompareBuffers(const void* a, const void* b) const {
  // The buffers hold pointers, so they are followed here before CompareValues, which works on the
  // strings.
  return CompareValues(DataAddress(a), DataAddress(b));
}
// The null written back keeps a repeated release harmless and tells the next StoreValue to
// allocate again.
void TcxStringValueType::ReleaseValue(void* buffer) const {
  delete Cell<std::string>(buffer);
  Put<std::string*>(buffer, nullptr);
}
TypedVariant TcxStringValueType::ValueOfBuffer(const void* buffer) const { return ValueOfData(DataAddress(buffer)); }
// Takes the string's own address, not a buffer. A null address gives an empty string rather than a
// null variant.
TypedVariant TcxStringValueType::ValueOfData(const void* data) const {
  const auto* s = static_cast<const std::string*>(data);
  return TypedVariant::String(s != nullptr ? *s : std::string());
}
const void* TcxStringValueType::DataAddress(const void* buffer) const { return Load<const void*>(buffer); }
void TcxStringValueType::ReadValueFromStream(void* buffer, TStream& stream) const {
  StoreValue(buffer, ReadText(stream));
}
void TcxStringValueType::StoreValue(void* buffer, const TypedVariant& value) const {
  // Converting before the cell is touched means that a conversion that throws leaves the old value
  // in place and allocates nothing.
  const std::string text = pc::VarToText(value);
  std::string* cell = Cell<std::string>(buffer);
  if (cell == nullptr) {
    cell = new std::string();
    Put(buffer, cell);
  }
  *cell = text;
}
void TcxStringValueType::WriteValueToStream(const void* buffer, TStream& stream) const {
  WriteText(stream, pc::VarToText(ValueOfBuffer(buffer)));
}
int TcxStringValueType::CompareValues(const void* a, const void* b) const {
  const auto* x = static_cast<const std::string*>(a);
  const auto* y = static_cast<const std::string*>(b);
  // An absent string sorts before a present one, even an empty one, and two absent strings are
  // equal.
  if (x == nullptr || y == nullptr) return Order(x != nullptr, y != nullptr);
  return platform::CompareCp1252Bytes(*x, *y, false);
}

// The type deleted must be the one StoreValue allocated, so the narrow string kind's release
// cannot serve here.
void TcxWideStringValueType::ReleaseValue(void* buffer) const {
  delete Cell<std::u16string>(buffer);
  Put<std::u16string*>(buffer, nullptr);
}
TypedVariant TcxWideStringValueType::ValueOfBuffer(const void* buffer) const {
  return ValueOfData(DataAddress(buffer));
}
TypedVariant TcxWideStringValueType::ValueOfData(const void* data) const {
  const auto* w = static_cast<const std::u16string*>(data);
  return TypedVariant::WideString(w != nullptr ? *w : std::u16string());
}
// Reads wide text whatever the stream's WideText setting says, unlike the narrow string kind.
// WriteValueToStream likewise ignores the setting.
void TcxWideStringValueType::ReadValueFromStream(void* buffer, TStream& stream) const {
  StoreValue(buffer, TypedVariant::WideString(ReadWideText(stream)));
}
void TcxWideStringValueType::StoreValue(void* buffer, const TypedVariant& value) const {
  const TypedVariant wide = pc::VarAsType(value, pc::varOleStr);
  std::u16string* cell = Cell<std::u16string>(buffer);
  if (cell == nullptr) {
    cell = new std::u16string();
    Put(buffer, cell);
  }
  *cell = wide.RawWide();
}
void TcxWideStringValueType::WriteValueToStream(const void* buffer, TStream& stream) const {
  WriteWideText(stream, pc::VarAsType(ValueOfBuffer(buffer), pc::varOleStr).RawWide());
}
int TcxWideStringValueType::CompareValues(const void* a, const void* b) const {
  const auto* x = static_cast<const std::u16string*>(a);
  const auto* y = static_cast<const std::u16string*>(b);
  if (x == nullptr || y == nullptr) return Order(x != nullptr, y != nullptr);
  // Orders by UTF-16 code unit, with no locale or case rules: "Z" (0x5A) comes before "a" (0x61).
  const int r = x->compare(*y);
  return Order(r, 0);
}

// --- scalar kinds -----------------------------------------------------------

TypedVariant TcxSmallintValueType::ValueOfBuffer(const void* buffer) const {
  return TypedVariant::Smallint(Load<int16_t>(buffer));
}
void TcxSmallintValueType::ReadValueFromStream(void* buffer, TStream& stream) const {
  // The stream carries an unsigned word, and the cast restores the sign: 0xFFFF is read back as
  // -1.
  StoreValue(buffer, TypedVariant::Smallint(static_cast<int16_t>(ReadWordFromStream(stream))));
}
void TcxSmallintValueType::StoreValue(void* buffer, const TypedVariant& value) const {
  Put(buffer, static_cast<int16_t>(pc::VarAsType(value, pc::varSmallint).RawInt()));
}
void TcxSmallintValueType::WriteValueToStream(const void* buffer, TStream& stream) const {
  WriteWordToStream(stream, static_cast<uint16_t>(Load<int16_t>(buffer)));
}
int TcxSmallintValueType::CompareValues(const void* a, const void* b) const {
  // Both operands are promoted to int, so the subtraction cannot overflow; the extreme case is
  // 32767 - (-32768) = 65535. Callers should rely only on the sign.
  return Load<int16_t>(a) - Load<int16_t>(b);
}

TypedVariant TcxIntegerValueType::ValueOfBuffer(const void* buffer) const {
  return TypedVariant::Integer(Load<int32_t>(buffer));
}
void TcxIntegerValueType::ReadValueFromStream(void* buffer, TStream& stream) const {
  StoreValue(buffer, TypedVariant::Integer(ReadIntegerFromStream(stream)));
}
void TcxIntegerValueType::StoreValue(void* buffer, const TypedVariant& value) const {
  Put(buffer, static_cast<int32_t>(pc::VarAsType(value, pc::varInteger).RawInt()));
}
void TcxIntegerValueType::WriteValueToStream(const void* buffer, TStream& stream) const {
  WriteIntegerToStream(stream, Load<int32_t>(buffer));
}
int TcxIntegerValueType::CompareValues(const void* a, const void* b) const {
  // Subtraction would not do for 32-bit values: 2147483647 - (-1) does not fit in an int.
  return Order(Load<int32_t>(a), Load<int32_t>(b));
}

TypedVariant TcxWordValueType::ValueOfBuffer(const void* buffer) const {
  return TypedVariant::Word(Load<uint16_t>(buffer));
}
void TcxWordValueType::ReadValueFromStream(void* buffer, TStream& stream) const {
  StoreValue(buffer, TypedVariant::Word(ReadWordFromStream(stream)));
}
void TcxWordValueType::StoreValue(void* buffer, const TypedVariant& value) const {
  Put(buffer, static_cast<uint16_t>(pc::VarAsType(value, pc::varWord).RawInt()));
}
void TcxWordValueType::WriteValueToStream(const void* buffer, TStream& stream) const {
  WriteWordToStream(stream, Load<uint16_t>(buffer));
}
int TcxWordValueType::CompareValues(const void* a, const void* b) const {
  // Going through int lets the difference be negative: 1 against 2 gives -1 instead of wrapping
  // round.
  return static_cast<int>(Load<uint16_t>(a)) - static_cast<int>(Load<uint16_t>(b));
}

TypedVariant TcxBooleanValueType::ValueOfBuffer(const void* buffer) const {
  // The byte is loaded as uint8_t and tested against zero, because loading a byte other than 0 or
  // 1 as a bool is undefined.
  return TypedVariant::Boolean(Load<uint8_t>(buffer) != 0);
}
std::string TcxBooleanValueType::TextOfBuffer(const void* buffer) const {
  return Load<uint8_t>(buffer) != 0 ? "True" : "False";
}
void TcxBooleanValueType::ReadValueFromStream(void* buffer, TStream& stream) const {
  StoreValue(buffer, TypedVariant::Boolean(ReadBooleanFromStream(stream)));
}
void TcxBooleanValueType::StoreValue(void* buffer, const TypedVariant& value) const {
  // Stores exactly 0 or 1. CompareValues subtracts the raw bytes, so two true values with
  // different bytes would otherwise compare as unequal.
  Put<uint8_t>(buffer, pc::VarAsType(value, pc::varBoolean).RawInt() != 0 ? 1 : 0);
}
void TcxBooleanValueType::WriteValueToStream(const void* buffer, TStream& stream) const {
  WriteBooleanToStream(stream, Load<uint8_t>(buffer) != 0);
}
int TcxBooleanValueType::CompareValues(const void* a, const void* b) const {
  return static_cast<int>(Load<uint8_t>(a)) - static_cast<int>(Load<uint8_t>(b));
}

TypedVariant TcxFloatValueType::ValueOfBuffer(const void* buffer) const {
  return TypedVariant::Double(Load<double>(buffer));
}
void TcxFloatValueType::ReadValueFromStream(void* buffer, TStream& stream) const {
  // Stored directly, without a variant in between. The reader must return a double, because Put
  // writes as many bytes as the returned type has.
  Put(buffer, ReadExtendedFromStream(stream));
}
void TcxFloatValueType::StoreValue(void* buffer, const TypedVariant& value) const {
  Put(buffer, pc::VarAsType(value, pc::varDouble).RawReal());
}
void TcxFloatValueType::WriteValueToStream(const void* buffer, TStream& stream) const {
  WriteExtendedToStream(stream, Load<double>(buffer));
}
int TcxFloatValueType::CompareValues(const void* a, const void* b) const {
  // An exact comparison with no tolerance, so values that differ only in the last bit are
  // different.
  return Order(Load<double>(a), Load<double>(b));
}

TypedVariant TcxCurrencyValueType::ValueOfBuffer(const void* buffer) const {
  return TypedVariant::Currency(Load<int64_t>(buffer));
}
void TcxCurrencyValueType::ReadValueFromStream(void* buffer, TStream& stream) const {
  StoreValue(buffer, TypedVariant::Currency(ReadCurrencyFromStream(stream)));
}
void TcxCurrencyValueType::StoreValue(void* buffer, const TypedVariant& value) const {
  // RawInt must deliver 64 bits here, since Load<int64_t> reads eight bytes back.
  Put(buffer, pc::VarAsType(value, pc::varCurrency).RawInt());
}
void TcxCurrencyValueType::WriteValueToStream(const void* buffer, TStream& stream) const {
  WriteCurrencyToStream(stream, Load<int64_t>(buffer));
}
int TcxCurrencyValueType::CompareValues(const void* a, const void* b) const {
  // Compares the raw integers without going through double, so large amounts keep their last
  // digits.
  return Order(Load<int64_t>(a), Load<int64_t>(b));
}

TypedVariant TcxDateTimeValueType::ValueOfBuffer(const void* buffer) const {
  // The bytes are a plain double, as in the float kind; only the variant's Date type marks the
  // number as a date.
  return TypedVariant::Date(Load<double>(buffer));
}
void TcxDateTimeValueType::ReadValueFromStream(void* buffer, TStream& stream) const {
  // Dates use the double stream functions while the float kind uses the extended ones, so each
  // reader must stay with its own writer.
  StoreValue(buffer, TypedVariant::Date(ReadDoubleFromStream(stream)));
}
void TcxDateTimeValueType::StoreValue(void* buffer, const TypedVariant& value) const {
  Put(buffer, pc::VarAsType(value, pc::varDate).RawReal());
}
void TcxDateTimeValueType::WriteValueToStream(const void* buffer, TStream& stream) const {
  WriteDoubleToStream(stream, Load<double>(buffer));
}
int TcxDateTimeValueType::CompareValues(const void* a, const void* b) const {
  return Order(Load<double>(a), Load<double>(b));
}

TypedVariant TcxLargeIntValueType::ValueOfBuffer(const void* buffer) const {
  return TypedVariant::Int64(Load<int64_t>(buffer));
}
void TcxLargeIntValueType::ReadValueFromStream(void* buffer, TStream& stream) const {
  StoreValue(buffer, TypedVariant::Int64(ReadInt64FromStream(stream)));
}
void TcxLargeIntValueType::StoreValue(void* buffer, const TypedVariant& value) const {
  Put(buffer, pc::VarAsType(value, pc::varInt64).RawInt());
}
void TcxLargeIntValueType::WriteValueToStream(const void* buffer, TStream& stream) const {
  WriteInt64ToStream(stream, Load<int64_t>(buffer));
}
int TcxLargeIntValueType::CompareValues(const void* a, const void* b) const {
  // The difference of two 64-bit values may not survive narrowing to int: 4294967296 - 0 would be
  // cut to 0 and look equal.
  return Order(Load<int64_t>(a), Load<int64_t>(b));
}

TypedVariant TcxFMTBcdValueType::ValueOfBuffer(const void* buffer) const {
  platform::Bcd bcd;
  std::memcpy(bcd.bytes, buffer, platform::kBcdSize);
  return TypedVariant::FMTBcd(bcd);
}
void TcxFMTBcdValueType::StoreValue(void* buffer, const TypedVariant& value) const {
  // The whole BCD record lies inside the buffer, which must have room for kBcdSize bytes. Nothing
  // is copied if the conversion throws.
  std::memcpy(buffer, pc::VarAsType(value, pc::varFMTBcd).RawBcd().bytes, platform::kBcdSize);
}
int TcxFMTBcdValueType::CompareValues(const void* a, const void* b) const {
  platform::Bcd x, y;
  std::memcpy(x.bytes, a, platform::kBcdSize);
  std::memcpy(y.bytes, b, platform::kBcdSize);
  return platform::CompareBcd(x, y);
}

TypedVariant TcxSQLTimeStampValueType::ValueOfBuffer(const void* buffer) const {
  // Comes out as a Date variant, not as a timestamp, so callers see a day number although the
  // buffer keeps the separate fields.
  return TypedVariant::Date(pc::SQLTimeStampToDateTime(Load<pc::TSQLTimeStamp>(buffer)));
}
void TcxSQLTimeStampValueType::StoreValue(void* buffer, const TypedVariant& value) const {
  Put(buffer, pc::VarAsType(value, pc::varSQLTimeStamp).RawTimeStamp());
}
int TcxSQLTimeStampValueType::CompareValues(const void* a, const void* b) const {
  const auto x = Load<pc::TSQLTimeStamp>(a), y = Load<pc::TSQLTimeStamp>(b);
  // Fields are compared from the largest unit down and the first difference decides. For 31
  // December 2020 against 1 January 2021 the year gives -1 and the month is never looked at.
  if (x.Year != y.Year) return x.Year - y.Year;
  if (x.Month != y.Month) return x.Month - y.Month;
  if (x.Day != y.Day) return x.Day - y.Day;
  if (x.Hour != y.Hour) return x.Hour - y.Hour;
  if (x.Minute != y.Minute) return x.Minute - y.Minute;
  if (x.Second != y.Second) return x.Second - y.Second;
  return Order(x.Fractions, y.Fractions);
}

// --- variant and object kinds ------------------------------------------------

int TcxVariantValueType::CompareBuffers(const void* a, const void* b) const {
  return CompareValues(Load<const void*>(a), Load<const void*>(b));
}
void TcxVariantValueType::ReleaseValue(void* buffer) const {
  delete Cell<TypedVariant>(buffer);
  Put<TypedVariant*>(buffer, nullptr);
}
TypedVariant TcxVariantValueType::ValueOfBuffer(const void* buffer) const {
  const TypedVariant* cell = Cell<TypedVariant>(buffer);
  // With no cell the result is a default-constructed variant, where the string kinds give empty
  // text.
  return cell != nullptr ? *cell : TypedVariant();
}
// No conversion takes place: the cell takes on the value together with its type, so one buffer can
// hold a number now and a string later.
void TcxVariantValueType::StoreValue(void* buffer, const TypedVariant& value) const {
  TypedVariant* cell = Cell<TypedVariant>(buffer);
  if (cell == nullptr) {
    cell = new TypedVariant(value);
    Put(buffer, cell);
  } else {
    *cell = value;
  }
}
int TcxVariantValueType::CompareValues(const void* a, const void* b) const {
  const auto* x = static_cast<const TypedVariant*>(a);
  const auto* y = static_cast<const TypedVariant*>(b);
  // As with strings, an absent cell sorts before a present one; only two present variants reach
  // CompareVariants.
  if (x == nullptr || y == nullptr) return Order(x != nullptr, y != nullptr);
  return CompareVariants(*x, *y);
}

// The buffer owns its object, so releasing the value destroys it. Other pointers to that object
// must not be used afterwards.
void TcxObjectValueType::ReleaseValue(void* buffer) const {
  delete Cell<pc::TObject>(buffer);
  Put<pc::TObject*>(buffer, nullptr);
}
TypedVariant TcxObjectValueType::ValueOfBuffer(const void* buffer) const {
  // The reference's identity as a number, as the integer kind shows it.
  return TypedVariant::Int64(static_cast<int64_t>(reinterpret_cast<uintptr_t>(Cell<pc::TObject>(buffer))));
}
int TcxObjectValueType::CompareValues(const void* a, const void* b) const {
  // Here a and b are buffers, unlike in the string and variant kinds. The order follows memory
  // addresses, so it separates objects but may change from run to run.
  return Order(reinterpret_cast<uintptr_t>(Cell<pc::TObject>(a)), reinterpret_cast<uintptr_t>(Cell<pc::TObject>(b)));
}
// Takes ownership of the object and destroys the one it replaces; passing null just empties the
// buffer.
void TcxObjectValueType::StoreObject(void* buffer, pc::TObject* object) const {
  pc::TObject* old = Cell<pc::TObject>(buffer);
  // Without this test, storing the object already held would delete it and leave its dangling
  // pointer in the buffer.
  if (old == object) return;
  delete old;
  Put(buffer, object);
}

// --- registry ----------------------------------------------------------------

void TcxValueTypeClassList::Register(TcxValueTypeClass type) {
  // A kind already in the list is skipped, so registering twice neither duplicates it nor moves
  // it.
  if (std::find(items_.begin(), items_.end(), type) == items_.end()) items_.push_back(type);
}
void TcxValueTypeClassList::Unregister(TcxValueTypeClass type) {
  // Removing a kind that is not in the list has no effect, and the others keep their order.
  items_.erase(std::remove(items_.begin(), items_.end(), type), items_.end());
}
// Needs the full class name in exact case, not the ShortName form. Returns null when no registered
// kind matches.
TcxValueTypeClass TcxValueTypeClassList::ItemByClassName(const std::string& name) const {
  for (TcxValueTypeClass t : items_) {
    if (name == t->ClassName()) return t;
  }
  return nullptr;
}

TcxValueTypeClassList* cxValueTypeClassList() {
  // A call after StopValueTypesUnit creates a new, empty list, so the returned pointer must not be
  // kept across a stop.
  if (registry == nullptr) registry = new TcxValueTypeClassList();
  return registry;
}

namespace {
// Start and stop both work from this list, so a new kind has to be added here to be registered.
// ValueTypeClass must return the same value for a type on each call, or Unregister would not find
// the entry.
std::vector<TcxValueTypeClass> AllKinds() {
  return {ValueTypeClass<TcxStringValueType>(),    ValueTypeClass<TcxWideStringValueType>(),
          ValueTypeClass<TcxSmallintValueType>(),  ValueTypeClass<TcxIntegerValueType>(),
          ValueTypeClass<TcxWordValueType>(),      ValueTypeClass<TcxBooleanValueType>(),
          ValueTypeClass<TcxFloatValueType>(),     ValueTypeClass<TcxCurrencyValueType>(),
          ValueTypeClass<TcxDateTimeValueType>(),  ValueTypeClass<TcxLargeIntValueType>(),
          ValueTypeClass<TcxFMTBcdValueType>(),    ValueTypeClass<TcxSQLTimeStampValueType>(),
          ValueTypeClass<TcxVariantValueType>(),   ValueTypeClass<TcxObjectValueType>()};
}
}  // namespace

void StartValueTypesUnit() {
  // The kinds are registered only when the counter's Start returns true; otherwise the call leaves
  // the registry alone.
  if (!value_types_unit_counter.Start()) return;
  for (TcxValueTypeClass t : AllKinds()) cxValueTypeClassList()->Register(t);
}

void StopValueTypesUnit() {
  if (!value_types_unit_counter.Stop()) return;
  const auto kinds = AllKinds();
  // Unregisters in the opposite order to registration, before the list itself goes.
  for (auto it = kinds.rbegin(); it != kinds.rend(); ++it) cxValueTypeClassList()->Unregister(*it);
  // Deleting the list also drops entries that other code registered and did not remove.
  delete registry;
  registry = nullptr;
}

}  // namespace ui::editors
