// The grammar of TExpressionParser: precedence levels, predicates and
// primaries. Functions, CASE and data types are in parse_functions.cpp.
//
// Every routine keeps what it has built in a TreePtr until it hands the tree
// on, so an error passing through frees every partial tree. Each routine
// reports the height of the tree it returns; Deepen refuses a tree higher
// than kMaxExpressionDepth, NestingGuard a nesting deeper than it.
#include <algorithm>
#include <cstring>
#include <memory>

#include "engine/expressions/expression_limits.h"
#include "engine/expressions/expression_parser.h"
#include "engine/expressions/expression_tree.h"
#include "engine/expressions/function_table.h"
#include "engine/expressions/keyword_compare.h"
#include "engine/foundation/core/data_engine.h"
#include "engine/foundation/text/path_names.h"
#include "engine/foundation/text/string_utils.h"
#include "engine/foundation/values/number_text.h"

namespace engine {

namespace {

using TreePtr = std::unique_ptr<TExpToken, TExpressionDeleter>;

// A "*" may stand only where an expression begins. Whatever follows an operator, or lies inside
// parentheses, is parsed with the star flag removed.
constexpr TParseFlags Further(TParseFlags flags) { return static_cast<TParseFlags>(flags & ~kParseStar); }

// Names keep at most 255 characters.
std::string ShortName(std::string_view name) {
  // Blanks go first, so leading ones do not use up the 255 characters.
  name = TrimBlanks(name);
  return std::string(name.substr(0, 255));
}

// The pointer is released only after push_back has succeeded. If the vector cannot grow, `child`
// still owns the tree and frees it.
void Adopt(TExpToken& node, TreePtr child) {
  node.Arguments.push_back(child.get());
  child.release();
}

}  // namespace

// Counts one level of nesting for as long as it lives.
class TExpressionParser::NestingGuard {
 public:
  explicit NestingGuard(TExpressionParser& parser, uint32_t cost = 1) : parser_(parser), cost_(cost) {
    // When this raises, nothing has been added to the count and the destructor does not run, so
    // the count stays balanced.
    parser_.EnterNesting(cost_);
  }
  ~NestingGuard() { parser_.LeaveNesting(cost_); }
  NestingGuard(const NestingGuard&) = delete;
  NestingGuard& operator=(const NestingGuard&) = delete;

 private:
  TExpressionParser& parser_;
  const uint32_t cost_;
};

void TExpressionParser::EnterNesting(uint32_t cost) {
  // The first test keeps the subtraction in the second from wrapping below zero. With a cost of 16
  // and the limit of 1100, nesting of 1084 is still accepted and 1085 is refused.
  if (cost > kMaxExpressionDepth || nesting_ > kMaxExpressionDepth - cost) RaiseInvalidExpression(false);
  nesting_ += cost;
}

void TExpressionParser::LeaveNesting(uint32_t cost) noexcept { nesting_ -= cost <= nesting_ ? cost : nesting_; }

// Call once for each child: `height` ends as the greatest child height plus one. A child of height
// 3 lifts a parent from 2 to 4, while a later child of height 1 changes nothing.
void TExpressionParser::Deepen(uint32_t& height, uint32_t child) const {
  if (child + 1 > height) height = child + 1;
  if (height > kMaxExpressionDepth) RaiseInvalidExpression(false);
}

// On entry `height` is that of the left operand; on return it is that of the operator node above
// both. Left 3 and right 5 give 6.
void TExpressionParser::JoinHeights(uint32_t& height, uint32_t right) const {
  height = std::max(height, right);
  Deepen(height, height);
}

// Makes a node of no particular kind yet, with text and place taken from the saved position.
// Callers therefore call SavePosition at the token the node should start from. The caller owns the
// returned pointer.
TExpToken* TExpressionParser::NewToken() {
  TreePtr node(new TExpToken());
  node->Text.assign(SavedSpan());
  node->Line = saved_start_ == kNoPosition ? line_no_ : saved_line_;
  node->Column = SavedColumn();
  node->Query = CurrentQuery;
  return node.release();
}

TExpToken* TExpressionParser::NewConstant(TFieldDataType type, const void* value, uint32_t size) {
  TreePtr node(NewToken());
  node->Kind = kKindConstant;
  node->DataType = type;
  // Read, never written, unless a later step widens it: compact.
  node->SetCompactValue(value, size);
  return node.release();
}

// The star flag travels down to the leftmost operand, so "*" can come back as a left operand. The
// operator routines call this before building on it, which leaves "*" legal only when it stands
// alone.
void TExpressionParser::CheckNotStar(const TExpToken* node) const {
  if (node != nullptr && node->Kind == kKindReference && node->ColumnName == "*") RaiseInvalidExpression(true);
}

// --- Public entries -------------------------------------------------------------------

TExpToken* TExpressionParser::ParseExpression(TParseFlags flags) {
  // Each public entry starts a fresh height for its own tree. The nesting count is a member and is
  // not reset here, so a statement parser that calls back in from a sub-query goes on counting
  // from the outer level.
  uint32_t height = 0;
  return ParseOr(flags, height);
}
TExpToken* TExpressionParser::ParseAnd(TParseFlags flags) {
  uint32_t height = 0;
  return ParseAnd(flags, height);
}
TExpToken* TExpressionParser::ParseNot(TParseFlags flags) {
  uint32_t height = 0;
  return ParseNot(flags, height);
}
TExpToken* TExpressionParser::ParsePredicate(TParseFlags flags) {
  uint32_t height = 0;
  return ParsePredicate(flags, height);
}
TExpToken* TExpressionParser::ParseAdditive(TParseFlags flags) {
  uint32_t height = 0;
  return ParseAdditive(flags, height);
}
TExpToken* TExpressionParser::ParseMultiplicative(TParseFlags flags) {
  uint32_t height = 0;
  return ParseMultiplicative(flags, height);
}
TExpToken* TExpressionParser::ParseUnary(TParseFlags flags) {
  uint32_t height = 0;
  return ParseUnary(flags, height);
}
TExpToken* TExpressionParser::ParsePrimary(TParseFlags flags) {
  uint32_t height = 0;
  return ParsePrimary(flags, height);
}
bool TExpressionParser::ParseDataType(TExpToken* node, TParseFlags flags, bool optional) {
  uint32_t height = 0;
  return ParseDataType(*node, flags, optional, height);
}

// --- Levels 1 to 3: OR, AND, NOT ---------------------------------------------------------

TExpToken* TExpressionParser::ParseOr(TParseFlags flags, uint32_t& height) {
  // Only this first operand receives the caller's flags unchanged. The loop makes the tree lean
  // left: "a OR b OR c" becomes (a OR b) OR c, with height 3.
  TreePtr left(ParseAnd(flags, height));
  while (TokenIsKeyword("OR")) {
    CheckNotStar(left.get());
    SavePosition();
    TreePtr node(NewToken());
    node->Kind = kKindBinaryOperator;
    node->Code = kOpOr;
    node->DataType = kTypeBoolean;
    // The left tree moves into the new node before the scanner advances. From here an error in
    // NextToken or in the right operand frees both through `node`.
    node->Left = left.release();
    NextToken();
    uint32_t right = 0;
    node->Right = ParseAnd(Further(flags), right);
    JoinHeights(height, right);
    left = std::move(node);
  }
  return left.release();
}

// Has the same shape as ParseOr, one level tighter: its operands come from ParseNot, so "a OR b
// AND c" groups as a OR (b AND c).
TExpToken* TExpressionParser::ParseAnd(TParseFlags flags, uint32_t& height) {
  TreePtr left(ParseNot(flags, height));
  while (TokenIsKeyword("AND")) {
    CheckNotStar(left.get());
    SavePosition();
    TreePtr node(NewToken());
    node->Kind = kKindBinaryOperator;
    node->Code = kOpAnd;
    node->DataType = kTypeBoolean;
    node->Left = left.release();
    NextToken();
    uint32_t right = 0;
    node->Right = ParseNot(Further(flags), right);
    JoinHeights(height, right);
    left = std::move(node);
  }
  return left.release();
}

// The operand is a whole predicate, so "NOT a = 1 AND b" reads as (NOT (a = 1)) AND b. The
// operand's height is collected separately, and the node's own height is then derived from it.
TExpToken* TExpressionParser::ParseNot(TParseFlags flags, uint32_t& height) {
  if (!TokenIsKeyword("NOT")) return ParsePredicate(flags, height);
  SavePosition();
  TreePtr node(NewToken());
  node->Kind = kKindUnaryOperator;
  node->Code = kOpNot;
  node->DataType = kTypeBoolean;
  NextToken();
  uint32_t operand = 0;
  node->Left = ParsePredicate(flags, operand);
  height = 0;
  Deepen(height, operand);
  return node.release();
}

// --- Level 4: comparisons and predicates -----------------------------------------------------

// The left operand stays a plain pointer until an operator follows: this
// routine lies on every path of nested parsing, so its frame stays small.
TExpToken* TExpressionParser::ParsePredicate(TParseFlags flags, uint32_t& height) {
  // No more than one comparison or predicate is taken, without a loop. After "a = b", a further
  // "=" stays the current token for the caller. Each routine that receives `left` puts it into a
  // TreePtr as its first step.
  TExpToken* left = ParseAdditive(flags, height);
  if (TokenIs('=') || TokenIs('<') || TokenIs('>')) return ParseComparison(left, flags, height);
  if (token_kind_ != kTokenIdentifier) return left;
  if (TokenIsKeyword("IS")) return ParseIsNull(left, flags, height);
  if (TokenIsKeyword("NOT") || TokenIsKeyword("LIKE") || TokenIsKeyword("BETWEEN") || TokenIsKeyword("IN")) {
    return ParseExtendedPredicate(left, flags, height);
  }
  return left;
}

TExpToken* TExpressionParser::ParseComparison(TExpToken* left_operand, TParseFlags flags, uint32_t& height) {
  TreePtr left(left_operand);
  CheckNotStar(left.get());
  SavePosition();
  TreePtr node(NewToken());
  node->Kind = kKindBinaryOperator;
  node->DataType = kTypeBoolean;
  node->Left = left.release();
  // The kind of a punctuation token is its character. It is kept here because NextToken replaces
  // it.
  const char first = static_cast<char>(token_kind_);
  NextToken();
  if (first == '=') {
    node->Code = kOpEqual;
  } else {
    // The character that turns the first one into "not equal": both "<>" and "><" are accepted.
    // For "<=", the current token is not `second`, and `first` then selects kOpLessEqual.
    const char second = first == '<' ? '>' : '<';
    if (TokenIs(second) || TokenIs('=')) {
      node->Code = TokenIs(second) ? kOpNotEqual : first == '<' ? kOpLessEqual : kOpGreaterEqual;
      // The span is taken again while the second character is current, so the text covers the
      // whole operator.
      node->Text.assign(SavedSpan());
      NextToken();
    } else {
      node->Code = first == '<' ? kOpLess : kOpGreater;
    }
  }
  uint32_t right = 0;
  node->Right = ParseAdditive(Further(flags), right);
  JoinHeights(height, right);
  return node.release();
}

// There is no node kind for the null test. "a IS NULL" becomes a = NULL and "a IS NOT NULL"
// becomes a <> NULL, with a constant on the right whose null flag is set and whose type is left
// open.
TExpToken* TExpressionParser::ParseIsNull(TExpToken* left_operand, TParseFlags flags, uint32_t& height) {
  TreePtr left(left_operand);
  CheckNotStar(left.get());
  SavePosition();
  if ((flags & kParsePredicates) == 0) RaiseInvalidExpression(true);
  TreePtr node(NewToken());
  node->Kind = kKindBinaryOperator;
  node->DataType = kTypeBoolean;
  node->Left = left.release();
  NextToken();
  if (TokenIsKeyword("NULL")) {
    node->Code = kOpEqual;
  } else if (TokenIsKeyword("NOT")) {
    NextToken();
    if (!TokenIsKeyword("NULL")) RaiseExpected("NULL", false);
    node->Code = kOpNotEqual;
  } else {
    RaiseExpected("NULL or NOT", false);
  }
  node->Text.assign(SavedSpan());
  TreePtr null_constant(NewToken());
  null_constant->Kind = kKindConstant;
  // NewToken copied the operator's span into this node, and the constant has no text of its own.
  null_constant->Text.clear();
  null_constant->IsNull = 1;
  node->Right = null_constant.release();
  NextToken();
  // The added constant is a leaf of height 1, so "a IS NULL" over a plain column has height 2.
  JoinHeights(height, 1);
  return node.release();
}

// [NOT] LIKE, [NOT] BETWEEN, [NOT] IN: a predicate node with the tested
// value as argument 0.
TExpToken* TExpressionParser::ParseExtendedPredicate(TExpToken* left_operand, TParseFlags flags,
                                                      uint32_t& height) {
  TreePtr left(left_operand);
  const bool negated = TokenIsKeyword("NOT");
  CheckNotStar(left.get());
  SavePosition();
  TreePtr node(NewToken());
  node->Kind = kKindPredicate;
  node->DataType = kTypeBoolean;
  Adopt(*node, std::move(left));
  if (negated) {
    NextToken();
    // After an operand, NOT can only introduce one of these three predicates.
    if (!TokenIsKeyword("LIKE") && !TokenIsKeyword("BETWEEN") && !TokenIsKeyword("IN")) {
      RaiseExpected("expression", false);
    }
    node->Text.assign(SavedSpan());
  }
  if ((flags & kParsePredicates) == 0) RaiseInvalidExpression(true);
  const TParseFlags further = Further(flags);
  uint32_t arguments = 0;
  // `height` still belongs to the tested value, now argument 0. A tested value of height 3 starts
  // the predicate at 4, and a bound of height 5 then lifts it to 6.
  Deepen(arguments, height);
  if (TokenIsKeyword("BETWEEN")) {
    node->Code = negated ? kOpNotBetween : kOpBetween;
    NextToken();
    // Bounds are read at the additive level, which stops before AND. In "x BETWEEN 1 AND 5 AND y"
    // the first AND therefore separates the bounds, and the second is left for ParseAnd.
    AddAdditive(*node, further, arguments);
    ExpectKeyword("AND");
    NextToken();
    AddAdditive(*node, further, arguments);
  } else if (TokenIsKeyword("LIKE")) {
    node->Code = negated ? kOpNotLike : kOpLike;
    NextToken();
    AddAdditive(*node, further, arguments);
    if (TokenIsKeyword("ESCAPE")) {
      NextToken();
      // The escape becomes argument 2, where EvaluateLike looks for it. Only a primary is read, so
      // an operator after it does not become part of the escape.
      AddPrimary(*node, further, arguments);
    }
  } else {
    NextToken();
    // Only IN is left at this point. The original flags are passed on because the routine needs
    // the sub-query flag and strips the star itself.
    ParseInPredicate(*node, negated, flags, arguments);
  }
  height = arguments;
  return node.release();
}

// The token after "(" decides between a value list and a sub-query. `height` is the height of the
// predicate under construction, already counting the tested value.
void TExpressionParser::ParseInPredicate(TExpToken& node, bool negated, TParseFlags flags, uint32_t& height) {
  SkipToken('(');
  if (!TokenIsKeyword("SELECT")) {
    node.Code = negated ? kOpNotInList : kOpInList;
    // The first item is read unconditionally, so an empty list "()" is a syntax error.
    AddAdditive(node, Further(flags), height);
    while (AcceptToken(',')) AddAdditive(node, Further(flags), height);
    SkipToken(')');
    return;
  }
  if ((flags & kParseSubQueries) == 0) RaiseInvalidExpression(false);
  node.Code = negated ? kOpNotInSubQuery : kOpInSubQuery;
  // The charge is held until this routine returns, so everything the statement parser nests inside
  // the sub-query is counted on top of it.
  NestingGuard nesting(*this, kSubQueryNestingCost);
  SavePosition();
  TreePtr sub_query(NewToken());
  sub_query->Kind = kKindReference;
  TQueryBlock* const outer = CurrentQuery;
  TQueryBlock* const block = outer != nullptr ? outer->AddSubQuery(Owner) : nullptr;
  if (block == nullptr) RaiseInvalidExpression(false);
  // NewToken recorded the outer block. The evaluator runs the block found in argument 1, so it has
  // to be replaced by the new one.
  sub_query->Query = block;
  // CurrentQuery belongs to the sub-query while it is parsed, and to the
  // outer block again afterwards, also when the sub-query fails.
  struct Restore {
    TExpressionParser& parser;
    TQueryBlock* query;
    ~Restore() { parser.CurrentQuery = query; }
  } restore{*this, outer};
  CurrentQuery = block;
  block->ParseStatement(*this, outer);
  CurrentQuery = outer;
  sub_query->Text.assign(block->StatementText());
  Adopt(node, std::move(sub_query));
  // The sub-query counts as a leaf here. The trees inside its statement do not add to this tree's
  // height; their depth is limited by the nesting count.
  Deepen(height, 1);
  SkipToken(')');
}

// --- Levels 5 to 7: arithmetic --------------------------------------------------------------

TExpToken* TExpressionParser::ParseAdditive(TParseFlags flags, uint32_t& height) {
  TreePtr left(ParseMultiplicative(flags, height));
  for (;;) {
    TExpOperatorCode code;
    // A bar can only begin "||", which shares kOpAdd with "+". The evaluator tells joining from
    // adding by the operand types.
    if (TokenIs('+') || TokenIs('|')) {
      code = kOpAdd;
    } else if (TokenIs('-')) {
      code = kOpSubtract;
    } else {
      break;
    }
    CheckNotStar(left.get());
    SavePosition();
    // The position was saved at the first bar, so the node's text begins there. A single bar is
    // refused.
    if (TokenIs('|')) {
      NextToken();
      RequireToken('|');
    }
    TreePtr node(NewToken());
    node->Kind = kKindBinaryOperator;
    node->Code = code;
    // A first type taken from the left operand, which must be read before `left` is released on
    // the next line.
    node->DataType = left->DataType;
    node->Left = left.release();
    NextToken();
    uint32_t right = 0;
    node->Right = ParseMultiplicative(Further(flags), right);
    JoinHeights(height, right);
    left = std::move(node);
  }
  return left.release();
}

// Binds tighter than ParseAdditive, which calls it for both operands: "a - b * c" becomes a - (b *
// c). Equal operators group from the left, so "8 / 4 / 2" is (8 / 4) / 2.
TExpToken* TExpressionParser::ParseMultiplicative(TParseFlags flags, uint32_t& height) {
  TreePtr left(ParseUnary(flags, height));
  for (;;) {
    TExpOperatorCode code;
    if (TokenIs('*')) {
      code = kOpMultiply;
    } else if (TokenIs('/')) {
      code = kOpDivide;
    } else if (TokenIsKeyword("MOD")) {
      code = kOpMod;
    } else {
      break;
    }
    CheckNotStar(left.get());
    SavePosition();
    TreePtr node(NewToken());
    node->Kind = kKindBinaryOperator;
    node->Code = code;
    node->DataType = left->DataType;
    node->Left = left.release();
    NextToken();
    uint32_t right = 0;
    node->Right = ParseUnary(Further(flags), right);
    JoinHeights(height, right);
    left = std::move(node);
  }
  return left.release();
}

// A sign binds tighter than "*" and takes one primary. A second sign directly after the first is
// refused, because ParsePrimary has no case for it.
TExpToken* TExpressionParser::ParseUnary(TParseFlags flags, uint32_t& height) {
  if (!TokenIs('+') && !TokenIs('-')) return ParsePrimary(flags, height);
  SavePosition();
  TreePtr node(NewToken());
  node->Kind = kKindUnaryOperator;
  node->Code = TokenIs('-') ? kOpNegate : kOpPlusSign;
  NextToken();
  uint32_t operand = 0;
  node->Left = ParsePrimary(flags, operand);
  node->DataType = node->Left->DataType;
  // Joins the sign and the operand's text without the blanks between them: "- 5" is kept as "-5".
  node->Text.append(node->Left->Text);
  height = 0;
  Deepen(height, operand);
  return node.release();
}

// --- Level 8: primaries ------------------------------------------------------------------------

TExpToken* TExpressionParser::ParsePrimary(TParseFlags flags, uint32_t& height) {
  // Parentheses, function arguments and list items all come back through this routine, so one
  // guard here bounds the recursion. Long operator chains do not nest; Deepen limits those by
  // height.
  NestingGuard nesting(*this);
  SavePosition();
  // The height of a leaf. The identifier and parenthesis branches pass `height` on, and it is
  // replaced when they build something taller.
  height = 1;
  switch (token_kind_) {
    case kTokenInteger:
    case kTokenReal:
      return ParseNumber(token_kind_);
    case kTokenString:
      return ParseString();
    case kTokenCharCode:
      return ParseCharCode();
    case kTokenBracketedName:
    case kTokenQuotedName:
      return ParseColumnReference(flags);
    case kTokenIdentifier:
      return ParseIdentifier(flags, height);
    case '(': {
      NextToken();
      // Parentheses create no node and add no height, so the nesting guard alone limits a text
      // such as "((((a))))".
      TreePtr inner(ParseOr(Further(flags), height));
      SkipToken(')');
      return inner.release();
    }
    case '*':
      return ParseStar(flags);
    case '?':
      return ParseParameter(flags);
    default:
      RaiseExpected("expression", false);
  }
}

// Takes the first type that holds the number: 2147483647 stays a 32-bit integer, 2147483648
// becomes a 64-bit one, and an integer too long for that falls through to floating point. A real
// token goes straight to the last test.
TExpToken* TExpressionParser::ParseNumber(TScanTokenKind kind) {
  const std::string_view text = RawToken();
  TreePtr node;
  int32_t integer = 0;
  int64_t large = 0;
  double real = 0;
  if (kind == kTokenInteger && TryStrToInt(text, integer)) {
    node.reset(NewConstant(kTypeInteger, &integer, sizeof integer));
  } else if (kind == kTokenInteger && TryStrToInt64(text, large)) {
    node.reset(NewConstant(kTypeLargeInt, &large, sizeof large));
  } else if (TryEngineStrToFloat(text, real)) {
    node.reset(NewConstant(kTypeFloat, &real, sizeof real));
  } else {
    RaiseExpected("numeric expression", false);
  }
  NextToken();
  return node.release();
}

TExpToken* TExpressionParser::ParseString() {
  const std::string value = TokenText();
  // A text too long for a value buffer fails there, before anything is copied.
  const uint64_t size = std::min<uint64_t>(value.size() + 1, uint64_t{kMaxValueBufferSize} + 1);
  // The size includes the closing zero, so 'abc' is stored with 4 bytes. The cap on `size` also
  // keeps this cast to 32 bits from wrapping for a huge text.
  TreePtr node(NewConstant(kTypeString, value.c_str(), static_cast<uint32_t>(size)));
  // The empty string is NULL.
  if (value.empty()) node->IsNull = 1;
  NextToken();
  return node.release();
}

TExpToken* TExpressionParser::ParseCharCode() {
  // Drops the token's lead character and keeps the digits.
  const std::string_view digits = RawToken().substr(1);
  int32_t code = -1;
  // The value must fit one byte, so 0 to 255 is accepted and 256 is refused.
  if (digits.empty() || !TryStrToInt(digits, code) || code < 0 || code > 255) {
    RaiseExpected("character constant", false);
  }
  const char value[2] = {static_cast<char>(code), '\0'};
  // The size is always 2, the character and its closing zero. Code 0 is therefore not marked NULL,
  // unlike the empty string in ParseString.
  TreePtr node(NewConstant(kTypeString, value, 2));
  NextToken();
  return node.release();
}

TExpToken* TExpressionParser::ParseParameter(TParseFlags flags) {
  if ((flags & kParseParameters) == 0) RaiseInvalidExpression(true);
  // A CASE selector is copied into every WHEN and then freed, so a marker
  // in it would leave its owner holding a freed node and the copies unbound.
  if (case_selector_depth_ != 0) RaiseInvalidExpression(true);
  // A marker is a NULL constant without a type until a value is bound. The owner keeps this very
  // pointer, so the node must stay the one in the tree and must not be swapped for a copy.
  TreePtr node(NewToken());
  node->Kind = kKindConstant;
  node->IsNull = 1;
  if (Owner != nullptr) Owner->AddParameter(node.get());
  NextToken();
  return node.release();
}

TExpToken* TExpressionParser::ParseStar(TParseFlags flags) {
  // The flag is gone once an operator or parenthesis has been passed, which refuses "a + *" at
  // this point.
  if ((flags & kParseStar) == 0) RaiseInvalidExpression(true);
  TreePtr node(NewToken());
  node->Kind = kKindReference;
  node->ColumnName = std::string(1, '*');
  NextToken();
  return node.release();
}

TExpToken* TExpressionParser::ParseIdentifier(TParseFlags flags, uint32_t& height) {
  // Built-in functions are looked up before anything else, so a column with such a name has to be
  // written in quotes or brackets; ParsePrimary sends those forms straight to
  // ParseColumnReference.
  if (const TFunctionEntry* entry = FindFunction(RawToken(), token_ascii_)) return ParseFunction(*entry, flags, height);
  return ParseNamedPrimary(flags, height);
}

// An identifier that names no built-in function: TRUE, FALSE, NULL, a
// custom function or a column.
TExpToken* TExpressionParser::ParseNamedPrimary(TParseFlags flags, uint32_t& height) {
  // The order settles name clashes: the literals come first, then custom functions, and a column
  // is what remains.
  if (TokenIsKeyword("TRUE") || TokenIsKeyword("FALSE")) {
    // Booleans are held in 16 bits, the width in which the evaluator reads and stores truth
    // values.
    const uint16_t value = TokenIsKeyword("TRUE") ? 1 : 0;
    TreePtr node(NewConstant(kTypeBoolean, &value, sizeof value));
    NextToken();
    return node.release();
  }
  if (TokenIsKeyword("NULL")) {
    TreePtr node(NewToken());
    node->Kind = kKindConstant;
    node->IsNull = 1;
    NextToken();
    return node.release();
  }
  // Without a data engine there are no custom functions to find, and the name is taken as a
  // column.
  if (const TDataEngine* engine = DataEngine()) {
    if (const TCustomFunctionDefinition* definition = engine->FindCustomFunction(RawToken())) {
      return ParseCustomFunction(*definition, flags, height);
    }
  }
  return ParseColumnReference(flags);
}

TExpToken* TExpressionParser::ParseColumnReference(TParseFlags flags) {
  TreePtr node(NewToken());
  node->Kind = kKindReference;
  // The first name is taken as the column until a "." shows that it was the table.
  node->ColumnName = ShortName(TokenText());
  NextToken();
  if (!TokenIs('.')) return node.release();
  if ((flags & kParseQualified) == 0) RaiseInvalidExpression(true);
  NextToken();
  // "t.*" needs both the qualified flag and the star flag.
  if (TokenIs('*')) {
    if ((flags & kParseStar) == 0) RaiseInvalidExpression(true);
  } else if (!TokenIsName()) {
    RaiseExpected("identifier", false);
  }
  node->Text.assign(SavedSpan());
  const TDataEngine* engine = DataEngine();
  // The table name is derived from the first name before the next statement overwrites it. For
  // "orders.total", ColumnName holds "orders" here and "total" afterwards.
  node->TableName =
      ShortName(ExtractFileNameNoExt(node->ColumnName, engine != nullptr ? engine->TableDataExtension : ".dat"));
  node->ColumnName = TokenIs('*') ? std::string("*") : ShortName(TokenText());
  NextToken();
  return node.release();
}

// --- Argument helpers ---------------------------------------------------------------------------

void TExpressionParser::AddExpression(TExpToken& node, TParseFlags flags, uint32_t& height) {
  // The argument's height is collected apart from the parent's, since the parsing routines
  // overwrite the height they are given.
  uint32_t child = 0;
  TreePtr argument(ParseOr(flags, child));
  // The check comes before the adoption: a tree that is too high is still owned by `argument` and
  // freed there.
  Deepen(height, child);
  Adopt(node, std::move(argument));
}

// For operands that must end before AND, a comparison or a comma. Arguments are appended in
// reading order, and the evaluator finds them by that index.
void TExpressionParser::AddAdditive(TExpToken& node, TParseFlags flags, uint32_t& height) {
  uint32_t child = 0;
  TreePtr argument(ParseAdditive(flags, child));
  Deepen(height, child);
  Adopt(node, std::move(argument));
}

void TExpressionParser::AddPrimary(TExpToken& node, TParseFlags flags, uint32_t& height) {
  uint32_t child = 0;
  TreePtr argument(ParsePrimary(flags, child));
  Deepen(height, child);
  Adopt(node, std::move(argument));
}

// Accepts either the keyword or a comma between arguments and steps past it. Otherwise the error
// names both choices: for the keyword FROM it expects "FROM or ,".
void TExpressionParser::SkipSeparator(std::string_view keyword) {
  if (TokenIsKeyword(keyword) || TokenIs(',')) {
    NextToken();
    return;
  }
  std::string noun(keyword);
  noun.append(" or ,");
  RaiseExpected(noun, false);
}

}  // namespace engine
