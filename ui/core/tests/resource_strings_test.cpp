/*
 * Checks the string tables that the units register with the shared resource strings repository,
 * and how a record's text is looked up. The tests work on process-wide state: the repository, the
 * translation state and the started units. The test main has already started the units, so the
 * four tables are expected to be there from the first test on. A test that registers a group,
 * installs a translation or stops a unit puts things back before it ends, because the tests after
 * it read the same state.
 */
#include <gtest/gtest.h>

#include "platform/classlib/string_list.h"
#include "ui/core/data_controller_strings.h"
#include "ui/core/editor_strings.h"
#include "ui/core/filter_strings.h"
#include "ui/core/library_strings.h"
#include "ui/core/resource_strings.h"
#include "ui/core/units.h"

namespace ui::core {
namespace {

// Returns the first group whose name matches exactly, or null when there is none. Several groups
// may share a name, so a later one under the same name can't be reached this way, only by index
// through Products.
TdxProductResourceStrings* Group(const std::string& name) {
  TdxResourceStringsRepository* repository = GetResourceStringsRepository();
  for (int i = 0; i < repository->ProductCount(); ++i) {
    if (repository->Products(i)->Name() == name) return repository->Products(i);
  }
  return nullptr;
}

TEST(ResourceStringsTest, TheFourTablesAreRegisteredInOrderWithTheirTexts) {
  struct Case {
    const char* group;
    int count;
    const char* first;
    const char* last;
  };
  // Checking the count together with the first and last name catches an entry added, dropped or
  // moved at either end. A new string in a table needs its count changed here, and a new last one
  // its name too.
  const Case cases[] = {
      {kDataControllerStringsGroup, 12, "cxSDataReadError", "cxSDBKeyFieldNotFound"},
      {kLibraryStringsGroup, 24, "scxCantCreateRegistryKey", "cxSDateNow"},
      {kEditorStringsGroup, 103, "cxSEditButtonCancel", "cxSSpinEditInvalidNumericValue"},
      {kFilterStringsGroup, 50, "cxSFilterOperatorEqual", "cxSFilterBoxNonBlanksCaption"},
  };
  for (const Case& c : cases) {
    TdxProductResourceStrings* group = Group(c.group);
    // Stops the test here when the group is missing, since the next lines dereference it.
    ASSERT_NE(group, nullptr) << c.group;
    EXPECT_EQ(group->Count(), c.count);
    EXPECT_EQ(group->Names(0), c.first);
    EXPECT_EQ(group->Names(c.count - 1), c.last);
  }
  // Index 102 is the last of the 103 editor strings. The value is compared by address: the table
  // holds the record itself, not a copy of its text.
  EXPECT_EQ(Group(kEditorStringsGroup)->Values(102), &cxSSpinEditInvalidNumericValue);
  struct Text {
    const TResStringRec* record;
    const char* text;
  };
  // Samples that are easy to get wrong: an empty text, an ampersand for the accelerator key, a
  // backslash, a bar between two parts, and %s, which must come back unformatted. The comparison
  // is exact, down to the final full stop.
  const Text texts[] = {
      {&cxSDataReadError, "Stream read error"},
      {&scxCantOpenRegistryKey, "Can't open the registry key: \\%s"},
      {&cxSDateSaturday, "Saturday"},
      {&cxSDateSeventh, "seventh"},
      {&cxSEditPostError, "An error occured during posting edit value"},
      {&cxSEditCheckBoxGrayed, ""},
      {&cxSMenuItemCaptionSave, "Save &As..."},
      {&scxSEditRepositoryTextItem, "TextEdit|Represents a single line text editor"},
      {&scxSEditRepositoryMaskItem, "MaskEdit|Represents a generic masked edit control."},
      {&scxSEditRepositorySpinItem, "SpinEdit|Represents a spin editor"},
      {&scxRegExprIncorrectSpace, "The space character is not allowed after '\\'"},
      {&scxRegExprHexNumberExpected, "Hexadecimal number expected but '%s' found"},
      {&cxSFilterOperatorLessEqual, "is less than or equal to"},
      {&cxSFilterOperatorNextTwoWeeks, "is next two weeks"},
      {&cxSFilterOperatorIsNull, "is blank"},
      {&cxSFilterBoxCustomCaption, "(Custom...)"},
  };
  for (const Text& t : texts) EXPECT_EQ(GetLocalizedResString(t.record), t.text);
}

TEST(ResourceStringsTest, AnInstalledTranslationReplacesTextsByTextOrByRecord) {
  TranslationState& t = Translation();
  // A translation left installed by another test would falsify every lookup below, so the test
  // stops at once in that case.
  ASSERT_EQ(t.mode, kLookupNone);
  t.keys = std::make_unique<platform::classlib::TStringList>();
  t.texts = std::make_unique<platform::classlib::TStringList>();
  // The two lists run in parallel: the key at index 0 belongs to the text at index 0. The key's
  // string is the text of cxSEditValueOutOfBounds, while its object is the record cxSTextTrue.
  // With this mismatch each lookup mode finds a different record, which shows which half of the
  // key was used.
  t.keys->AddObject("Value out of bounds", const_cast<TResStringRec*>(&cxSTextTrue));
  t.texts->Add("Wert außerhalb");
  EXPECT_EQ(GetLocalizedResString(&cxSEditValueOutOfBounds), "Value out of bounds");  // mode 2: none
  t.mode = kLookupByText;
  EXPECT_EQ(GetLocalizedResString(&cxSEditValueOutOfBounds), "Wert außerhalb");
  EXPECT_EQ(GetLocalizedResString(&cxSTextTrue), "True");
  t.mode = kLookupByRecord;
  EXPECT_EQ(GetLocalizedResString(&cxSEditValueOutOfBounds), "Value out of bounds");
  EXPECT_EQ(GetLocalizedResString(&cxSTextTrue), "Wert außerhalb");
  // Clears the mode and frees the lists, so that the original texts return for the tests that
  // follow.
  FinalizeTranslation();
  EXPECT_EQ(t.mode, kLookupNone);
  EXPECT_EQ(t.keys, nullptr);
  EXPECT_EQ(GetLocalizedResString(&cxSTextTrue), "True");
}

int added = 0;
void AddOne(TdxProductResourceStrings* group) {
  ++added;
  group->Add("cxSTextTrue", &cxSTextTrue);
  group->Add("cxSTextTrue", &cxSTextTrue);  // duplicates are kept
}

TEST(ResourceStringsTest, GroupsUnderOneNameStayApartAndTheFirstIsRemoved) {
  TdxResourceStringsRepository* repository = GetResourceStringsRepository();
  // Groups are appended, so this count is also the index at which the first new group will appear.
  const int before = repository->ProductCount();
  added = 0;
  repository->RegisterProduct("Twice", AddOne);
  EXPECT_EQ(added, 1);  // filled before RegisterProduct returns
  // Without a fill procedure the group is still registered, but empty. Its count of 0 tells it
  // apart from the first one, which has 2 entries.
  repository->RegisterProduct("Twice", nullptr);
  ASSERT_EQ(repository->ProductCount(), before + 2);
  EXPECT_EQ(repository->Products(before)->Count(), 2);
  repository->UnregisterProduct("twice");  // exact names only
  repository->UnregisterProduct("Twice");
  ASSERT_EQ(repository->ProductCount(), before + 1);
  // With the first group gone, the second has moved down from index before + 1 to before.
  EXPECT_EQ(repository->Products(before)->Count(), 0);  // the second one stayed
  repository->UnregisterProduct("Twice");
  EXPECT_EQ(repository->ProductCount(), before);

  // The listener lives on the stack, so its reference counting does nothing and returns -1: a
  // release must not try to free it. It has to be removed before the test returns, or the
  // repository would keep a pointer to a dead object.
  struct Listener : platform::classlib::IInterface {
    platform::classlib::HRESULT QueryInterface(const platform::classlib::TGUID&, void**) override {
      return platform::classlib::E_NOINTERFACE;
    }
    int32_t _AddRef() override { return -1; }
    int32_t _Release() override { return -1; }
  } listener;
  repository->AddListener(&listener);
  // Adding the same listener again has no effect, so one removal is enough, and the second removal
  // below finds nothing to do.
  repository->AddListener(&listener);
  EXPECT_EQ(repository->ListenerCount(), 1);
  repository->RemoveListener(&listener);
  repository->RemoveListener(&listener);
  EXPECT_EQ(repository->ListenerCount(), 0);
}

TEST(UnitsTest, NestedStartsOnlyCountAndTheLastStopRemovesTheGroups) {
  const int groups = GetResourceStringsRepository()->ProductCount();
  {
    UnitsScope nested;  // the test main started the units already
    EXPECT_EQ(GetResourceStringsRepository()->ProductCount(), groups);
  }
  EXPECT_NE(Group(kFilterStringsGroup), nullptr);
  // Stopping this unit directly takes its group out at once, unlike the end of the nested scope
  // above. The start that follows registers it again for later tests.
  StopFilterStringsUnit();
  EXPECT_EQ(Group(kFilterStringsGroup), nullptr);
  StartFilterStringsUnit();
  EXPECT_NE(Group(kFilterStringsGroup), nullptr);
}

}  // namespace
}  // namespace ui::core
