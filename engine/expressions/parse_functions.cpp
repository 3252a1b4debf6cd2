// Function calls, CASE and SQL data type names of TExpressionParser.
#include <memory>
#include <vector>

#include "engine/expressions/expression_limits.h"
#include "engine/expressions/expression_parser.h"
#include "engine/expressions/expression_tree.h"
#include "engine/expressions/function_table.h"

namespace engine {

namespace {

using TreePtr = std::unique_ptr<TExpToken, TExpressionDeleter>;

// Clears kParseStar and keeps the other flags. COUNT adds the star for its own argument; what is
// parsed with the result of this call no longer has it.
constexpr TParseFlags Further(TParseFlags flags) { return static_cast<TParseFlags>(flags & ~kParseStar); }

void Adopt(TExpToken& node, TreePtr child) {
  // The pointer is stored before the release: if push_back throws, the unique_ptr still owns the
  // child.
  node.Arguments.push_back(child.get());
  child.release();
}

// The nodes of `tree`, counted without recursion.
uint64_t CountNodes(const TExpToken* tree) {
  uint64_t count = 0;
  // The pending nodes lie on the heap, so a deep tree cannot exhaust the call stack here. Null
  // children are pushed too and dropped when popped: a null tree counts 0, a + 1 counts 3.
  std::vector<const TExpToken*> pending{tree};
  while (!pending.empty()) {
    const TExpToken* node = pending.back();
    pending.pop_back();
    if (node == nullptr) continue;
    ++count;
    pending.push_back(node->Left);
    pending.push_back(node->Right);
    pending.insert(pending.end(), node->Arguments.begin(), node->Arguments.end());
  }
  return count;
}

struct PartName {
  std::string_view Name;
  TExpOperatorCode Code;
};

constexpr PartName kTrimParts[] = {
    {"LEADING", kOpTrimLeading}, {"TRAILING", kOpTrimTrailing}, {"BOTH", kOpTrimBoth}};

constexpr PartName kExtractParts[] = {
    {"YEAR", kOpExtractYear},       {"MONTH", kOpExtractMonth},         {"WEEK", kOpExtractWeek},
    {"DAY", kOpExtractDay},         {"DAYOFWEEK", kOpExtractDayOfWeek}, {"DAYOFYEAR", kOpExtractDayOfYear},
    {"HOUR", kOpExtractHour},       {"MINUTE", kOpExtractMinute},       {"SECOND", kOpExtractSecond},
    {"MSECOND", kOpExtractMSecond},
};

// Size forms of SQL data types.
enum class SizeForm : uint8_t {
  kNone,
  kOptionalPair,  // [ "(" P "," P ")" ]
  kRequiredOne,   // "(" P ")"
};

struct DataTypeName {
  std::string_view Name;
  TFieldDataType DataType;
  TFieldSubType SubType;  // 0: the name leaves the node's sub-type alone
  SizeForm Size;
  bool Identity;  // IDENTITY may follow, making an autoincrement
};

// ParseDataType takes the first row whose name matches the current token. AUTOINC gives the same
// type and sub-type that INTEGER IDENTITY ends with.
constexpr DataTypeName kDataTypeNames[] = {
    {"SMALLINT", kTypeSmallInt, 0, SizeForm::kNone, false},
    {"WORD", kTypeWord, 0, SizeForm::kNone, false},
    {"INTEGER", kTypeInteger, 0, SizeForm::kNone, true},
    {"INT", kTypeInteger, 0, SizeForm::kNone, true},
    {"LARGEINT", kTypeLargeInt, 0, SizeForm::kNone, false},
    {"AUTOINC", kTypeInteger, kSubTypeAutoInc, SizeForm::kNone, false},
    {"DECIMAL", kTypeBcd, 0, SizeForm::kOptionalPair, false},
    {"NUMERIC", kTypeBcd, 0, SizeForm::kOptionalPair, false},
    {"FLOAT", kTypeFloat, 0, SizeForm::kOptionalPair, false},
    {"MONEY", kTypeFloat, kSubTypeMoney, SizeForm::kNone, false},
    {"CHARACTER", kTypeString, kSubTypeFixedChar, SizeForm::kRequiredOne, false},
    {"CHAR", kTypeString, kSubTypeFixedChar, SizeForm::kRequiredOne, false},
    {"VARCHAR", kTypeString, 0, SizeForm::kRequiredOne, false},
    {"WIDECHAR", kTypeString, kSubTypeWideChar, SizeForm::kRequiredOne, false},
    {"GUID", kTypeString, kSubTypeGuid, SizeForm::kNone, false},
    {"BYTES", kTypeBytes, 0, SizeForm::kRequiredOne, false},
    {"BINARY", kTypeBytes, 0, SizeForm::kRequiredOne, false},
    {"VARBYTES", kTypeVarBytes, 0, SizeForm::kRequiredOne, false},
    {"VARBINARY", kTypeVarBytes, 0, SizeForm::kRequiredOne, false},
    {"DATE", kTypeDate, 0, SizeForm::kNone, false},
    {"TIME", kTypeTime, 0, SizeForm::kNone, false},
    {"TIMESTAMP", kTypeTimestamp, 0, SizeForm::kNone, false},
    {"BOOLEAN", kTypeBoolean, 0, SizeForm::kNone, false},
    {"BOOL", kTypeBoolean, 0, SizeForm::kNone, false},
    {"BIT", kTypeBoolean, 0, SizeForm::kNone, false},
    {"BLOB", kTypeBlob, 0, SizeForm::kNone, false},
    {"LONGVARBINARY", kTypeBlob, 0, SizeForm::kNone, false},
    {"LONGVARCHAR", kTypeBlob, kSubTypeMemo, SizeForm::kNone, false},
    {"MEMO", kTypeBlob, kSubTypeMemo, SizeForm::kNone, false},
    {"GRAPHIC", kTypeBlob, kSubTypeGraphic, SizeForm::kNone, false},
};

}  // namespace

// Starts with the function's name as the current token. The entry supplies code, type and form,
// and ParseCase or ParseFunctionArguments fills in the arguments. The node stays in a TreePtr
// until the end, so an exception on the way frees it. height is 1 for the node alone and grows
// with its arguments.
TExpToken* TExpressionParser::ParseFunction(const TFunctionEntry& entry, TParseFlags flags, uint32_t& height) {
  if (entry.Form == TFunctionForm::kAggregate && (flags & kParseAggregates) == 0) RaiseInvalidExpression(true);
  TreePtr node(NewToken());
  node->Kind = kKindFunction;
  node->Code = entry.Code;
  node->DataType = entry.DataType;
  if (entry.ValueSize != 0) node->SetValueSize(entry.ValueSize);
  height = 1;
  // CASE steps over its own word, because ParseCase makes its two lists while CASE is still the
  // current token.
  if (entry.Form == TFunctionForm::kCase) {
    ParseCase(*node, flags, height);
  } else {
    NextToken();
    ParseFunctionArguments(*node, entry, flags, height);
  }
  return node.release();
}

// Runs from the token after the function's name. The first switch handles the forms that may stand
// without parentheses and returns; the others share the parentheses around the second switch.
// Written arguments are stored in the order of the text, whatever word separates them.
void TExpressionParser::ParseFunctionArguments(TExpToken& node, const TFunctionEntry& entry, TParseFlags flags,
                                               uint32_t& height) {
  const TParseFlags further = Further(flags);
  switch (entry.Form) {
    case TFunctionForm::kOptionalParens:
      if (AcceptToken('(')) SkipToken(')');
      return;
    case TFunctionForm::kRand:
      if (!AcceptToken('(')) return;
      // RANGE leaves no trace in the tree: (RANGE 10) and (10) both give one argument, while ()
      // and no parentheses give none.
      if (TokenIsKeyword("RANGE")) {
        NextToken();
        AddAdditive(node, further, height);
      } else if (!TokenIs(')')) {
        AddAdditive(node, further, height);
      }
      SkipToken(')');
      return;
    default:
      break;
  }

  SkipToken('(');
  switch (entry.Form) {
    case TFunctionForm::kAggregate:
      AddAdditive(node, entry.Code == kOpCount ? static_cast<TParseFlags>(flags | kParseStar) : further, height);
      break;
    case TFunctionForm::kOne:
      AddAdditive(node, further, height);
      break;
    case TFunctionForm::kTwo:
      AddAdditive(node, further, height);
      SkipSeparator(entry.Separator);
      AddAdditive(node, further, height);
      break;
    case TFunctionForm::kSubstring:
      AddAdditive(node, further, height);
      SkipSeparator("FROM");
      AddAdditive(node, further, height);
      if (TokenIsKeyword("FOR") || TokenIs(',')) {
        NextToken();
        AddAdditive(node, further, height);
      }
      break;
    case TFunctionForm::kReplace:
      AddAdditive(node, further, height);
      SkipSeparator("WITH");
      AddAdditive(node, further, height);
      SkipSeparator("IN");
      AddAdditive(node, further, height);
      break;
    case TFunctionForm::kCast: {
      AddExpression(node, further, height);
      SkipSeparator("AS");
      uint32_t sizes = 0;
      ParseDataType(node, further, false, sizes);
      // sizes stays 0 when no size was parsed, and the test keeps the unsigned subtraction from
      // wrapping. Otherwise ParseDataType has already put it through Deepen once, so one level is
      // taken off before it goes through again.
      if (sizes != 0) Deepen(height, sizes - 1);
      break;
    }
    case TFunctionForm::kTrim: {
      const PartName* part = nullptr;
      for (const PartName& p : kTrimParts) {
        if (TokenIsKeyword(p.Name)) part = &p;
      }
      if (part == nullptr) RaiseExpected("LEADING, TRAILING, or BOTH", false);
      // The word replaces the code that came from the table entry. TRIM(LEADING 'x' FROM s) ends
      // with 'x' as argument 0 and s as argument 1.
      node.Code = part->Code;
      NextToken();
      AddPrimary(node, further, height);
      SkipSeparator("FROM");
      AddAdditive(node, further, height);
      break;
    }
    case TFunctionForm::kTrimShort: {
      // The short form names no character, so a blank becomes argument 0 and the node gets the
      // argument order of the long form. Its value is 2 bytes, the blank and a terminating zero;
      // Text holds the quoted literal.
      static constexpr char kBlank[2] = {' ', '\0'};
      TreePtr blank(NewConstant(kTypeString, kBlank, 2));
      blank->Text = std::string("' '");
      Adopt(node, std::move(blank));
      AddAdditive(node, further, height);
      break;
    }
    case TFunctionForm::kExtract: {
      const PartName* part = nullptr;
      for (const PartName& p : kExtractParts) {
        if (TokenIsKeyword(p.Name)) part = &p;
      }
      if (part == nullptr) {
        RaiseExpected("YEAR, MONTH, WEEK, DAY, DAYOFWEEK, DAYOFYEAR, HOUR, MINUTE, SECOND, or MSECOND", false);
      }
      node.Code = part->Code;
      NextToken();
      SkipSeparator("FROM");
      AddAdditive(node, further, height);
      break;
    }
    case TFunctionForm::kRounding:
      AddAdditive(node, further, height);
      if (TokenIsKeyword("TO") || TokenIs(',')) {
        NextToken();
        AddPrimary(node, further, height);
      }
      break;
    case TFunctionForm::kCommaPair:
      AddAdditive(node, further, height);
      SkipToken(',');
      AddAdditive(node, further, height);
      break;
    case TFunctionForm::kIf: {
      // IF accepts predicates in all three arguments even where the caller's flags do not. Other
      // functions of this form add no such permission.
      const TParseFlags arguments =
          entry.Code == kOpIf ? static_cast<TParseFlags>(flags | kParsePredicates) : further;
      AddExpression(node, arguments, height);
      SkipSeparator("THEN");
      AddExpression(node, arguments, height);
      SkipSeparator("ELSE");
      AddExpression(node, arguments, height);
      break;
    }
    case TFunctionForm::kNullIf:
      AddExpression(node, further, height);
      if (!TokenIs(',')) RaiseExpected(",", false);
      NextToken();
      AddExpression(node, further, height);
      break;
    case TFunctionForm::kCoalesce:
      AddExpression(node, further, height);
      while (AcceptToken(',')) AddExpression(node, further, height);
      break;
    case TFunctionForm::kTextSearch:
      AddAdditive(node, further, height);
      SkipSeparator("IN");
      AddPrimary(node, further, height);
      break;
    case TFunctionForm::kPrimary:
      AddPrimary(node, further, height);
      break;
    // The first two forms have returned above, and ParseFunction sends CASE to ParseCase instead.
    case TFunctionForm::kOptionalParens:
    case TFunctionForm::kRand:
    case TFunctionForm::kCase:
      break;
  }
  SkipToken(')');
}

// The routines of CASE are split so that the frames on the path of nested
// parsing stay small.
void TExpressionParser::ParseCase(TExpToken& node, TParseFlags flags, uint32_t& height) {
  const TParseFlags further = Further(flags);
  // Both lists are made at the CASE word.
  TExpToken& whens = AddCaseList(node, kOpCaseWhenList);
  // The conditions become argument 0 of the node and the results argument 1. Both references stay
  // valid while arguments are added, because the vectors hold pointers and the list nodes do not
  // move.
  TExpToken& thens = AddCaseList(node, kOpCaseThenList);
  NextToken();
  TreePtr selector;
  uint32_t selector_height = 0;
  // A token other than WHEN starts a selector, which must be followed by WHEN, so the loop below
  // runs at least once. The selector is owned here until the WHEN parts have copied it.
  if (!TokenIsKeyword("WHEN")) selector.reset(ParseCaseSelector(further, selector_height));
  uint32_t when_height = 1;
  uint32_t then_height = 1;
  while (TokenIsKeyword("WHEN")) {
    ParseCaseWhen(whens, thens, selector.get(), selector_height, further, when_height, then_height);
  }
  // The results list ends one longer than the conditions: CASE WHEN a THEN 1 WHEN b THEN 2 END has
  // two conditions and the results 1, 2, NULL.
  ParseCaseElse(thens, further, then_height);
  Deepen(height, when_height);
  Deepen(height, then_height);
}

TExpToken& TExpressionParser::AddCaseList(TExpToken& node, TExpOperatorCode code) {
  TreePtr list(NewToken());
  list->Kind = kKindFunction;
  list->Code = code;
  TExpToken& made = *list;
  Adopt(node, std::move(list));
  return made;
}

// The selector is copied into every WHEN and then freed, so a parameter
// marker inside it is refused (ParseParameter).
TExpToken* TExpressionParser::ParseCaseSelector(TParseFlags flags, uint32_t& height) {
  // This is a depth and not a flag, since a selector may contain a CASE with its own selector.
  // Leave lowers it when an exception passes as well, so the count stays balanced.
  ++case_selector_depth_;
  struct Leave {
    uint32_t& depth;
    ~Leave() { --depth; }
  } leave{case_selector_depth_};
  TreePtr selector(ParseOr(flags, height));
  // WHEN is checked but not stepped over: the loop in ParseCase tests for it next.
  ExpectKeyword("WHEN");
  return selector.release();
}

// One WHEN ... THEN ...: with a selector the WHEN list gets "selector =
// value" over a copy of the selector (within kCaseCopyAllowance), else the
// condition itself.
void TExpressionParser::ParseCaseWhen(TExpToken& whens, TExpToken& thens, const TExpToken* selector,
                                      uint32_t selector_height, TParseFlags flags, uint32_t& when_height,
                                      uint32_t& then_height) {
  if (selector == nullptr) {
    NextToken();
    AddExpression(whens, flags, when_height);
  } else {
    // The total is a member that is not reset between WHEN parts, so copies add up: a selector of
    // 10 nodes with 100 WHEN parts costs 1000. It is checked before the copy is made, against a
    // limit that grows with the length of the text.
    case_copy_nodes_ += CountNodes(selector);
    if (case_copy_nodes_ > kCaseCopyAllowance + text_.size()) RaiseInvalidExpression(false);
    SavePosition();
    TreePtr equal(NewToken());
    equal->Text = std::string(1, '=');
    equal->Kind = kKindBinaryOperator;
    equal->Code = kOpEqual;
    equal->DataType = kTypeBoolean;
    NextToken();
    // Each WHEN needs its own copy, as a node has one owner. Held by equal, the copy is not lost
    // if ParseOr throws.
    equal->Left = CopyExpression(selector);
    uint32_t height = 0;
    equal->Right = ParseOr(flags, height);
    // The copied side was not parsed here, so its height has to come from the selector.
    JoinHeights(height, selector_height);
    Deepen(when_height, height);
    Adopt(whens, std::move(equal));
  }
  ExpectKeyword("THEN");
  NextToken();
  AddExpression(thens, flags, then_height);
}

// ELSE and its value, or a NULL constant as the value; then END.
void TExpressionParser::ParseCaseElse(TExpToken& thens, TParseFlags flags, uint32_t& then_height) {
  if (TokenIsKeyword("ELSE")) {
    NextToken();
    AddExpression(thens, flags, then_height);
  } else {
    SavePosition();
    TreePtr null_constant(NewToken());
    null_constant->Text = std::string("NULL");
    null_constant->Kind = kKindConstant;
    null_constant->IsNull = 1;
    Adopt(thens, std::move(null_constant));
  }
  ExpectKeyword("END");
  NextToken();
}

// Takes type, sub-type and value size from the definition instead of the built-in table. No
// argument is optional: the loop reads as many as the definition lists, with commas between them,
// and the parentheses are read even when it lists none.
TExpToken* TExpressionParser::ParseCustomFunction(const TCustomFunctionDefinition& definition, TParseFlags flags,
                                                  uint32_t& height) {
  TreePtr node(NewToken());
  node->Kind = kKindFunction;
  node->Code = kOpCustomFunction;
  node->DataType = definition.DataType;
  node->SubType = definition.SubType;
  node->SetValueSize(static_cast<uint32_t>(DataTypeValueSize(definition.DataType, definition.SubType)));
  const size_t count = definition.Arguments.size();
  height = 1;
  NextToken();
  SkipToken('(');
  for (size_t i = 0; i < count; ++i) {
    if (i != 0) SkipToken(',');
    AddExpression(*node, Further(flags), height);
  }
  SkipToken(')');
  return node.release();
}

// Returns false in one case: optional is set and the current token names no type. Node and token
// are then unchanged. On a match the type is written into node itself, the name, a permitted
// IDENTITY and the sizes are stepped over, and height is raised by the size arguments alone.
bool TExpressionParser::ParseDataType(TExpToken& node, TParseFlags flags, bool optional, uint32_t& height) {
  const DataTypeName* type = nullptr;
  for (const DataTypeName& t : kDataTypeNames) {
    if (TokenIsKeyword(t.Name)) {
      type = &t;
      break;
    }
  }
  if (type == nullptr) {
    if (optional) return false;
    RaiseExpected("SQL data type", false);
  }
  node.DataType = type->DataType;
  if (type->SubType != 0) node.SubType = type->SubType;
  NextToken();
  if (type->Identity && TokenIsKeyword("IDENTITY")) {
    node.SubType = kSubTypeAutoInc;
    NextToken();
  }
  const TParseFlags further = Further(flags);
  // Sizes go to arguments 1 and 2, because CAST has already added its value as argument 0: CAST(x
  // AS DECIMAL(10, 2)) holds x, 10, 2. The release again follows the storing.
  auto size_argument = [&](size_t index) {
    uint32_t child = 0;
    TreePtr argument(ParsePrimary(further, child));
    Deepen(height, child);
    node.SetArgument(index, argument.get());
    argument.release();
  };
  // DECIMAL may stand alone, but an opened parenthesis calls for both numbers. VARCHAR has no form
  // without its size.
  if (type->Size == SizeForm::kRequiredOne || (type->Size == SizeForm::kOptionalPair && TokenIs('('))) {
    SkipToken('(');
    size_argument(1);
    if (type->Size == SizeForm::kOptionalPair) {
      SkipToken(',');
      size_argument(2);
    }
    SkipToken(')');
  }
  return true;
}

}  // namespace engine
