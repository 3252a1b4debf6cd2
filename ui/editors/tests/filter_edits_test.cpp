/*
 * Covers the registry that maps editor settings classes to filter helpers, the base helper's
 * operator sets and settings copying, and the filter control's group of resource strings. The
 * registry exists only while it holds at least one pair, so its test stops the editor units that
 * fill it and starts them again at the end. The helper tests call helper instances directly and do
 * not go through the registry. The strings test finds its group by name in the shared repository
 * and then compares each entry by index.
 */
#include "ui/editors/filter_edits.h"
#include "ui/editors/mask_edit.h"
#include "ui/editors/spin_edit.h"

#include <gtest/gtest.h>

#include <string>

#include "ui/core/resource_strings.h"
#include "ui/editors/filter_control_strings.h"

namespace ui::editors {
namespace {

namespace uc = ui::core;

// With the class below this makes a two-level chain under TcxCustomEditProperties. Both are local
// to this test, so any registration found for them was made here.
class TcxCustomTextEditPropertiesForFilter : public TcxCustomEditProperties {
  QVD_CLASS(TcxCustomTextEditPropertiesForFilter, TcxCustomEditProperties)

 public:
  using TcxCustomEditProperties::TcxCustomEditProperties;
};

class TcxTextEditPropertiesForFilter : public TcxCustomTextEditPropertiesForFilter {
  QVD_CLASS(TcxTextEditPropertiesForFilter, TcxCustomTextEditPropertiesForFilter)

 public:
  using TcxCustomTextEditPropertiesForFilter::TcxCustomTextEditPropertiesForFilter;
};

// Overrides nothing: the lookup tests tell it from the base helper by address alone.
class TextFilterHelperForTest : public TcxCustomFilterEditHelper {
  QVD_CLASS(TextFilterHelperForTest, TcxCustomFilterEditHelper)

 public:
  // The function-local static gives the same address on every call, so the pointer registered is
  // also the one looked up and unregistered.
  static const TextFilterHelperForTest* Instance() {
    static const TextFilterHelperForTest instance;
    return &instance;
  }
};

// Keeps the buttons, drops the provider.
class SpinFilterHelperForTest : public TcxCustomFilterEditHelper {
  QVD_CLASS(SpinFilterHelperForTest, TcxCustomFilterEditHelper)

 public:
  static const SpinFilterHelperForTest* Instance() {
    static const SpinFilterHelperForTest instance;
    return &instance;
  }
  // Makes the spin pass of the settings test end with the source's one button, where the base
  // helper leaves none.
  bool KeepsButtons() const override { return true; }
  // Here the row ends with a null provider, where the base helper passes the source's provider on.
  bool KeepsDefaultValuesProvider(TcxCustomEditProperties*) const override { return false; }
};

TEST(FilterEditsController, HelperOfThePublishedClassIsFoundFromItsBase) {
  // The text, mask and spin editors' units register their helpers at start: they
  // stand aside so the controller's life can be watched from its first pair.
  StopSpinEditUnit();
  StopMaskEditUnit();
  StopTextEditUnit();
  // Checks that no pair is left over, since the counts of 1 below hold only when starting from
  // nothing. Asking whether the controller exists does not create it; the accessor on the next
  // line does.
  ASSERT_FALSE(FilterEditsControllerExists());
  TcxFilterEditsController* c = FilterEditsController();
  c->Register(TcxTextEditPropertiesForFilter::StaticClass(), TextFilterHelperForTest::Instance());
  // Only the derived class is registered, yet its direct base finds the same helper.
  EXPECT_EQ(c->FindHelper(TcxCustomTextEditPropertiesForFilter::StaticClass()), TextFilterHelperForTest::Instance());
  EXPECT_EQ(c->FindHelper(TcxTextEditPropertiesForFilter::StaticClass()), TextFilterHelperForTest::Instance());
  // TcxCustomEditProperties is two levels above the registered class, and the search does not
  // reach that far.
  EXPECT_EQ(c->FindHelper(TcxCustomEditProperties::StaticClass()), nullptr);
  // A helper for the base settings serves what has no closer one.
  c->Register(TcxCustomTextEditPropertiesForFilter::StaticClass(), TcxCustomFilterEditHelper::Instance());
  // Now a direct child of TcxCustomEditProperties is registered, so the lookup that gave null
  // above succeeds.
  EXPECT_EQ(c->FindHelper(TcxCustomEditProperties::StaticClass()), TcxCustomFilterEditHelper::Instance());
  // An exact registration still wins after its base class gets a helper of its own.
  EXPECT_EQ(c->FindHelper(TcxTextEditPropertiesForFilter::StaticClass()), TextFilterHelperForTest::Instance());

  // The pointer c is not used from here on: removing the last pair frees the controller, so the
  // later steps ask the accessor again.
  UnregisterFilterEditHelper(TcxTextEditPropertiesForFilter::StaticClass(), TextFilterHelperForTest::Instance());
  ASSERT_TRUE(FilterEditsControllerExists()) << "one pair is left";
  EXPECT_EQ(FilterEditsController()->Count(), 1);
  UnregisterFilterEditHelper(TcxCustomTextEditPropertiesForFilter::StaticClass(),
                             TcxCustomFilterEditHelper::Instance());
  EXPECT_FALSE(FilterEditsControllerExists()) << "the last pair frees the controller";
  // Registering after the controller was freed builds a new one, which starts with this pair
  // alone.
  FilterEditsController()->Register(TcxTextEditPropertiesForFilter::StaticClass(), TextFilterHelperForTest::Instance());
  EXPECT_EQ(FilterEditsController()->Count(), 1);
  UnregisterFilterEditHelper(TcxTextEditPropertiesForFilter::StaticClass(), TextFilterHelperForTest::Instance());
  EXPECT_FALSE(FilterEditsControllerExists());
  // Restarts the units in the reverse of the order they were stopped, so tests that run later in
  // this process find their helpers registered.
  StartTextEditUnit();
  StartMaskEditUnit();
  StartSpinEditUnit();
}

TEST(FilterEditHelper, PatternOperatorsOnlyForText) {
  const TcxFilterOperators basic = FilterOperatorRange(1, 10);
  // Operators 7 and 8 are the two that only string types keep.
  const TcxFilterOperators patterns = FilterOperator(7) | FilterOperator(8);
  struct Case {
    const char* name;
    TcxValueTypeClass type;
    bool extended;
    TcxFilterOperators expected;
  };
  // The extended flag adds operators 11 to 14, and a type that is not text loses 7 and 8 either
  // way. So integer gets 1 to 6, 9 and 10, while extended float gets 1 to 6 and 9 to 14. A null
  // type counts as not text.
  const Case cases[] = {
      {"string", ValueTypeClass<TcxStringValueType>(), false, basic},
      {"wide string", ValueTypeClass<TcxWideStringValueType>(), true, FilterOperatorRange(1, 14)},
      {"integer", cxValueTypeClassList()->ItemByClassName("TcxIntegerValueType"), false, basic & ~patterns},
      {"float extended", cxValueTypeClassList()->ItemByClassName("TcxFloatValueType"), true,
       FilterOperatorRange(1, 14) & ~patterns},
      {"no value type", nullptr, false, basic & ~patterns},
  };
  TcxCustomEditProperties p(nullptr);
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    // A class name the list does not know must not slip through as null: the integer row expects
    // the same set as the null row, so the comparison below would not notice.
    if (k.name != std::string("no value type")) { ASSERT_NE(k.type, nullptr); }
    const TcxFilterOperators ops = TcxCustomFilterEditHelper::Instance()->GetSupportedFilterOperators(&p, k.type,
                                                                                                      k.extended);
    EXPECT_EQ(ops, k.expected);
    EXPECT_EQ(ops & 1, 0u) << "0 is no operator";
  }
}

TEST(FilterEditHelper, FilterRowSettingsFromTheSource) {
  // Declared before the source and the rows that point to it, so it is destroyed after them.
  TcxCustomEditDefaultValuesProvider provider(nullptr);
  TcxCustomEditProperties source(nullptr);
  // The source gets a value for each setting the helper should reset, drop or copy, so a row that
  // merely copied everything would fail.
  source.Buttons()->Add();
  source.Alignment()->SetHorz(taRightJustify);
  source.Alignment()->SetVert(taBottomJustify);
  source.SetBeepOnError(true);
  source.SetReadOnly(true);
  source.SetMaxValue(9);
  source.SetDefaultValuesProvider(&provider);
  // The handlers do nothing; they only have to be set, so that an empty handler in the row shows
  // it was not taken over.
  source.OnChange = [](TObject*) {};
  source.OnValidate = [](TObject*, TypedVariant&, std::string&, bool&) {};
  for (bool spin : {false, true}) {
    SCOPED_TRACE(spin ? "spin" : "base");
    const TcxCustomFilterEditHelper* helper =
        spin ? static_cast<const TcxCustomFilterEditHelper*>(SpinFilterHelperForTest::Instance())
             : TcxCustomFilterEditHelper::Instance();
    // A new row for each pass keeps the buttons and provider of one helper from showing up under
    // the other.
    TcxCustomEditProperties row(nullptr);
    helper->InitializeEdit(&row, &source);
    EXPECT_EQ(row.Alignment()->Horz(), taLeftJustify);
    EXPECT_EQ(row.Alignment()->Vert(), taTopJustify);
    EXPECT_FALSE(row.BeepOnError());
    EXPECT_EQ(row.Buttons()->Count(), spin ? 1 : 0);
    // ReadOnly must be assigned and false, not merely unassigned. The source is read-only, but a
    // filter row has to accept typing.
    EXPECT_TRUE(row.AssignedValues()->ReadOnly());
    EXPECT_FALSE(row.ReadOnly());
    // Turned on by the helper itself, as the source never sets it.
    EXPECT_TRUE(row.ValidateOnEnter());
    EXPECT_EQ(row.GetMaxValue(), 9) << "the rest comes from the source";
    EXPECT_EQ(row.DefaultValuesProvider(), spin ? nullptr : &provider);
    EXPECT_FALSE(row.OnChange);
    EXPECT_FALSE(row.OnValidate);
  }
  TypedVariant v = TypedVariant::Integer(3), value;
  // Starts non-empty so that the check below proves the helper cleared it.
  std::string text = "x";
  TcxCustomFilterEditHelper::Instance()->GetFilterValue(&source, v, value, text);
  EXPECT_EQ(platform::classlib::VarToText(value), "3");
  EXPECT_EQ(text, "") << "the base settings prepare no display value";
  // TakeValue moves the value out: the caller's variant is empty afterwards and the result holds
  // the 3.
  TypedVariant taken = TcxCustomFilterEditHelper::TakeValue(v);
  EXPECT_TRUE(v.IsEmpty());
  EXPECT_EQ(platform::classlib::VarToText(taken), "3");
}

TEST(FilterControlStrings, RegisteredGroupInOrderWithItsTexts) {
  uc::TdxResourceStringsRepository* repo = uc::GetResourceStringsRepository();
  uc::TdxProductResourceStrings* group = nullptr;
  for (int i = 0; i < repo->ProductCount(); ++i) {
    if (repo->Products(i)->Name() == kFilterControlStringsGroup) group = repo->Products(i);
  }
  // Stops here when the group is missing, since the lines below dereference it.
  ASSERT_NE(group, nullptr);
  // Also fatal, because the table below reads indexes 0 to 34 and needs all 35 entries to be
  // there.
  ASSERT_EQ(group->Count(), FilterControlStringCount());
  EXPECT_EQ(group->Count(), 35);
  struct Case {
    int index;
    const char* name;
    const char* text;
  };
  // Pins the order as well as the texts. Name and text are both compared because texts repeat:
  // entries 0 and 19 are both "AND", and 1 and 20 are both "OR".
  const Case cases[] = {
      {0, "cxSFilterBoolOperatorAnd", "AND"},
      {1, "cxSFilterBoolOperatorOr", "OR"},
      {2, "cxSFilterBoolOperatorNotAnd", "NOT AND"},
      {3, "cxSFilterBoolOperatorNotOr", "NOT OR"},
      {4, "cxSFilterRootButtonCaption", "Filter"},
      {5, "cxSFilterAddCondition", "Add &Condition"},
      {6, "cxSFilterAddGroup", "Add &Group"},
      {7, "cxSFilterRemoveRow", "&Remove Row"},
      {8, "cxSFilterClearAll", "Clear &All"},
      {9, "cxSFilterFooterAddCondition", "press the button to add a new condition"},
      {10, "cxSFilterGroupCaption", "applies to the following conditions"},
      {11, "cxSFilterRootGroupCaption", "<root>"},
      {12, "cxSFilterControlNullString", "<empty>"},
      {13, "cxSFilterErrorBuilding", "Can't build filter from source"},
      {14, "cxSFilterDialogCaption", "Custom Filter"},
      {15, "cxSFilterDialogInvalidValue", "Invalid value"},
      {16, "cxSFilterDialogUse", "Use"},
      {17, "cxSFilterDialogSingleCharacter", "to represent any single character"},
      {18, "cxSFilterDialogCharactersSeries", "to represent any series of characters"},
      {19, "cxSFilterDialogOperationAnd", "AND"},
      {20, "cxSFilterDialogOperationOr", "OR"},
      {21, "cxSFilterDialogRows", "Show rows where:"},
      {22, "cxSFilterControlDialogCaption", "Filter builder"},
      {23, "cxSFilterControlDialogNewFile", "untitled.flt"},
      {24, "cxSFilterControlDialogOpenDialogCaption", "Open an existing filter"},
      {25, "cxSFilterControlDialogSaveDialogCaption", "Save the active filter to file"},
      {26, "cxSFilterControlDialogActionSaveCaption", "&Save As..."},
      {27, "cxSFilterControlDialogActionSaveHint", "Save As|Saves the active filter with a new name"},
      {28, "cxSFilterControlDialogActionOpenCaption", "&Open..."},
      {29, "cxSFilterControlDialogActionOpenHint", "Open|Opens an existing filter"},
      {30, "cxSFilterControlDialogActionApplyCaption", "&Apply"},
      {31, "cxSFilterControlDialogActionOkCaption", "OK"},
      {32, "cxSFilterControlDialogActionCancelCaption", "Cancel"},
      {33, "cxSFilterControlDialogFileExt", "flt"},
      {34, "cxSFilterControlDialogFileFilter", "Filters (*.flt)|*.flt"},
  };
  for (const Case& k : cases) {
    EXPECT_EQ(group->Names(k.index), k.name);
    EXPECT_EQ(uc::GetLocalizedResString(group->Values(k.index)), k.text);
  }
}

}  // namespace
}  // namespace ui::editors
