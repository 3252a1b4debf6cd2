/*
 * Holds the fixed table of built-in functions and looks a name up in it, ignoring case. A lookup
 * takes one of two routes, picked by the caller's flag: printable ASCII names are upper-cased into
 * a small stack buffer and found by binary search in a sorted index, other names are compared with
 * the entries one by one in table order. The index is built from the table on the first ASCII
 * lookup that gets past the length check, and is only read afterwards. Both routes return a
 * pointer into the same static table, or null when nothing matches.
 */
#include "engine/expressions/function_table.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <string>
#include <vector>

#include "engine/expressions/keyword_compare.h"

namespace engine {

namespace {

using F = TFunctionForm;

// Names must be written in upper case, because the ASCII route compares them byte for byte with an
// upper-cased key. Synonyms are separate rows sharing a code: LCASE and LOWER both carry kOpLower,
// so later stages that go by the code cannot tell them apart.
constexpr TFunctionEntry kFunctions[] = {
    {"SUM", kOpSum, F::kAggregate, {}, 0, 0},
    {"RUNSUM", kOpRunSum, F::kAggregate, {}, 0, 0},
    {"AVG", kOpAvg, F::kAggregate, {}, 0, 0},
    {"STDDEV", kOpStdDev, F::kAggregate, {}, 0, 0},
    {"MIN", kOpMin, F::kAggregate, {}, 0, 0},
    {"MAX", kOpMax, F::kAggregate, {}, 0, 0},
    {"COUNT", kOpCount, F::kAggregate, {}, 0, 0},
    {"LOWER", kOpLower, F::kOne, {}, kTypeString, 0},
    {"LCASE", kOpLower, F::kOne, {}, kTypeString, 0},
    {"UPPER", kOpUpper, F::kOne, {}, kTypeString, 0},
    {"UCASE", kOpUpper, F::kOne, {}, kTypeString, 0},
    {"LEFT", kOpLeft, F::kTwo, "FOR", kTypeString, 0},
    {"RIGHT", kOpRight, F::kTwo, "FOR", kTypeString, 0},
    {"REPEAT", kOpRepeat, F::kTwo, "FOR", kTypeString, 0},
    {"CONCAT", kOpConcat, F::kTwo, "WITH", kTypeString, 0},
    {"LENGTH", kOpLength, F::kOne, {}, kTypeInteger, 4},
    {"SUBSTRING", kOpSubstring, F::kSubstring, {}, kTypeString, 0},
    {"REPLACE", kOpReplace, F::kReplace, {}, kTypeString, 0},
    {"POS", kOpPosition, F::kTwo, "IN", kTypeInteger, 4},
    {"POSITION", kOpPosition, F::kTwo, "IN", kTypeInteger, 4},
    {"OCCURS", kOpOccurs, F::kTwo, "IN", kTypeInteger, 4},
    {"CAST", kOpCast, F::kCast, {}, 0, 0},
    {"TRIM", kOpTrimBoth, F::kTrim, {}, kTypeString, 0},
    {"ALLTRIM", kOpTrimBoth, F::kTrimShort, {}, kTypeString, 0},
    {"LTRIM", kOpTrimLeading, F::kTrimShort, {}, kTypeString, 0},
    {"RTRIM", kOpTrimTrailing, F::kTrimShort, {}, kTypeString, 0},
    {"EXTRACT", kOpExtractYear, F::kExtract, {}, kTypeInteger, 4},
    {"YEARSFROMMSECS", kOpYearsFromMSecs, F::kOne, {}, kTypeInteger, 4},
    {"DAYSFROMMSECS", kOpDaysFromMSecs, F::kOne, {}, kTypeInteger, 4},
    {"HOURSFROMMSECS", kOpHoursFromMSecs, F::kOne, {}, kTypeInteger, 4},
    {"MINSFROMMSECS", kOpMinsFromMSecs, F::kOne, {}, kTypeInteger, 4},
    {"SECSFROMMSECS", kOpSecsFromMSecs, F::kOne, {}, kTypeInteger, 4},
    {"MSECSFROMMSECS", kOpMSecsFromMSecs, F::kOne, {}, kTypeInteger, 4},
    {"ABS", kOpAbs, F::kOne, {}, 0, 0},
    {"ROUND", kOpRound, F::kRounding, {}, 0, 0},
    {"MOD", kOpMod, F::kCommaPair, {}, 0, 0},
    {"ACOS", kOpAcos, F::kOne, {}, kTypeFloat, 8},
    {"ASIN", kOpAsin, F::kOne, {}, kTypeFloat, 8},
    {"ATAN", kOpAtan, F::kOne, {}, kTypeFloat, 8},
    {"ATAN2", kOpAtan2, F::kCommaPair, {}, kTypeFloat, 8},
    {"CEILING", kOpCeiling, F::kOne, {}, kTypeLargeInt, 8},
    {"CEIL", kOpCeiling, F::kOne, {}, kTypeLargeInt, 8},
    {"COS", kOpCos, F::kOne, {}, kTypeFloat, 8},
    {"COT", kOpCot, F::kOne, {}, kTypeFloat, 8},
    {"DEGREES", kOpDegrees, F::kOne, {}, kTypeFloat, 8},
    {"EXP", kOpExp, F::kOne, {}, kTypeFloat, 8},
    {"FLOOR", kOpFloor, F::kOne, {}, kTypeLargeInt, 8},
    {"LOG", kOpLog, F::kOne, {}, kTypeFloat, 8},
    {"LOG10", kOpLog10, F::kOne, {}, kTypeFloat, 8},
    {"PI", kOpPi, F::kOptionalParens, {}, kTypeFloat, 8},
    {"POWER", kOpPower, F::kTwo, "TO", kTypeFloat, 8},
    {"RADIANS", kOpRadians, F::kOne, {}, kTypeFloat, 8},
    {"RAND", kOpRand, F::kRand, {}, kTypeFloat, 8},
    {"SIGN", kOpSign, F::kOne, {}, kTypeInteger, 4},
    {"SIN", kOpSin, F::kOne, {}, kTypeFloat, 8},
    {"SQRT", kOpSqrt, F::kOne, {}, kTypeFloat, 8},
    {"TAN", kOpTan, F::kOne, {}, kTypeFloat, 8},
    {"TRUNCATE", kOpTruncate, F::kRounding, {}, 0, 0},
    {"TRUNC", kOpTruncate, F::kRounding, {}, 0, 0},
    {"IF", kOpIf, F::kIf, {}, 0, 0},
    {"IFNULL", kOpIfNull, F::kIf, {}, 0, 0},
    {"NULLIF", kOpNullIf, F::kNullIf, {}, 0, 0},
    {"CASE", kOpCase, F::kCase, {}, 0, 0},
    {"COALESCE", kOpCoalesce, F::kCoalesce, {}, 0, 0},
    {"TEXTSEARCH", kOpTextSearch, F::kTextSearch, {}, kTypeBoolean, 0},
    {"TEXTOCCURS", kOpTextOccurs, F::kTextSearch, {}, kTypeWord, 0},
    {"LASTAUTOINC", kOpLastAutoInc, F::kPrimary, {}, kTypeInteger, 4},
    {"IDENT_CURRENT", kOpIdentCurrent, F::kPrimary, {}, kTypeInteger, 4},
    {"CURRENT_DATE", kOpCurrentDate, F::kOptionalParens, {}, kTypeDate, 4},
    {"CURRENT_TIME", kOpCurrentTime, F::kOptionalParens, {}, kTypeTime, 4},
    {"CURRENT_TIMESTAMP", kOpCurrentTimestamp, F::kOptionalParens, {}, kTypeTimestamp, 8},
    {"CURRENT_GUID", kOpCurrentGuid, F::kOptionalParens, {}, kTypeString, 39},
};

// Both the length limit and the buffer size of the ASCII route. A longer name added to the table
// needs this raised, or that route would reject the name before searching.
constexpr size_t kLongestName = 17;  // CURRENT_TIMESTAMP

// The entries by name, for the ASCII path: names are distinct, so the entry
// found is the one a search in table order finds.
struct SortedNames {
  // Points into kFunctions, which has static storage, so the pointers stay valid for the whole
  // run.
  std::vector<const TFunctionEntry*> entries;
  SortedNames() {
    for (const TFunctionEntry& entry : kFunctions) entries.push_back(&entry);
    // Orders by plain byte comparison of the names; the search in FindFunction must use the same
    // order, or it would miss entries.
    std::sort(entries.begin(), entries.end(),
              [](const TFunctionEntry* a, const TFunctionEntry* b) { return a->Name < b->Name; });
  }
};

}  // namespace

std::span<const TFunctionEntry> FunctionTable() { return kFunctions; }

// The result belongs to the table and must not be freed.
const TFunctionEntry* FindFunction(std::string_view name, bool ascii) {
  if (ascii) {
    // Must come before the copy: a name of 18 characters would overrun the buffer, and cannot
    // match anyway.
    if (name.size() > kLongestName || name.empty()) return nullptr;
    char upper[kLongestName];
    for (size_t i = 0; i < name.size(); ++i) upper[i] = AsciiUpper(name[i]);
    const std::string_view key(upper, name.size());
    // Built once, on first use; C++ makes this initialization safe when several threads arrive
    // together.
    static const SortedNames sorted;
    auto it = std::lower_bound(sorted.entries.begin(), sorted.entries.end(), key,
                               [](const TFunctionEntry* e, std::string_view k) { return e->Name < k; });
    // The search gives the first entry not below the key, which need not be equal: "cei" becomes
    // "CEI" and lands on CEIL, so null is returned. A key above every name, such as "ZZZ", gives
    // the end, which must be tested before dereferencing.
    return it != sorted.entries.end() && (*it)->Name == key ? *it : nullptr;
  }
  // The sorted index is no use here, since equality is decided by CompareShortText and not by
  // bytes.
  for (const TFunctionEntry& entry : kFunctions) {
    if (CompareShortText(name, entry.Name) == 0) return &entry;
  }
  return nullptr;
}

}  // namespace engine
