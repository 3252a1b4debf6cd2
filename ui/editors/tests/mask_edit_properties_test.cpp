/*
 * Exercises the mask settings object without a widget: validating and formatting values, changing
 * mask and kind, and copying the settings by stream and by Assign. Each test builds fresh
 * settings, chooses the kind before the mask where it sets a kind, and then checks what the object
 * reports. Several rules are written as row tables, with a trace naming the row that failed. The
 * unmasked case is measured against plain text settings given the same calls.
 */
#include "ui/editors/mask_edit_properties.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/classlib/filer.h"
#include "platform/classlib/stream.h"

namespace ui::editors {
namespace {

namespace cl = platform::classlib;

TEST(MaskEditProperties, IgnoreMaskBlankDecidesValidityTable) {
  struct Case {
    const char* name;
    const char* mask;
    bool ignore_blank;
    const char* text;  // null: the mask's empty text
    bool error;
  };
  const Case cases[] = {
      {"untouched, blanks not ignored", "000;1;_", false, nullptr, true},
      {"untouched, blanks ignored", "000;1;_", true, nullptr, false},
      {"filled", "000;1;_", false, "123", false},
      {"half filled", "000;1;_", false, "12_", true},
      {"no mask", "", false, "", false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    TcxMaskEditProperties p(nullptr);
    p.SetEditMask(k.mask);
    p.SetIgnoreMaskBlank(k.ignore_blank);
    // A null row asks the current display mode for its empty text, so the untouched rows follow
    // the mask and not a hard-coded string.
    const std::string text = k.text != nullptr ? k.text : p.DisplayMode()->GetEmptyString();
    TypedVariant value = TypedVariant::String(text);
    std::string error_text;
    bool error = false;
    p.ValidateDisplayValue(value, error_text, error, nullptr);
    EXPECT_EQ(error, k.error);
    if (k.error) {
      EXPECT_EQ(error_text, "The edit value is invalid");
    }
  }
}

TEST(MaskEditProperties, InvalidExpressionRaisesAndKeepsTheOldMask) {
  TcxMaskEditProperties p(nullptr);
  p.SetMaskKind(emkRegExpr);
  p.SetEditMask("\\d+");
  int changes = 0;
  // Attached after the valid mask is in place, so the count covers the rejected mask alone and
  // must stay 0.
  p.OnPropertiesChanged = [&](TObject*) { ++changes; };
  try {
    p.SetEditMask("(ab");
    ADD_FAILURE() << "no error";
  } catch (const EcxMaskEditError& e) {
    const std::string text = e.what();
    EXPECT_EQ(text.rfind("Regular expression errors:", 0), 0u) << text;
    // The prefix has 26 characters, so at least 28 are needed: some detail must follow it.
    EXPECT_GT(text.size(), std::string("Regular expression errors:").size() + 1) << text;
  }
  EXPECT_EQ(p.EditMask(), "\\d+");
  EXPECT_EQ(changes, 0);
}

TEST(MaskEditProperties, CharCaseForcesCaseInsensitiveTable) {
  struct Case {
    TEditCharCase char_case;
    bool reads;
  };
  const Case cases[] = {{ecNormal, false}, {ecUpperCase, true}, {ecLowerCase, true}};
  for (const Case& k : cases) {
    SCOPED_TRACE(static_cast<int>(k.char_case));
    TcxMaskEditProperties p(nullptr);
    EXPECT_TRUE(p.CaseInsensitive());
    // The flag starts out true and is cleared first; otherwise the upper and lower case rows would
    // read true without the character case doing anything.
    p.SetCaseInsensitive(false);
    p.SetCharCase(k.char_case);
    EXPECT_EQ(p.CaseInsensitive(), k.reads);
    EXPECT_EQ(p.ModeProperties()->CaseInsensitive(), k.reads);
    // Back to normal case: a set flag stays set.
    p.SetCharCase(ecNormal);
    EXPECT_EQ(p.CaseInsensitive(), k.reads);
  }
}

TEST(MaskEditProperties, KindSwitchTable) {
  struct Case {
    TcxEditMaskKind from, to;
    bool keeps;
  };
  const Case cases[] = {
      {emkStandard, emkRegExpr, false},  {emkStandard, emkRegExprEx, false}, {emkRegExpr, emkStandard, false},
      {emkRegExprEx, emkStandard, false}, {emkRegExpr, emkRegExprEx, true},   {emkRegExprEx, emkRegExpr, true},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(std::to_string(k.from) + " -> " + std::to_string(k.to));
    TcxMaskEditProperties p(nullptr);
    p.SetMaskKind(k.from);
    p.SetEditMask("99");
    p.SetMaskKind(k.to);
    // Called after the new kind is stored and given the old one, since the rule depends on both: a
    // switch between the two expression kinds keeps "99", a switch to or from the standard kind
    // empties it.
    p.MaskKindSwitchedFrom(k.from);
    EXPECT_EQ(p.EditMask(), k.keeps ? "99" : "");
  }
}

TEST(MaskEditProperties, WithoutMaskActsAsTheTextSettings) {
  const TypedVariant values[] = {TypedVariant::Double(3.14159), TypedVariant::String("abC"), TypedVariant::Null(),
                                 TypedVariant::Date(45000.5)};
  TcxMaskEditProperties m(nullptr);
  TcxTextEditProperties t(nullptr);
  for (TcxCustomTextEditProperties* p : {static_cast<TcxCustomTextEditProperties*>(&m),
                                         static_cast<TcxCustomTextEditProperties*>(&t)}) {
    p->SetDisplayFormat("0.00");
    p->SetCharCase(ecUpperCase);
    p->SetMaxLength(5);
  }
  EXPECT_FALSE(m.IsMasked());
  EXPECT_TRUE(m.UseLookupData());
  EXPECT_EQ(m.MaxLength(), 5);
  for (const TypedVariant& v : values) {
    for (bool focused : {false, true}) {
      TypedVariant a, b;
      m.PrepareDisplayValue(v, a, focused);
      t.PrepareDisplayValue(v, b, focused);
      EXPECT_EQ(a, b);
    }
  }
}

TEST(MaskEditProperties, MaskHoldsMaxLengthAtZero) {
  TcxMaskEditProperties p(nullptr);
  p.SetMaxLength(10);
  p.SetEditMask("000");
  EXPECT_EQ(p.MaxLength(), 0);
  EXPECT_FALSE(p.UseLookupData());
  // While a mask is set, the setter leaves the limit at 0, so 5 is set again once the mask is
  // gone.
  p.SetMaxLength(5);
  EXPECT_EQ(p.MaxLength(), 0);
  p.SetEditMask("");
  p.SetMaxLength(5);
  EXPECT_EQ(p.MaxLength(), 5);
}

TEST(MaskEditProperties, DisplayValuesFitTheMask) {
  TcxMaskEditProperties p(nullptr);
  // The middle field 0 leaves the literals out of the value, so bare digits are spread over the
  // mask: 123 fills the brackets, 45 follows, and the last place shows the blank.
  p.SetEditMask("(999) 000;0;_");
  TypedVariant shown;
  p.PrepareDisplayValue(TypedVariant::String("12345"), shown, false);
  EXPECT_EQ(shown.RawString(), "(123) 45_");
  p.SetEchoMode(eemPassword);
  p.PrepareDisplayValue(TypedVariant::String("12345"), shown, false);
  // Password echo covers literals and blanks too: nine characters shown, nine stars.
  EXPECT_EQ(shown.RawString(), "*********");
}

TEST(MaskEditProperties, FilerAndAssignKeepTheMask) {
  TcxMaskEditProperties a(nullptr);
  a.SetMaskKind(emkRegExprEx);
  a.SetEditMask("\\d\\d/\\d\\d");
  a.SetIgnoreMaskBlank(true);
  a.SetCaseInsensitive(false);
  a.SetAlwaysShowBlanksAndLiterals(true);
  a.SetDisplayFormat("0.00");  // not published: not written
  cl::TMemoryStream stream;
  cl::TWriter writer(stream);
  writer.WriteObject(&a);
  // Writing leaves the position at the end of the stream, and reading has to start from the
  // beginning.
  stream.SetPosition(0);
  TcxMaskEditProperties b(nullptr);
  cl::TReader reader(stream);
  reader.ReadObject(&b);
  TcxMaskEditProperties c(nullptr);
  c.Assign(&a);
  // The display format travels with Assign but not through the stream, so b must not even count it
  // as assigned.
  EXPECT_FALSE(b.AssignedValues()->DisplayFormat());
  EXPECT_EQ(c.DisplayFormat(), "0.00");
  for (TcxMaskEditProperties* p : {&b, &c}) {
    EXPECT_EQ(p->MaskKind(), emkRegExprEx);
    EXPECT_EQ(p->EditMask(), "\\d\\d/\\d\\d");
    EXPECT_TRUE(p->IgnoreMaskBlank());
    EXPECT_FALSE(p->CaseInsensitive());
    EXPECT_TRUE(p->AlwaysShowBlanksAndLiterals());
  }
}

}  // namespace
}  // namespace ui::editors
