// `TExpressionParser`: the scanner and the recursive-descent parser of the
// engine's expression language, shared by filters and SQL.
//
// A filter hands its whole text to SetText (line 1, column 1), reads the
// first token and calls ParseExpression with flags 4; SQL drives the same
// scanner over a whole statement through the token services and calls
// ParseExpression, ParseAdditive, ParsePrimary and ParseDataType with the
// flags each clause allows.
//
// Scanner. The parser scans its own zero-terminated copy of the text; a zero
// byte inside the given text ends it. Tokens (`TScanTokenKind`): 0 end of
// text, 1 identifier, 2 bracketed name [..], 3 single-quoted string,
// 4 double-quoted name, 5 character code # digits, 6 integer, 7 real
// number; any other value is the code of a one-character token ('(' 40,
// ',' 44, '.' 46, '*' 42, '=' 61, '<' 60, '>' 62, '|' 124, '?' 63, ...).
// Bytes 1..32 are blanks; "--" comments run to the end of the line, "/* */"
// comments may span lines. LF, CR and CR LF end a line; lines count from
// the starting line given to SetText, columns from 1 after a line break and
// from the starting column on the first line. Strings and quoted or
// bracketed names end on their line: an unclosed one is the character error
// for its closing delimiter (the token shown stops before the character
// preceding the break for quotes, at the break for brackets). An unclosed
// comment is the character error for "/" shown with the token before it;
// when that token lies on an earlier line the position is where the scan
// stopped.
//
// Errors. Every syntax error raises engine error `ErrorCode` (11949 for SQL,
// 10051 for filters) with DatabaseName, TableName, a message that ends in
// " in " + StatementName (cut to 255 characters) and the line and column of
// the offending token; the parser's state is then unusable until the next
// SetText. Only engine errors leave the parser, whatever the text holds.
//
// Bounds. Nesting (parentheses, arguments, CASE, sub-queries) and the height
// of every tree built are bounded by kMaxExpressionDepth
// (expression_limits.h); deeper text raises the invalid-expression error.
// So do CASE selectors copied into more nodes than kCaseCopyAllowance plus
// the text's length.
//
// A parser belongs to one statement or cursor and is used by one thread at a
// time; it holds no lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "engine/expressions/exp_token.h"
#include "engine/expressions/expression_context.h"
#include "engine/foundation/errors/error_codes.h"

namespace engine {

struct TFunctionEntry;  // function_table.h

using TScanTokenKind = uint8_t;
inline constexpr TScanTokenKind kTokenEnd = 0;
inline constexpr TScanTokenKind kTokenIdentifier = 1;
inline constexpr TScanTokenKind kTokenBracketedName = 2;
inline constexpr TScanTokenKind kTokenString = 3;
inline constexpr TScanTokenKind kTokenQuotedName = 4;
inline constexpr TScanTokenKind kTokenCharCode = 5;
inline constexpr TScanTokenKind kTokenInteger = 6;
inline constexpr TScanTokenKind kTokenReal = 7;

// Parse flags: what the text being parsed may contain. At every level the
// first operand is parsed with the flags as given and every further
// operand, right operand, argument and parenthesised expression with
// kParseStar cleared; COUNT's argument keeps kParseStar set (COUNT(*)) and
// IF's three arguments add kParsePredicates.
using TParseFlags = uint8_t;
inline constexpr TParseFlags kParseAggregates = 1;  // SUM RUNSUM AVG STDDEV MIN MAX COUNT
inline constexpr TParseFlags kParseStar = 2;        // a bare "*" column, also t.*
inline constexpr TParseFlags kParsePredicates = 4;  // [NOT] LIKE/BETWEEN/IN, IS [NOT] NULL
inline constexpr TParseFlags kParseParameters = 8;  // "?"
inline constexpr TParseFlags kParseSubQueries = 16; // IN (SELECT ...)
inline constexpr TParseFlags kParseQualified = 32;  // t.c

class TExpressionParser {
 public:
  // `owner` gets the parameter markers (may be null where "?" is never
  // allowed); every other field starts zero or empty.
  explicit TExpressionParser(TExpressionOwner* owner);
  virtual ~TExpressionParser();
  TExpressionParser(const TExpressionParser&) = delete;
  TExpressionParser& operator=(const TExpressionParser&) = delete;

  TExpressionOwner* Owner;
  TEngineErrorCode ErrorCode = 0;
  std::string DatabaseName;   // passed with every syntax error
  std::string TableName;      // passed with every syntax error
  std::string StatementName;  // the noun ending every message
  // The object new nodes record as their Query; switched to a sub-query's
  // block while the sub-query is parsed, and restored also when that fails.
  TQueryBlock* CurrentQuery = nullptr;

  // --- Text ----------------------------------------------------------------
  // Copies `text` (up to its first zero byte) and resets the scan to its
  // start: no token read yet (kind 0), no marks, no saved position. Lines
  // count from `start_line`, the first line's columns from `start_column`.
  void SetText(std::string_view text, uint32_t start_line, uint32_t start_column);
  std::string_view GetText() const;
  // Forgets the text; the scanner then sees only the end of text.
  void ClearText();
  // Bytes of the copy including its terminating zero; 0 without a text.
  size_t TextLength() const { return has_text_ ? text_.size() : 0; }

  // --- Scanning ----------------------------------------------------------------
  // Reads the next token and returns its kind.
  TScanTokenKind NextToken();
  TScanTokenKind TokenKind() const { return token_kind_; }
  uint32_t LineNo() const { return line_no_; }  // the current line

  // --- Token tests and texts ------------------------------------------------------
  bool TokenIs(uint8_t kind) const { return token_kind_ == kind; }
  bool TokenIsName() const;    // kinds 1, 2, 4
  bool TokenIsString() const;  // kind 3
  // An identifier equal to `word` ignoring case (the engine's name
  // comparison); quoted and bracketed names are never keywords.
  bool TokenIsKeyword(std::string_view word) const;
  // The token without its delimiters (kinds 2, 3, 4), doubled quotes made
  // single: for kind 3 only '', for every other kind '' and "".
  std::string TokenText() const;
  std::string RawTokenText() const;  // as written, delimiters included
  // From the saved position to the end of the current token.
  std::string SavedText() const;
  uint32_t TokenColumn() const;
  uint32_t SavedColumn() const;
  uint32_t SavedLine() const { return saved_line_; }

  // --- Positions and marks -----------------------------------------------------------
  // Remembers the current token as the place where the next node is made.
  void SavePosition();
  // Remember the current token; the marked texts run from it to the end of
  // the previous token. MarkedText drops every CR and LF, RawMarkedText
  // keeps the characters as they are.
  void SetMark();
  std::string MarkedText() const;
  void SetRawMark();
  std::string RawMarkedText() const;
  // The offset of the current token in the text, and the raw text from such
  // an offset to the end of the previous token. A statement keeps its own
  // start this way, since the marks above are shared with the statements
  // and items parsed inside it.
  size_t TokenOffset() const { return token_start_; }
  std::string RawTextFrom(size_t offset) const;

  // --- Nesting ------------------------------------------------------------------------
  // Counts `cost` levels against kMaxExpressionDepth for a caller that
  // nests on its own (SQL's parenthesised SELECTs and table references);
  // past the limit the invalid-expression error at the current token, with
  // nothing counted. Each EnterNesting is matched by one LeaveNesting with
  // the same cost, also when an error passes through.
  void EnterNesting(uint32_t cost);
  void LeaveNesting(uint32_t cost) noexcept;

  // --- Requirements ----------------------------------------------------------------
  void RequireToken(uint8_t kind) const;  // else the character error
  void SkipToken(uint8_t kind);           // RequireToken, then NextToken
  bool AcceptToken(uint8_t kind);         // NextToken and true when TokenIs
  void ExpectKeyword(std::string_view word) const;  // else the expected error; reads nothing

  // --- Errors (each raises ErrorCode) -------------------------------------------------
  // "Expected <c> but instead found <raw token> in <statement>", or
  // "Missing <c> in <statement>" when the token starts with the end of the
  // text, a LF or a CR; at the current token.
  [[noreturn]] void RaiseCharExpected(char c) const;
  // "Expected <what> but instead found <text> in <statement>", or
  // "Missing <what> in <statement>" at the end of the text; the text and the
  // position are those of the saved position with `at_saved`, else of the
  // current token.
  [[noreturn]] void RaiseExpected(std::string_view what, bool at_saved) const;
  // "Invalid expression <text> found  in <statement>" (two blanks), text and
  // position chosen as above.
  [[noreturn]] void RaiseInvalidExpression(bool at_saved) const;

  // --- Grammar ------------------------------------------------------------------------
  // Each parses from the current token and returns a new tree owned by the
  // caller; it stops at the first token that cannot continue and leaves it
  // current. On error nothing built is left behind.
  TExpToken* ParseExpression(TParseFlags flags);      // OR
  TExpToken* ParseAnd(TParseFlags flags);             // AND
  TExpToken* ParseNot(TParseFlags flags);             // NOT, once
  TExpToken* ParsePredicate(TParseFlags flags);       // one comparison or predicate
  TExpToken* ParseAdditive(TParseFlags flags);        // + - ||
  TExpToken* ParseMultiplicative(TParseFlags flags);  // * / MOD
  TExpToken* ParseUnary(TParseFlags flags);           // + or -, once
  TExpToken* ParsePrimary(TParseFlags flags);
  // Reads an SQL data type name with its size arguments into `node`
  // (DataType, the SubType of the names that have one, arguments 1 and 2)
  // and returns true. Without a type name: false when `optional`, else the
  // expected error for "SQL data type".
  bool ParseDataType(TExpToken* node, TParseFlags flags, bool optional);
  // A node whose Text is SavedText, whose position is the saved one and
  // whose Query is CurrentQuery.
  TExpToken* NewToken();
  // The invalid-expression error at the saved position when `node` is a
  // "*" column reference: "*" is never an operand.
  void CheckNotStar(const TExpToken* node) const;

 private:
  static constexpr size_t kNoPosition = static_cast<size_t>(-1);
  class NestingGuard;

  char At(size_t position) const { return text_[position]; }
  void NewLine(size_t next);
  std::string_view Span(size_t from, size_t to) const;
  std::string_view RawToken() const { return Span(token_start_, scan_pos_); }
  std::string_view SavedSpan() const;
  uint32_t ColumnOf(size_t position, size_t line_start, uint32_t base) const;
  [[noreturn]] void RaiseSyntaxError(std::string message, uint32_t line, uint32_t column) const;

  // The grammar with the height of the tree returned in `height`.
  TExpToken* ParseOr(TParseFlags flags, uint32_t& height);
  TExpToken* ParseAnd(TParseFlags flags, uint32_t& height);
  TExpToken* ParseNot(TParseFlags flags, uint32_t& height);
  TExpToken* ParsePredicate(TParseFlags flags, uint32_t& height);
  TExpToken* ParseAdditive(TParseFlags flags, uint32_t& height);
  TExpToken* ParseMultiplicative(TParseFlags flags, uint32_t& height);
  TExpToken* ParseUnary(TParseFlags flags, uint32_t& height);
  TExpToken* ParsePrimary(TParseFlags flags, uint32_t& height);
  TExpToken* ParseNumber(TScanTokenKind kind);
  TExpToken* ParseString();
  TExpToken* ParseCharCode();
  TExpToken* ParseParameter(TParseFlags flags);
  TExpToken* ParseStar(TParseFlags flags);
  TExpToken* ParseIdentifier(TParseFlags flags, uint32_t& height);
  TExpToken* ParseNamedPrimary(TParseFlags flags, uint32_t& height);
  TExpToken* ParseColumnReference(TParseFlags flags);
  // Take ownership of the left operand.
  TExpToken* ParseComparison(TExpToken* left, TParseFlags flags, uint32_t& height);
  TExpToken* ParseIsNull(TExpToken* left, TParseFlags flags, uint32_t& height);
  TExpToken* ParseExtendedPredicate(TExpToken* left, TParseFlags flags, uint32_t& height);
  void ParseInPredicate(TExpToken& node, bool negated, TParseFlags flags, uint32_t& height);
  TExpToken* ParseFunction(const TFunctionEntry& entry, TParseFlags flags, uint32_t& height);
  void ParseFunctionArguments(TExpToken& node, const TFunctionEntry& entry, TParseFlags flags, uint32_t& height);
  void ParseCase(TExpToken& node, TParseFlags flags, uint32_t& height);
  TExpToken& AddCaseList(TExpToken& node, TExpOperatorCode code);
  TExpToken* ParseCaseSelector(TParseFlags flags, uint32_t& height);
  void ParseCaseWhen(TExpToken& whens, TExpToken& thens, const TExpToken* selector, uint32_t selector_height,
                     TParseFlags flags, uint32_t& when_height, uint32_t& then_height);
  void ParseCaseElse(TExpToken& thens, TParseFlags flags, uint32_t& then_height);
  TExpToken* ParseCustomFunction(const TCustomFunctionDefinition& definition, TParseFlags flags,
                                 uint32_t& height);
  bool ParseDataType(TExpToken& node, TParseFlags flags, bool optional, uint32_t& height);
  // Parse one argument with the routine of its form and append it to
  // `node`'s arguments, raising `height` to hold it.
  void AddExpression(TExpToken& node, TParseFlags flags, uint32_t& height);
  void AddAdditive(TExpToken& node, TParseFlags flags, uint32_t& height);
  void AddPrimary(TExpToken& node, TParseFlags flags, uint32_t& height);
  // A separator: the keyword or ",", else the expected error for
  // "<keyword> or ,".
  void SkipSeparator(std::string_view keyword);
  // `height` := max(height, child + 1), refused past kMaxExpressionDepth.
  void Deepen(uint32_t& height, uint32_t child) const;
  // The height of a binary node: `height` (its left operand's) :=
  // max(height, right) + 1, refused past kMaxExpressionDepth.
  void JoinHeights(uint32_t& height, uint32_t right) const;
  TExpToken* NewConstant(TFieldDataType type, const void* value, uint32_t size);

  std::string text_;  // the copy, always zero-terminated
  bool has_text_ = false;
  size_t scan_pos_ = 0;
  size_t token_start_ = 0;
  size_t token_end_ = 0;
  size_t saved_start_ = kNoPosition;
  size_t mark_ = kNoPosition;
  size_t raw_mark_ = kNoPosition;
  size_t prev_end_ = kNoPosition;
  size_t line_start_ = 0;
  size_t saved_line_start_ = kNoPosition;
  TScanTokenKind token_kind_ = kTokenEnd;
  bool token_ascii_ = true;  // the current identifier holds only ASCII
  uint32_t line_no_ = 0;
  uint32_t saved_line_ = 0;
  uint32_t column_base_ = 0;
  uint32_t saved_column_base_ = 0;
  uint32_t nesting_ = 0;              // open levels of nested parsing
  uint32_t case_selector_depth_ = 0;  // inside a CASE selector
  uint64_t case_copy_nodes_ = 0;      // nodes copied from CASE selectors in this text
};

}  // namespace engine
