// Finding by key, ranges, record numbers, bookmarks and Locate, checked
// against a model of the Items table: a vector of its live rows sorted the
// way each index orders them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "engine/cursors/tests/record_test_support.h"
#include "engine/storage/data_file.h"
#include "engine/storage/data_table.h"

namespace engine::testing {
namespace {

struct Row {
  int32_t key = 0;
  std::string name;
  int32_t count = 0;
  uint32_t id = 0;
};

// Rows in index order: 0 by key, 1 by upper-cased name then RecordID, 2 by
// count descending then RecordID.
std::vector<Row> Ordered(std::vector<Row> rows, uint8_t index) {
  std::sort(rows.begin(), rows.end(), [&](const Row& a, const Row& b) {
    if (index == 1) return std::make_tuple(Upper(a.name), a.id) < std::make_tuple(Upper(b.name), b.id);
    if (index == 2) return std::make_tuple(-int64_t{a.count}, a.id) < std::make_tuple(-int64_t{b.count}, b.id);
    return a.key < b.key;
  });
  return rows;
}

class FindAndRange : public CursorTest {
 protected:
  // 300 rows with keys 0, 3, 6, ..., names from a small set (case mixed,
  // duplicates), counts 0..19; then every seventh row deleted.
  void Fill(TDataCursor& cursor) {
    std::mt19937 random(7);
    const char* names[] = {"alpha", "Alpine", "beta", "BETA", "gamma", "Gamut", "delta", "omega"};
    for (int32_t i = 0; i < 300; ++i) {
      auto record = Item(cursor, i * 3, names[random() % 8], static_cast<int32_t>(random() % 20));
      cursor.AppendRecord(record.data());
    }
    cursor.SwitchIndex(0);
    std::vector<uint8_t> record(cursor.RecordSize());
    cursor.SetToBegin();
    std::vector<std::vector<uint8_t>> doomed;
    for (int n = 0; cursor.GetNextRecord(record.data()) == 0; ++n) {
      if (n % 7 == 3) doomed.push_back(record);
    }
    for (auto& gone : doomed) {
      ASSERT_TRUE(cursor.FindKeyRecord(gone.data(), record.data()));
      cursor.DeleteRecord(record.data());
    }
    cursor.SetToBegin();
    while (cursor.GetNextRecord(record.data()) == 0) {
      rows_.push_back({IntField(cursor, record, 1), NameOf(cursor, record), IntField(cursor, record, 3),
                       TDataCursor::GetRecordID(record.data())});
    }
    ASSERT_EQ(rows_.size(), 300u - doomed.size());
  }

  int32_t CurrentKey(TDataCursor& cursor) {
    std::vector<uint8_t> record(cursor.RecordSize());
    if (cursor.GetCurrentRecord(record.data(), false) != 0) return INT32_MIN;
    return IntField(cursor, record, 1);
  }

  std::vector<Row> rows_;
};

TEST_F(FindAndRange, FindKeyExactNearestAndPartialFollowLowerBound) {
  auto cursor = NewCursor();
  Fill(*cursor);
  std::vector<uint8_t> probe(cursor->RecordSize());
  // Unique integer index: every probe from below the first to above the last key.
  cursor->SwitchIndex(0);
  const auto by_key = Ordered(rows_, 0);
  for (int32_t k = -2; k <= 905; ++k) {
    probe = Item(*cursor, k, "x", 0);
    auto at = std::lower_bound(by_key.begin(), by_key.end(), k, [](const Row& r, int32_t v) { return r.key < v; });
    const bool exists = at != by_key.end() && at->key == k;
    std::vector<uint8_t> out(cursor->RecordSize());
    ASSERT_EQ(cursor->FindKey(probe.data(), false, 0, 0, false, out.data()), exists) << k;
    if (exists) { EXPECT_EQ(IntField(*cursor, out, 1), k); }
    ASSERT_EQ(cursor->FindKey(probe.data(), false, 0, 0, true, nullptr), exists) << k;
    if (at == by_key.end()) {
      // Above every key: the last record with EOF.
      EXPECT_TRUE(cursor->Eof());
      std::vector<uint8_t> last(cursor->RecordSize());
      ASSERT_EQ(cursor->GetPriorRecord(last.data()), 0);
      EXPECT_EQ(IntField(*cursor, last, 1), by_key.back().key);
    } else {
      EXPECT_EQ(CurrentKey(*cursor), at->key) << k;
    }
  }
  // Descending non-unique index, first field only: the first row in index
  // order whose count is not above the probe.
  cursor->SwitchIndex(2);
  const auto by_count = Ordered(rows_, 2);
  for (int32_t c = -1; c <= 21; ++c) {
    probe = Item(*cursor, 0, "x", c);
    auto at = std::find_if(by_count.begin(), by_count.end(), [&](const Row& r) { return r.count <= c; });
    const bool exists = at != by_count.end() && at->count == c;
    ASSERT_EQ(cursor->FindKey(probe.data(), false, 1, 0, true, nullptr), exists) << c;
    if (at != by_count.end()) {
      EXPECT_EQ(CurrentKey(*cursor), at->key) << c;
    } else {
      EXPECT_TRUE(cursor->Eof());
    }
  }
  // Case-insensitive text index, searched by prefixes of 1..4 characters.
  cursor->SwitchIndex(1);
  const auto by_name = Ordered(rows_, 1);
  for (const char* name : {"a", "AL", "alp", "alph", "BET", "g", "Gam", "z", "OMEGA", "delt"}) {
    for (uint16_t partial : {uint16_t{0}, uint16_t{1}, uint16_t{2}, uint16_t{3}}) {
      probe = Item(*cursor, 0, name, 0);
      const std::string wanted = Upper(name).substr(0, partial == 0 ? 20 : partial);
      auto at = std::find_if(by_name.begin(), by_name.end(), [&](const Row& r) {
        const std::string u = Upper(r.name);
        return partial == 0 ? u >= wanted : u.substr(0, partial) >= wanted;
      });
      const bool exists = at != by_name.end() && (partial == 0 ? Upper(at->name) == wanted
                                                                : Upper(at->name).substr(0, partial) == wanted);
      ASSERT_EQ(cursor->FindKey(probe.data(), false, 1, partial, true, nullptr), exists) << name << partial;
      if (at != by_name.end()) { EXPECT_EQ(CurrentKey(*cursor), at->key) << name << " " << partial; }
    }
  }
}

TEST_F(FindAndRange, RangesRecordNumbersAndBookmarks) {
  auto cursor = NewCursor();
  Fill(*cursor);
  // Ranges on the descending index with partial keys (the count only),
  // including an empty one (low above high) and one beyond every key.
  cursor->SwitchIndex(2);
  const auto by_count = Ordered(rows_, 2);
  for (auto [from, to] : std::vector<std::pair<int32_t, int32_t>>{{15, 5}, {19, 19}, {0, 0}, {3, 12}, {40, 30}}) {
    auto low = Item(*cursor, 0, "x", from);
    auto high = Item(*cursor, 0, "x", to);
    cursor->SetRange(low.data(), high.data(), false, 1, 1, 0, 0);
    std::vector<int32_t> expected;
    for (const Row& r : by_count) {
      if (r.count <= from && r.count >= to) expected.push_back(r.key);
    }
    EXPECT_EQ(Walk(*cursor), expected) << from << ".." << to;
    std::vector<int32_t> backward(expected.rbegin(), expected.rend());
    EXPECT_EQ(Walk(*cursor, false), backward) << from << ".." << to;
    EXPECT_EQ(cursor->GetRecordCount(), expected.size());
    // The n-th record of the range.
    for (uint32_t n : {1u, 2u, 5u, static_cast<uint32_t>(expected.size())}) {
      if (n == 0 || n > expected.size()) continue;
      cursor->SetToRecNo(n);
      EXPECT_EQ(CurrentKey(*cursor), expected[n - 1]) << n;
    }
    // A key below the range finds the range's first record.
    auto probe = Item(*cursor, 0, "x", 100);
    cursor->FindKey(probe.data(), false, 1, 0, true, nullptr);
    if (!expected.empty()) { EXPECT_EQ(CurrentKey(*cursor), expected.front()); }
  }
  cursor->ResetRange();
  EXPECT_EQ(Walk(*cursor).size(), rows_.size());

  // Bookmarks survive deletes of other records; a deleted record's does not.
  cursor->SwitchIndex(1);
  const auto by_name = Ordered(rows_, 1);
  std::vector<std::vector<uint8_t>> marks;
  cursor->SetToBegin();
  std::vector<uint8_t> record(cursor->RecordSize());
  for (size_t i = 0; i < by_name.size(); ++i) {
    ASSERT_EQ(cursor->GetNextRecord(record.data()), 0);
    marks.push_back(cursor->GetBookmark());
  }
  for (size_t i = 1; i < marks.size(); ++i) EXPECT_LT(cursor->CompareBookmarks(marks[i - 1], marks[i]), 0);
  for (size_t i = 0; i < by_name.size(); i += 5) {
    ASSERT_TRUE(cursor->SetToBookmark(marks[i]));
    ASSERT_EQ(cursor->GetCurrentRecord(record.data(), false), 0);
    cursor->DeleteRecord(record.data());
  }
  for (size_t i = 0; i < by_name.size(); ++i) {
    const bool alive = i % 5 != 0;
    ASSERT_EQ(cursor->SetToBookmark(marks[i]), alive) << i;
    if (alive) { EXPECT_EQ(CurrentKey(*cursor), by_name[i].key); }
  }
  // Natural order: the physical record number.
  cursor->SwitchIndex(255);
  cursor->SetToBegin();
  ASSERT_EQ(cursor->GetNextRecord(record.data()), 0);
  ASSERT_EQ(cursor->GetNextRecord(record.data()), 0);
  const auto natural = cursor->GetBookmark();
  cursor->SetToEnd();
  EXPECT_TRUE(cursor->SetToBookmark(natural));
  EXPECT_EQ(CurrentKey(*cursor), IntField(*cursor, record, 1));
}

// A walk in index order reads the records a leaf names next together when
// they lie side by side in the data file, forward and backward: one read
// for each run, not one for each record. The records were appended in key
// order (record n holds key 3 * (n - 1)), and the deleted ones end the
// runs of the key index; the other indexes scatter the records.
TEST_F(FindAndRange, IndexWalksReadRunsOfNeighbouringRecordsTogether) {
  {
    auto filler = NewCursor();
    Fill(*filler);
  }
  const auto by_key = Ordered(rows_, 0);
  int32_t runs = 0;
  for (size_t i = 0; i < by_key.size(); ++i) {
    if (i == 0 || by_key[i].key != by_key[i - 1].key + 3) ++runs;
  }
  for (uint8_t index : {uint8_t{0}, uint8_t{1}, uint8_t{2}}) {
    std::vector<int32_t> expected;
    for (const Row& r : Ordered(rows_, index)) expected.push_back(r.key);
    for (bool forward : {true, false}) {
      auto cursor = NewCursor();  // the table opened afresh: nothing cached
      cursor->SwitchIndex(index);
      const TDataFile& data = cursor->Table()->DataFile();
      const int32_t reads = data.Reads();
      const std::vector<int32_t> keys = Walk(*cursor, forward);
      EXPECT_EQ(keys, forward ? expected : std::vector<int32_t>(expected.rbegin(), expected.rend()))
          << "index " << int{index} << (forward ? " forward" : " backward");
      // A run may be cut where a leaf ends, and the first record is read
      // alone.
      if (index == 0) { EXPECT_LE(data.Reads() - reads, runs + 8) << (forward ? "forward" : "backward"); }
    }
  }
}

TEST_F(FindAndRange, LocateByIndexAndByFilterFindTheSameRecord) {
  auto cursor = NewCursor();
  Fill(*cursor);
  cursor->SwitchIndex(2);
  const auto by_name = Ordered(rows_, 1);
  uint16_t name_field = 2;
  uint16_t key_field = 1;
  std::vector<uint8_t> out(cursor->RecordSize());
  for (const char* name : {"beta", "BETA", "Gamut", "omega", "nothing"}) {
    auto probe = Item(*cursor, 0, name, 0);
    // The name index ignores case: a case-insensitive Locate uses it, a
    // case-sensitive one a filter.
    const auto first_ci = std::find_if(by_name.begin(), by_name.end(), [&](const Row& r) { return Upper(r.name) == Upper(name); });
    const bool by_index = cursor->Locate(1, &name_field, probe.data(), out.data(), 0, true);
    EXPECT_EQ(by_index, first_ci != by_name.end()) << name;
    if (by_index) { EXPECT_EQ(Upper(NameOf(*cursor, out)), Upper(name)); }
    auto exact = std::find_if(rows_.begin(), rows_.end(), [&](const Row& r) { return r.name == name; });
    // Before the filter Locate the cursor stands on a known record.
    auto anchor = Item(*cursor, rows_[10].key, "", 0);
    ASSERT_TRUE(cursor->Locate(1, &key_field, anchor.data(), nullptr, 0, false));
    const bool by_filter = cursor->Locate(1, &name_field, probe.data(), out.data(), 0, false);
    EXPECT_EQ(by_filter, exact != rows_.end()) << name;
    if (by_filter) {
      EXPECT_EQ(NameOf(*cursor, out), name);
    } else {
      // Not found: still where it was.
      EXPECT_EQ(CurrentKey(*cursor), rows_[10].key);
    }
  }
  // A key that does not exist leaves the cursor where it was (index path).
  auto anchor = Item(*cursor, rows_[20].key, "", 0);
  ASSERT_TRUE(cursor->Locate(1, &key_field, anchor.data(), nullptr, 0, false));
  auto missing = Item(*cursor, 1, "", 0);
  EXPECT_FALSE(cursor->Locate(1, &key_field, missing.data(), nullptr, 0, false));
  EXPECT_EQ(CurrentKey(*cursor), rows_[20].key);
  // SetToCursor: another cursor's record, or 8710 when it is hidden here.
  auto other = NewCursor();
  other->SwitchIndex(0);
  other->SetToBegin();
  std::vector<uint8_t> record(cursor->RecordSize());
  ASSERT_EQ(other->GetNextRecord(record.data()), 0);
  cursor->SetToCursor(*other);
  EXPECT_EQ(CurrentKey(*cursor), IntField(*cursor, record, 1));
  auto low = Item(*cursor, 0, "x", 30);
  auto high = Item(*cursor, 0, "x", 25);
  cursor->SetRange(low.data(), high.data(), false, 1, 1, 0, 0);
  EXPECT_EQ(RaisedCode([&] { cursor->SetToCursor(*other); }), DUVEZE_RECNOTFOUND);
}

// SetToCursor reads the other cursor's record with its own layout: only a
// cursor open on the same table may be named.
TEST_F(FindAndRange, SetToCursorNamesOnlyACursorOfTheSameTable) {
  auto cursor = NewCursor();
  Fill(*cursor);
  MakeItems(*directory_, "Twins");
  auto twins = std::make_unique<TDataCursor>(*directory_, false);
  twins->SetTableName("Twins");
  twins->OpenCursor(false);
  auto twin = Item(*twins, rows_[5].key, "x", 1);
  twins->AppendRecord(twin.data());
  auto closed = std::make_unique<TDataCursor>(*directory_, false);
  closed->SetTableName("Items");
  const struct {
    const char* name;
    TDataCursor* other;
    TEngineErrorCode code;
  } cases[] = {
      {"same table", nullptr, 0},
      {"another table of the same layout", twins.get(), DUVEZE_REMOTEINVREQUEST},
      {"a cursor not open", closed.get(), DUVEZE_REMOTEINVREQUEST},
  };
  auto same = NewCursor();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TDataCursor& other = c.other ? *c.other : *same;
    if (other.Opened()) {
      other.SwitchIndex(0);
      other.SetToBegin();
      std::vector<uint8_t> record(other.RecordSize());
      ASSERT_EQ(other.GetNextRecord(record.data()), 0);
    }
    cursor->SetToBegin();
    EXPECT_EQ(RaisedCode([&] { cursor->SetToCursor(other); }), c.code);
    if (c.code == 0) { EXPECT_EQ(CurrentKey(*cursor), rows_[0].key); }
  }
}

}  // namespace
}  // namespace engine::testing
