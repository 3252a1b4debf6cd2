// Another process changes the table under a cursor's filter and range: the
// cursor's next move applies both again, and its counts follow.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "engine/cursors/cursor_filters.h"
#include "engine/cursors/tests/record_test_support.h"
#include "platform/testing/child_process.h"

namespace engine::testing {
namespace {

using platform::testing::Child;

class FilterProcesses : public CursorTest {};

TEST_F(FilterProcesses, AnotherProcessChangesTheTableUnderAFilterAndARange) {
  auto cursor = NewCursor();
  // Every move looks at the table's headers, so the next one sees the
  // other process's change.
  cursor->GetSession().SetStrictChangeDetection(true);
  for (int32_t key = 1; key <= 60; ++key) {
    auto item = Item(*cursor, key, "n", key % 10);
    cursor->AppendRecord(item.data());
  }
  // Keys 10..40 by the range on the primary index, counts below 5 by the
  // filter.
  cursor->SwitchIndex(0);
  auto low = Item(*cursor, 10, "", 0);
  auto high = Item(*cursor, 40, "", 0);
  cursor->SetRange(low.data(), high.data(), false, 0, 0, 0, 0);
  TFilter* filter = cursor->AddFilter(0, "\"Count\" < 5", false, false, true, false, nullptr, true, nullptr);
  cursor->ActivateFilter(filter);
  // Key to count.
  auto model = [](const std::map<int32_t, int32_t>& keys) {
    std::vector<int32_t> shown;
    for (auto [key, count] : keys) {
      if (key >= 10 && key <= 40 && count < 5) shown.push_back(key);
    }
    return shown;
  };
  std::map<int32_t, int32_t> keys;
  for (int32_t key = 1; key <= 60; ++key) keys[key] = key % 10;
  ASSERT_EQ(Walk(*cursor), model(keys));
  std::vector<uint8_t> record(cursor->RecordSize());
  cursor->SetToBegin();
  ASSERT_EQ(cursor->GetNextRecord(record.data()), 0);  // key 10
  const std::string dir = dir_.path();
  // The other process deletes keys 12 and 14, changes 13's count to 9
  // (hidden) and 15's to 1 (shown), and appends 14 again (in the range) and
  // 70 (outside).
  Child changer([&](Child&) {
    ChildEngine engine;
    auto opened = OpenItemsIn(engine, dir);
    TDataCursor& other = *opened;
    other.SwitchIndex(0);
    std::vector<uint8_t> row(other.RecordSize());
    try {
      for (int32_t key : {12, 14, 13, 15}) {
        std::vector<uint8_t> probe(other.RecordSize());
        other.InitNewRecord(probe.data());
        other.SetFieldData(1, probe.data(), &key, false);
        if (!other.FindKeyRecord(probe.data(), row.data())) return 4;
        if (key == 12 || key == 14) {
          other.DeleteRecord(row.data());
        } else {
          int32_t count = key == 13 ? 9 : 1;
          other.SetFieldData(3, row.data(), &count, false);
          other.ModifyRecord(row.data());
        }
      }
      for (int32_t key : {14, 70}) {
        std::vector<uint8_t> item(other.RecordSize());
        other.InitNewRecord(item.data());
        other.SetFieldData(1, item.data(), &key, false);
        const char* name = "x";
        other.SetFieldData(2, item.data(), name, false);
        int32_t count = 0;
        other.SetFieldData(3, item.data(), &count, false);
        other.AppendRecord(item.data());
      }
    } catch (...) {
      return 3;
    }
    return 0;
  });
  ASSERT_EQ(changer.Wait(), 0);
  keys.erase(12);
  keys[13] = 9;
  keys[15] = 1;
  keys[14] = 0;
  keys[70] = 0;
  std::vector<int32_t> rest;
  while (cursor->GetNextRecord(record.data()) == 0) rest.push_back(IntField(*cursor, record, 1));
  std::vector<int32_t> expected = model(keys);
  expected.erase(expected.begin());  // 10, where the cursor stood
  EXPECT_EQ(rest, expected);
  EXPECT_EQ(cursor->GetRecordCount(), model(keys).size());
  EXPECT_EQ(cursor->VisibleCount(), static_cast<int32_t>(model(keys).size()));
}

}  // namespace
}  // namespace engine::testing
