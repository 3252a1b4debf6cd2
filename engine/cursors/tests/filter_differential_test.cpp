// Filters answered through indexes give the records the evaluator gives:
// the same random rows in a table with an index on every column and in a
// copy with only its primary index, the same random filters on both, equal
// record sets. Under locale 0 and a real locale; with NULLs, duplicates,
// deleted records, a descending and a case-insensitive index.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "engine/cursors/cursor_filters.h"
#include "engine/cursors/tests/record_test_support.h"

namespace engine::testing {
namespace {

// Id (unique), I integer, S smallint, L largeint, F float, T string 12,
// U string 12, B boolean, W word.
std::vector<TFieldDefinition> MixFields() {
  // Field numbers are one-based positions in this list. MixIndexes singles out 3 and 7, and SetUp
  // writes 1 to 9 by number, so a field inserted in the middle shifts them all. Id has to stay
  // first for the fixed offset in SkipId.
  std::vector<TFieldDefinition> fields = {Field("Id", 6),     Field("I", 6),     Field("S", 5),
                                          Field("L", 18),     Field("F", 7),     Field("T", 1, 12),
                                          Field("U", 1, 12),  Field("B", 4),     Field("W", 12)};
  return LaidOut(std::move(fields));
}

// Secondary places follow the field numbers one behind: field 2 (I) lands in place 1, field 9 (W)
// in place 8. The navigation test draws its index from that range. Without `secondary` only the
// primary and text places are set.
TTableIndexes MixIndexes(const std::vector<TFieldDefinition>& fields, bool secondary) {
  TTableIndexes indexes;
  indexes.Places[kPrimaryIndex] = KeyIndex(fields);
  indexes.Places[kTextIndex] = TIndexDefinition::TextIndex();
  if (!secondary) return indexes;
  uint8_t n = 1;
  for (uint16_t field = 2; field <= fields.size(); ++field) {
    TIndexDefinition index = FieldIndex(fields, field);
    // S orders descending; U ignores case.
    if (field == 3) index = Descending(index);
    if (field == 7) index.SetCaseInsensitive(true);
    indexes.Places[n++] = index;
  }
  // n ends one past the last place filled: nine fields leave it at 9, so the count is 8.
  indexes.SecondaryCount = static_cast<uint8_t>(n - 1);
  return indexes;
}

// Near misses on purpose: three spellings of one word for the case rules, a prefix of others, an
// asterisk as stored data, and a value filling all 12 characters.
const char* kTexts[] = {"abc", "ABC", "abd", "ab", "Abc", "b", "zz", "a*c", "abcdefghijkl"};
// The two zeros compare equal but differ in their bits, so a key built from raw bytes would tell
// them apart where the evaluator does not.
const double kFloats[] = {-1.5, -0.0, 0.0, 0.5, 2.5, 1e300, -3.0};

bool SkipId(uintptr_t, uint32_t, const uint8_t* record, uint32_t) {
  // Hides every record whose Id is a multiple of 3 (Id at offset 26).
  int32_t id = 0;
  // Copied rather than read through a cast, because offset 26 is not a multiple of 4.
  std::memcpy(&id, record + 26, 4);
  return id % 3 != 0;
}

// Shares the test's generator by reference, so filter texts and the test's own draws form one
// sequence. One more or one fewer Pick changes every later filter of the run.
struct Grammar {
  std::mt19937& random;
  int Pick(int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); }

  std::string Constant(const std::string& column) {
    // One constant in ten is NULL whatever the column, so NULL also turns up inside IN lists and
    // as a BETWEEN bound.
    if (Pick(10) == 0) return "NULL";
    if (column == "I") {
      const char* values[] = {"-2", "0", "3", "2.5", "-5", "70000", "5"};
      return values[Pick(7)];
    }
    if (column == "S") {
      // Rows hold -3 to 3 here. 70000 and -70000 do not fit a smallint and 1.5 falls between two
      // values, so the constant cannot simply be cut down to the column's type.
      const char* values[] = {"-1", "0", "2", "70000", "-70000", "1.5"};
      return values[Pick(6)];
    }
    if (column == "L") {
      const char* values[] = {"-20000000000", "0", "10000000000", "30000000000"};
      return values[Pick(4)];
    }
    if (column == "F") {
      const char* values[] = {"-1.5", "0", "-0.0", "0.5", "2.5", "1", "-3"};
      return values[Pick(7)];
    }
    if (column == "W") {
      const char* values[] = {"0", "2", "4", "7"};
      return values[Pick(4)];
    }
    if (column == "B") return Pick(2) ? "TRUE" : "FALSE";
    // One constant is longer than the 12 characters the column holds, and two end in an asterisk.
    const char* values[] = {"'abc'", "'ABC'", "'ab'", "'ab*'", "'a*'", "'b'", "'abcdefghijklmnopq'", "'zz'", "'Abc'"};
    return values[Pick(9)];
  }

  std::string Condition(int depth) {
    const char* columns[] = {"I", "S", "L", "F", "T", "U", "W", "B"};
    const std::string column = columns[Pick(8)];
    const char* ops[] = {"=", "<>", ">", "<", ">=", "<="};
    // Joins are possible at depths 0, 1 and 2 only, which ends the recursion: a call with depth 0
    // gives at most eight simple conditions, one with depth 1 at most four.
    if (depth < 3 && Pick(4) == 0) {
      const char* joins[] = {" AND ", " OR "};
      std::string text = "(" + Condition(depth + 1) + joins[Pick(2)] + Condition(depth + 1) + ")";
      if (Pick(4) == 0) text = "NOT " + text;
      return text;
    }
    // A boolean gets its own forms, including the bare column, and never reaches the LIKE, IN,
    // BETWEEN and ordering forms below.
    if (column == "B") {
      switch (Pick(3)) {
        case 0: return "B";
        case 1: return "NOT B";
        default: return "B = " + Constant("B");
      }
    }
    // Columns other than T and U fall from case 0 into the IN list, giving it two chances in
    // seven. Case 3 is a plain comparison for all but U.
    switch (Pick(7)) {
      case 0:
        if (column == "T" || column == "U") return column + " LIKE '" + std::string(Pick(2) ? "a%" : "%c") + "'";
        [[fallthrough]];
      case 1: {
        std::string list = Constant(column) + ", " + Constant(column);
        if (Pick(2)) list += ", " + Constant(column);
        return column + (Pick(2) ? " NOT IN (" : " IN (") + list + ")";
      }
      case 2:
        // The bounds are drawn independently, so the lower may exceed the upper, as in BETWEEN 5
        // AND -2.
        return column + (Pick(2) ? " NOT BETWEEN " : " BETWEEN ") + Constant(column) + " AND " + Constant(column);
      case 3:
        if (column == "U") return "UPPER(U) = " + Constant("U");
        [[fallthrough]];
      default:
        return column + " " + ops[Pick(6)] + " " + Constant(column);
    }
  }
};

class FilterDifferential : public TableTest, public ::testing::WithParamInterface<uint32_t> {
 protected:
  void SetUp() override {
    directory_ = &Open(engine_->AddSession());
    const auto fields = MixFields();
    TTableProperties properties;
    properties.LocaleID = GetParam();
    for (const char* name : {"Indexed", "Plain"}) {
      TDataTable& table = directory_->CreateTable(name, false, fields, MixIndexes(fields, name[0] == 'I'), properties);
      directory_->CloseTable(&table, false, false, false, false);
    }
    indexed_ = Cursor("Indexed");
    plain_ = Cursor("Plain");
    // The tests seed with other offsets (3 and 5), so filters do not repeat the sequence that made
    // the rows.
    std::mt19937 random(GetParam() + 11);
    std::vector<uint8_t> record(indexed_->RecordSize());
    for (int32_t id = 1; id <= 400; ++id) {
      indexed_->InitNewRecord(record.data());
      auto maybe = [&](uint16_t field, const void* value) {
        // Each field but Id is NULL about one time in eight. Id is set directly, since the tests
        // identify records by it.
        indexed_->SetFieldData(field, record.data(), random() % 8 == 0 ? nullptr : value, false);
      };
      indexed_->SetFieldData(1, record.data(), &id, false);
      const int32_t i = static_cast<int32_t>(random() % 11) - 5;
      maybe(2, &i);
      const int16_t s = static_cast<int16_t>(static_cast<int>(random() % 7) - 3);
      maybe(3, &s);
      // Gives -20000000000 to 20000000000 in five steps; all but zero need more than 32 bits.
      const int64_t l = (static_cast<int64_t>(random() % 5) - 2) * 10000000000LL;
      maybe(4, &l);
      const double f = kFloats[random() % 7];
      maybe(5, &f);
      maybe(6, kTexts[random() % 9]);
      maybe(7, kTexts[random() % 9]);
      const uint16_t b = static_cast<uint16_t>(random() % 2);
      maybe(8, &b);
      const uint16_t w = static_cast<uint16_t>(random() % 6);
      maybe(9, &w);
      // Taken before the first append, so whatever that call does to its buffer cannot reach the
      // second table.
      std::vector<uint8_t> copy = record;
      indexed_->AppendRecord(record.data());
      plain_->AppendRecord(copy.data());
    }
    // Every fifth record deleted in both.
    for (TDataCursor* cursor : {indexed_.get(), plain_.get()}) {
      // The probe below has only its Id filled in, so the search must run on the primary index.
      cursor->SwitchIndex(0);
      for (int32_t id = 5; id <= 400; id += 5) {
        std::vector<uint8_t> probe(cursor->RecordSize());
        cursor->InitNewRecord(probe.data());
        cursor->SetFieldData(1, probe.data(), &id, false);
        // Leaves the found row in `record`, which the deletion then takes. Ids 5 to 400 in fives
        // are 80 rows, so 320 remain.
        ASSERT_TRUE(cursor->FindKeyRecord(probe.data(), record.data()));
        cursor->DeleteRecord(record.data());
      }
    }
  }

  std::unique_ptr<TDataCursor> Cursor(const char* name) {
    auto cursor = std::make_unique<TDataCursor>(*directory_, false);
    cursor->SetTableName(name);
    cursor->OpenCursor(false);
    return cursor;
  }

  // The Ids the cursor shows, walked in its order.
  static std::vector<int32_t> Ids(TDataCursor& cursor, bool forward = true) {
    std::vector<int32_t> ids;
    std::vector<uint8_t> record(cursor.RecordSize());
    if (forward) {
      cursor.SetToBegin();
      while (cursor.GetNextRecord(record.data()) == 0) ids.push_back(Id(cursor, record));
    } else {
      cursor.SetToEnd();
      while (cursor.GetPriorRecord(record.data()) == 0) ids.push_back(Id(cursor, record));
    }
    return ids;
  }
  static int32_t Id(TDataCursor& cursor, const std::vector<uint8_t>& record) {
    bool null = true;
    int32_t id = 0;
    cursor.GetFieldData(1, record.data(), null, &id);
    return id;
  }

  TDataDirectory* directory_ = nullptr;
  std::unique_ptr<TDataCursor> indexed_;
  std::unique_ptr<TDataCursor> plain_;
};

TEST_P(FilterDifferential, IndexedAndPlainTablesShowTheSameRecords) {
  std::mt19937 random(GetParam() + 3);
  Grammar grammar{random};
  // Counts the indexed table only. Without the minimum at the end, the test would still pass if
  // both tables merely evaluated every row.
  int optimised = 0;
  for (int round = 0; round < 150; ++round) {
    const std::string text = grammar.Condition(0);
    const bool no_partial = random() % 3 == 0;
    const bool case_insensitive = random() % 4 == 0;
    const bool callback = random() % 5 == 0;
    std::set<int32_t> shown[2];
    int32_t counts[2] = {};
    int index = 0;
    for (TDataCursor* cursor : {indexed_.get(), plain_.get()}) {
      cursor->SwitchIndex(0);
      TFilter* filter = cursor->AddFilter(0, text, no_partial, case_insensitive, true, false, nullptr, true, nullptr);
      if (filter->OptimizeLevel > 0 && cursor == indexed_.get()) ++optimised;
      if (callback) cursor->AddFilter(0, {}, false, false, true, true, &SkipId, false, nullptr);
      cursor->ActivateFilter(nullptr);
      const auto ids = Ids(*cursor);
      // A set swallows repeats, so the size check that follows is what catches a record shown
      // twice.
      shown[index] = std::set<int32_t>(ids.begin(), ids.end());
      EXPECT_EQ(ids.size(), shown[index].size()) << text;
      counts[index] = static_cast<int32_t>(cursor->GetRecordCount());
      cursor->DropFilter(nullptr);
      ++index;
    }
    ASSERT_EQ(shown[0], shown[1]) << text << (no_partial ? " no-partial" : "") << (case_insensitive ? " ci" : "");
    EXPECT_EQ(counts[0], static_cast<int32_t>(shown[0].size())) << text;
    EXPECT_EQ(counts[1], static_cast<int32_t>(shown[1].size())) << text;
  }
  // The index path was taken for a good part of the filters.
  EXPECT_GT(optimised, 40);
}

TEST_P(FilterDifferential, NavigationUnderAFilterIsTheSameWithAndWithoutTheKeyList) {
  std::mt19937 random(GetParam() + 5);
  Grammar grammar{random};
  for (int round = 0; round < 30; ++round) {
    const std::string text = grammar.Condition(1);
    // 1 to 8, the secondary places MixIndexes fills.
    const uint8_t order = static_cast<uint8_t>(1 + random() % 8);
    indexed_->SwitchIndex(order);
    TFilter* filter = indexed_->AddFilter(0, text, false, false, true, false, nullptr, true, nullptr);
    (void)filter;
    std::vector<int32_t> walks[2][2];
    // `forced` is also the first subscript of `walks`; the second is 0 for forward and 1 for
    // backward.
    for (int forced : {1, 0}) {
      indexed_->FilterState().ForceKeyList = forced;
      indexed_->ActivateFilter(nullptr);
      // A filter that passes nothing leaves the key list empty even when forced, hence the visible
      // count in the expectation.
      EXPECT_EQ(!indexed_->FilteredKeys().empty(), forced == 1 && indexed_->VisibleCount() > 0) << text;
      walks[forced][0] = Ids(*indexed_);
      walks[forced][1] = Ids(*indexed_, false);
      // Deactivated, not dropped, so the second pass activates the same filter again.
      indexed_->DeactivateFilter(nullptr);
    }
    // Compares order as well as content. With 320 rows over few distinct values, records with
    // equal keys must also come in the same order.
    EXPECT_EQ(walks[0][0], walks[1][0]) << text << " index " << int(order);
    std::vector<int32_t> reversed(walks[0][0].rbegin(), walks[0][0].rend());
    EXPECT_EQ(walks[0][1], reversed) << text;
    EXPECT_EQ(walks[1][1], reversed) << text;
    indexed_->DropFilter(nullptr);
  }
}

// The value sets the locale and also feeds the seeds, so the two runs differ in rows and filters
// too: rows are seeded with 11 and 1044.
INSTANTIATE_TEST_SUITE_P(Locales, FilterDifferential, ::testing::Values(0u, 1033u));

}  // namespace
}  // namespace engine::testing
