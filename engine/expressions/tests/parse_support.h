// Test support for the expression parser: an engine object with a few
// custom functions, fakes of the parser's owner and of SQL query blocks, a
// compact print of trees and one-call parses that give either the tree or
// the exact error.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/expressions/exp_token.h"
#include "engine/expressions/expression_context.h"
#include "engine/expressions/expression_parser.h"
#include "engine/foundation/core/data_engine.h"

namespace engine::testing {

// The engine object the parser raises through, installed on first use. Its
// custom functions: TWOARGS (string, 2 arguments), NOARGS (integer, none)
// and MY$FUNC (float, 1 argument).
TDataEngine& TestEngine();

// Registers every "?" node in order.
class FakeOwner : public TExpressionOwner {
 public:
  void AddParameter(TExpToken* node) override { parameters.push_back(node); }
  std::vector<TExpToken*> parameters;
};

// An SQL query block whose statements are "SELECT expression [FROM name]
// [WHERE expression]", parsed through the parser's token services.
class FakeQueryBlock : public TQueryBlock {
 public:
  explicit FakeQueryBlock(TExpressionOwner* owner = nullptr) : owner(owner) {}
  TQueryBlock* AddSubQuery(TExpressionOwner* sub_owner) override;
  void ParseStatement(TExpressionParser& parser, TQueryBlock* parent) override;
  std::string_view StatementText() const override { return text; }

  TExpressionOwner* owner;
  TQueryBlock* parent = nullptr;
  bool marked_sub_query = false;
  bool parsed_as_current = false;  // CurrentQuery was this block during its parse
  std::string text;
  std::vector<std::unique_ptr<FakeQueryBlock>> sub_queries;
  // The trees of the statement's select item and WHERE clause.
  TExpToken* select_item = nullptr;
  TExpToken* where = nullptr;
  ~FakeQueryBlock() override;
};

// A compact print of a tree:
//   column c, t.c, *; sub-query {SELECT ...}
//   constants 6:42, 18:2147483648, 7:1.5, 1:'a', 4:1, NULL (untyped),
//     NULL:1 (typed NULL), ? (a parameter)
//   unary (NOT x), (- x); binary (a + b), (a = b), (a MOD b)
//   predicates and functions Text#code(arg,arg); a null argument _
std::string PrintTree(const TExpToken* tree);

// Parses `text` as a whole expression (ParseExpression) with a parser set up
// as SQL sets it (error code 11949, "SQL statement"). Gives the tree's print,
// followed by " | " and the raw text of the token left current unless that
// is the end; or, on an engine error, "! <message> @<line>:<column>".
std::string ParseToString(std::string_view text, TParseFlags flags, TExpressionParser* parser = nullptr);

// Runs `parse` on a parser loaded with `text` (first token read) and gives
// the error as above, or "ok".
template <typename F>
std::string ErrorOf(TExpressionParser& parser, std::string_view text, F parse);

// The engine error of the last failed call of ParseToString or ErrorOf.
struct LastError {
  uint16_t code = 0;
  std::string database_name;
  std::string table_name;
};
LastError& LastParseError();

std::string DescribeError(const std::exception_ptr& error);

template <typename F>
std::string ErrorOf(TExpressionParser& parser, std::string_view text, F parse) {
  TestEngine();
  try {
    parser.SetText(text, 1, 1);
    parser.NextToken();
    parse(parser);
  } catch (...) {
    return DescribeError(std::current_exception());
  }
  return "ok";
}

}  // namespace engine::testing
