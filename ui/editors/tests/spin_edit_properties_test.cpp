// The spin settings' value rules: bounds, steps, wrap-around, value types,
// text to value and back.
#include "ui/editors/spin_edit_properties.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <utility>

#include "platform/classlib/filer.h"
#include "platform/classlib/stream.h"
#include "ui/core/resource_strings.h"
#include "ui/editors/format_settings.h"
#include "ui/editors/variant_routines.h"

namespace ui::editors {
namespace {

namespace cl = platform::classlib;

// An empty optional leaves the bound unassigned, which is not the same as a bound of 0.
struct SpBounds {
  std::optional<double> min, max;  // assigned bounds
};

// The setters take the bounds as given, even a maximum below the minimum; whether such a pair
// counts is decided when the bounds are read.
void SpApply(TcxCustomSpinEditProperties& p, const SpBounds& b) {
  if (b.min) p.SetMinValue(*b.min);
  if (b.max) p.SetMaxValue(*b.max);
}

// Values are compared as text so that 64-bit limits are checked to the last digit, which a double
// cannot hold. "none" is the tables' word for a null value.
std::string SpText(const TypedVariant& v) { return v.IsNull() ? "none" : cl::VarToText(v); }

TEST(SpinEditProperties, DefaultsAndValueType) {
  TcxSpinEditProperties p(nullptr);
  EXPECT_EQ(p.ValueType(), vtFloat);
  EXPECT_FALSE(p.IsValueTypeStored());
  EXPECT_TRUE(p.CanEdit());
  EXPECT_EQ(p.Increment(), 1.0);
  EXPECT_EQ(p.LargeIncrement(), 10.0);
  EXPECT_EQ(p.Buttons()->Count(), 2);
  p.SetValueType(vtInt);
  EXPECT_EQ(p.ValueType(), vtInt);
  // Setting the type marks it as stored, and restoring the defaults drops the assigned value, so
  // vtFloat returns.
  EXPECT_TRUE(p.IsValueTypeStored());
  p.AssignedValues()->RestoreDefaults();
  EXPECT_EQ(p.ValueType(), vtFloat);
}

TEST(SpinEditProperties, ButtonCountFollowsSpinButtons) {
  TcxSpinEditProperties p(nullptr);
  p.SpinButtons()->SetShowFastButtons(true);
  EXPECT_EQ(p.Buttons()->Count(), 4);
  // Hiding removes the fast buttons too, though their setting stays on.
  p.SpinButtons()->SetVisible(false);
  EXPECT_EQ(p.Buttons()->Count(), 0);
  p.SpinButtons()->SetVisible(true);
  p.SpinButtons()->SetShowFastButtons(false);
  EXPECT_EQ(p.Buttons()->Count(), 2);
}

TEST(SpinEditProperties, GetIncrementByKind) {
  TcxSpinEditProperties p(nullptr);
  p.SetIncrement(2);
  p.SetLargeIncrement(7);
  // Even kinds step down and odd ones up; 0 and 1 use Increment, 2 and 3 use LargeIncrement.
  EXPECT_EQ(p.GetIncrement(0), -2);
  EXPECT_EQ(p.GetIncrement(1), 2);
  EXPECT_EQ(p.GetIncrement(2), -7);
  EXPECT_EQ(p.GetIncrement(3), 7);
  // The values just outside 0 to 3 must raise. ADD_FAILURE, unlike FAIL, lets the loop go on to
  // the second one.
  for (int bad : {-1, 4}) {
    try {
      p.GetIncrement(bad);
      ADD_FAILURE() << bad;
    } catch (const ui::core::EdxException& e) {
      EXPECT_STREQ(e.what(), "TcxCustomSpinEditProperties.GetIncrement fails");
    }
  }
}

TEST(SpinEditProperties, BoundsAndDefaultValue) {
  struct Case {
    const char* name;
    TcxSpinEditValueType type;
    SpBounds bounds;
    const char *min, *max, *def;
  };
  // One bound alone counts, and the open side takes the type's limit. Two bounds count only when
  // the maximum is above the minimum; otherwise both are dropped, even when equal. For integers a
  // bound is rounded half to even, so 2.5 becomes 2 and 9.5 becomes 10, and 1e30 is clamped to the
  // largest 64-bit value.
  const Case cases[] = {
      {"none: the type's limits", vtFloat, {}, "-1.7E308", "1.7E308", "0"},
      {"minimum alone", vtFloat, {10, {}}, "10", "1.7E308", "10"},
      {"maximum alone", vtFloat, {{}, -5}, "-1.7E308", "-5", "-5"},
      {"both, max <= min: neither", vtFloat, {10, 5}, "-1.7E308", "1.7E308", "0"},
      {"both, equal: neither", vtInt, {3, 3}, "-9223372036854775808", "9223372036854775807", "0"},
      {"both defined", vtFloat, {2, 9}, "2", "9", "2"},
      {"int bounds round half to even", vtInt, {2.5, 9.5}, "2", "10", "2"},
      {"int bound beyond 64 bits clamps", vtInt, {{}, 1e30}, "-9223372036854775808", "9223372036854775807", "0"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    TcxSpinEditProperties p(nullptr);
    p.SetValueType(k.type);
    SpApply(p, k.bounds);
    EXPECT_EQ(SpText(p.PrepareMinValue()), k.min);
    EXPECT_EQ(SpText(p.PrepareMaxValue()), k.max);
    EXPECT_EQ(SpText(p.DefaultValue()), k.def);
  }
}

TEST(SpinEditProperties, NewValueTable) {
  struct Case {
    const char* name;
    TcxSpinEditValueType type;
    SpBounds bounds;
    bool wrap;
    // Kinds 0 and 1 step by `inc`, kinds 2 and 3 by `large`.
    double inc, large;
    TypedVariant value;
    int kind;
    // "none" means that CalculateNewValue returns false and there is no new value.
    const char* expected;
  };
  // A value outside the bounds that steps towards them lands on the nearer bound; stepping away
  // gives nothing, or the opposite bound when wrapping. Integer wrap counts both ends, so 0 to 9
  // holds ten values: 5 + 1000003 = 1000008, and the remainder by 10 is 8. Float wrap carries the
  // overshoot over: 0.75 + 0.5 passes 1 by 0.25, giving 0.25. Integer steps round half to even, so
  // 0.5 steps 0, while 1.5 and 2.5 both step 2. Without wrap, a step past the 64-bit or float
  // limit stops at the limit.
  const Case cases[] = {
      {"min 10 alone: 12 down by 5 clamps", vtFloat, {10, {}}, false, 1, 5, TypedVariant::Double(12), 2, "10"},
      {"min 10 alone: up has no upper bound", vtFloat, {10, {}}, false, 1, 5, TypedVariant::Double(1e300), 3,
       "1E300"},
      {"float type limit clamps", vtFloat, {10, {}}, false, 1, 1e308, TypedVariant::Double(1.5e308), 3, "1.7E308"},
      {"max <= min: no bound", vtFloat, {10, 5}, false, 1, 10, TypedVariant::Double(0), 2, "-10"},
      {"below min, adding: the minimum", vtFloat, {10, 20}, false, 1, 10, TypedVariant::Double(3), 1, "10"},
      {"below min, subtracting: none", vtFloat, {10, 20}, false, 1, 10, TypedVariant::Double(3), 0, "none"},
      {"below min, subtracting, wrap: max", vtFloat, {10, 20}, true, 1, 10, TypedVariant::Double(3), 0, "20"},
      {"above max, subtracting: max", vtFloat, {10, 20}, false, 1, 10, TypedVariant::Double(30), 0, "20"},
      {"above max, adding: none", vtFloat, {10, 20}, false, 1, 10, TypedVariant::Double(30), 1, "none"},
      {"above max, adding, wrap: min", vtFloat, {10, 20}, true, 1, 10, TypedVariant::Double(30), 1, "10"},
      {"int increment 0.5 steps 0", vtInt, {}, false, 0.5, 10, TypedVariant::Int64(4), 1, "4"},
      {"int increment 1.5 steps 2", vtInt, {}, false, 1.5, 10, TypedVariant::Int64(4), 1, "6"},
      {"int increment 2.5 steps 2", vtInt, {}, false, 2.5, 10, TypedVariant::Int64(4), 0, "2"},
      {"int wrap 9 + 1 = 0", vtInt, {0, 9}, true, 1, 10, TypedVariant::Int64(9), 1, "0"},
      {"int wrap 0 - 1 = 9", vtInt, {0, 9}, true, 1, 10, TypedVariant::Int64(0), 0, "9"},
      {"int wrap huge step stays inside", vtInt, {0, 9}, true, 1, 1e6 + 3, TypedVariant::Int64(5), 3, "8"},
      {"int no wrap clamps", vtInt, {0, 9}, false, 1, 10, TypedVariant::Int64(5), 3, "9"},
      {"int at type limit clamps", vtInt, {}, false, 1, 10, TypedVariant::Int64(9223372036854775800), 3,
       "9223372036854775807"},
      {"int at type limit, wrap", vtInt, {}, true, 1, 10, TypedVariant::Int64(9223372036854775807), 1,
       "-9223372036854775808"},
      {"float wrap by the overshoot", vtFloat, {0, 1}, true, 0.5, 10, TypedVariant::Double(0.75), 1, "0.25"},
      {"float wrap down", vtFloat, {0, 1}, true, 0.5, 10, TypedVariant::Double(0.25), 0, "0.75"},
      {"float wrap huge step stays inside", vtFloat, {0, 1}, true, 1, 1e6 + 0.5, TypedVariant::Double(0), 3,
       "0.5"},
      {"int NaN value: none", vtInt, {}, false, 1, 10, TypedVariant::Double(std::nan("")), 1, "none"},
      {"float NaN value: none", vtFloat, {10, {}}, false, 1, 5, TypedVariant::Double(std::nan("")), 1, "none"},
      {"float NaN step: none", vtFloat, {10, 20}, true, std::nan(""), 5, TypedVariant::Double(12), 1, "none"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    TcxSpinEditProperties p(nullptr);
    p.SetValueType(k.type);
    SpApply(p, k.bounds);
    p.SetWrapValues(k.wrap);
    p.SetIncrement(k.inc);
    p.SetLargeIncrement(k.large);
    TypedVariant r;
    // On failure r is set to null, so whatever the call left in it is not compared.
    if (!p.CalculateNewValue(k.value, k.kind, r)) r = TypedVariant::Null();
    EXPECT_EQ(SpText(r), k.expected);
    // Text alone cannot tell an integer 10 from a float 10, so the result's type is checked as
    // well.
    if (!r.IsNull()) { EXPECT_EQ(r.VType(), k.type == vtInt ? cl::varInt64 : cl::varDouble); }
  }
}

TEST(SpinEditProperties, TextToValueAndBack) {
  struct Case {
    TcxSpinEditValueType type;
    char separator;
    const char* text;
    const char* value;  // "none": does not convert
  };
  // Conversion is strict: an integer takes no fraction and is not rounded, a number beyond the
  // type's range fails instead of being clamped, and only the current decimal separator is
  // accepted, so "2.5" fails when it is a comma.
  const Case cases[] = {
      {vtInt, '.', "42", "42"},
      {vtInt, '.', "-9223372036854775808", "-9223372036854775808"},
      {vtInt, '.', "9223372036854775808", "none"},
      {vtInt, '.', "+7", "7"},
      {vtInt, '.', "4.5", "none"},
      {vtInt, '.', "", "none"},
      {vtInt, '.', "abc", "none"},
      {vtFloat, '.', "2.5", "2.5"},
      {vtFloat, '.', "-1e3", "-1000"},
      {vtFloat, ',', "2,5", "2.5"},
      {vtFloat, ',', "2.5", "none"},
      {vtFloat, '.', "1.8E308", "none"},
      {vtFloat, '.', "1e400", "none"},
      {vtFloat, '.', "nan", "none"},
      {vtFloat, '.', "1..2", "none"},
      {vtFloat, '.', "+-1", "none"},
  };
  // These tests have no fixture, so the shared settings are saved and put back by hand. The loop
  // uses EXPECT, not ASSERT, so a failed row cannot skip the restore.
  const TcxFormatSettings saved = cxFormatSettings();
  for (const Case& k : cases) {
    SCOPED_TRACE(k.text);
    // Each row starts from the saved settings, so only the separator differs.
    TcxFormatSettings s = saved;
    s.DecimalSeparator = k.separator;
    SetFormatSettings(s);
    TcxSpinEditProperties p(nullptr);
    p.SetValueType(k.type);
    TypedVariant v;
    const bool ok = p.StrToValue(k.text, v);
    EXPECT_EQ(ok, std::string(k.value) != "none");
    // A failed conversion must also leave v null, which SpText shows as "none".
    EXPECT_EQ(SpText(v), k.value);
  }
  SetFormatSettings(saved);
  TcxSpinEditProperties p(nullptr);
  EXPECT_EQ(p.ValueToStr(TypedVariant::Double(60), true), "60");
  EXPECT_EQ(p.ValueToStr(TypedVariant::Double(2.5), false), "2.5");
}

TEST(SpinEditProperties, CastsToTheValueType) {
  TcxSpinEditProperties p(nullptr);
  p.SetValueType(vtInt);
  // Unlike text, a number out of range is clamped: converting 1e30 straight to a 64-bit integer
  // would be undefined in C++.
  EXPECT_EQ(SpText(p.VarToCurrentValueType(TypedVariant::Double(1e30))), "9223372036854775807");
  EXPECT_EQ(SpText(p.VarToCurrentValueType(TypedVariant::Double(-1e30))), "-9223372036854775808");
  // NaN has no place in either type and becomes null, here and for vtFloat below.
  EXPECT_TRUE(p.VarToCurrentValueType(TypedVariant::Double(std::nan(""))).IsNull());
  // Text that is not a number passes through as a string instead of raising.
  EXPECT_EQ(p.VarToCurrentValueType(TypedVariant::String("x")).VType(), cl::varString);
  EXPECT_EQ(SpText(p.DisplayValueToValue(TypedVariant::String(""))), "0");
  p.SetValueType(vtFloat);
  EXPECT_EQ(p.VarToCurrentValueType(TypedVariant::Integer(3)).VType(), cl::varDouble);
  EXPECT_TRUE(p.VarToCurrentValueType(TypedVariant::Double(std::nan(""))).IsNull());
}

TEST(SpinEditProperties, AssignCopiesTheSpinSettings) {
  TcxSpinEditProperties a(nullptr), b(nullptr);
  // Type, steps and CanEdit are set away from their defaults, so a setting that Assign missed
  // would show up below.
  a.SetValueType(vtInt);
  a.SetIncrement(3);
  a.SetLargeIncrement(0);
  a.SetCanEdit(false);
  a.SetWrapValues(true);
  a.SetUseCtrlIncrement(true);
  a.SetExceptionOnInvalidInput(true);
  a.SpinButtons()->SetShowFastButtons(true);
  b.Assign(&a);
  EXPECT_EQ(b.ValueType(), vtInt);
  // The mark that the type was set explicitly is copied too, not just the type.
  EXPECT_TRUE(b.IsValueTypeStored());
  EXPECT_EQ(b.Increment(), 3);
  EXPECT_EQ(b.LargeIncrement(), 0);
  EXPECT_FALSE(b.CanEdit());
  EXPECT_TRUE(b.WrapValues());
  EXPECT_TRUE(b.UseCtrlIncrement());
  EXPECT_TRUE(b.ExceptionOnInvalidInput());
  // The button count follows the nested SpinButtons settings, so those must be copied as well.
  EXPECT_EQ(b.Buttons()->Count(), 4);
}

// The filer has no zero float, so a zero step travels as a flag of its own,
// left out when the ancestor's step is zero as well.
TEST(SpinEditProperties, ZeroStepsTravelAsFlags) {
  struct Case {
    const char* name;
    double increment, large;
    // Without a value the object is written with no ancestor to compare against.
    std::optional<std::pair<double, double>> ancestor;  // its Increment, LargeIncrement
    bool zero_written, zero_large_written;
  };
  // Each step is compared with its own counterpart: with an ancestor of 0 and 10, a zero Increment
  // is left out while a zero LargeIncrement is still written.
  const Case cases[] = {
      {"defaults", 1, 10, std::nullopt, false, false},
      {"other steps", 2.5, 7, std::nullopt, false, false},
      {"zero step", 0, 10, std::nullopt, true, false},
      {"zero large step", 1, 0, std::nullopt, false, true},
      {"both zero", 0, 0, std::nullopt, true, true},
      {"both zero, ancestor not", 0, 0, std::make_pair(1.0, 10.0), true, true},
      {"both zero like the ancestor", 0, 0, std::make_pair(0.0, 0.0), false, false},
      {"step zero like the ancestor", 0, 0, std::make_pair(0.0, 10.0), false, true},
  };
  // Looks in the raw bytes for the name behind its length byte, 13 for "ZeroIncrement", so the
  // bare letters inside some longer name do not count.
  auto has = [](cl::TMemoryStream& s, const std::string& name) {
    const std::string bytes(reinterpret_cast<const char*>(s.Memory()), static_cast<size_t>(s.Size()));
    return bytes.find(static_cast<char>(name.size()) + name) != std::string::npos;
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    TcxSpinEditProperties a(nullptr), ancestor(nullptr);
    a.SetIncrement(k.increment);
    a.SetLargeIncrement(k.large);
    cl::TMemoryStream stream;
    cl::TWriter writer(stream);
    if (k.ancestor) {
      ancestor.SetIncrement(k.ancestor->first);
      ancestor.SetLargeIncrement(k.ancestor->second);
      // The ancestor is declared outside this block because the writer still needs it in
      // WriteObject below.
      writer.SetAncestor(&ancestor);
    }
    writer.WriteObject(&a);
    EXPECT_EQ(has(stream, "ZeroIncrement"), k.zero_written);
    EXPECT_EQ(has(stream, "ZeroLargeIncrement"), k.zero_large_written);
    // Writer and reader share one stream, so it goes back to the start before reading.
    stream.SetPosition(0);
    TcxSpinEditProperties b(nullptr);
    // 3 and 4 appear in no row, so a step that was not read is recognisable afterwards.
    b.SetIncrement(3);
    b.SetLargeIncrement(4);
    cl::TReader reader(stream);
    reader.ReadObject(&b);
    // Without its flag a step keeps the reader's own value, even in the row with 2.5 and 7; with
    // the flag it becomes 0.
    EXPECT_EQ(b.Increment(), k.zero_written ? 0 : 3);
    EXPECT_EQ(b.LargeIncrement(), k.zero_large_written ? 0 : 4);
  }
}

}  // namespace
}  // namespace ui::editors
