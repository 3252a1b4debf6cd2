// Fingerprints never split values the evaluator's = calls equal: every
// pair of a table of values of one class is compared by the operator and,
// when equal, must share its fingerprint. The values are chosen where the
// operator's equality is not one of bytes: the two zeros, integers of
// different widths and floats of the same value, dates and timestamps at
// midnight, booleans of different words, texts differing only in case or
// blanks.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "engine/expressions/exp_token.h"
#include "engine/expressions/value_buffer.h"
#include "engine/expressions/value_fingerprint.h"
#include "engine/expressions/value_operators.h"
#include "engine/foundation/values/calendar.h"

namespace engine::fingerprint_test {
namespace {

using Node = std::unique_ptr<TExpToken>;

template <typename T>
Node Value(TFieldDataType type, T value) {
  auto node = std::make_unique<TExpToken>();
  node->Kind = kKindConstant;
  node->DataType = type;
  node->SetValueSize(sizeof value);
  StoreValue(node->Value(), value);
  return node;
}

Node Text(const std::string& text) {
  auto node = std::make_unique<TExpToken>();
  node->Kind = kKindConstant;
  node->DataType = kTypeString;
  node->SetValueSize(static_cast<uint32_t>(text.size() + 1));
  std::memcpy(node->Value(), text.c_str(), text.size() + 1);
  return node;
}

bool Equal(const TExpToken& a, const TExpToken& b) {
  TExpToken result;
  result.DataType = kTypeBoolean;
  result.SetValueSize(2);
  ApplyBinaryOperator(kOpEqual, a, b, 0, result);
  return result.IsNull == 0 && LoadValue<uint16_t>(result.Value()) != 0;
}

uint64_t FingerprintOf(const TExpToken& node) {
  return EqualityFingerprint(node.DataType, node.Value(), std::min(node.ValueSize(), node.ValueCapacity()));
}

TEST(ValueFingerprint, EqualValuesOfOneClassShareTheirFingerprint) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double two63 = 9223372036854775808.0;
  std::vector<Node> values;
  const int64_t integers[] = {0, 1, -1, 3, 65535, -32768, 5000000000LL, INT64_MIN, INT64_MAX};
  for (int64_t n : integers) {
    values.push_back(Value(kTypeLargeInt, n));
    values.push_back(Value(kTypeFloat, static_cast<double>(n)));
    if (n >= INT32_MIN && n <= INT32_MAX) values.push_back(Value(kTypeInteger, static_cast<int32_t>(n)));
    if (n >= INT16_MIN && n <= INT16_MAX) values.push_back(Value(kTypeSmallInt, static_cast<int16_t>(n)));
    if (n >= 0 && n <= UINT16_MAX) values.push_back(Value(kTypeWord, static_cast<uint16_t>(n)));
  }
  for (double f : {-0.0, 0.5, -0.5, 3.0000000000000004, two63, -two63, 1e300, nan}) {
    values.push_back(Value(kTypeFloat, f));
  }
  for (int32_t day : {0, 1, 45000, -3}) {
    values.push_back(Value(kTypeDate, day));
    values.push_back(Value(kTypeTimestamp, static_cast<double>(int64_t{day} * kMSecsPerDay)));
    values.push_back(Value(kTypeTimestamp, static_cast<double>(int64_t{day} * kMSecsPerDay) + 1.0));
    values.push_back(Value(kTypeTime, day));
  }
  values.push_back(Value(kTypeTimestamp, -0.0));
  for (uint16_t word : {0, 1, 2, 0xFFFF}) values.push_back(Value(kTypeBoolean, word));
  for (const char* text : {"", "ab", "AB", "ab ", "a", "b", "\xE9", "e"}) values.push_back(Text(text));

  int equal_pairs = 0;
  for (const Node& a : values) {
    for (const Node& b : values) {
      const TEqualityClass kind = EqualityClassOf(a->DataType, 0);
      if (kind == TEqualityClass::kNone || kind != EqualityClassOf(b->DataType, 0)) continue;
      if (!Equal(*a, *b)) continue;
      ++equal_pairs;
      EXPECT_EQ(FingerprintOf(*a), FingerprintOf(*b))
          << "types " << int{a->DataType} << " and " << int{b->DataType} << ", fingerprint of the left "
          << FingerprintOf(*a);
    }
  }
  // More equal pairs than each value with itself: the table holds values
  // equal across types and bytes.
  EXPECT_GT(equal_pairs, static_cast<int>(values.size()));
}

TEST(ValueFingerprint, ClassesKeepOutWhatTheyCannotReproduce) {
  struct Case {
    TFieldDataType type;
    uint32_t locale;
    TEqualityClass expected;
  } cases[] = {
      {kTypeInteger, 1033, TEqualityClass::kNumber},   {kTypeFloat, 0, TEqualityClass::kNumber},
      {kTypeTimestamp, 0, TEqualityClass::kTimeline},  {kTypeDate, 0, TEqualityClass::kTimeline},
      {kTypeTime, 0, TEqualityClass::kTime},           {kTypeBoolean, 0, TEqualityClass::kBoolean},
      {kTypeString, 0, TEqualityClass::kText},         {kTypeString, 1033, TEqualityClass::kNone},
      {kTypeBcd, 0, TEqualityClass::kNone},            {kTypeBlob, 0, TEqualityClass::kNone},
      {kTypeBytes, 0, TEqualityClass::kNone},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(EqualityClassOf(c.type, c.locale), c.expected) << int{c.type} << " " << c.locale;
  }
}

}  // namespace
}  // namespace engine::fingerprint_test
