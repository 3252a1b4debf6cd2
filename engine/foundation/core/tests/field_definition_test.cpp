/*
 * Checks the definition of one table field, a block of raw bytes reached through accessors, and
 * the free functions that work from it. The size tests derive a field's physical and key sizes
 * from its type, sub type and declared size. The key tests then pass such fields to
 * FieldValueToKey and check letter case, zero filling, sort order and buffer limits. The last test
 * checks which default texts a type accepts. Type numbers are written out as literals, so these
 * tables also pin the numbering.
 */
#include "engine/foundation/core/field_definition.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "engine/foundation/text/locales.h"
#include "platform/bcd.h"
#include "platform/byte_order.h"

namespace engine {
namespace {

// Type, sub type and declared size must be set before SetFieldPhysicalSize, which works the
// physical size out from them. If that fails, the calling test is marked as failed but still gets
// the field.
TFieldDefinition Field(TFieldDataType type, TFieldSubType sub_type = 0, uint16_t declared = 0) {
  TFieldDefinition field;
  field.SetDataType(type);
  field.SetSubType(sub_type);
  field.SetDeclaredSize(declared);
  EXPECT_TRUE(SetFieldPhysicalSize(field));
  return field;
}

// Each number has two different bytes, so a swapped byte order shows up: 0x0102 must lie as 02 at
// offset 0 and 01 at offset 1.
TEST(FieldDefinition, FieldsLieAtTheirOffsets) {
  TFieldDefinition field;
  field.SetNumber(0x0102);
  field.SetName("Name");
  field.SetDataType(1);
  field.SetDeclaredSize(0x0304);
  field.SetOffset(0x0506);
  field.SetDefaultText("x");
  EXPECT_EQ(field.Bytes[0], 0x02);
  EXPECT_EQ(field.Bytes[1], 0x01);
  // Texts are stored as a length byte followed by the characters, here 4 and then "Name".
  EXPECT_EQ(field.Bytes[2], 4);
  EXPECT_EQ(std::memcmp(&field.Bytes[3], "Name", 4), 0);
  EXPECT_EQ(field.Bytes[164], 1);
  EXPECT_EQ(field.Bytes[166], 0x04);
  EXPECT_EQ(field.Bytes[167], 0x03);
  EXPECT_EQ(field.Bytes[172], 0x06);
  EXPECT_EQ(field.Bytes[173], 0x05);
  EXPECT_EQ(field.Bytes[378], 1);
  EXPECT_EQ(field.Bytes[379], 'x');

  // A length byte beyond the field's width reads as the width and is cut.
  field.Bytes[TFieldDefinition::kName] = 200;
  EXPECT_EQ(field.Name().size(), 60u);
  field.Bytes[TFieldDefinition::kMinText] = 255;
  field.CutShortTexts();
  EXPECT_EQ(field.Bytes[TFieldDefinition::kName], 60);
  EXPECT_EQ(field.Bytes[TFieldDefinition::kMinText], 100);
  // The setter cuts as well: of 70 characters, the 60 that fit are kept.
  field.SetName(std::string(70, 'n'));
  EXPECT_EQ(field.Name(), std::string(60, 'n'));
}

TEST(FieldDefinition, PhysicalAndKeySizes) {
  struct Case {
    TFieldDataType type;
    TFieldSubType sub_type;
    uint16_t declared;
    uint16_t physical;
    uint16_t key;
  };
  // Text of type 1 takes one byte more than its characters: declared 10 gives 11, and with sub
  // type 32, at two bytes a character, 2 * 10 + 1 = 21. Type 8 is the one row whose key is shorter
  // than its value, 8 bytes against 34.
  const Case cases[] = {
      {1, 0, 10, 11, 11},  {1, 32, 10, 21, 21}, {2, 0, 0, 4, 4},    {3, 0, 0, 8, 8},
      {4, 0, 0, 2, 2},     {5, 0, 0, 2, 2},     {6, 0, 0, 4, 4},    {7, 0, 0, 8, 8},
      {8, 0, 0, 34, 8},    {9, 100, 16, 16, 16}, {10, 0, 0, 4, 4},  {11, 0, 0, 8, 8},
      {12, 0, 0, 2, 2},    {15, 0, 40, 40, 40}, {18, 0, 0, 8, 8},   {13, 0, 7, 7, 7},
  };
  for (const Case& c : cases) {
    TFieldDefinition field = Field(c.type, c.sub_type, c.declared);
    EXPECT_EQ(field.PhysicalSize(), c.physical) << int(c.type);
    EXPECT_EQ(FieldKeySize(field), c.key) << int(c.type);
  }
  // 2 * 40000 + 1 = 80001 does not fit the 16-bit size. The call must report this and leave the
  // earlier size of 9 as it was.
  TFieldDefinition wide;
  wide.SetDataType(1);
  wide.SetSubType(32);
  wide.SetDeclaredSize(40000);
  wide.SetPhysicalSize(9);
  EXPECT_FALSE(SetFieldPhysicalSize(wide));
  EXPECT_EQ(wide.PhysicalSize(), 9);

  TFieldDefinition decimal = Field(8);
  decimal.SetDeclaredDecimals(3);
  SetFieldPhysicalDecimals(decimal);
  EXPECT_EQ(decimal.PhysicalDecimals(), 3);
}

// The key buffer holds the null flag, the field's 9 key bytes and one guard byte, 0xAA, that must
// survive. The z's behind the value's terminating zero must come out as zeros, or two equal texts
// with different leftovers would get different keys.
TEST(FieldValueToKey, UpperCasesTheKeyNeverTheValue) {
  TFieldDefinition field = Field(1, 0, 8);  // physical 9
  uint8_t value[9] = {'M', 'i', 'x', 'e', 'd', 0, 'z', 'z', 'z'};
  const std::vector<uint8_t> before(value, value + 9);
  uint8_t key[11];
  std::memset(key, 0xAA, sizeof key);
  key[0] = 1;
  FieldValueToKey(field, value, key, true, 0);
  EXPECT_EQ(std::vector<uint8_t>(value, value + 9), before);
  EXPECT_EQ(key[0], 1);  // the caller's null flag
  EXPECT_EQ(std::memcmp(key + 1, "MIXED\0\0\0\0", 9), 0);
  EXPECT_EQ(key[10], 0xAA);  // nothing beyond the field's key bytes

  // A value that fills the field keeps a terminating zero inside the key.
  uint8_t full[9];
  std::memset(full, 'q', sizeof full);
  FieldValueToKey(field, full, key, true, 0);
  EXPECT_EQ(std::memcmp(key + 1, "QQQQQQQQ\0", 9), 0);
  EXPECT_EQ(key[10], 0xAA);
  FieldValueToKey(field, value, key, false, 0);
  EXPECT_EQ(std::memcmp(key + 1, "Mixed\0\0\0\0", 9), 0);
}

// Keys of numbers sort as the numbers do.
TEST(FieldValueToKey, NumericKeysKeepTheOrder) {
  // Vectors compare byte by byte as unsigned numbers, the order a plain memory comparison of keys
  // gives. The flag byte is 0 in every key, so only the value decides.
  auto key_of = [](const TFieldDefinition& field, const std::vector<uint8_t>& value) {
    std::vector<uint8_t> key(1 + FieldKeySize(field), 0);
    FieldValueToKey(field, value.data(), key.data(), false, 0);
    return key;
  };
  auto int32 = [](int32_t v) {
    std::vector<uint8_t> b(4);
    platform::StoreLE32(b.data(), static_cast<uint32_t>(v));
    return b;
  };
  auto float64 = [](double v) {
    std::vector<uint8_t> b(8);
    platform::StoreLEDouble(b.data(), v);
    return b;
  };
  // The argument counts ten-thousandths, so 12500 stands for 1.25.
  auto bcd = [](int64_t currency) {
    platform::Bcd value;
    EXPECT_TRUE(platform::CurrToBcd(currency, value, 20, 4));
    return std::vector<uint8_t>(value.bytes, value.bytes + platform::kBcdSize);
  };
  const TFieldDefinition integer = Field(6), real = Field(7), decimal = Field(8);
  EXPECT_LT(key_of(integer, int32(-5)), key_of(integer, int32(3)));
  EXPECT_LT(key_of(integer, int32(3)), key_of(integer, int32(70000)));
  EXPECT_LT(key_of(real, float64(-2.5)), key_of(real, float64(-0.5)));
  EXPECT_LT(key_of(real, float64(-0.5)), key_of(real, float64(1e10)));
  EXPECT_LT(key_of(decimal, bcd(-12500)), key_of(decimal, bcd(12500)));
  EXPECT_LT(key_of(decimal, bcd(12500)), key_of(decimal, bcd(14000)));  // 1.25 < 1.40
  EXPECT_EQ(key_of(decimal, bcd(0)), key_of(decimal, std::vector<uint8_t>(34, 0xFF)));  // malformed: 0
}

// A definition read from a damaged file may give a fixed-size type any
// physical size: the key stays inside its 1 + FieldKeySize bytes and the
// value is read only within its physical size.
TEST(FieldValueToKey, ADamagedPhysicalSizeNeverLeavesTheBuffers) {
  struct Case {
    TFieldDataType type;
    uint16_t physical;
  };
  // Most sizes are too small for their type, such as 3 bytes for type 6, which normally takes 4;
  // {6, 9} is too large.
  const Case cases[] = {{6, 1}, {6, 3}, {2, 3}, {5, 1}, {4, 1}, {7, 4}, {11, 7}, {18, 2}, {8, 10}, {8, 33}, {6, 9}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.type) + " / " + std::to_string(c.physical));
    TFieldDefinition field;
    field.SetDataType(c.type);
    field.SetPhysicalSize(c.physical);
    // Exactly sized heap blocks, so that the sanitizer sees a step outside.
    const std::vector<uint8_t> value(c.physical, 0x5A);
    // The two key buffers start with different fillings, 0xEE and 0x11, so a key byte that is
    // never written differs between them. Byte 0 is left out of the comparison because it belongs
    // to the caller and keeps its filling.
    std::vector<uint8_t> key(1 + FieldKeySize(field), 0xEE);
    FieldValueToKey(field, value.data(), key.data(), false, 0);
    EXPECT_EQ(key[0], 0xEE);  // the caller's null flag
    // The same bytes whatever the buffer held: nothing left unwritten.
    std::vector<uint8_t> again(key.size(), 0x11);
    FieldValueToKey(field, value.data(), again.data(), false, 0);
    EXPECT_TRUE(std::equal(key.begin() + 1, key.end(), again.begin() + 1));
  }
}

TEST(IsValidDefaultText, ByType) {
  struct Case {
    const char* text;
    TFieldDataType type;
    bool valid;
  };
  // Number types are tried at their limits: type 5 takes -32768 but not 32768, and type 12 takes
  // 65535 but not -1. Dates must exist in the calendar, so February 29 passes in 2024 and fails in
  // 2023. The CURRENT_ words match in any letter case, but only for fitting types: type 11 takes
  // CURRENT_DATE, while type 2 refuses CURRENT_TIMESTAMP.
  const Case cases[] = {
      {"", 3, true},
      {"anything", 1, true},
      {"anything", 9, true},
      {"anything", 15, true},
      {"anything", 19, true},
      {"x", 3, false},
      {"current_date", 2, true},
      {"2024-02-29", 2, true},
      {"2023-02-29", 2, false},
      {"CURRENT_TIME", 2, false},
      {"Current_Time", 10, true},
      {"12:30", 10, true},
      {"CURRENT_DATE", 11, true},
      {"CURRENT_TIMESTAMP", 11, true},
      {"2024-01-02 03:04", 11, true},
      {"2024-01-02", 11, true},
      {"CURRENT_TIMESTAMP", 2, false},
      {"true", 4, true},
      {"yes", 4, false},
      {"-32768", 5, true},
      {"32768", 5, false},
      {"2147483647", 6, true},
      {"2147483648", 6, false},
      {"1.5e3", 7, true},
      {"abc", 7, false},
      {"12.34", 8, true},
      {"65535", 12, true},
      {"-1", 12, false},
      {"9223372036854775807", 18, true},
      {"1x", 18, false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsValidDefaultText(c.text, c.type), c.valid) << c.text << " " << int(c.type);
}

}  // namespace
}  // namespace engine
