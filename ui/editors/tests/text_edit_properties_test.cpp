/*
 * Exercises the settings object behind a text editor, and the lookup search that runs on it,
 * without creating a window. Display format, edit format and MaxLength each carry an "assigned"
 * flag beside their value, so an explicit empty string or 0 differs from a setting never made;
 * streaming, Assign and the fallback to a default values provider all depend on that difference.
 * Small test classes play the provider, the numeric settings and the lookup host. The cases use
 * literal expected results, and change notifications are counted where a setter must raise exactly
 * one.
 */
#include "ui/editors/text_edit_properties.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/classlib/exceptions.h"
#include "platform/classlib/filer.h"
#include "platform/classlib/stream.h"

namespace ui::editors {
namespace {

namespace cl = platform::classlib;

// A provider with formats and a length of its own.
class FormatProvider : public TcxCustomEditDefaultValuesProvider {
 public:
  FormatProvider() : TcxCustomEditDefaultValuesProvider(nullptr) {}
  std::string DefaultDisplayFormat() override { return display_format; }
  std::string DefaultEditFormat() override { return edit_format; }
  int DefaultMaxLength() override { return max_length; }
  // Answers whether the provider handles the text itself; GetEditFormat reports this to its caller
  // instead of choosing a format.
  bool IsOnGetTextAssigned() override { return on_get_text; }
  std::string display_format, edit_format;
  int max_length = 0;
  bool on_get_text = false;
};

// Numeric settings with a range whose check always fails.
class NumericProps : public TcxCustomTextEditProperties {
 public:
  NumericProps() : TcxCustomTextEditProperties(nullptr) {}
  bool IsEditValueNumeric() override { return true; }
  // Reporting just the upper bound as set is enough for validation to reach the bounds check.
  bool IsRangeBoundSet(bool is_max) override { return is_max; }
  // Fails whatever the value is, so a test that sees "out" knows the message came from here and
  // not from a conversion or from the base class.
  void CheckEditValueBounds(TypedVariant&, std::string& error_text, bool& error, IcxEditValidationTarget*) override {
    error_text = "out";
    error = true;
  }
};

// Plays both sides of the lookup data: the host that supplies properties and edit text, and the
// list that is told which item is current.
class LookupHost : public IcxTextEditLookupHost, public IcxTextEditLookupList {
 public:
  TcxCustomTextEditProperties* LookupProperties() override { return &props; }
  std::string LookupEditText() override { return text; }
  void SetLookupItemIndex(int index) override { list_index = index; }
  TcxTextEditProperties props{nullptr};
  std::string text;
  // Starts at -2 because -1 already means "no item"; a list that was never told its index cannot
  // pass for one that was told -1.
  int list_index = -2;
};

// Writes one object and reads the bytes back into another. The stream has a single position shared
// by both directions, so it must be rewound before the reader starts.
void RoundTrip(TcxCustomTextEditProperties& from, TcxCustomTextEditProperties& to) {
  cl::TMemoryStream stream;
  cl::TWriter writer(stream);
  writer.WriteObject(&from);
  stream.SetPosition(0);
  cl::TReader reader(stream);
  reader.ReadObject(&to);
}

TEST(TextEditProperties, DefaultsAndMaxLengthTable) {
  TcxTextEditProperties p(nullptr);
  EXPECT_EQ(p.CharCase(), ecNormal);
  EXPECT_EQ(p.EchoMode(), eemNormal);
  EXPECT_TRUE(p.HideSelection());
  EXPECT_TRUE(p.IncrementalSearch());
  EXPECT_TRUE(p.Style2TextEditing());
  EXPECT_EQ(p.ImeMode(), imDontCare);
  EXPECT_EQ(p.PasswordChar(), 0);
  EXPECT_EQ(p.EditingStyle(), 0);
  EXPECT_EQ(p.GetSupportedOperations(), 350);
  EXPECT_EQ(p.GetValidateErrorText(1), "Value out of bounds");
  EXPECT_TRUE(p.CanRestoreEnteredValue());

  struct Case {
    const char* name;
    int provider_length;  // -1: no provider
    bool set;
    int32_t value;
    int32_t reads;
    bool assigned;
  };
  // A provider's length counts while the property has none of its own. With a provider length of
  // 40, an unset MaxLength reads 40, but an explicit 0 reads 0 because the assigned flag, not the
  // number, decides.
  const Case cases[] = {
      {"negative clamps to 0 and counts as assigned", -1, true, -5, 0, true},
      {"own value", 30, true, 7, 7, true},
      {"unset without provider", -1, false, 0, 0, false},
      {"unset takes the provider's", 40, false, 0, 40, false},
      {"an own 0 hides the provider's", 40, true, 0, 0, true},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    FormatProvider provider;
    provider.max_length = k.provider_length;
    TcxTextEditProperties q(nullptr);
    int changes = 0;
    q.OnPropertiesChanged = [&](TObject*) { ++changes; };
    if (k.provider_length >= 0) q.SetDefaultValuesProvider(&provider);
    if (k.set) q.SetMaxLength(k.value);
    EXPECT_EQ(q.MaxLength(), k.reads);
    EXPECT_EQ(q.AssignedValues()->MaxLength(), k.assigned);
    // Setting 0 on a fresh object still notifies, since the assigned flag changes even though the
    // number does not. Attaching a provider raises no notification, as the row with 40 and no own
    // value shows.
    EXPECT_EQ(changes, k.set ? 1 : 0);
    // The provider is detached while both locals are still alive.
    q.SetDefaultValuesProvider(nullptr);
  }
}

TEST(TextEditProperties, FilerKeepsFormatsAndTheirFlags) {
  struct Case {
    const char* name;
    std::function<void(TcxCustomTextEditProperties&)> set;
    bool display_assigned;
    const char* display_format;
    bool edit_assigned;
    bool length_assigned;
  };
  // The two rows with an empty format and the one with MaxLength 0 are the hard ones: the value
  // alone looks like the default, so the flag has to travel through the stream separately.
  const Case cases[] = {
      {"nothing set", [](auto&) {}, false, "", false, false},
      {"assigned empty display format", [](auto& p) { p.SetDisplayFormat(""); }, true, "", false, false},
      {"display format", [](auto& p) { p.SetDisplayFormat("0.00"); }, true, "0.00", false, false},
      {"assigned empty edit format", [](auto& p) { p.SetEditFormat(""); }, false, "", true, false},
      {"MaxLength 0 assigned", [](auto& p) { p.SetMaxLength(0); }, false, "", false, true},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    TcxTextEditProperties a(nullptr);
    k.set(a);
    a.SetCharCase(ecUpperCase);
    a.LookupItems()->Add("one");
    a.LookupItems()->Add("two");
    TcxTextEditProperties b(nullptr);
    RoundTrip(a, b);
    EXPECT_EQ(b.AssignedValues()->DisplayFormat(), k.display_assigned);
    EXPECT_EQ(b.DisplayFormat(), k.display_format);
    EXPECT_EQ(b.AssignedValues()->EditFormat(), k.edit_assigned);
    EXPECT_EQ(b.AssignedValues()->MaxLength(), k.length_assigned);
    EXPECT_EQ(b.CharCase(), ecUpperCase);
    // Items keep their order, and Text ends each one with CR LF, the last included.
    EXPECT_EQ(b.LookupItems()->Text(), "one\r\ntwo\r\n");
  }
}

TEST(TextEditProperties, OlderStreamsMarkTheDisplayFormatAssigned) {
  // name "IsDisplayFormatAssigned", True, end of object.
  const std::string name = "IsDisplayFormatAssigned";
  // The name is stored behind a single length byte, here 23, so it has to stay short enough for
  // its size to fit in one.
  std::string bytes(1, static_cast<char>(name.size()));
  bytes += name;
  bytes += '\x03';
  bytes += '\x00';
  cl::TMemoryStream stream;
  // The length is passed explicitly because the data ends in a zero byte, which a C-string length
  // would leave out.
  stream.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
  stream.SetPosition(0);
  TcxTextEditProperties p(nullptr);
  cl::TReader reader(stream);
  reader.ReadObject(&p);
  // The stream holds no format text at all, so the old flag by itself must be enough to mark the
  // format assigned.
  EXPECT_TRUE(p.AssignedValues()->DisplayFormat());
}

// Pins the order of choice. The property's own edit format comes first, then the provider's text
// handling unless the editor is in-place, then the provider's edit format. The display format is a
// last resort, taken only when it is allowed while editing, and there the property's own "0.00"
// beats the provider's "0.000".
TEST(TextEditProperties, GetEditFormatTable) {
  struct Case {
    const char* name;
    const char* own_edit;     // null: not set
    const char* own_display;  // null: not set
    const char* provider_edit;
    const char* provider_display;
    bool on_get_text;
    bool inplace;
    bool use_display_when_editing;
    bool expect_on_get_text;
    const char* format;
  };
  const Case cases[] = {
      {"own edit format wins", "0.0", "0.00", "#", "#", true, false, false, false, "0.0"},
      {"provider text handling", nullptr, nullptr, "#", "", true, false, true, true, ""},
      {"in-place skips text handling", nullptr, nullptr, "#", "", true, true, true, false, "#"},
      {"provider edit format", nullptr, nullptr, "#", "0", false, false, false, false, "#"},
      {"provider display format when editing", nullptr, nullptr, "", "0.000", false, false, true, false, "0.000"},
      {"provider display format not when editing", nullptr, nullptr, "", "0.000", false, false, false, false, ""},
      {"own display format when editing", nullptr, "0.00", "", "0.000", false, false, true, false, "0.00"},
      {"own display format not when editing", nullptr, "0.00", "", "", false, false, false, false, ""},
      {"nothing at all", nullptr, nullptr, "", "", false, false, true, false, ""},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    FormatProvider provider;
    provider.edit_format = k.provider_edit;
    provider.display_format = k.provider_display;
    provider.on_get_text = k.on_get_text;
    TcxTextEditProperties p(nullptr);
    p.SetDefaultValuesProvider(&provider);
    // Null skips the setter instead of passing an empty string, because setting an empty format
    // would mark it assigned and change the row.
    if (k.own_edit != nullptr) p.SetEditFormat(k.own_edit);
    if (k.own_display != nullptr) p.SetDisplayFormat(k.own_display);
    p.SetUseDisplayFormatWhenEditing(k.use_display_when_editing);
    // The outputs start with wrong values, so a path that forgets to write one of them fails
    // instead of passing on a lucky default.
    bool on_get_text = true, use_display = true;
    std::string format = "junk";
    p.GetEditFormat(on_get_text, use_display, format, k.inplace);
    EXPECT_EQ(on_get_text, k.expect_on_get_text);
    // Stays false even in the rows where a display format is returned: the caller gets the format
    // itself and is not told to apply the display format as well.
    EXPECT_FALSE(use_display);
    EXPECT_EQ(format, k.format);
    p.SetDefaultValuesProvider(nullptr);
  }
}

// Follows a value to the text on screen: formatting by type, then letter case, then password
// masking. No fixture pins the format settings here, so the separators and the date layout in the
// expected texts rest on the settings the process has at that moment.
TEST(TextEditProperties, PrepareDisplayValueTable) {
  struct Case {
    const char* name;
    TypedVariant value;
    const char* display_format;  // null: not set
    bool use_display_when_editing;
    bool focused;
    TcxEditEchoMode echo;
    char password;
    TEditCharCase char_case;
    const char* text;
  };
  // Currency is held in ten-thousandths, so 12345000 is 1234.5. A date counts days, with the time
  // as a fraction: 45000.75 is 3/15/2023 plus three quarters of a day, 6 PM. Dates ignore the
  // numeric format "0.00", and one too large for the calendar falls back to its plain number.
  // Focus switches the display format off unless the property allows it while editing.
  const Case cases[] = {
      {"number by display format", TypedVariant::Double(3.14159), "0.00", false, false, eemNormal, 0, ecNormal, "3.14"},
      {"focused: no edit format", TypedVariant::Double(3.14159), "0.00", false, true, eemNormal, 0, ecNormal,
       "3.14159"},
      {"focused with the display format", TypedVariant::Double(3.14159), "0.00", true, true, eemNormal, 0, ecNormal,
       "3.14"},
      {"integer grouped", TypedVariant::Integer(1234567), "#,##0", false, false, eemNormal, 0, ecNormal,
       "1,234,567"},
      {"currency", TypedVariant::Currency(12345000), "0.0", false, false, eemNormal, 0, ecNormal, "1234.5"},
      {"number without format", TypedVariant::Double(2.5), nullptr, false, false, eemNormal, 0, ecNormal, "2.5"},
      {"date in the default format", TypedVariant::Date(45000.75), "0.00", false, false, eemNormal, 0, ecNormal,
       "3/15/2023 6:00:00 PM"},
      {"date only", TypedVariant::Date(45000), nullptr, false, true, eemNormal, 0, ecNormal, "3/15/2023"},
      {"date beyond the calendar", TypedVariant::Date(1e12), nullptr, false, false, eemNormal, 0, ecNormal,
       "1000000000000"},
      {"text is not formatted", TypedVariant::String("abc"), "0.00", false, false, eemNormal, 0, ecNormal, "abc"},
      {"upper case", TypedVariant::String("ab\xe9"), nullptr, false, false, eemNormal, 0, ecUpperCase, "AB\xc9"},
      {"lower case", TypedVariant::String("AbC"), nullptr, false, false, eemNormal, 0, ecLowerCase, "abc"},
      {"password with no char shows stars", TypedVariant::String("abcd"), nullptr, false, false, eemPassword, 0,
       ecUpperCase, "****"},
      {"password char", TypedVariant::Integer(42), nullptr, false, false, eemPassword, '#', ecNormal, "##"},
      {"null", TypedVariant::Null(), "0.00", false, false, eemNormal, 0, ecNormal, ""},
      {"array", TypedVariant::Array({TypedVariant::Integer(1)}), nullptr, false, false, eemNormal, 0, ecNormal, ""},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    TcxTextEditProperties p(nullptr);
    if (k.display_format != nullptr) p.SetDisplayFormat(k.display_format);
    p.SetUseDisplayFormatWhenEditing(k.use_display_when_editing);
    p.SetEchoMode(k.echo);
    p.SetPasswordChar(k.password);
    p.SetCharCase(k.char_case);
    TypedVariant shown;
    p.PrepareDisplayValue(k.value, shown, k.focused);
    // The result is a string even for null and for arrays. This is an ASSERT because RawString on
    // the next line is meaningful only for that type.
    ASSERT_EQ(shown.VType(), cl::varString);
    EXPECT_EQ(shown.RawString(), k.text);
  }
}

TEST(TextEditProperties, EditValuesAndTheirComparison) {
  TcxTextEditProperties p(nullptr);
  TypedVariant out;
  // Plain text settings store text, so the integer 5 becomes "5". Arrays have no text form here
  // and become an empty string instead of raising an error.
  p.PrepareEditValue(TypedVariant::Integer(5), out);
  EXPECT_EQ(out, TypedVariant::String("5"));
  p.PrepareEditValue(TypedVariant::Array({TypedVariant::Integer(1)}), out);
  EXPECT_EQ(out, TypedVariant::String(""));
  p.PrepareEditValue(TypedVariant::MultiDimArray(2), out);
  EXPECT_EQ(out, TypedVariant::String(""));

  NumericProps n;
  // Numeric settings hand numbers, null and the unset variant through unchanged, so an empty
  // editor keeps its null instead of turning it into text or 0.
  for (const TypedVariant& ok : {TypedVariant::Double(1.5), TypedVariant::Null(), TypedVariant()}) {
    n.PrepareEditValue(ok, out);
    EXPECT_EQ(out, ok);
  }
  try {
    // Text is refused even when it reads as a number: "12" raises the error as well. The call sits
    // in a try block so that the message can be compared too.
    n.PrepareEditValue(TypedVariant::String("12"), out);
    ADD_FAILURE() << "no error";
  } catch (const cl::EConvertError& e) {
    EXPECT_STREQ(e.what(), "Could not convert to numeric value");
  }

  EXPECT_TRUE(p.IsEditValueEqual(TypedVariant::Integer(5), TypedVariant::String("5")));
  EXPECT_FALSE(p.IsEditValueEqual(TypedVariant::String("a"), TypedVariant::String("A")));
  // The letter-case setting takes part in the comparison: under upper case "a" and "A" stand for
  // the same value, though they differed two lines earlier.
  p.SetCharCase(ecUpperCase);
  EXPECT_TRUE(p.IsEditValueEqual(TypedVariant::String("a"), TypedVariant::String("A")));
}

// Password echo hides the text on screen only: two different texts of one
// length stay different values.
TEST(TextEditProperties, PasswordEchoDoesNotMakeValuesEqual) {
  TcxTextEditProperties p(nullptr);
  p.SetEchoMode(eemPassword);
  // Both texts would be shown as "****", so a comparison built on the displayed text would wrongly
  // call them equal and a changed password would be lost.
  EXPECT_FALSE(p.IsEditValueEqual(TypedVariant::String("abcd"), TypedVariant::String("wxyz")));
  EXPECT_TRUE(p.IsEditValueEqual(TypedVariant::String("abcd"), TypedVariant::String("abcd")));
  TypedVariant shown;
  p.PrepareDisplayValue(TypedVariant::String("abcd"), shown, true);
  EXPECT_EQ(shown.RawString(), "****");
}

TEST(TextEditProperties, RangeErrorSurvivesTheBaseValidation) {
  NumericProps n;
  TypedVariant value = TypedVariant::String("99");
  std::string error_text;
  bool error = false;
  // The bounds check sets the error first and the inherited validation runs afterwards, so the
  // later step must not reset the flag or the message. The target may be null.
  n.ValidateDisplayValue(value, error_text, error, nullptr);
  EXPECT_TRUE(error);
  EXPECT_EQ(error_text, "out");
}

TEST(TextEditProperties, EditingStyleTable) {
  struct Case {
    uint8_t style;
    TcxEditButtonsViewStyle selector;
    bool no_edit;
  };
  // Styles 1 to 3 all forbid editing and differ in how the buttons are shown. Style 0 is the
  // initial state, so setting it raises no notification; styles 2 and 3 change two stored values
  // yet still raise one.
  const Case cases[] = {
      {0, bvsNormal, false}, {1, bvsNormal, true}, {2, bvsButtonsOnly, true}, {3, bvsButtonsAutoWidth, true}};
  for (const Case& k : cases) {
    SCOPED_TRACE(static_cast<int>(k.style));
    TcxTextEditProperties p(nullptr);
    int changes = 0;
    p.OnPropertiesChanged = [&](TObject*) { ++changes; };
    p.SetEditingStyle(k.style);
    EXPECT_EQ(p.ButtonsViewStyle(), k.selector);
    EXPECT_EQ(p.NoEdit(), k.no_edit);
    EXPECT_EQ(changes, k.style == 0 ? 0 : 1);
    // The editing slot of this class answers 3 for the no-edit flag, 0 otherwise.
    EXPECT_EQ(p.GetEditingStyle(), k.no_edit ? 3 : 0);
    EXPECT_EQ(p.CanRestoreEnteredValue(), !k.no_edit);
  }
}

// The style setter and getter round trip through the stored selector and
// no-edit flag, while the editing slot of this class knows only 0 and 3.
TEST(TextEditProperties, EditingStyleGetterMapsBack) {
  for (uint8_t style = 0; style <= 3; ++style) {
    SCOPED_TRACE(static_cast<int>(style));
    TcxTextEditProperties p(nullptr);
    p.SetEditingStyle(style);
    EXPECT_EQ(p.EditingStyle(), style);
    // Style 1 shows the difference best: EditingStyle gives back 1, while GetEditingStyle answers
    // 3 as it does for every no-edit style.
    EXPECT_EQ(p.GetEditingStyle(), style == 0 ? 0 : 3);
  }
}

TEST(TextEditProperties, AssignCopiesValuesAndFlags) {
  TcxTextEditProperties src(nullptr);
  // Assigned but empty: Assign has to copy the flag as well as the value, or the target would look
  // as if no format had been set.
  src.SetDisplayFormat("");
  src.SetMaxLength(12);
  src.SetEchoMode(eemPassword);
  src.SetPasswordChar('x');
  src.SetExactLookup(true);
  src.LookupItems()->Add("b");
  src.LookupItems()->Add("a");
  src.SetLookupItemsSorted(true);
  TcxTextEditProperties dst(nullptr);
  // Set on the target alone. The source has no edit format, so Assign must clear this flag rather
  // than merge the two objects.
  dst.SetEditFormat("0.0");
  int changes = 0;
  dst.OnPropertiesChanged = [&](TObject*) { ++changes; };
  dst.Assign(&src);
  // Several properties change in the one call, but listeners hear of it once, after a single
  // batch.
  EXPECT_EQ(changes, 1);
  EXPECT_TRUE(dst.AssignedValues()->DisplayFormat());
  EXPECT_FALSE(dst.AssignedValues()->EditFormat());
  EXPECT_EQ(dst.MaxLength(), 12);
  EXPECT_EQ(dst.EchoMode(), eemPassword);
  EXPECT_EQ(dst.PasswordChar(), 'x');
  EXPECT_TRUE(dst.ExactLookup());
  EXPECT_TRUE(dst.LookupItemsSorted());
  EXPECT_EQ(dst.LookupItems()->Text(), "a\r\nb\r\n");
}

TEST(TextEditProperties, FormatControllerChangeNotifies) {
  TcxTextEditProperties p(nullptr);
  std::vector<bool> seen;
  // Reads FormatChanging from inside the callback because it is true just for the duration of the
  // notification; afterwards it is false again. A changed lookup item takes the same callback with
  // the flag false, which lets a listener tell the two apart.
  p.OnPropertiesChanged = [&](TObject*) { seen.push_back(p.FormatChanging()); };
  cxFormatController()->FormatChanged();
  EXPECT_EQ(seen, std::vector<bool>{true});
  EXPECT_FALSE(p.FormatChanging());
  p.LookupItems()->Add("x");
  EXPECT_EQ(seen, (std::vector<bool>{true, false}));
}

TEST(TextEditLookupData, LocateTable) {
  struct Case {
    const char* name;
    std::vector<const char*> items;
    uint8_t editing_style;
    bool exact;
    int current_before;
    const char* text;
    bool next;
    bool from_current;
    bool found;
    const char* text_after;
    const char* tail;
    int current_after;
  };
  // A search compares prefixes without regard to case and returns the rest of the item as the
  // tail: "ab" finds "Abc" with tail "c". Starting from the current item it looks at the following
  // ones first and wraps, so from index 1 it comes back to 0. Whole-text matching needs both the
  // exact flag and the next argument; "ab" then finds nothing, while "ABD" finds "abd" with an
  // empty tail.
  const Case cases[] = {
      {"first match in list order", {"Abc", "abd"}, 0, false, -1, "ab", false, false, true, "ab", "c", 0},
      {"style 3 takes the item's letters", {"Abc", "abd"}, 3, false, -1, "ab", false, false, true, "Ab", "c", 0},
      {"from current goes on", {"Abc", "abd"}, 0, false, 0, "ab", false, true, true, "ab", "d", 1},
      {"from current wraps", {"Abc", "abd"}, 0, false, 1, "ab", false, true, true, "ab", "c", 0},
      {"no match", {"Abc", "abd"}, 0, false, -1, "x", false, false, false, "x", "", -1},
      {"longer than every item", {"Abc"}, 0, false, -1, "abcd", false, false, false, "abcd", "", -1},
      {"empty text", {"Abc"}, 0, false, -1, "", false, false, false, "", "", -1},
      {"no items", {}, 0, false, -1, "a", false, false, false, "a", "", -1},
      {"exact next", {"Abc", "abd"}, 0, true, -1, "ABD", true, false, true, "ABD", "", 1},
      {"exact next needs the whole text", {"Abc", "abd"}, 0, true, -1, "ab", true, false, false, "ab", "", -1},
      {"exact flag without next searches prefixes", {"Abc"}, 0, true, -1, "a", false, false, true, "a", "bc", 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    LookupHost host;
    for (const char* item : k.items) host.props.LookupItems()->Add(item);
    host.props.SetEditingStyle(k.editing_style);
    host.props.SetExactLookup(k.exact);
    TcxCustomTextEditLookupData data(nullptr, &host);
    data.SetListControl(&host);
    data.SetCurrentIndex(k.current_before);
    // The tail starts as junk so that a failed search has to clear it.
    std::string text = k.text, tail = "junk";
    EXPECT_EQ(data.Locate(text, tail, k.next, k.from_current), k.found);
    EXPECT_EQ(text, k.text_after);
    EXPECT_EQ(tail, k.tail);
    EXPECT_EQ(data.CurrentIndex(), k.current_after);
    // The list must follow the data on failure too: in those rows it has to hold -1, not the -2 it
    // started with.
    EXPECT_EQ(host.list_index, k.current_after);
  }
}

TEST(TextEditLookupData, CurrentIndexBoundsAndEvent) {
  LookupHost host;
  host.props.LookupItems()->Add("one");
  host.props.LookupItems()->Add("two");
  // The edit text stays "two" throughout, so the event count depends on comparing each new item
  // with it: index 0 ("one") fires, repeating 0 does not, and index 1 ("two") moves the index
  // silently.
  host.text = "two";
  TcxCustomTextEditLookupData data(nullptr, &host);
  int events = 0;
  data.OnCurrentKeyChanged = [&](TObject*) { ++events; };
  data.SetCurrentIndex(2);  // out of range: ignored
  data.SetCurrentIndex(-2);
  EXPECT_EQ(data.CurrentIndex(), -1);
  data.SetCurrentIndex(0);  // "one" differs from the text
  data.SetCurrentIndex(0);  // no change
  data.SetCurrentIndex(1);  // "two" is the text already
  EXPECT_EQ(data.CurrentIndex(), 1);
  EXPECT_EQ(events, 1);
}

}  // namespace
}  // namespace ui::editors
