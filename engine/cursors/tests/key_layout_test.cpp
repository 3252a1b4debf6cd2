// Index keys: how they are built from records and compared, and which
// stored definitions a cursor refuses to use.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "engine/cursors/btree/key_layout.h"
#include "engine/cursors/tests/index_test_support.h"
#include "engine/foundation/errors/error_codes.h"
#include "engine/foundation/values/key_encoding.h"

namespace engine::testing {
namespace {

// One key field, Int (integer) or Str (string of 10), in a layout made by
// hand; the record has the field at offset 25.
struct CompareCase {
  const char* name;
  bool string;
  bool descending;
  bool unique;
  bool case_insensitive;
  uint32_t locale;
  std::optional<std::string> a;  // the value as text; nullopt is NULL
  // RecordID stored in the record of a. It reaches the key only when unique is false, as the
  // 4-byte suffix; in a unique key it must have no effect, which UniqueEqualFieldsEqualKeys checks
  // with 1 against 2.
  uint32_t a_id;
  std::optional<std::string> b;
  uint32_t b_id;
  uint16_t length;  // 0: the whole key
  // What CompareKeys(a, b) must return exactly: -1, 0 or 1. The swapped call must return the
  // negated value.
  int expected;
};

// gtest finds this by argument-dependent lookup, so it has to stay in the namespace of
// CompareCase. Without it a failing case would be printed as raw bytes instead of by name.
void PrintTo(const CompareCase& c, std::ostream* os) { *os << c.name; }

class CompareKeysTable : public ::testing::TestWithParam<CompareCase> {
 protected:
  void SetUp() override {
    const CompareCase& c = GetParam();
    field_ = Field("F", c.string ? 1 : 6, c.string ? 10 : 0);
    field_.SetNumber(1);
    // KeyOf writes the presence byte at 25 and the value at 26 as literals, so this offset and
    // those two must change together.
    field_.SetOffset(25);
    layout_.IndexNumber = 1;
    layout_.FieldCount = 1;
    layout_.FieldNumbers[0] = 1;
    // The layout keeps a pointer, not a copy, so the definition has to live as long as the layout.
    // Both are members of the fixture.
    layout_.Fields[0] = &field_;
    layout_.DataTypes[0] = field_.DataType();
    layout_.KeySizes[0] = FieldKeySize(field_);
    layout_.Descending[0] = c.descending;
    layout_.Unique = c.unique;
    layout_.CaseInsensitive = c.case_insensitive;
    layout_.Locale = c.locale;
    // Each key field takes a presence byte plus its key size, and a non-unique key adds 4 bytes
    // for the RecordID. An integer gives 4 + 1 = 5, or 9 when not unique; the string of 10 gives
    // 11 + 1 = 12.
    layout_.KeyLength = static_cast<uint16_t>(layout_.KeySizes[0] + 1 + (c.unique ? 0 : 4));
  }

  // Builds a record holding just the RecordID and the one field, then its key. NULL leaves the
  // presence byte and the value zero. The text is copied without a length check, so a string case
  // must stay within the field's 10 bytes. The whole key buffer is returned, not cut to KeyLength,
  // so callers pass the length to compare.
  std::vector<uint8_t> KeyOf(const std::optional<std::string>& value, uint32_t id) {
    std::vector<uint8_t> record(64, 0);
    platform::StoreLE32(record.data() + 5, id);
    if (value) {
      record[25] = 1;
      if (GetParam().string) {
        std::memcpy(record.data() + 26, value->data(), value->size());
      } else {
        platform::StoreLE32(record.data() + 26, static_cast<uint32_t>(std::stoi(*value)));
      }
    }
    // A non-zero fill, so that a byte BuildKey failed to write would not look like zero padding.
    std::vector<uint8_t> key(kKeyBufferSize, 0xEE);
    BuildKey(layout_, record.data(), 0, key.data());
    return key;
  }

  TFieldDefinition field_;
  TKeyLayout layout_;
};

// Comparing in both directions catches an order that is right one way only, such as a NULL or
// descending rule applied to the first argument alone.
TEST_P(CompareKeysTable, OrdersKeys) {
  const CompareCase& c = GetParam();
  const std::vector<uint8_t> a = KeyOf(c.a, c.a_id);
  const std::vector<uint8_t> b = KeyOf(c.b, c.b_id);
  const uint16_t length = c.length ? c.length : layout_.KeyLength;
  EXPECT_EQ(CompareKeys(layout_, a.data(), b.data(), length), c.expected);
  EXPECT_EQ(CompareKeys(layout_, b.data(), a.data(), length), -c.expected);
}

// Columns follow CompareCase: string, descending, unique, case_insensitive, locale, then a and its
// id, b and its id, length, expected. Lengths count the presence byte: for "abcX" and "abcY", 4
// covers that byte and "abc", so the keys are equal, while 5 reaches X against Y and gives -1. In
// LengthBeforeTheSuffix, 5 is the whole integer field, so RecordIDs 2 and 1 are not compared.
// Without a locale bytes decide: "a" (0x61) follows "B" (0x42); with one it comes first.
const CompareCase kCompareCases[] = {
    {"NullFirstAscending", false, false, true, false, 0, std::nullopt, 1, "-5", 1, 0, -1},
    {"NullLastDescending", false, true, true, false, 0, std::nullopt, 1, "-5", 1, 0, 1},
    {"NegativeBelowPositive", false, false, true, false, 0, "-1", 1, "1", 1, 0, -1},
    {"DescendingInteger", false, true, true, false, 0, "-1", 1, "1", 1, 0, 1},
    {"UniqueEqualFieldsEqualKeys", false, false, true, false, 0, "7", 1, "7", 2, 0, 0},
    {"SuffixOrdersByRecordID", false, false, false, false, 0, "7", 2, "7", 1, 0, 1},
    {"SuffixAscendsUnderDescendingField", false, true, false, false, 0, "7", 1, "7", 2, 0, -1},
    {"NoLocaleByteOrder", true, false, true, false, 0, "a", 1, "B", 1, 0, 1},
    {"NoLocaleCaseByteOrder", true, false, true, false, 0, "abc", 1, "ABC", 1, 0, 1},
    {"LocaleCollation", true, false, true, false, 1033, "a", 1, "B", 1, 0, -1},
    {"LocaleCaseCounts", true, false, true, false, 1033, "abc", 1, "ABC", 1, 0, -1},
    {"CaseInsensitiveEqual", true, false, true, true, 1033, "abc", 1, "ABC", 1, 0, 0},
    {"LocaleIgnoresAccents", true, false, true, false, 1033, "ete", 1, "\xe9t\xe9", 1, 0, 0},
    {"LocaleDescendingString", true, true, true, false, 1033, "a", 1, "b", 1, 0, 1},
    {"LocaleNullFirst", true, false, true, false, 1033, std::nullopt, 1, "a", 1, 0, -1},
    {"LengthEndsInsideField", true, false, true, false, 0, "abcX", 1, "abcY", 1, 4, 0},
    {"LengthCoversTheDifference", true, false, true, false, 0, "abcX", 1, "abcY", 1, 5, -1},
    {"LocaleLengthEndsInsideField", true, false, true, false, 1033, "abcX", 1, "abcY", 1, 4, 0},
    {"LocaleLengthOfNullByteOnly", true, false, true, false, 1033, "a", 1, "b", 1, 1, 0},
    {"LengthBeforeTheSuffix", false, false, false, false, 0, "7", 2, "7", 1, 5, 0},
};

// The case name becomes part of the test name, so names must be unique within the table and made
// of letters and digits.
INSTANTIATE_TEST_SUITE_P(Cases, CompareKeysTable, ::testing::ValuesIn(kCompareCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Indexes set up from their definitions order keys as the field by field
// comparison does, whichever comparison the layout takes: every pair of a
// set of keys (NULLs, shared prefixes, case and accent variants, signs) over
// the whole key and over shorter lengths.
struct OrderShape {
  const char* name;
  IndexShape shape;
};

void PrintTo(const OrderShape& c, std::ostream* os) { *os << c.name; }

// TEST_P needs both a test fixture and the parameter interface; IndexFiles brings the first along
// with MakeIndex and Key.
class SetUpLayoutOrder : public IndexFiles, public ::testing::WithParamInterface<OrderShape> {};

TEST_P(SetUpLayoutOrder, AgreesWithFieldByField) {
  MakeIndex(GetParam().shape);
  // Num enters the key only when num_first_descending is set, and Code only with code_last;
  // otherwise those values leave the key unchanged. Records 2 and 8 share Name and Code, so in a
  // unique index without Num their keys are equal, while a non-unique one tells them apart by
  // RecordID.
  const std::vector<RecordValues> values = {
      {.num = std::nullopt, .name = std::nullopt, .record_id = 1, .code = std::nullopt},
      {.num = -5, .name = "abc", .record_id = 2, .code = "x"},
      {.num = 5, .name = "ABC", .record_id = 3, .code = std::nullopt},
      {.num = 5, .name = "abd", .record_id = 4, .code = "y"},
      {.num = 0, .name = "ab", .record_id = 5, .code = "x"},
      {.num = -1, .name = "\xe9t\xe9", .record_id = 6, .code = "Z"},
      {.num = 1, .name = "ete", .record_id = 7, .code = std::nullopt},
      {.num = 5, .name = "abc", .record_id = 8, .code = "x"},
  };
  std::vector<std::vector<uint8_t>> keys;
  for (const RecordValues& v : values) keys.push_back(Key(v));
  const uint32_t full = layout.KeyLength;
  // Each length stops at a different kind of place. ExactLength leaves out the RecordID suffix,
  // and 1 is just the first presence byte. With Num first, 6 ends right after Name's presence byte
  // (5 for Num, then 1); otherwise it ends five bytes into Name. Half of the plain 22-byte key is
  // 11, in the middle of the string.
  for (uint32_t length : {full, uint32_t{layout.ExactLength()}, full / 2, uint32_t{1}, uint32_t{6}}) {
    for (const auto& a : keys) {
      // Both loops run over the whole set, so each pair is compared in both orders and each key
      // also with itself: 64 comparisons per length.
      for (const auto& b : keys) {
        EXPECT_EQ(CompareKeys(layout, a.data(), b.data(), length),
                  CompareKeysByField(layout, a.data(), b.data(), length))
            << "length " << length;
      }
    }
  }
}

// Designated initializers must follow the order of the members in IndexShape. ThirdField has the
// longest key: 22 bytes for Name, 10 for Code and 4 for the RecordID, 36 in all.
const OrderShape kOrderShapes[] = {
    {"Plain", {}},
    {"NotUnique", {.unique = false}},
    {"DescendingField", {.num_first_descending = true}},
    {"Locale", {.locale = 1033}},
    {"LocaleCaseInsensitive", {.case_insensitive = true, .locale = 1033}},
    {"CaseInsensitiveNoLocale", {.case_insensitive = true}},
    {"ThirdField", {.unique = false, .locale = 1033, .code_last = true}},
};

INSTANTIATE_TEST_SUITE_P(Shapes, SetUpLayoutOrder, ::testing::ValuesIn(kOrderShapes),
                         [](const auto& info) { return std::string(info.param.name); });

class KeyLayoutFiles : public IndexFiles {};

TEST_F(KeyLayoutFiles, BuildsKeysOfEveryKind) {
  // Not unique, so the key ends in the RecordID, which the first checks depend on. Name alone is
  // the key field here; Num does not take part.
  MakeIndex({.unique = false});
  // Equal fields: distinct keys, ordered by RecordID, equal over the fields.
  const auto first = Key({.num = 1, .name = "x", .record_id = 9});
  const auto second = Key({.num = 1, .name = "x", .record_id = 10});
  EXPECT_LT(CompareKeys(layout, first.data(), second.data(), layout.KeyLength), 0);
  EXPECT_EQ(CompareKeys(layout, first.data(), second.data(), layout.ExactLength()), 0);
  // NULL leaves its value bytes zero.
  const auto null = Key({.num = std::nullopt, .name = std::nullopt, .record_id = 3});
  // Leaving out the 4 suffix bytes, the key is zero throughout, the presence byte included: 22
  // zeros in a key of 26.
  EXPECT_EQ(std::count(null.begin(), null.end() - 4, 0), layout.KeyLength - 4);

  // The default primary index keys the RecordID, always present.
  TKeyLayout primary;
  SetupKeyLayout(*index, kPrimaryIndex, primary);
  ASSERT_EQ(primary.KeyLength, 5);
  std::vector<uint8_t> key(kKeyBufferSize);
  const auto record = Record({.num = std::nullopt, .name = std::nullopt, .record_id = 7});
  BuildKey(primary, record.data(), 0, key.data());
  // The presence byte is 1 although both user fields are NULL. The record holds the RecordID
  // little-endian, so the expected bytes come from EncodeIntegerKey rather than from the record.
  uint8_t expected[5] = {1};
  EncodeIntegerKey(7, expected + 1);
  EXPECT_EQ(std::vector<uint8_t>(key.begin(), key.begin() + 5), std::vector<uint8_t>(expected, expected + 5));

  // Natural order: the record number, 4 bytes.
  TKeyLayout natural;
  SetupKeyLayout(*index, kNaturalOrder, natural);
  EXPECT_TRUE(natural.IsNatural());
  EXPECT_EQ(natural.KeyLength, 4);
  // The number passed here, 12, differs from the record's RecordID, 7, so a key built from the
  // wrong one would show. There is no presence byte, hence 4 bytes instead of 5.
  BuildKey(natural, record.data(), 12, key.data());
  uint8_t number[4];
  EncodeIntegerKey(12, number);
  EXPECT_EQ(std::vector<uint8_t>(key.begin(), key.begin() + 4), std::vector<uint8_t>(number, number + 4));
}

// The arrays are compared whole, not just up to FieldCount, so entries left over from an index
// with more key fields count as a difference. Fields compares pointers: both layouts must refer to
// the same definitions. A member added to TKeyLayout has to be added here too, or the reuse test
// will not notice it going stale.
bool SameLayout(const TKeyLayout& a, const TKeyLayout& b) {
  return a.IndexNumber == b.IndexNumber && a.KeyLength == b.KeyLength && a.FieldCount == b.FieldCount &&
         a.CaseInsensitive == b.CaseInsensitive && a.Unique == b.Unique && a.NoKeyCounts == b.NoKeyCounts &&
         a.Compression == b.Compression && a.Locale == b.Locale && a.FieldNumbers == b.FieldNumbers &&
         a.Descending == b.Descending && a.KeySizes == b.KeySizes && a.DataTypes == b.DataTypes &&
         a.Fields == b.Fields;
}

// A layout set up again for another index (as a change does for every
// index of every record) is the layout a fresh setup gives, whatever it
// held before: more key fields, natural order, or a setup that raised.
TEST_F(KeyLayoutFiles, SetUpAgainEqualsAFreshSetup) {
  // Three key fields, Num, Name and Code, so that moving on to the one-field primary index leaves
  // two entries to be cleared.
  MakeIndex({.unique = false, .num_first_descending = true, .code_last = true});
  ASSERT_EQ(layout.FieldCount, 3);
  constexpr uint8_t kUnused = 5;
  TKeyLayout reused;
  // The order matters, since reused carries its state from one slot to the next: three fields to
  // one, to natural order, back to three, then the unused slot and a usable one right after it.
  for (const uint8_t slot : {kIndex, kPrimaryIndex, kNaturalOrder, kIndex, kUnused, kPrimaryIndex, kIndex, kNoIndex}) {
    SCOPED_TRACE(static_cast<int>(slot));
    TKeyLayout fresh;
    // RaisedCode gives 0 when nothing is raised. After a setup that raises, the layouts must still
    // be equal, so a refused setup has to leave the same contents whatever was there before.
    const uint16_t fresh_code = RaisedCode([&] { SetupKeyLayout(*index, slot, fresh); });
    EXPECT_EQ(RaisedCode([&] { SetupKeyLayout(*index, slot, reused); }), fresh_code);
    EXPECT_TRUE(SameLayout(reused, fresh));
  }
}

// Stored definitions that cannot be used as they are raise 10026 when the
// index is selected.
struct RefusedCase {
  const char* name;
  uint32_t page_size;
  uint16_t name_size;     // declared size of the Name field
  int key_length_change;  // added to the length the fields give
  uint8_t slot;           // the index selected
  bool blob_field;
  // 0 where the setup must succeed.
  uint16_t expected;
};

void PrintTo(const RefusedCase& c, std::ostream* os) { *os << c.name; }

class RefusedDefinitions : public TableFiles, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(RefusedDefinitions, RaiseInvalidKey) {
  const RefusedCase& c = GetParam();
  CreateData(LaidOut({Field("Name", 1, c.name_size), Field("Notes", 3, 0, 22)}), c.page_size);
  CreateIndex();
  TIndexDefinition definition;
  definition.SetName("ByName");
  definition.SetFieldNumber(0, c.blob_field ? 2 : 1);
  definition.SetFieldCount(1);
  definition.SetUnique(true);
  // Taken from the field really chosen, so with a change of 0 the stored length agrees with the
  // fields and the case tests something other than a length mismatch.
  const uint32_t fields_length = FieldKeySize(*data->GetFieldDef(c.blob_field ? 2 : 1)) + 1;
  definition.SetKeyLength(static_cast<uint16_t>(fields_length + c.key_length_change));
  // The definition always goes into slot 1, while the setup below selects c.slot; SlotNotInUse
  // asks for 5 with just one index defined.
  index->SetIndexCount(1);
  index->SetIndexDef(1, definition);
  TKeyLayout layout;
  EXPECT_EQ(RaisedCode([&] { SetupKeyLayout(*index, c.slot, layout); }), c.expected);
  index->DeleteIndexDef(1, true);
  // This fixture derives from TableFiles directly and does not get the TearDown of IndexFiles, so
  // the test closes the files itself. The check above is an EXPECT, so a mismatch still gets here.
  CloseAll();
}

// A name of declared size d gives a key of d + 2 bytes: the string's d + 1 and the presence byte.
// The limits are tested from both sides: 4108 gives 4110, still accepted, and 4109 gives 4111. On
// 1024-byte pages the page sets a lower limit: 495 gives 497, accepted, and 496 gives 498,
// refused. LengthDisagreesWithFields stores 25 where the fields give 22.
const RefusedCase kRefusedCases[] = {
    {"Sound", 16384, 20, 0, 1, false, 0},
    {"LengthDisagreesWithFields", 16384, 20, 3, 1, false, DUVEZE_INVALIDKEY},
    {"LongestKey", 16384, 4108, 0, 1, false, 0},
    {"LongerThan4110", 16384, 4109, 0, 1, false, DUVEZE_INVALIDKEY},
    {"TwoInnerEntries", 1024, 495, 0, 1, false, 0},
    {"UnderTwoInnerEntries", 1024, 496, 0, 1, false, DUVEZE_INVALIDKEY},
    {"BlobKeyField", 16384, 20, 0, 1, true, DUVEZE_INVALIDKEY},
    {"SlotNotInUse", 16384, 20, 0, 5, false, DUVEZE_INVALIDKEY},
};

INSTANTIATE_TEST_SUITE_P(Cases, RefusedDefinitions, ::testing::ValuesIn(kRefusedCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace engine::testing
