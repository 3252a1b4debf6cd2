/*
 * Checks the value type classes on raw memory: a kind stores a variant in an untyped buffer,
 * compares two buffers, gives the text and sends the value through a stream and back. Cases
 * supplies rows of stored values, and the first test runs the same steps on each row. Buffer holds
 * the memory for a kind and releases the value at the end of its scope. The object kind has its
 * own test, since it frees what it holds.
 */
#include "ui/editors/value_types.h"

#include <gtest/gtest.h>

#include <cstring>

namespace ui::editors {
namespace {

namespace pc = platform::classlib;
using V = TypedVariant;

// A value buffer that frees its cell at the end.
class Buffer {
 public:
  // The bytes start at zero, which stands for no value stored; CellsAndTexts compares such fresh
  // buffers. The eight extra bytes keep data() non-null even for a BufferSize of 0.
  explicit Buffer(TcxValueTypeClass type) : type_(type), bytes_(static_cast<size_t>(type->BufferSize()) + 8, 0) {}
  // Runs before bytes_ is destroyed, so the pointer to the cell is still readable.
  ~Buffer() { type_->ReleaseValue(data()); }
  void* data() { return bytes_.data(); }

 private:
  TcxValueTypeClass type_;
  std::vector<uint8_t> bytes_;
};

struct KindCase {
  TcxValueTypeClass type;
  const char* short_name;
  V low, high;       // stored values, low < high
  const char* high_text;
  bool coerces_abc;  // CoerceValue of "abc"
};

std::vector<KindCase> Cases() {
  platform::Bcd one, two, long_low, long_high;
  pc::TextToBcd("1.25", one);
  pc::TextToBcd("10", two);
  // Twenty digits: more than a double holds.
  pc::TextToBcd("12345678901234567890.5", long_low);
  // Differs from long_low only in the tenths. As doubles the two would round to the same number,
  // so comparing through a double would give 0 where the test needs less than 0.
  pc::TextToBcd("12345678901234567890.6", long_high);
  pc::TSQLTimeStamp a, b;
  a.Year = 2020, a.Month = 5, a.Day = 1;
  b = a;
  b.Second = 1;
  // Currency counts ten-thousandths, so 12345 shows as 1.2345. Dates count days from 30 December
  // 1899, so 2.5 is noon on 1 January 1900.
  return {
      {ValueTypeClass<TcxStringValueType>(), "String", V::String("abc"), V::String("abd"), "abd", true},
      {ValueTypeClass<TcxWideStringValueType>(), "WideString", V::String("a"), V::String("b"), "b", true},
      {ValueTypeClass<TcxSmallintValueType>(), "Smallint", V::Integer(-5), V::Integer(300), "300", false},
      {ValueTypeClass<TcxIntegerValueType>(), "Integer", V::Integer(-2), V::Integer(2147483647), "2147483647", false},
      {ValueTypeClass<TcxWordValueType>(), "Word", V::Integer(1), V::Integer(65535), "65535", false},
      {ValueTypeClass<TcxBooleanValueType>(), "Boolean", V::Boolean(false), V::Boolean(true), "True", false},
      {ValueTypeClass<TcxFloatValueType>(), "Float", V::Double(0.1), V::Double(2.5), "2.5", false},
      {ValueTypeClass<TcxCurrencyValueType>(), "Currency", V::Currency(-1), V::Currency(12345), "1.2345", false},
      {ValueTypeClass<TcxDateTimeValueType>(), "DateTime", V::Date(1.0), V::Date(2.5), "1/1/1900 12:00:00", false},
      {ValueTypeClass<TcxLargeIntValueType>(), "LargeInt", V::Int64(-(1LL << 40)), V::Int64(1LL << 40),
       "1099511627776", false},
      {ValueTypeClass<TcxFMTBcdValueType>(), "FMTBcd", V::FMTBcd(one), V::FMTBcd(two), "10", false},
      {ValueTypeClass<TcxFMTBcdValueType>(), "FMTBcd", V::FMTBcd(long_low), V::FMTBcd(long_high),
       "12345678901234567890.6", false},
      {ValueTypeClass<TcxSQLTimeStampValueType>(), "SQLTimeStamp", V::SQLTimeStamp(a), V::SQLTimeStamp(b),
       "5/1/2020 0:00:01", false},
      {ValueTypeClass<TcxVariantValueType>(), "Variant", V::Integer(1), V::String("x"), "x", true},
  };
}

TEST(ValueTypes, EachKindStoresComparesShowsAndStreams) {
  for (const KindCase& c : Cases()) {
    SCOPED_TRACE(c.type->ClassName());
    EXPECT_EQ(c.type->ShortName(), c.short_name);
    Buffer lo(c.type), hi(c.type);
    c.type->StoreValue(lo.data(), c.low);
    c.type->StoreValue(hi.data(), c.high);
    EXPECT_LT(c.type->CompareBuffers(lo.data(), hi.data()), 0);
    EXPECT_GT(c.type->CompareBuffers(hi.data(), lo.data()), 0);
    EXPECT_EQ(c.type->CompareBuffers(hi.data(), hi.data()), 0);
    EXPECT_EQ(c.type->TextOfBuffer(hi.data()), c.high_text);
    for (bool wide : {false, true}) {
      pc::TMemoryStream s;
      s.SetWideText(wide);
      c.type->WriteValueToStream(hi.data(), s);
      s.SetPosition(0);
      Buffer back(c.type);
      c.type->ReadValueFromStream(back.data(), s);
      // A reader that stops short or runs over would misread the next value in a longer stream, so
      // the position must end exactly at the size.
      EXPECT_EQ(s.Position(), s.Size());
      EXPECT_EQ(c.type->CompareBuffers(back.data(), hi.data()), 0) << "wide " << wide;
    }
    V abc = V::String("abc");
    EXPECT_EQ(c.type->CoerceValue(abc), c.coerces_abc);
    if (!c.coerces_abc) {
      EXPECT_EQ(abc, V::String("abc"));  // left in place
    }
    V null = V::Null();
    EXPECT_TRUE(c.type->CoerceValue(null));
  }
}

TEST(ValueTypes, RegistryHoldsTheFourteenKindsInOrder) {
  const char* names[] = {"TcxStringValueType",      "TcxWideStringValueType",  "TcxSmallintValueType",
                         "TcxIntegerValueType",     "TcxWordValueType",        "TcxBooleanValueType",
                         "TcxFloatValueType",       "TcxCurrencyValueType",    "TcxDateTimeValueType",
                         "TcxLargeIntValueType",    "TcxFMTBcdValueType",      "TcxSQLTimeStampValueType",
                         "TcxVariantValueType",     "TcxObjectValueType"};
  TcxValueTypeClassList* list = cxValueTypeClassList();
  ASSERT_EQ(list->Count(), 14);
  for (int i = 0; i < 14; ++i) EXPECT_STREQ(list->Items(i)->ClassName(), names[i]);
  // Registering a class a second time must not add an entry, so the count stays at 14.
  list->Register(list->Items(0));
  EXPECT_EQ(list->Count(), 14);
  EXPECT_EQ(list->ItemByClassName("TcxWordValueType"), ValueTypeClass<TcxWordValueType>());
}

TEST(ValueTypes, CellsAndTexts) {
  const auto* str = ValueTypeClass<TcxStringValueType>();
  Buffer none1(str), none2(str), empty(str);
  str->StoreValue(empty.data(), V::String(""));
  // A buffer without a value differs from one holding an empty string: two such buffers are equal,
  // and they sort before the empty string.
  EXPECT_EQ(str->CompareBuffers(none1.data(), none2.data()), 0);
  EXPECT_LT(str->CompareBuffers(none1.data(), empty.data()), 0);
  EXPECT_TRUE(str->HoldsText());

  // Text cells, wide or byte by the stream's flag.
  void* cell = nullptr;
  EXPECT_EQ(str->TextOfCell(&cell), "");
  str->StoreText(&cell, "caf\xE9");
  for (bool wide : {false, true}) {
    pc::TMemoryStream s;
    s.SetWideText(wide);
    str->WriteTextToStream(&cell, s);
    // A four-byte length comes first, then four characters of one or two bytes: 8 bytes in all for
    // byte text, 12 for wide.
    EXPECT_EQ(s.Size(), wide ? 4 + 8 : 4 + 4);
    s.SetPosition(0);
    void* back = nullptr;
    str->ReadTextFromStream(&back, s);
    EXPECT_EQ(str->TextOfCell(&back), "caf\xE9");
    str->ReleaseTextCell(&back);
    EXPECT_EQ(back, nullptr);
  }
  str->ReleaseTextCell(&cell);

  // The variant kind: no cell sorts first.
  const auto* var = ValueTypeClass<TcxVariantValueType>();
  Buffer v0(var), v1(var);
  var->StoreValue(v1.data(), V());
  EXPECT_LT(var->CompareBuffers(v0.data(), v1.data()), 0);

  // Storing a value the kind cannot hold raises the variant error.
  const auto* integer = ValueTypeClass<TcxIntegerValueType>();
  Buffer i(integer);
  EXPECT_THROW(integer->StoreValue(i.data(), V::String("x")), pc::EVariantError);
  int32_t raw = 7;
  EXPECT_EQ(integer->ValueOfData(&raw), V::Integer(7));
}

TEST(ValueTypes, ObjectKindOwnsItsObject) {
  // Static because a member function of a local class cannot use the automatic variables of the
  // enclosing function.
  static int freed = 0;
  struct Probe : pc::TObject {
    ~Probe() override { ++freed; }
  };
  const auto* obj = ValueTypeClass<TcxObjectValueType>();
  Buffer b(obj);
  static_cast<const TcxObjectValueType*>(obj)->StoreObject(b.data(), new Probe);
  static_cast<const TcxObjectValueType*>(obj)->StoreObject(b.data(), new Probe);
  EXPECT_EQ(freed, 1);
  // Buffer's destructor releases the same memory again, so ReleaseValue has to leave it empty;
  // otherwise the object would be deleted twice.
  obj->ReleaseValue(b.data());
  EXPECT_EQ(freed, 2);
  pc::TMemoryStream s;
  obj->WriteValueToStream(b.data(), s);
  EXPECT_EQ(s.Size(), 0);
}

}  // namespace
}  // namespace ui::editors
