// The rules of a cursor's filter list, its levels, the visible count and
// key list under edits, and callbacks, in tables of cases over the Items
// table with an unindexed integer field Extra.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/cursors/cursor_filters.h"
#include "engine/cursors/tests/record_test_support.h"
#include "engine/expressions/exp_token.h"
#include "engine/foundation/core/data_engine.h"
#include "engine/storage/data_file.h"
#include "engine/storage/data_table.h"

namespace engine::testing {
namespace {

std::vector<TFieldDefinition> ExtraFields() {
  std::vector<TFieldDefinition> fields = {Field("Key", 6), Field("Name", 1, 20), Field("Count", 6), Field("Extra", 6)};
  return LaidOut(std::move(fields));
}

class FilterCases : public CursorTest {
 protected:
  void SetUp() override {
    directory_ = &Open(engine_->AddSession());
    MakeItems(*directory_, "Items", false, ExtraFields());
  }

  // Records 1..n: Key i, Name "n<i % 10>", Count i % 7 (NULL when i % 11
  // == 0), Extra i % 5.
  void Fill(TDataCursor& cursor, int32_t n) {
    for (int32_t i = 1; i <= n; ++i) {
      auto record = Item(cursor, i, "n" + std::to_string(i % 10), i % 7);
      if (i % 11 == 0) cursor.SetFieldData(3, record.data(), nullptr, false);
      const int32_t extra = i % 5;
      cursor.SetFieldData(4, record.data(), &extra, false);
      cursor.AppendRecord(record.data());
    }
  }

  std::set<int32_t> Shown(TDataCursor& cursor) {
    const auto keys = Walk(cursor);
    return std::set<int32_t>(keys.begin(), keys.end());
  }

  static std::string Message(const std::function<void()>& body) {
    try {
      body();
    } catch (const EDUVEZEEngineError& error) {
      return std::to_string(error.ErrorCode) + " " + error.what();
    }
    return "no error";
  }
};

TEST_F(FilterCases, ListRulesAndErrors) {
  auto cursor = NewCursor();
  Fill(*cursor, 30);
  // 64 filters are accepted, the 65th raises 9482.
  for (int i = 0; i < 64; ++i) cursor->AddFilter(0, "Key > 0", false, false, true, false, nullptr, true, nullptr);
  EXPECT_EQ(RaisedCode([&] { cursor->AddFilter(0, "Key > 0", false, false, true, false, nullptr, true, nullptr); }),
            DUVEZE_INTERNALLIMIT);
  cursor->DropFilter(nullptr);
  // Texts: each case's error code and a piece of its message (empty: accepted).
  struct Case {
    const char* text;
    uint16_t code;
    const char* message;
  };
  const Case cases[] = {
      {"Key = 1", 0, ""},
      {"Key", 0, ""},  // an integer column reads as "Key = TRUE"
      {"Key = 1 junk", DUVEZE_INVALIDFILTER, "junk"},
      {"Name", DUVEZE_INVALIDFILTER, "filter expression must be a boolean expression"},
      {"Key + 1", DUVEZE_INVALIDFILTER, "filter expression must be a boolean expression"},
      {"Nothing = 1", DUVEZE_INVALIDFILTER, "Nothing"},
      {"Key = ", DUVEZE_INVALIDFILTER, "filter expression"},
  };
  for (const Case& c : cases) {
    const std::string message =
        Message([&] { cursor->AddFilter(0, c.text, false, false, true, false, nullptr, true, nullptr); });
    if (c.code == 0) {
      EXPECT_EQ(message, "no error") << c.text;
    } else {
      EXPECT_EQ(message.substr(0, 5), std::to_string(c.code)) << c.text << ": " << message;
      EXPECT_NE(message.find(c.message), std::string::npos) << c.text << ": " << message;
    }
  }
  cursor->DropFilter(nullptr);
  EXPECT_NE(Message([&] { cursor->AddFilter(0, {}, false, false, true, false, nullptr, true, nullptr); })
                .find("invalid filter specified"),
            std::string::npos);
  // A filter of another cursor: 10050, and nothing changes.
  auto other = NewCursor();
  TFilter* foreign = other->AddFilter(0, "Key = 1", false, false, true, false, nullptr, true, nullptr);
  TFilter* own = cursor->AddFilter(0, "Key < 4", false, false, true, false, nullptr, true, nullptr);
  cursor->ActivateFilter(own);
  for (auto operation : {&TDataCursor::ActivateFilter, &TDataCursor::DeactivateFilter}) {
    EXPECT_EQ(RaisedCode([&] { (cursor.get()->*operation)(foreign); }), DUVEZE_NOSUCHFILTER);
  }
  EXPECT_EQ(RaisedCode([&] { cursor->DropFilter(foreign); }), DUVEZE_NOSUCHFILTER);
  EXPECT_EQ(Shown(*cursor), (std::set<int32_t>{1, 2, 3}));
  // A callback filter added first with EvaluateAfterOthers sits after the
  // expression filters added later.
  cursor->DropFilter(nullptr);
  auto last = [](uintptr_t, uint32_t, const uint8_t*, uint32_t) { return true; };
  TFilter* callback = cursor->AddFilter(0, {}, false, false, true, true, last, false, nullptr);
  cursor->AddFilter(0, "Key > 1", false, false, true, false, nullptr, true, nullptr);
  cursor->AddFilter(0, "Key > 2", false, false, true, false, nullptr, true, nullptr);
  EXPECT_EQ(cursor->FilterState().Filters.back().get(), callback);
  EXPECT_EQ(cursor->FilterState().Filters.size(), 3u);
}

TEST_F(FilterCases, LevelsAndConstantFilters) {
  auto cursor = NewCursor();
  Fill(*cursor, 40);
  struct Case {
    const char* text;
    uint8_t level;
    std::set<int32_t> keys;  // empty: not checked
    bool case_insensitive = false;
    bool no_partial = false;
  };
  const Case cases[] = {
      {"Key = 3", 2, {3}},
      {"Key = 1 OR Extra = 2", 0, {}},            // Extra has no index: all record by record
      {"Key = 1 OR \"Count\" = 2", 2, {}},            // both indexed
      {"Key < 10 AND Extra = 2", 1, {2, 7}},      // Extra only over what Key found
      {"Name = 'n3*'", 0, {}},                    // the name index ignores case, the filter not
      {"Name = 'N3*'", 1, {3, 13, 23, 33}, true},  // text keys only narrow
      {"Name = 'N3*'", 1, {}, true, true},         // '*' compared as a character: none
      {"Name LIKE 'n3%'", 0, {}},
      {"NOT (Key > 2)", 1, {1, 2}},
      {"Key > NULL", 2, {}},
      {"1 = 1", 2, {}},
      {"1 = 0", 2, {}},
      {"\"Count\" <> 5", 2, {}},
      {"Key IN (1, 5, 99)", 2, {1, 5}},
      {"Key NOT BETWEEN 3 AND 38", 2, {1, 2, 39, 40}},
  };
  for (const Case& c : cases) {
    TFilter* filter =
        cursor->AddFilter(0, c.text, c.no_partial, c.case_insensitive, true, false, nullptr, true, nullptr);
    EXPECT_EQ(filter->OptimizeLevel, c.level) << c.text;
    cursor->ActivateFilter(filter);
    if (!c.keys.empty() || c.no_partial) { EXPECT_EQ(Shown(*cursor), c.keys) << c.text; }
    cursor->DropFilter(filter);
  }
  // Constants: every record, none, and nothing against NULL.
  std::set<int32_t> all;
  for (int32_t i = 1; i <= 40; ++i) all.insert(i);
  for (auto [text, expected] : std::vector<std::pair<const char*, std::set<int32_t>>>{
           {"1 = 1", all}, {"1 = 0", {}}, {"Key > NULL", {}}, {"Key >= NULL", {}}}) {
    TFilter* filter = cursor->AddFilter(0, text, false, false, true, false, nullptr, true, nullptr);
    cursor->ActivateFilter(filter);
    EXPECT_EQ(Shown(*cursor), expected) << text;
    EXPECT_EQ(cursor->GetRecordCount(), expected.size()) << text;
    cursor->DropFilter(filter);
  }
  // Count <> 5 keeps the NULL counts (11, 22, 33), as the evaluator does;
  // Count < 5 does not.
  for (auto [text, has_null] : std::vector<std::pair<const char*, bool>>{{"\"Count\" <> 5", true}, {"\"Count\" < 5", false}}) {
    TFilter* filter = cursor->AddFilter(0, text, false, false, true, false, nullptr, true, nullptr);
    cursor->ActivateFilter(filter);
    EXPECT_EQ(Shown(*cursor).count(22) == 1, has_null) << text;
    cursor->DropFilter(filter);
  }
  // The descending index answers > as the ascending one would.
  TFilter* filter = cursor->AddFilter(0, "\"Count\" > 4", false, false, true, false, nullptr, true, nullptr);
  cursor->ActivateFilter(filter);
  std::set<int32_t> expected;
  for (int32_t i = 1; i <= 40; ++i) {
    if (i % 11 != 0 && i % 7 > 4) expected.insert(i);
  }
  EXPECT_EQ(Shown(*cursor), expected);
}

TEST_F(FilterCases, VisibleBitmapKeyListThresholdsAndEdits) {
  auto cursor = NewCursor();
  Fill(*cursor, 1000);
  cursor->SwitchIndex(0);
  EXPECT_FALSE(cursor->UseVisibleBitmap());
  cursor->SwitchIndex(255);
  EXPECT_TRUE(cursor->UseVisibleBitmap());
  cursor->SwitchIndex(2);
  // Thresholds: 5 of 1000 (0.5 %) builds the list under 1 %, 20 (2 %) not,
  // a threshold of 0 never.
  struct Case {
    const char* text;
    uint8_t threshold;
    bool list;
  };
  for (const Case& c : {Case{"Key <= 5", 1, true}, Case{"Key <= 20", 1, false}, Case{"Key <= 5", 0, false},
                        Case{"Key <= 20", 3, true}}) {
    engine_->TableFilterIndexThreshhold = c.threshold;
    TFilter* filter = cursor->AddFilter(0, c.text, false, false, true, false, nullptr, true, nullptr);
    cursor->ActivateFilter(filter);
    EXPECT_TRUE(cursor->UseVisibleBitmap());
    EXPECT_EQ(!cursor->FilteredKeys().empty(), c.list) << c.text << " " << int(c.threshold);
    cursor->DeactivateFilter(filter);
    EXPECT_FALSE(cursor->UseVisibleBitmap());
    EXPECT_TRUE(cursor->FilteredKeys().empty());
    EXPECT_EQ(Walk(*cursor).size(), 1000u);
    cursor->DropFilter(filter);
  }
  engine_->TableFilterIndexThreshhold = 1;
  // Edits under a filter: the count and the key list follow them.
  TFilter* filter = cursor->AddFilter(0, "Extra = 1 AND Key < 40", false, false, true, false, nullptr, true, nullptr);
  cursor->ActivateFilter(filter);
  std::set<int32_t> model;
  for (int32_t i = 1; i < 40; ++i) {
    if (i % 5 == 1) model.insert(i);
  }
  ASSERT_EQ(Shown(*cursor), model);
  ASSERT_FALSE(cursor->FilteredKeys().empty());
  auto check = [&](const char* step) {
    EXPECT_EQ(Shown(*cursor), model) << step;
    EXPECT_EQ(cursor->VisibleCount(), static_cast<int32_t>(model.size())) << step;
    EXPECT_EQ(cursor->FilteredKeys().size(), model.size()) << step;
  };
  // A new visible record, a new hidden one.
  for (int32_t key : {-4, -5}) {
    auto record = Item(*cursor, key, "new", 3);
    const int32_t extra = key == -4 ? 1 : 2;
    cursor->SetFieldData(4, record.data(), &extra, false);
    cursor->AppendRecord(record.data());
    if (extra == 1) model.insert(key);
  }
  check("append");
  // A visible record changed to hidden, and a deleted one.
  cursor->SetToBegin();
  std::vector<uint8_t> record(cursor->RecordSize());
  ASSERT_EQ(cursor->GetNextRecord(record.data()), 0);
  const int32_t first = IntField(*cursor, record, 1);
  const int32_t two = 2;
  cursor->SetFieldData(4, record.data(), &two, false);
  cursor->ModifyRecord(record.data());
  model.erase(first);
  check("modify");
  cursor->SetToEnd();
  ASSERT_EQ(cursor->GetPriorRecord(record.data()), 0);
  model.erase(IntField(*cursor, record, 1));
  cursor->DeleteRecord(record.data());
  check("delete");
}

// A walk that deletes records as it goes (as a DELETE statement does)
// meets every visible record once, in every order, with and without a
// filter (walked through the key list or the tree) and a range.
TEST_F(FilterCases, DeletingWhileWalkingMeetsEveryVisibleRecord) {
  struct Case {
    uint8_t order;
    const char* filter;  // empty: none
    int force_list;
    bool range;
  };
  const Case cases[] = {{0, "", -1, false},          {2, "", -1, false},          {255, "", -1, false},
                        {0, "Extra <> 2", 0, false}, {0, "Extra <> 2", 1, false}, {1, "Extra <> 2", 1, false},
                        {255, "Extra <> 2", -1, false}, {0, "", -1, true},      {0, "Extra <> 2", 0, true}};
  for (const Case& c : cases) {
    directory_->DeleteTable("Items");
    MakeItems(*directory_, "Items", false, ExtraFields());
    auto cursor = NewCursor();
    Fill(*cursor, 30);
    cursor->SwitchIndex(c.order);
    std::set<int32_t> visible;
    for (int32_t i = 1; i <= 30; ++i) {
      if ((*c.filter == 0 || i % 5 != 2) && (!c.range || (i >= 4 && i <= 25))) visible.insert(i);
    }
    if (c.range) {
      auto low = Item(*cursor, 4, "", 0);
      auto high = Item(*cursor, 25, "", 0);
      cursor->SetRange(low.data(), high.data(), false, 1, 1, 0, 0);
    }
    if (*c.filter) {
      cursor->FilterState().ForceKeyList = c.force_list;
      cursor->ActivateFilter(cursor->AddFilter(0, c.filter, false, false, true, false, nullptr, true, nullptr));
    }
    std::vector<uint8_t> record(cursor->RecordSize());
    std::set<int32_t> met;
    std::set<int32_t> kept;
    cursor->SetToBegin();
    while (cursor->GetNextRecord(record.data()) == 0) {
      const int32_t key = IntField(*cursor, record, 1);
      EXPECT_TRUE(met.insert(key).second) << key;
      if (key % 3 == 1) {
        kept.insert(key);
      } else {
        cursor->DeleteRecord(record.data());
      }
    }
    const std::string label = "order " + std::to_string(c.order) + " filter '" + c.filter + "' list " +
                              std::to_string(c.force_list) + " range " + std::to_string(c.range);
    EXPECT_EQ(met, visible) << label;
    EXPECT_EQ(Shown(*cursor), kept) << label;
    EXPECT_EQ(cursor->GetRecordCount(), kept.size()) << label;
  }
}

// A walk that changes each record so that its filter no longer passes it
// (as an UPDATE of the filtered column does) meets every visible record
// once: the next forward move answers the record after the one changed.
TEST_F(FilterCases, ChangingRecordsOutOfViewWhileWalkingMeetsEveryOne) {
  struct Case {
    uint8_t order;
    int force_list;
  };
  for (const Case& c : {Case{0, 0}, Case{0, 1}, Case{2, 0}, Case{2, 1}, Case{255, -1}}) {
    directory_->DeleteTable("Items");
    MakeItems(*directory_, "Items", false, ExtraFields());
    auto cursor = NewCursor();
    Fill(*cursor, 30);
    cursor->SwitchIndex(c.order);
    std::set<int32_t> visible;
    for (int32_t i = 1; i <= 30; ++i) {
      if (i % 5 != 2) visible.insert(i);
    }
    cursor->FilterState().ForceKeyList = c.force_list;
    cursor->ActivateFilter(cursor->AddFilter(0, "Extra <> 2", false, false, true, false, nullptr, true, nullptr));
    std::vector<uint8_t> record(cursor->RecordSize());
    std::set<int32_t> met;
    cursor->SetToBegin();
    while (cursor->GetNextRecord(record.data()) == 0) {
      const int32_t key = IntField(*cursor, record, 1);
      if (!met.insert(key).second) break;  // met twice: the walk went wrong
      const int32_t two = 2;
      cursor->SetFieldData(4, record.data(), &two, false);
      cursor->ModifyRecord(record.data());
    }
    EXPECT_EQ(met, visible) << "order " << int(c.order) << " list " << c.force_list;
    EXPECT_EQ(cursor->GetRecordCount(), 0u);
  }
}

// A change of the current record's key under a filter leaves the cursor
// on the record at its new place, walked through the key list or the tree
// alike.
TEST_F(FilterCases, KeyChangeUnderAFilterStandsOnTheRecord) {
  std::vector<int32_t> walks[2];
  for (int forced : {0, 1}) {
    directory_->DeleteTable("Items");
    MakeItems(*directory_, "Items", false, ExtraFields());
    auto cursor = NewCursor();
    Fill(*cursor, 30);
    cursor->FilterState().ForceKeyList = forced;
    cursor->ActivateFilter(cursor->AddFilter(0, "Extra = 1", false, false, true, false, nullptr, true, nullptr));
    ASSERT_EQ(cursor->FilteredKeys().empty(), forced == 0);
    std::vector<uint8_t> record(cursor->RecordSize());
    cursor->SetToBegin();
    while (cursor->GetNextRecord(record.data()) == 0 && walks[forced].size() < 20) {
      const int32_t key = IntField(*cursor, record, 1);
      walks[forced].push_back(key);
      if (key == 6 || key == 21) {
        const int32_t moved = key == 6 ? 16 - 100 : 106;  // back to the start, then past the end
        cursor->SetFieldData(1, record.data(), &moved, false);
        cursor->ModifyRecord(record.data());
      }
    }
  }
  EXPECT_EQ(walks[0], (std::vector<int32_t>{1, 6, 1, 11, 16, 21}));
  EXPECT_EQ(walks[1], walks[0]);
}

// A filter evaluated after the others looks only at the records the
// others passed; when one of those others is deactivated, dropped or
// refreshed, the records it had hidden are visible again where the later
// filter passes them.
TEST_F(FilterCases, FilterAfterOthersFollowsTheOthers) {
  auto cursor = NewCursor();
  Fill(*cursor, 30);
  static int calls = 0;
  auto even = [](uintptr_t, uint32_t, const uint8_t*, uint32_t number) {
    ++calls;
    return number % 2 == 0;
  };
  auto evens = [](int32_t from, int32_t to) {
    std::set<int32_t> keys;
    for (int32_t k = from; k <= to; ++k) {
      if (k % 2 == 0) keys.insert(k);
    }
    return keys;
  };
  for (int forced : {0, 1}) {
    cursor->FilterState().ForceKeyList = forced;
    TFilter* callback = cursor->AddFilter(0, {}, false, false, true, true, even, false, nullptr);
    TFilter* first = cursor->AddFilter(0, "Key <= 10", false, false, true, false, nullptr, true, nullptr);
    cursor->ActivateFilter(nullptr);
    ASSERT_EQ(Shown(*cursor), evens(1, 10));
    cursor->DeactivateFilter(first);
    EXPECT_EQ(Shown(*cursor), evens(1, 30)) << "deactivate, list " << forced;
    EXPECT_EQ(cursor->GetRecordCount(), 15u);
    cursor->ActivateFilter(first);
    ASSERT_EQ(Shown(*cursor), evens(1, 10));
    // The dataset's way of changing its filter text: drop, add, activate.
    cursor->DropFilter(first);
    EXPECT_EQ(Shown(*cursor), evens(1, 30)) << "drop, list " << forced;
    TFilter* second = cursor->AddFilter(0, "Key > 20", false, false, true, false, nullptr, true, nullptr);
    cursor->ActivateFilter(second);
    EXPECT_EQ(Shown(*cursor), evens(21, 30)) << "replace, list " << forced;
    EXPECT_EQ(cursor->GetRecordCount(), 5u);
    // The callback did not take the bitmap of a filter activated after it:
    // dropping that one asks the callback nothing.
    calls = 0;
    cursor->DropFilter(second);
    EXPECT_EQ(Shown(*cursor), evens(1, 30));
    EXPECT_EQ(calls, 0);
    cursor->DropFilter(nullptr);
    (void)callback;
  }
}

// Re-finding the position of a cursor before its first record reads no
// record: every query execution drops its sources' filters on freshly
// opened tables. Only an emptied table turns the position into "no
// current record".
TEST_F(FilterCases, RefindingThePositionBeforeTheFirstRecordReadsNoRecord) {
  {
    auto filler = NewCursor();
    Fill(*filler, 300);
  }
  for (uint8_t order : {uint8_t{255}, uint8_t{0}}) {
    auto cursor = NewCursor();  // the table opened afresh, nothing cached, before the first record
    cursor->SwitchIndex(order);
    TDataFile& data = cursor->Table()->DataFile();
    const int32_t reads = data.Reads();
    cursor->DropFilter(nullptr);
    cursor->RefreshPosition();
    EXPECT_EQ(data.Reads(), reads) << "order " << int{order};
    std::vector<uint8_t> record(cursor->RecordSize());
    EXPECT_EQ(cursor->GetCurrentRecord(record.data(), false), DUVEZE_BOF);
    ASSERT_EQ(cursor->GetNextRecord(record.data()), 0);
    EXPECT_EQ(IntField(*cursor, record, 1), 1);
  }
  auto cursor = NewCursor();
  {
    auto other = NewCursor();
    std::vector<uint8_t> record(other->RecordSize());
    other->SetToBegin();
    while (other->GetNextRecord(record.data()) == 0) other->DeleteRecord(record.data());
  }
  cursor->RefreshPosition();
  std::vector<uint8_t> record(cursor->RecordSize());
  EXPECT_EQ(cursor->GetCurrentRecord(record.data(), false), DUVEZE_NOCURRREC);
  EXPECT_EQ(cursor->GetNextRecord(record.data()), DUVEZE_EOF);
}

TEST_F(FilterCases, ThrowingCallbackPropagatesAndKeepsItsBits) {
  auto cursor = NewCursor();
  Fill(*cursor, 50);
  static int calls = 0;
  calls = 0;
  auto throws = [](uintptr_t, uint32_t, const uint8_t*, uint32_t number) -> bool {
    if (++calls == 20) throw std::runtime_error("callback failed");
    return number % 2 == 0;
  };
  TFilter* filter = cursor->AddFilter(0, {}, false, false, true, true, throws, false, nullptr);
  EXPECT_THROW(cursor->ActivateFilter(filter), std::runtime_error);
  // Records 1..19 decided (the odd ones cleared), the rest still set.
  for (int32_t n = 1; n <= 50; ++n) {
    EXPECT_EQ(filter->Bitmap.GetBit(n), n >= 20 || n % 2 == 0) << n;
  }
  EXPECT_TRUE(cursor->HasActiveCallbackFilter());
  calls = 100;
  cursor->ActivateFilter(filter);
  EXPECT_EQ(cursor->GetRecordCount(), 25u);
}

}  // namespace
}  // namespace engine::testing
