/*
 * Holds the wording of the filter operators, the words that join or negate conditions, and the
 * entries of the filter box, and makes them available through the resource-string repository.
 * Start-up hands the repository the group name and a function that adds the records in table
 * order; shut-down removes the group by that name. Both go through one unit counter, so several
 * users can start the unit while the group is registered once. The records themselves are static
 * and exist whether or not the group is registered.
 */
#include "ui/core/filter_strings.h"

#include "platform/unit_counter.h"

namespace ui::core {

// The operator texts hold no placeholders. Operands such as the two bounds of a between condition
// are not part of the text, so code that shows a whole condition has to add them itself.
const TResStringRec cxSFilterOperatorEqual = {"equals"};
const TResStringRec cxSFilterOperatorNotEqual = {"does not equal"};
const TResStringRec cxSFilterOperatorLess = {"is less than"};
const TResStringRec cxSFilterOperatorLessEqual = {"is less than or equal to"};
const TResStringRec cxSFilterOperatorGreater = {"is greater than"};
const TResStringRec cxSFilterOperatorGreaterEqual = {"is greater than or equal to"};
const TResStringRec cxSFilterOperatorLike = {"like"};
const TResStringRec cxSFilterOperatorNotLike = {"not like"};
const TResStringRec cxSFilterOperatorBetween = {"between"};
const TResStringRec cxSFilterOperatorNotBetween = {"not between"};
const TResStringRec cxSFilterOperatorInList = {"in"};
const TResStringRec cxSFilterOperatorNotInList = {"not in"};
const TResStringRec cxSFilterOperatorYesterday = {"is yesterday"};
const TResStringRec cxSFilterOperatorToday = {"is today"};
const TResStringRec cxSFilterOperatorTomorrow = {"is tomorrow"};
// The day counts and the calendar words have separate records: "is last 7 days" and "is last week"
// are different operators here, as are "is last 14 days" and "is last two weeks" below. Do not
// merge them as duplicates.
const TResStringRec cxSFilterOperatorLast7Days = {"is last 7 days"};
const TResStringRec cxSFilterOperatorLastWeek = {"is last week"};
const TResStringRec cxSFilterOperatorLast14Days = {"is last 14 days"};
const TResStringRec cxSFilterOperatorLastTwoWeeks = {"is last two weeks"};
const TResStringRec cxSFilterOperatorLast30Days = {"is last 30 days"};
const TResStringRec cxSFilterOperatorLastMonth = {"is last month"};
const TResStringRec cxSFilterOperatorLastYear = {"is last year"};
const TResStringRec cxSFilterOperatorPast = {"is past"};
const TResStringRec cxSFilterOperatorThisWeek = {"is this week"};
const TResStringRec cxSFilterOperatorThisMonth = {"is this month"};
const TResStringRec cxSFilterOperatorThisYear = {"is this year"};
// The forward-looking periods mirror the backward ones, again with 7 days apart from a week, 14
// days apart from two weeks and 30 days apart from a month.
const TResStringRec cxSFilterOperatorNext7Days = {"is next 7 days"};
const TResStringRec cxSFilterOperatorNextWeek = {"is next week"};
const TResStringRec cxSFilterOperatorNext14Days = {"is next 14 days"};
const TResStringRec cxSFilterOperatorNextTwoWeeks = {"is next two weeks"};
const TResStringRec cxSFilterOperatorNext30Days = {"is next 30 days"};
const TResStringRec cxSFilterOperatorNextMonth = {"is next month"};
const TResStringRec cxSFilterOperatorNextYear = {"is next year"};
const TResStringRec cxSFilterOperatorFuture = {"is future"};
const TResStringRec cxSFilterAndCaption = {"and"};
const TResStringRec cxSFilterOrCaption = {"or"};
const TResStringRec cxSFilterNotCaption = {"not"};
// Three records speak of blanks in different forms: "blank" here, the operator "is blank" just
// below, and the box entry "(Blanks)" near the end. A change of wording should consider all three.
const TResStringRec cxSFilterBlankCaption = {"blank"};
// The identifier says null while the text says blank, so searching the source for the words shown
// to the user will not lead to the uses of this record.
const TResStringRec cxSFilterOperatorIsNull = {"is blank"};
const TResStringRec cxSFilterOperatorIsNotNull = {"is not blank"};
const TResStringRec cxSFilterOperatorBeginsWith = {"begins with"};
const TResStringRec cxSFilterOperatorDoesNotBeginWith = {"does not begin with"};
const TResStringRec cxSFilterOperatorEndsWith = {"ends with"};
const TResStringRec cxSFilterOperatorDoesNotEndWith = {"does not end with"};
const TResStringRec cxSFilterOperatorContains = {"contains"};
const TResStringRec cxSFilterOperatorDoesNotContain = {"does not contain"};
// The box entries carry their parentheses, and for the custom entry the dots, inside the text.
// Code that displays them should not add its own, and a replacement text has to bring them along.
const TResStringRec cxSFilterBoxAllCaption = {"(All)"};
const TResStringRec cxSFilterBoxCustomCaption = {"(Custom...)"};
const TResStringRec cxSFilterBoxBlanksCaption = {"(Blanks)"};
const TResStringRec cxSFilterBoxNonBlanksCaption = {"(NonBlanks)"};

namespace {

// Shared by the start and stop functions below; its answers alone decide when the group is
// registered and removed.
platform::UnitCounter filter_strings_unit_counter;

// Adds the fifty records in the order in which they are defined above. Add receives the address of
// each record, which stays valid because the records have static storage. A record left out here
// still works for code that names it directly, but the group does not list it.
void AddFilterStrings(TdxProductResourceStrings* group) {
  group->Add("cxSFilterOperatorEqual", &cxSFilterOperatorEqual);
  group->Add("cxSFilterOperatorNotEqual", &cxSFilterOperatorNotEqual);
  group->Add("cxSFilterOperatorLess", &cxSFilterOperatorLess);
  group->Add("cxSFilterOperatorLessEqual", &cxSFilterOperatorLessEqual);
  group->Add("cxSFilterOperatorGreater", &cxSFilterOperatorGreater);
  group->Add("cxSFilterOperatorGreaterEqual", &cxSFilterOperatorGreaterEqual);
  group->Add("cxSFilterOperatorLike", &cxSFilterOperatorLike);
  group->Add("cxSFilterOperatorNotLike", &cxSFilterOperatorNotLike);
  group->Add("cxSFilterOperatorBetween", &cxSFilterOperatorBetween);
  group->Add("cxSFilterOperatorNotBetween", &cxSFilterOperatorNotBetween);
  group->Add("cxSFilterOperatorInList", &cxSFilterOperatorInList);
  group->Add("cxSFilterOperatorNotInList", &cxSFilterOperatorNotInList);
  group->Add("cxSFilterOperatorYesterday", &cxSFilterOperatorYesterday);
  group->Add("cxSFilterOperatorToday", &cxSFilterOperatorToday);
  group->Add("cxSFilterOperatorTomorrow", &cxSFilterOperatorTomorrow);
  group->Add("cxSFilterOperatorLast7Days", &cxSFilterOperatorLast7Days);
  group->Add("cxSFilterOperatorLastWeek", &cxSFilterOperatorLastWeek);
  group->Add("cxSFilterOperatorLast14Days", &cxSFilterOperatorLast14Days);
  group->Add("cxSFilterOperatorLastTwoWeeks", &cxSFilterOperatorLastTwoWeeks);
  group->Add("cxSFilterOperatorLast30Days", &cxSFilterOperatorLast30Days);
  group->Add("cxSFilterOperatorLastMonth", &cxSFilterOperatorLastMonth);
  group->Add("cxSFilterOperatorLastYear", &cxSFilterOperatorLastYear);
  group->Add("cxSFilterOperatorPast", &cxSFilterOperatorPast);
  group->Add("cxSFilterOperatorThisWeek", &cxSFilterOperatorThisWeek);
  group->Add("cxSFilterOperatorThisMonth", &cxSFilterOperatorThisMonth);
  group->Add("cxSFilterOperatorThisYear", &cxSFilterOperatorThisYear);
  group->Add("cxSFilterOperatorNext7Days", &cxSFilterOperatorNext7Days);
  group->Add("cxSFilterOperatorNextWeek", &cxSFilterOperatorNextWeek);
  group->Add("cxSFilterOperatorNext14Days", &cxSFilterOperatorNext14Days);
  group->Add("cxSFilterOperatorNextTwoWeeks", &cxSFilterOperatorNextTwoWeeks);
  group->Add("cxSFilterOperatorNext30Days", &cxSFilterOperatorNext30Days);
  group->Add("cxSFilterOperatorNextMonth", &cxSFilterOperatorNextMonth);
  group->Add("cxSFilterOperatorNextYear", &cxSFilterOperatorNextYear);
  group->Add("cxSFilterOperatorFuture", &cxSFilterOperatorFuture);
  group->Add("cxSFilterAndCaption", &cxSFilterAndCaption);
  group->Add("cxSFilterOrCaption", &cxSFilterOrCaption);
  group->Add("cxSFilterNotCaption", &cxSFilterNotCaption);
  group->Add("cxSFilterBlankCaption", &cxSFilterBlankCaption);
  group->Add("cxSFilterOperatorIsNull", &cxSFilterOperatorIsNull);
  group->Add("cxSFilterOperatorIsNotNull", &cxSFilterOperatorIsNotNull);
  group->Add("cxSFilterOperatorBeginsWith", &cxSFilterOperatorBeginsWith);
  group->Add("cxSFilterOperatorDoesNotBeginWith", &cxSFilterOperatorDoesNotBeginWith);
  group->Add("cxSFilterOperatorEndsWith", &cxSFilterOperatorEndsWith);
  group->Add("cxSFilterOperatorDoesNotEndWith", &cxSFilterOperatorDoesNotEndWith);
  group->Add("cxSFilterOperatorContains", &cxSFilterOperatorContains);
  group->Add("cxSFilterOperatorDoesNotContain", &cxSFilterOperatorDoesNotContain);
  group->Add("cxSFilterBoxAllCaption", &cxSFilterBoxAllCaption);
  group->Add("cxSFilterBoxCustomCaption", &cxSFilterBoxCustomCaption);
  group->Add("cxSFilterBoxBlanksCaption", &cxSFilterBoxBlanksCaption);
  group->Add("cxSFilterBoxNonBlanksCaption", &cxSFilterBoxNonBlanksCaption);
}

}  // namespace

// The repository receives the function and not the finished strings. When Start returns false,
// nothing is registered again, so repeated start-ups do not add a second group.
void StartFilterStringsUnit() {
  if (filter_strings_unit_counter.Start()) GetResourceStringsRepository()->RegisterProduct(kFilterStringsGroup, AddFilterStrings);
}

// Removal waits until Stop returns true. With two start-ups, the first shut-down leaves the group
// in place for the remaining user and the second removes it.
void StopFilterStringsUnit() {
  if (filter_strings_unit_counter.Stop()) GetResourceStringsRepository()->UnregisterProduct(kFilterStringsGroup);
}

}  // namespace ui::core
