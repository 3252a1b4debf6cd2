// Table tests of the evaluator against Python's calendar and decimal
// modules (tables written by scripts/gen_evaluator_tables.py).
#include <gtest/gtest.h>

#include <memory>

#include "engine/expressions/expression_evaluator.h"
#include "engine/expressions/value_buffer.h"
#include "engine/foundation/values/calendar.h"

namespace engine {
namespace {

// The weekday counts from Monday as 1 to Sunday as 7.
struct DatePartRow {
  int year, month, day, week, weekday, yday;
};
// value and expected count ten-thousandths: rounding 12.34 to one place takes 123400 to 123000.
// code is cast to TExpOperatorCode, so the table has to match the numbers of that enum.
struct DecimalRoundRow {
  int code;
  int64_t value;
  int places;
  int64_t expected;
};
#include "engine/expressions/tests/evaluator_tables.inc"

// Calls ExtractDatePart directly on a hand-made function node, without a tree or the evaluator
// around it.
int32_t Part(const TExpToken& source, TExpOperatorCode code) {
  TExpToken result;
  result.Kind = kKindFunction;
  result.Code = code;
  result.DataType = kTypeInteger;
  result.SetValueSize(4);
  ExtractDatePart(source, result);
  return LoadValue<int32_t>(result.Value());
}

TEST(EvaluatorTables, ExtractAgainstPythonCalendar) {
  TExpToken date;
  date.DataType = kTypeDate;
  date.SetValueSize(4);
  TExpToken timestamp;
  timestamp.DataType = kTypeTimestamp;
  timestamp.SetValueSize(8);
  for (const DatePartRow& r : kDatePartRows) {
    const int64_t day = DayFromCivil(r.year, r.month, r.day) + kDayNumberOffset;
    StoreValue<int32_t>(date.Value(), static_cast<int32_t>(day));
    // 23:59:59.9996 rounds to the next day's midnight, so take 23:59:59.999.
    StoreValue<double>(timestamp.Value(), static_cast<double>(day * kMSecsPerDay + kMSecsPerDay - 1));
    for (const TExpToken* source : {&date, &timestamp}) {
      // Listed in the order of the operator codes, not of the row's fields: week comes before day.
      // The index is the distance from kOpExtractYear, so the six codes must stay consecutive.
      const int expected[] = {r.year, r.month, r.week, r.day, r.weekday, r.yday};
      for (TExpOperatorCode code = kOpExtractYear; code <= kOpExtractDayOfYear; ++code) {
        ASSERT_EQ(Part(*source, code), expected[code - kOpExtractYear])
            << r.year << "-" << r.month << "-" << r.day << " code " << int(code);
      }
    }
    EXPECT_EQ(Part(timestamp, kOpExtractHour), 23);
    EXPECT_EQ(Part(timestamp, kOpExtractMSecond), 999);
    // A date has no time of day, and its hour is 0 rather than NULL.
    EXPECT_EQ(Part(date, kOpExtractHour), 0);
  }
}

TEST(EvaluatorTables, DecimalRoundAndTruncateAgainstPythonDecimal) {
  for (const DecimalRoundRow& r : kDecimalRoundRows) {
    auto x = std::make_unique<TExpToken>();
    x->Kind = kKindConstant;
    x->DataType = kTypeBcd;
    x->Scale = 4;
    x->SetValueSize(kBcdValueSize);
    ASSERT_TRUE(StoreBcdCurrency(x->Value(), r.value, 4));
    auto places = std::make_unique<TExpToken>();
    places->Kind = kKindConstant;
    places->DataType = kTypeInteger;
    places->SetValueSize(4);
    StoreValue<int32_t>(places->Value(), r.places);
    TExpToken call;
    call.Kind = kKindFunction;
    call.Code = static_cast<TExpOperatorCode>(r.code);
    call.DataType = kTypeBcd;
    call.Scale = 4;
    call.SetValueSize(kBcdValueSize);
    // The call only borrows its arguments, which the two unique_ptrs own; the list is therefore
    // emptied before the call node goes away.
    call.Arguments = {x.get(), places.get()};
    // Both arguments are constants, so no column callback is needed.
    EvaluateExpression(&call, 0, nullptr, 0, nullptr);
    Currency got = 0;
    ASSERT_FALSE(call.IsNull);
    ASSERT_TRUE(LoadBcdCurrency(call.Value(), got));
    EXPECT_EQ(got, r.expected) << r.code << " " << r.value << " places " << r.places;
    call.Arguments.clear();
  }
}

}  // namespace
}  // namespace engine
