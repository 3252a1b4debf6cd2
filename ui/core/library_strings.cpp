/*
 * Defines the library's message and date-word records and hands them to the shared resource-string
 * repository as one group. StartLibraryStringsUnit passes AddLibraryStrings to the repository as
 * the routine that fills the group, and StopLibraryStringsUnit withdraws the group by the same
 * name. A unit counter gates both calls, so starts and stops have to be paired. The records are
 * namespace-scope objects, so the addresses given to the group do not depend on a function's
 * lifetime.
 */
#include "ui/core/library_strings.h"

#include "platform/unit_counter.h"

namespace ui::core {

// The doubled backslash is one character in the text: formatted with Software\Demo, the message
// ends in \Software\Demo. The %s takes the key name, so a reworded text must keep it.
const TResStringRec scxCantCreateRegistryKey = {"Can't create the registry key: \\%s"};
const TResStringRec scxCantOpenRegistryKey = {"Can't open the registry key: \\%s"};
const TResStringRec scxErrorStoreObject = {"Error store %s object"};
const TResStringRec scxConverterCantCreateStyleRepository = {"Can't create the Style Repository"};
const TResStringRec cxSDateToday = {"today"};
const TResStringRec cxSDateYesterday = {"yesterday"};
const TResStringRec cxSDateTomorrow = {"tomorrow"};
const TResStringRec cxSDateSunday = {"Sunday"};
const TResStringRec cxSDateMonday = {"Monday"};
const TResStringRec cxSDateTuesday = {"Tuesday"};
const TResStringRec cxSDateWednesday = {"Wednesday"};
const TResStringRec cxSDateThursday = {"Thursday"};
const TResStringRec cxSDateFriday = {"Friday"};
const TResStringRec cxSDateSaturday = {"Saturday"};
const TResStringRec cxSDateFirst = {"first"};
const TResStringRec cxSDateSecond = {"second"};
const TResStringRec cxSDateThird = {"third"};
const TResStringRec cxSDateFourth = {"fourth"};
const TResStringRec cxSDateFifth = {"fifth"};
const TResStringRec cxSDateSixth = {"sixth"};
const TResStringRec cxSDateSeventh = {"seventh"};
const TResStringRec cxSDateBOM = {"bom"};
const TResStringRec cxSDateEOM = {"eom"};
const TResStringRec cxSDateNow = {"now"};

namespace {

platform::UnitCounter library_strings_unit_counter;

// Each key is typed by hand and must match the identifier beside it. A new string needs a
// declaration in the header, a definition above and a line here; without the line it does not join
// the group.
void AddLibraryStrings(TdxProductResourceStrings* group) {
  group->Add("scxCantCreateRegistryKey", &scxCantCreateRegistryKey);
  group->Add("scxCantOpenRegistryKey", &scxCantOpenRegistryKey);
  group->Add("scxErrorStoreObject", &scxErrorStoreObject);
  group->Add("scxConverterCantCreateStyleRepository", &scxConverterCantCreateStyleRepository);
  group->Add("cxSDateToday", &cxSDateToday);
  group->Add("cxSDateYesterday", &cxSDateYesterday);
  group->Add("cxSDateTomorrow", &cxSDateTomorrow);
  group->Add("cxSDateSunday", &cxSDateSunday);
  group->Add("cxSDateMonday", &cxSDateMonday);
  group->Add("cxSDateTuesday", &cxSDateTuesday);
  group->Add("cxSDateWednesday", &cxSDateWednesday);
  group->Add("cxSDateThursday", &cxSDateThursday);
  group->Add("cxSDateFriday", &cxSDateFriday);
  group->Add("cxSDateSaturday", &cxSDateSaturday);
  group->Add("cxSDateFirst", &cxSDateFirst);
  group->Add("cxSDateSecond", &cxSDateSecond);
  group->Add("cxSDateThird", &cxSDateThird);
  group->Add("cxSDateFourth", &cxSDateFourth);
  group->Add("cxSDateFifth", &cxSDateFifth);
  group->Add("cxSDateSixth", &cxSDateSixth);
  group->Add("cxSDateSeventh", &cxSDateSeventh);
  group->Add("cxSDateBOM", &cxSDateBOM);
  group->Add("cxSDateEOM", &cxSDateEOM);
  group->Add("cxSDateNow", &cxSDateNow);
}

}  // namespace

void StartLibraryStringsUnit() {
  if (library_strings_unit_counter.Start()) GetResourceStringsRepository()->RegisterProduct(kLibraryStringsGroup, AddLibraryStrings);
}

void StopLibraryStringsUnit() {
  if (library_strings_unit_counter.Stop()) GetResourceStringsRepository()->UnregisterProduct(kLibraryStringsGroup);
}

}  // namespace ui::core
