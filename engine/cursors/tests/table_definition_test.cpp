// The definition check: one table of definitions and the code each gives,
// the bytes it completes, and the comparisons alter uses.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/cursors/data_cursor.h"
#include "engine/cursors/table_definition.h"
#include "engine/foundation/errors/error_codes.h"
#include "engine/storage/tests/table_test_support.h"
#include "platform/byte_order.h"

namespace engine::testing {
namespace {

// Code (1, string 20), Name (1, string 30), Price (8, BCD 2 decimals),
// Notes (memo); primary on Code, a non-unique index on Name, the text
// index on Name and Notes.
TTableDefinition Baseline() {
  TTableDefinition definition;
  // The blanks around " Name ", like the one before " ByName" below, are deliberate: the check
  // trims names in place, and CompletesRecordsInPlace expects "Name" and "ByName" back.
  definition.Fields = {Field("Code", 1, 20), Field(" Name ", 1, 30), Field("Price", 8), Field("Notes", 3, 0, 22)};
  definition.Fields[2].SetDeclaredDecimals(2);
  // Indexes refer to fields by these numbers, not by position in the list, so Code is 1 and Notes
  // is 4. The numbers start at 1 because a 0 in an index's field list marks an unused slot.
  for (size_t i = 0; i < definition.Fields.size(); ++i) definition.Fields[i].SetNumber(static_cast<uint16_t>(i + 1));
  TIndexDefinition& primary = definition.Indexes.Places[kPrimaryIndex];
  primary.SetFieldNumber(0, 1);
  TIndexDefinition& by_name = definition.Indexes.Places[1];
  by_name.SetName(" ByName");
  by_name.SetFieldNumber(0, 2);
  // Counts only the indexes from Places[1] on. The primary and the text index have fixed places of
  // their own and stay out of it, so the count is 1 with three indexes defined.
  definition.Indexes.SecondaryCount = 1;
  TIndexDefinition& text = definition.Indexes.Places[kTextIndex];
  text.SetFieldNumber(0, 2);
  text.SetFieldNumber(1, 4);
  return definition;
}

// Runs the check through a cursor that has a table name but is not opened. Most tests pass only
// definitions in memory; ResultDescriptors alone creates the table and opens the cursor.
class TableDefinitionTest : public TableTest {
 protected:
  void SetUp() override {
    directory_ = &Open(engine_->AddSession());
    cursor_ = std::make_unique<TDataCursor>(*directory_, false);
    cursor_->SetTableName("Stock");
  }
  // Gives the code the check raises, or 0 when it raises nothing. The definition is taken by
  // non-const reference because the check also completes it: a test that expects 0 can then look
  // at the trimmed names, offsets and key lengths in the same object.
  uint16_t Check(TTableDefinition& definition) {
    return RaisedCode([&] { cursor_->CheckTableDefinition(definition, false); });
  }
  TDataDirectory* directory_ = nullptr;
  // Constructed on the directory that directory_ points to. As a member of the derived fixture it
  // is destroyed before anything the base class holds.
  std::unique_ptr<TDataCursor> cursor_;
};

// One change to a sound definition and the code it must give. The change is a std::function rather
// than a plain function pointer because some cases capture the local helpers `fields` and
// `simple`.
struct DefinitionCase {
  const char* what;
  std::function<void(TTableDefinition&)> change;
  uint16_t code;
};

TEST_F(TableDefinitionTest, EachViolationGivesItsCode) {
  // Builds `count` integer fields F0, F1 and so on, numbered from 1. With a count of 0 it gives an
  // empty list for a case to fill with another type.
  auto fields = [](size_t count) {
    std::vector<TFieldDefinition> list;
    for (size_t i = 0; i < count; ++i) {
      list.push_back(Field("F" + std::to_string(i), 6));
      list.back().SetNumber(static_cast<uint16_t>(i + 1));
    }
    return list;
  };
  // Drops the baseline's indexes, which name fields by number. Once the field list is replaced
  // they would point at other fields, such as an integer in the text index, and could raise a code
  // the case is not about. A definition without indexes is still sound, as the 1024-field case
  // shows.
  auto simple = [](TTableDefinition& d) {
    d.Indexes = TTableIndexes{};
  };
  const DefinitionCase cases[] = {
      {"sound", [](TTableDefinition&) {}, 0},
      {"blank password", [](TTableDefinition& d) { d.Encrypted = true; d.Password = "   "; }, DUVEZE_INVALIDPASSWORD},
      {"129-character password", [](TTableDefinition& d) { d.Encrypted = true; d.Password = std::string(129, 'p'); },
       DUVEZE_INVALIDPASSWORD},
      {"unencrypted ignores password", [](TTableDefinition& d) { d.Password = "   "; }, 0},
      {"unknown locale", [](TTableDefinition& d) { d.LocaleID = 0x7FFF0001; }, DUVEZE_CANNOTLOADLDDRV},
      {"no fields", [](TTableDefinition& d) { d.Fields.clear(); }, DUVEZE_FLDLIMIT},
      {"1024 fields", [&](TTableDefinition& d) { d.Fields = fields(1024); simple(d); }, 0},
      {"1025 fields", [&](TTableDefinition& d) { d.Fields = fields(1025); simple(d); }, DUVEZE_FLDLIMIT},
      {"page 1016", [](TTableDefinition& d) { d.IndexPageSize = 1016; }, DUVEZE_INDEXLIMIT},
      {"page 16392", [](TTableDefinition& d) { d.IndexPageSize = 16392; }, DUVEZE_INDEXLIMIT},
      {"31 secondary indexes", [](TTableDefinition& d) { d.Indexes.SecondaryCount = 31; }, DUVEZE_INDEXLIMIT},
      {"block 56", [](TTableDefinition& d) { d.BlobBlockSize = 56; }, DUVEZE_BLOBLIMIT},
      {"block 65544", [](TTableDefinition& d) { d.BlobBlockSize = 65544; }, DUVEZE_BLOBLIMIT},
      {"empty name", [](TTableDefinition& d) { d.Fields[0].SetName("  "); }, DUVEZE_INVALIDFIELDNAME},
      {"recordid", [](TTableDefinition& d) { d.Fields[0].SetName("recordid"); }, DUVEZE_INVALIDFIELDNAME},
      {"RECORDHASH", [](TTableDefinition& d) { d.Fields[0].SetName("RECORDHASH"); }, DUVEZE_INVALIDFIELDNAME},
      {"digit first", [](TTableDefinition& d) { d.Fields[0].SetName("1Code"); }, DUVEZE_INVALIDFIELDNAME},
      {"Name and NAME", [](TTableDefinition& d) { d.Fields[2].SetName("NAME"); }, DUVEZE_INVALIDFIELDNAME},
      {"duplicate number", [](TTableDefinition& d) { d.Fields[3].SetNumber(1); }, DUVEZE_INVALIDFLDTYPE},
      {"type 0", [](TTableDefinition& d) { d.Fields[2].SetDataType(0); }, DUVEZE_INVALIDFLDTYPE},
      {"string 0", [](TTableDefinition& d) { d.Fields[1].SetDeclaredSize(0); }, DUVEZE_INVALIDFLDTYPE},
      {"string 512", [](TTableDefinition& d) { d.Fields[1].SetDeclaredSize(512); }, 0},
      {"string 513", [](TTableDefinition& d) { d.Fields[1].SetDeclaredSize(513); }, DUVEZE_INVALIDFLDTYPE},
      {"wide 300", [](TTableDefinition& d) { d.Fields[1].SetSubType(32); d.Fields[1].SetDeclaredSize(300); },
       DUVEZE_INVALIDFLDTYPE},
      {"bad default", [](TTableDefinition& d) { d.Fields[2].SetDefaultText("abc"); }, DUVEZE_INVALIDVCHKSTRUCT},
      {"bad maximum", [](TTableDefinition& d) { d.Fields[2].SetMaxText("1..2"); }, DUVEZE_INVALIDVCHKSTRUCT},
      {"compressed string", [](TTableDefinition& d) { d.Fields[1].SetBlobCompression(1); }, DUVEZE_INVALIDFLDTYPE},
      {"memo level 10", [](TTableDefinition& d) { d.Fields[3].SetBlobCompression(10); }, DUVEZE_INVALIDFLDTYPE},
      {"calculated", [](TTableDefinition& d) { d.Fields[2].SetLayoutSkip(true); }, DUVEZE_INVALIDFLDTYPE},
      {"record over 65534", [&](TTableDefinition& d) {
         d.Fields = fields(0);
         // Each string takes 1 + 513 = 514 bytes, so 130 of them need 66,820, past the 65,534 of
         // the case's name. The count stays far below 1024 fields, which keeps the field limit
         // from answering first.
         for (int i = 0; i < 130; ++i) {
           d.Fields.push_back(Field("S" + std::to_string(i), 1, 512));
           d.Fields.back().SetNumber(static_cast<uint16_t>(i + 1));
         }
         simple(d);
       }, DUVEZE_RECTOOBIG},
      {"129 memo fields", [&](TTableDefinition& d) {
         d.Fields = fields(0);
         // 129 fields are well within the field limit, so the refusal comes from the number of
         // memos alone.
         for (int i = 0; i < 129; ++i) {
           d.Fields.push_back(Field("M" + std::to_string(i), 3, 0, 22));
           d.Fields.back().SetNumber(static_cast<uint16_t>(i + 1));
         }
         simple(d);
       }, DUVEZE_BLOBLIMIT},
      {"key fields 1 0 3", [](TTableDefinition& d) { d.Indexes.Places[1].SetFieldNumber(2, 3); d.Indexes.Places[1].SetFieldNumber(1, 0); d.Indexes.Places[1].SetFieldNumber(0, 1); },
       DUVEZE_INVALIDIDXDESC},
      {"key field 9", [](TTableDefinition& d) { d.Indexes.Places[1].SetFieldNumber(0, 9); }, DUVEZE_INVALIDIDXDESC},
      {"memo key", [](TTableDefinition& d) { d.Indexes.Places[1].SetFieldNumber(0, 4); }, DUVEZE_SEARCHCOLREQD},
      {"no key field", [](TTableDefinition& d) { d.Indexes.Places[1].SetFieldNumber(0, 0); }, DUVEZE_INVALIDKEY},
      {"bad index name", [](TTableDefinition& d) { d.Indexes.Places[1].SetName("-x"); }, DUVEZE_INVALIDINDEXNAME},
      {"same index names", [](TTableDefinition& d) {
         // The copy differs from the first name only in letter case and a trailing blank, so the
         // comparison must ignore both. The count has to rise to 2 as well, or the copy's place
         // would not be in use.
         d.Indexes.Places[2] = d.Indexes.Places[1];
         d.Indexes.Places[2].SetName("BYNAME ");
         d.Indexes.SecondaryCount = 2;
       }, DUVEZE_INDEXEXISTS},
      {"key over page capacity", [](TTableDefinition& d) {
         // Name's key becomes 1 + 401 + 4 = 406 bytes, which is too long for an index page of 1024
         // bytes.
         d.IndexPageSize = 1024;
         d.Fields[1].SetDeclaredSize(400);
       }, DUVEZE_INVALIDKEY},
      {"key of 4107 bytes", [](TTableDefinition& d) {
         d.IndexPageSize = 16384;
         d.Fields[1].SetDeclaredSize(512);
         for (uint16_t k = 0; k < 8; ++k) d.Indexes.Places[1].SetFieldNumber(k, 2);
         d.Indexes.Places[1].SetFieldNumber(8, 1);  // 8 x 513 + 21 = 4125
       }, DUVEZE_INVALIDKEY},
      {"integer in text index", [](TTableDefinition& d) { d.Indexes.Places[kTextIndex].SetFieldNumber(0, 3); },
       DUVEZE_SEARCHCOLREQD},
      {"text index gap", [](TTableDefinition& d) { d.Indexes.Places[kTextIndex].SetFieldNumber(1, 0); d.Indexes.Places[kTextIndex].SetFieldNumber(2, 4); },
       DUVEZE_INVALIDIDXDESC},
  };
  // Every case starts from a fresh baseline, since both the change and the check write into the
  // definition. EXPECT rather than ASSERT lets the remaining cases run after a failure.
  for (const DefinitionCase& c : cases) {
    TTableDefinition definition = Baseline();
    c.change(definition);
    EXPECT_EQ(Check(definition), c.code) << c.what;
  }
}

TEST_F(TableDefinitionTest, CompletesRecordsInPlace) {
  TTableDefinition definition = Baseline();
  definition.Fields[0].SetDeclaredDecimals(3);  // not a decimal: cleared
  // The key's field numbers become 2, 0, 0, 1. Two zeros in a row end the list, so the 1 in the
  // fourth slot is ignored and the key is Name alone. A single zero with a number after it, as in
  // the "key fields 1 0 3" case, is an error instead.
  definition.Indexes.Places[1].SetFieldNumber(1, 0);
  definition.Indexes.Places[1].SetFieldNumber(3, 1);  // ends at the first 0 followed by 0
  ASSERT_EQ(Check(definition), 0);
  const auto& f = definition.Fields;
  EXPECT_EQ(f[1].Name(), "Name");
  // Each field takes its presence byte and its physical size: strings
  // their declared size + 1, the decimal 34 bytes.
  const uint16_t offsets[] = {25, 25 + 22, 47 + 32, 79 + 35};
  // Offsets and sizes are read from the raw bytes, so a change in where the definition record
  // keeps them fails here even if its accessors still agree with one another.
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(platform::LoadLE16(f[i].Bytes.data() + 172), offsets[i]) << i;
  }
  EXPECT_EQ(platform::LoadLE16(f[0].Bytes.data() + 169), 21);
  EXPECT_EQ(f[0].Bytes[168], 0);
  EXPECT_EQ(f[2].Bytes[171], 2);

  const auto& places = definition.Indexes.Places;
  EXPECT_EQ(platform::LoadLE16(places[0].Bytes.data() + 61), 22);  // unique: 1 + 21
  EXPECT_EQ(places[0].Bytes[128], 1);
  EXPECT_EQ(places[1].Name(), "ByName");
  // A key that is not unique carries 4 bytes more: 1 + Name's 31 + 4 = 36.
  EXPECT_EQ(platform::LoadLE16(places[1].Bytes.data() + 61), 1 + 31 + 4);
  // Byte 130 follows the number of key fields: 1 here, after the list was cut at the double zero,
  // and 2 for the text index below.
  EXPECT_EQ(places[1].Bytes[130], 1);
  EXPECT_EQ(places[kTextIndex].Name(), "Sys Text");
  EXPECT_EQ(platform::LoadLE16(places[kTextIndex].Bytes.data() + 61), 68);
  EXPECT_EQ(places[kTextIndex].Bytes[129], 3);
  EXPECT_EQ(places[kTextIndex].Bytes[130], 2);
  EXPECT_EQ(places[kTextIndex].Bytes[515], 1);
}

// A primary without key fields is not an error, unlike a secondary index in the same state, which
// gives DUVEZE_INVALIDKEY. The check turns it into a unique index on the record ID and clears the
// name it was given. The key length of 5 has no extra 4 bytes because the index is unique.
TEST_F(TableDefinitionTest, EmptyPrimaryBecomesRecordIDIndex) {
  TTableDefinition definition = Baseline();
  definition.Indexes.Places[kPrimaryIndex] = TIndexDefinition{};
  definition.Indexes.Places[kPrimaryIndex].SetName("Ignored");
  ASSERT_EQ(Check(definition), 0);
  const TIndexDefinition& primary = definition.Indexes.Places[kPrimaryIndex];
  EXPECT_EQ(primary.Name(), "");
  EXPECT_EQ(primary.FieldNumber(0), kRecordIDFieldNumber);
  EXPECT_EQ(primary.FieldCount(), 1);
  EXPECT_EQ(primary.KeyLength(), 5);
  EXPECT_TRUE(primary.Unique());
}

TEST_F(TableDefinitionTest, PageSizeFollowsTheLongestKey) {
  struct Case {
    uint16_t size;
    bool unique;
    // The cases sit on both sides of each step. The key is 1 + (size + 1), plus 4 when not unique:
    // 254 unique and 250 non-unique both give 256 bytes and fit a 4096 page, while 251 non-unique
    // gives 257 and needs 8192. In the same way 510 unique gives 512, and 511 gives 513 and moves
    // on to 16384.
    uint32_t page;
  } cases[] = {{254, true, 4096}, {250, false, 4096}, {251, false, 8192}, {510, true, 8192}, {511, true, 16384}};
  for (const Case& c : cases) {
    TTableDefinition definition = Baseline();
    definition.Fields[1].SetDeclaredSize(c.size);
    // ChooseIndexPageSize is called without the definition check, so the new declared size has to
    // be carried into the physical size by hand.
    SetFieldPhysicalSize(definition.Fields[1]);
    definition.Indexes.Places[1].SetUnique(c.unique);
    EXPECT_EQ(ChooseIndexPageSize(definition.Fields, definition.Indexes), c.page) << c.size;
  }
}

TEST_F(TableDefinitionTest, FieldAndIndexComparisons) {
  TTableDefinition definition = Baseline();
  // Completes the definition first, so that the base field compared below has its physical size
  // and offset filled in.
  ASSERT_EQ(Check(definition), 0);
  const TFieldDefinition base = definition.Fields[2];
  struct Case {
    const char* what;
    std::function<void(TFieldDefinition&)> change;
    bool changed;
  } cases[] = {
      {"same", [](TFieldDefinition&) {}, false},
      {"name only", [](TFieldDefinition& f) { f.SetName("Cost"); }, false},
      {"default case", [](TFieldDefinition& f) { f.SetDefaultText("current_date"); }, true},
      {"size", [](TFieldDefinition& f) { f.SetPhysicalSize(7); }, true},
      {"required", [](TFieldDefinition& f) { f.SetRequired(true); }, true},
  };
  for (const Case& c : cases) {
    TFieldDefinition changed = base;
    c.change(changed);
    // A new name alone does not count as a change, while a different default, physical size or
    // required flag does.
    EXPECT_EQ(TDataCursor::FieldDefChanged(base, changed), c.changed) << c.what;
  }
  TFieldDefinition lower = base;
  lower.SetMinText("1");
  TFieldDefinition upper = base;
  upper.SetMinText("1");
  EXPECT_FALSE(TDataCursor::FieldDefChanged(lower, upper));
  TFieldDefinition integer = Field("N", 6);
  TFieldDefinition autoinc = integer;
  autoinc.SetSubType(29);
  // The comparison depends on the order of its arguments: gaining subtype 29 is a change, losing
  // it is not. A caller that swaps the two definitions gets the other answer.
  EXPECT_TRUE(TDataCursor::FieldDefChanged(integer, autoinc));
  EXPECT_FALSE(TDataCursor::FieldDefChanged(autoinc, integer));
}

}  // namespace
}  // namespace engine::testing

namespace engine::testing {
namespace {

// A result cursor's descriptors: calculated fields after the stored record.
TEST_F(TableDefinitionTest, ResultDescriptors) {
  TTableDefinition definition;
  definition.Fields = {Field("First", 6), Field("Second", 1, 10)};
  definition.Fields[0].SetNumber(1);
  definition.Fields[1].SetNumber(2);
  cursor_->Exclusive = true;
  cursor_->CreateTable(definition, false);
  cursor_->OpenCursor(false);

  std::vector<TFieldDefinition> fields = {Field("First", 6), Field("Twice", 6)};
  fields[0].SetNumber(1);
  fields[1].SetNumber(2);
  // Marks Twice as calculated. Result descriptors may contain such a field, whereas a table's own
  // definition may not: the "calculated" case above is refused.
  fields[1].SetLayoutSkip(true);
  // Taken before SetFieldDescs, which makes the record longer; read afterwards, it would no longer
  // give the place where the calculated field starts.
  const uint16_t stored = cursor_->RecordSize();
  cursor_->SetFieldDescs(fields);
  EXPECT_TRUE(cursor_->HasCalculatedFields());
  EXPECT_EQ(cursor_->FieldDescriptor(2)->Definition.Offset(), stored);
  // Twice adds its presence byte and a 4-byte integer. Second has no descriptor in the new list,
  // yet its bytes stay in the stored part, so the record does not shrink.
  EXPECT_EQ(cursor_->RecordSize(), stored + 5);
  EXPECT_EQ(cursor_->FieldDescriptor(1)->Origin, "Stock.First");
  // Building the descriptors again must not append the calculated field a second time: the size
  // stays at stored + 5 rather than growing to stored + 10.
  cursor_->InitFieldDescs();
  EXPECT_EQ(cursor_->RecordSize(), stored + 5);
}

}  // namespace
}  // namespace engine::testing
