// The sets filters answer into (lists while few records pass, bitmaps when
// dense, their storage handed from one filter to the next): a table of
// filters, answered through every kind of index and through none, checked
// against a model of the rows after rounds of appends, deletions and
// changes, with the visible count, walks both ways in natural and index
// order, the n-th record, FindKey and bookmarks; and the list-to-bitmap
// switch at its limit.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "engine/cursors/cursor_filters.h"
#include "engine/cursors/tests/record_test_support.h"

namespace engine::testing {
namespace {

// Key (unique primary), Name (case-insensitive index), Count (descending
// index), Grp (first field of the two-field index ByGrp on Grp and Name),
// Extra (no index).
std::vector<TFieldDefinition> SetTestFields() {
  return LaidOut({Field("Key", 6), Field("Name", 1, 20), Field("Count", 6), Field("Grp", 6), Field("Extra", 6)});
}

// The item table's indexes (record_test_support.h) and ByGrp.
TTableIndexes SetTestIndexes(const std::vector<TFieldDefinition>& fields) {
  TTableIndexes indexes = ItemIndexes(fields);
  TIndexDefinition by_group;
  by_group.SetName("ByGrp");
  by_group.SetFieldNumber(0, 4);
  by_group.SetFieldNumber(1, 2);
  by_group.SetFieldCount(2);
  by_group.SetKeyLength(static_cast<uint16_t>(FieldKeySize(fields[3]) + 1 + FieldKeySize(fields[1]) + 1 + 4));
  indexes.Places[3] = by_group;
  indexes.SecondaryCount = 3;
  return indexes;
}

struct ModelRow {
  std::string name;
  int32_t count = 0;
  bool count_null = false;
  int32_t group = 0;
  int32_t extra = 0;
};

using ModelRows = std::map<int32_t, ModelRow>;

class FilterSets : public CursorTest {
 protected:
  void SetUp() override {
    directory_ = &Open(engine_->AddSession());
    const auto fields = SetTestFields();
    TDataTable& table = directory_->CreateTable("Items", false, fields, SetTestIndexes(fields), {});
    directory_->CloseTable(&table, false, false, false, false);
  }

  ModelRow MakeRow(int32_t key) {
    ModelRow row;
    const char* names[] = {"ab", "AB", "Ab", "abc", "b", "zz"};
    row.name = names[random_() % 6];
    row.count = static_cast<int32_t>(random_() % 9);
    row.count_null = random_() % 13 == 0;
    row.group = static_cast<int32_t>(random_() % 6);
    row.extra = static_cast<int32_t>(random_() % 5);
    (void)key;
    return row;
  }

  void Store(TDataCursor& cursor, std::vector<uint8_t>& record, int32_t key, const ModelRow& row) {
    cursor.SetFieldData(1, record.data(), &key, false);
    cursor.SetFieldData(2, record.data(), row.name.c_str(), false);
    cursor.SetFieldData(3, record.data(), row.count_null ? nullptr : &row.count, false);
    cursor.SetFieldData(4, record.data(), &row.group, false);
    cursor.SetFieldData(5, record.data(), &row.extra, false);
  }

  void Append(TDataCursor& cursor, int32_t key) {
    const ModelRow row = MakeRow(key);
    std::vector<uint8_t> record(cursor.RecordSize());
    cursor.InitNewRecord(record.data());
    Store(cursor, record, key, row);
    cursor.AppendRecord(record.data());
    rows_[key] = row;
  }

  // Stands `writer` (primary index, no filters) on `key`.
  std::vector<uint8_t> Find(TDataCursor& writer, int32_t key) {
    std::vector<uint8_t> record(writer.RecordSize()), out(writer.RecordSize());
    writer.InitNewRecord(record.data());
    writer.SetFieldData(1, record.data(), &key, false);
    EXPECT_TRUE(writer.FindKey(record.data(), false, 0, 0, false, out.data())) << key;
    return out;
  }

  // A round of changes: appends (which take the slots deletions freed),
  // deletions and changes of every field.
  void Change(TDataCursor& writer, int32_t appends, int32_t deletions, int32_t changes) {
    for (int32_t i = 0; i < deletions && !rows_.empty(); ++i) {
      auto at = std::next(rows_.begin(), static_cast<std::ptrdiff_t>(random_() % rows_.size()));
      auto record = Find(writer, at->first);
      writer.DeleteRecord(record.data());
      rows_.erase(at);
    }
    for (int32_t i = 0; i < appends; ++i) Append(writer, next_key_++);
    for (int32_t i = 0; i < changes && !rows_.empty(); ++i) {
      auto at = std::next(rows_.begin(), static_cast<std::ptrdiff_t>(random_() % rows_.size()));
      auto record = Find(writer, at->first);
      const ModelRow row = MakeRow(at->first);
      Store(writer, record, at->first, row);
      writer.ModifyRecord(record.data());
      at->second = row;
    }
  }

  std::set<int32_t> Expected(const std::function<bool(int32_t, const ModelRow&)>& passes) const {
    std::set<int32_t> keys;
    for (const auto& [key, row] : rows_) {
      if (passes(key, row)) keys.insert(key);
    }
    return keys;
  }

  // What the cursor shows under its filters, in `order`, against `expected`.
  void Check(TDataCursor& cursor, uint8_t order, const std::set<int32_t>& expected, const std::string& label) {
    SCOPED_TRACE(label + " order " + std::to_string(order));
    cursor.SwitchIndex(order);
    EXPECT_EQ(cursor.GetRecordCount(), expected.size());
    const std::vector<int32_t> forward = Walk(cursor, true);
    std::vector<int32_t> backward = Walk(cursor, false);
    std::reverse(backward.begin(), backward.end());
    EXPECT_EQ(std::set<int32_t>(forward.begin(), forward.end()), expected);
    EXPECT_EQ(forward.size(), expected.size());
    EXPECT_EQ(backward, forward);
    if (order == 0) { EXPECT_TRUE(std::is_sorted(forward.begin(), forward.end())); }
    if (forward.empty()) return;
    std::vector<uint8_t> record(cursor.RecordSize());
    // The n-th visible record, and a bookmark on it found again from the end.
    const uint32_t n = static_cast<uint32_t>(forward.size() / 2 + 1);
    cursor.SetToRecNo(n);
    ASSERT_EQ(cursor.GetCurrentRecord(record.data(), false), 0);
    EXPECT_EQ(IntField(cursor, record, 1), forward[n - 1]);
    const std::vector<uint8_t> mark = cursor.GetBookmark();
    cursor.SetToEnd();
    EXPECT_TRUE(cursor.SetToBookmark(mark));
    ASSERT_EQ(cursor.GetCurrentRecord(record.data(), false), 0);
    EXPECT_EQ(IntField(cursor, record, 1), forward[n - 1]);
    if (order != 0) return;
    // FindKey finds a visible key and no hidden one.
    std::vector<uint8_t> probe(cursor.RecordSize());
    for (int32_t key : {forward.front(), forward.back(), forward[n - 1]}) {
      cursor.InitNewRecord(probe.data());
      cursor.SetFieldData(1, probe.data(), &key, false);
      EXPECT_TRUE(cursor.FindKey(probe.data(), false, 0, 0, false, record.data())) << key;
      EXPECT_EQ(IntField(cursor, record, 1), key);
    }
    for (const auto& [key, row] : rows_) {
      if (expected.count(key) != 0) continue;
      cursor.InitNewRecord(probe.data());
      cursor.SetFieldData(1, probe.data(), &key, false);
      EXPECT_FALSE(cursor.FindKey(probe.data(), false, 0, 0, false, nullptr)) << "hidden " << key;
      break;
    }
  }

  std::mt19937 random_{20261213};
  ModelRows rows_;
  int32_t next_key_ = 1;
};

struct SetFilterCase {
  const char* text;
  bool case_insensitive;
  std::function<bool(int32_t, const ModelRow&)> passes;
};

std::vector<SetFilterCase> SetFilterTable() {
  auto upper = [](const std::string& text) { return Upper(text); };
  return {
      {"Key = 37", false, [](int32_t k, const ModelRow&) { return k == 37; }},
      {"Key BETWEEN 100 AND 140", false, [](int32_t k, const ModelRow&) { return k >= 100 && k <= 140; }},
      {"Key > 280", false, [](int32_t k, const ModelRow&) { return k > 280; }},
      {"Key <= 12", false, [](int32_t k, const ModelRow&) { return k <= 12; }},
      {"Key <> 5", false, [](int32_t k, const ModelRow&) { return k != 5; }},
      {"Key >= 60 AND Key < 75", false, [](int32_t k, const ModelRow&) { return k >= 60 && k < 75; }},
      {"Grp = 3", false, [](int32_t, const ModelRow& r) { return r.group == 3; }},
      {"\"Count\" > 6", false, [](int32_t, const ModelRow& r) { return !r.count_null && r.count > 6; }},
      {"\"Count\" = 2", false, [](int32_t, const ModelRow& r) { return !r.count_null && r.count == 2; }},
      {"\"Count\" < 1", false, [](int32_t, const ModelRow& r) { return !r.count_null && r.count < 1; }},
      {"Name = 'AB'", true, [=](int32_t, const ModelRow& r) { return upper(r.name) == "AB"; }},
      {"Name = 'Ab'", false, [](int32_t, const ModelRow& r) { return r.name == "Ab"; }},
      {"Extra < 2", false, [](int32_t, const ModelRow& r) { return r.extra < 2; }},
      {"Extra = 1 OR Key = 2", false, [](int32_t k, const ModelRow& r) { return r.extra == 1 || k == 2; }},
      {"NOT (Key > 10)", false, [](int32_t k, const ModelRow&) { return k <= 10; }},
      {"Key < 50 AND Extra = 3", false, [](int32_t k, const ModelRow& r) { return k < 50 && r.extra == 3; }},
      {"Key = 1000000", false, [](int32_t, const ModelRow&) { return false; }},
  };
}

// Each filter of the table, added, activated, checked and dropped in turn
// (each new filter takes the storage the dropped one left), over rounds of
// changes; one filter stays active through the rounds and is refreshed.
TEST_F(FilterSets, FiltersMatchTheModelAcrossRoundsOfChanges) {
  auto writer = NewCursor();
  writer->SwitchIndex(0);
  for (int32_t i = 0; i < 300; ++i) Append(*writer, next_key_++);
  auto cursor = NewCursor();
  TFilter* kept = cursor->AddFilter(0, "Key BETWEEN 50 AND 250", false, false, true, false, nullptr, true, nullptr);
  cursor->ActivateFilter(kept);
  const std::vector<SetFilterCase> cases = SetFilterTable();
  for (int round = 0; round < 4; ++round) {
    const std::string label = "round " + std::to_string(round);
    // The filter kept active: evaluated again after the writer's changes.
    cursor->RefreshFilter(kept);
    const auto in_kept = [](int32_t k, const ModelRow&) { return k >= 50 && k <= 250; };
    Check(*cursor, 255, Expected(in_kept), label + " kept");
    cursor->DeactivateFilter(kept);
    for (const SetFilterCase& c : cases) {
      TFilter* filter = cursor->AddFilter(0, c.text, false, c.case_insensitive, true, false, nullptr, true, nullptr);
      cursor->ActivateFilter(filter);
      const std::set<int32_t> expected = Expected(c.passes);
      for (uint8_t order : {uint8_t{255}, uint8_t{0}, uint8_t{2}}) {
        Check(*cursor, order, expected, label + " '" + c.text + "'");
      }
      // Both filters at once: the intersection.
      cursor->ActivateFilter(kept);
      Check(*cursor, 255, Expected([&](int32_t k, const ModelRow& r) { return c.passes(k, r) && in_kept(k, r); }),
            label + " '" + c.text + "' and kept");
      cursor->DeactivateFilter(kept);
      cursor->DropFilter(filter);
    }
    cursor->ActivateFilter(kept);
    Change(*writer, 40 + round * 60, 25, 30);
  }
}

// The visible set switches from a list to a bitmap exactly past the list
// limit of the table's size; both forms show the same records, and a list
// that follows a bitmap in the same storage shows none of the bitmap's.
TEST_F(FilterSets, ListAndBitmapAtTheLimit) {
  auto writer = NewCursor();
  writer->SwitchIndex(0);
  for (int32_t i = 0; i < 2000; ++i) Append(*writer, next_key_++);
  Change(*writer, 0, 100, 0);  // holes in the keys
  auto cursor = NewCursor();
  const int32_t limit = TRecordSet::ListLimit(static_cast<int32_t>(cursor->GetPhysicalRecordCount()));
  std::vector<int32_t> keys;
  for (const auto& [key, row] : rows_) keys.push_back(key);
  ASSERT_GT(keys.size(), static_cast<size_t>(limit + 1));
  for (int32_t members : {limit, limit + 1, 1, limit + 1, limit}) {
    const int32_t last = keys[static_cast<size_t>(members - 1)];
    const std::string text = "Key <= " + std::to_string(last);
    TFilter* filter = cursor->AddFilter(0, text, false, false, true, false, nullptr, true, nullptr);
    cursor->ActivateFilter(filter);
    EXPECT_EQ(filter->Bitmap.CountSet(), members) << text;
    EXPECT_EQ(filter->Bitmap.IsList(), members <= limit) << text;
    const std::set<int32_t> expected(keys.begin(), keys.begin() + members);
    for (uint8_t order : {uint8_t{255}, uint8_t{0}}) Check(*cursor, order, expected, text);
    cursor->DropFilter(filter);
  }
}

}  // namespace
}  // namespace engine::testing
