// Field checks, default values, autoincrement values and the report hooks
// of a cursor, each on a small table of its own.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "engine/cursors/tests/record_test_support.h"
#include "engine/foundation/values/calendar.h"
#include "platform/byte_order.h"
#include "platform/clock.h"

namespace engine::testing {
namespace {

// Tests what a cursor does with a record buffer: required and range checks on append, defaults,
// generated counts, and the callbacks it reports through. Table alters the three item fields,
// creates a table from them and returns an open cursor on it. The tests fill a buffer through
// InitNewRecord and SetFieldData, then read back field values or the raised code. The last one
// drives the hooks directly on the fixture's own Items table.
class RecordRules : public CursorTest {
 protected:
  // Items with `change` applied to its field definitions, as table `name`.
  std::unique_ptr<TDataCursor> Table(const std::string& name,
                                     const std::function<void(std::vector<TFieldDefinition>&)>& change) {
    // The fields come already laid out, so a change that adds one must set its number and offset
    // itself. The indexes are built from the first three entries, which have to stay in place.
    auto fields = ItemFields(false);
    change(fields);
    MakeItems(*directory_, name, false, fields);
    auto cursor = std::make_unique<TDataCursor>(*directory_, false);
    cursor->SetTableName(name);
    cursor->OpenCursor(false);
    return cursor;
  }
};

struct CheckCase {
  const char* name;
  std::function<void(std::vector<TFieldDefinition>&)> define;
  const char* text;  // Name; null for NULL
  int32_t count;     // INT32_MIN for NULL
  // Code the append must raise; 0 means it goes through and leaves one row.
  uint16_t code;
};

TEST_F(RecordRules, FieldChecks) {
  // Definitions are indexed from 0 but numbered from 1 in SetFieldData, so f[1] is Name and f[2]
  // is Count. A minimum is inclusive: with 0, a Count of 0 passes and -1 fails. A NULL Count
  // passes a minimum of 5, while a NULL Name counts as "" and falls below "b".
  const std::vector<CheckCase> cases = {
      {"RequiredNull", [](auto& f) { f[1].SetRequired(true); }, nullptr, 1, DUVEZE_REQDERR},
      {"RequiredGiven", [](auto& f) { f[1].SetRequired(true); }, "x", 1, 0},
      {"EmptyStringIsNull", [](auto& f) { f[1].SetRequired(true); }, "", 1, DUVEZE_REQDERR},
      {"BelowMinimum", [](auto& f) { f[2].SetMinText("0"); }, "x", -1, DUVEZE_MINVALERR},
      {"AtMinimum", [](auto& f) { f[2].SetMinText("0"); }, "x", 0, 0},
      {"AboveMaximum", [](auto& f) { f[2].SetMaxText("10"); }, "x", 11, DUVEZE_MAXVALERR},
      {"NullIntegerIsNotCompared", [](auto& f) { f[2].SetMinText("5"); }, "x", INT32_MIN, 0},
      {"NullStringComparesAsEmpty", [](auto& f) { f[1].SetMinText("b"); }, nullptr, 1, DUVEZE_MINVALERR},
      {"StringAboveMaximum", [](auto& f) { f[1].SetMaxText("m"); }, "n", 1, DUVEZE_MAXVALERR},
  };
  int n = 0;
  for (const CheckCase& c : cases) {
    // Each case appends key 1 and expects 0 or 1 rows, so it needs a table of its own: Checked0,
    // Checked1 and so on.
    auto cursor = Table("Checked" + std::to_string(n++), c.define);
    std::vector<uint8_t> record(cursor->RecordSize());
    cursor->InitNewRecord(record.data());
    int32_t key = 1;
    cursor->SetFieldData(1, record.data(), &key, false);
    cursor->SetFieldData(2, record.data(), c.text, c.text == nullptr);
    cursor->SetFieldData(3, record.data(), c.count == INT32_MIN ? nullptr : &c.count, c.count == INT32_MIN);
    EXPECT_EQ(RaisedCode([&] { cursor->AppendRecord(record.data()); }), c.code) << c.name;
    EXPECT_EQ(cursor->GetTableRecordCount(), c.code == 0 ? 1u : 0u) << c.name;
  }
}

TEST_F(RecordRules, DefaultValues) {
  auto cursor = Table("Defaults", [](auto& f) {
    f[1].SetDefaultText("unnamed");
    f[2].SetDefaultText("42");
    TFieldDefinition stamp = Field("Stamp", 11);
    stamp.SetNumber(4);
    stamp.SetOffset(static_cast<uint16_t>(f[2].Offset() + f[2].PhysicalSize() + 1));
    stamp.SetDefaultText("current_timestamp");
    f.push_back(stamp);
  });
  // The nonzero fill exposes a field that InitNewRecord leaves unwritten, which a zeroed buffer
  // could hide.
  std::vector<uint8_t> record(cursor->RecordSize(), 0xEE);
  const double before = platform::SystemDateTime();
  cursor->InitNewRecord(record.data());
  EXPECT_EQ(NameOf(*cursor, record), "unnamed");
  EXPECT_EQ(IntField(*cursor, record, 3), 42);
  EXPECT_EQ(IntField(*cursor, record, 1), INT32_MIN);  // no default: NULL
  bool null = true;
  uint8_t stored[8] = {};
  cursor->GetFieldData(4, record.data(), null, stored);
  ASSERT_FALSE(null);
  DaySplit split{};
  ASSERT_TRUE(SplitStoredTimestamp(platform::LoadLEDouble(stored), split));
  const double value = ComposeDateTime(split.day, split.ms);
  // 1.0 / 24 of a day is one hour, allowed on either side of the time read before the call.
  EXPECT_LT(std::fabs(value - before), 1.0 / 24);
}

TEST_F(RecordRules, AutoIncrementValues) {
  auto cursor = Table("Counted", [](auto& f) { f[2].SetSubType(29); });
  std::vector<uint8_t> record(cursor->RecordSize());
  // Returns Count from the buffer after the append, so a generated value must have been written
  // back into the caller's record.
  auto append = [&](int32_t key, const int32_t* count, bool keep) {
    cursor->InitNewRecord(record.data());
    cursor->SetFieldData(1, record.data(), &key, false);
    cursor->SetFieldData(3, record.data(), count, count == nullptr);
    TDataCursor::TAppendOptions options;
    options.KeepAutoInc = keep;
    cursor->AppendRecord(record.data(), options);
    return IntField(*cursor, record, 3);
  };
  EXPECT_EQ(append(1, nullptr, false), 1);
  EXPECT_EQ(append(2, nullptr, false), 2);
  const int32_t given = 50;
  // A kept value above the last one moves the counter: after 1 and 2, keeping 50 makes the next
  // generated value 51.
  EXPECT_EQ(append(3, &given, true), 50);
  EXPECT_EQ(cursor->GetLastAutoIncValue(), 50u);
  EXPECT_EQ(cursor->GetSession().LastAutoIncValue, 50u);
  EXPECT_EQ(append(4, nullptr, false), 51);
  const int32_t lower = 7;
  // A kept value below the counter is stored as given but does not pull it back, so the last value
  // stays 51.
  EXPECT_EQ(append(5, &lower, true), 7);
  EXPECT_EQ(cursor->GetLastAutoIncValue(), 51u);
}

TEST_F(RecordRules, HooksReachTheirRoutineWithTheCallbackData) {
  auto cursor = NewCursor();
  struct Seen {
    std::vector<std::string> lines;
  };
  Seen first;
  Seen second;
  // With no routine set these calls do nothing, and go_on keeps its true.
  cursor->DoLogMessage("unheard");
  cursor->DoProgress(5);
  bool go_on = true;
  bool stop = false;
  cursor->DoDataLost(dlKeyViolation, "x", go_on, stop);
  EXPECT_TRUE(go_on);
  cursor->Hooks.LogMessage = {[](void* data, const std::string& text) {
                                static_cast<Seen*>(data)->lines.push_back("log " + text);
                              },
                              &first};
  cursor->Hooks.DataLost = {[](void* data, TDataLossCause cause, const std::string& text, bool& go, bool& stop_asking) {
                              static_cast<Seen*>(data)->lines.push_back("lost " + std::to_string(cause) + " " + text);
                              go = false;
                              stop_asking = true;
                            },
                            &first};
  cursor->DoLogMessage("one");
  // Replaces the data of hooks already set, so later lines land in second although both hooks were
  // assigned with first.
  cursor->SetCallbackData(&second);
  cursor->DoLogMessage("two");
  cursor->DoDataLost(dlFieldConversion, "f", go_on, stop);
  cursor->DoSteppedProgress("step", 50);  // not set: nothing
  EXPECT_EQ(first.lines, std::vector<std::string>{"log one"});
  EXPECT_EQ(second.lines, (std::vector<std::string>{"log two", "lost 4 f"}));
  EXPECT_FALSE(go_on);
  EXPECT_TRUE(stop);
  EXPECT_EQ(cursor->Hooks.Progress.Data, nullptr);  // no routine: no data either
  uint32_t answer = 9;
  cursor->DoStreamCallback(answer, nullptr);
  EXPECT_EQ(answer, 0u);
  // The routine gets the address of answer, so the 4 assigned afterwards is what it reads: 3 + 4 =
  // 7.
  cursor->SetStreamCallback([](uint32_t& a, void* arguments, void* data) { a = *static_cast<uint32_t*>(arguments) + *static_cast<uint32_t*>(data); }, &answer);
  uint32_t base = 3;
  uint32_t result = 0;
  answer = 4;
  cursor->DoStreamCallback(result, &base);
  EXPECT_EQ(result, 7u);
}

}  // namespace
}  // namespace engine::testing
