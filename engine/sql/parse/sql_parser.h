// The parser of the SQL dialect: a hand-written recursive-descent parser
// over the tokens of the statement's TExpressionParser, which also parses
// every expression. Keywords are not reserved: each rule compares the
// current token with its own words (TokenIsKeyword), so tables and
// columns may be named like keywords wherever a word is not expected.
//
// ParseStatement parses one statement into a block: the whole text of a
// statement, a sub-query inside an expression (called by the expression
// parser), a member of UNION, INTERSECT or EXCEPT, and the SELECT of
// INSERT ... SELECT. The parser's CurrentQuery must be the block meanwhile;
// the parser switches it for the members and INSERT's SELECT it makes
// itself and restores it, also when an error passes. The token stream must
// stand on the statement's first token; it is left on the first token after
// the statement (";" stays current and nothing behind it is scanned).
//
// Errors. Every syntax, name and kind error is engine error 11949 (the
// parser's and verifier's ErrorCode, which the statement sets) with the
// line and column of the offending token: "Expected <phrase> but instead
// found <token> in <STATEMENT> SQL statement", "Missing <phrase> in ..." at
// the end of the text, "Invalid expression <token> found  in ...", and the
// verifier's messages. The block is then partly filled; its owner discards
// it, and everything made so far belongs to the block, so nothing leaks.
//
// Statement names. As soon as the kind is known, the leading keywords in
// upper case and " SQL statement" (at most 255 characters) become the
// parser's and verifier's statement name. A nested block restores the
// enclosing statement's name once it is parsed.
//
// Nesting. A sub-query, a parenthesised SELECT and every "(" before a table
// reference count kSubQueryNestingCost levels against kMaxExpressionDepth
// (expression_limits.h), shared with the expression grammar's own levels;
// a text nested deeper raises the invalid-expression error at the token
// that would pass the limit, so no text exhausts the stack.
#pragma once

#include "engine/expressions/expression_parser.h"
#include "engine/sql/data_query.h"

namespace engine {

// Parses the statement at the current token into `block`, whose parent is
// `parent` (null for a statement's top block). Does nothing when the
// block's executed mark is set. The verifier is the block owner's.
void ParseStatement(TExpressionParser& parser, TDataQuery& block, TDataQuery* parent);

// The statement ends at ";" or at the end of the text; anything else raises
// the error expecting "end of statement".
void ParseStatementEnd(TExpressionParser& parser, TDataQuery& block);

}  // namespace engine
