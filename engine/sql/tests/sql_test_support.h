// Test support of the SQL parser: an engine object with its locales, a fake
// statement (parser, verifier, parameter list), one-call parses that give a
// compact dump of the parsed block or the exact error, and the dump itself.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/expressions/expression_parser.h"
#include "engine/expressions/expression_verifier.h"
#include "engine/foundation/core/data_engine.h"
#include "engine/sql/data_query.h"
#include "engine/sql/query_owner.h"

namespace engine::testing {

// The engine object the parser raises through, with its locales loaded.
TDataEngine& SqlTestEngine();

// A statement as far as parsing needs one: the parser and verifier set up
// as a statement's prepare sets them, and a top block. The default
// database of bare table names is "DB".
class FakeStatement : public TQueryOwner {
 public:
  FakeStatement();
  ~FakeStatement() override;

  void AddParameter(TExpToken* node) override { parameters.push_back(node); }
  TExpressionVerifier& Verifier() override { return verifier; }
  TDataSession* GetSession() const override { return nullptr; }
  bool PlanRequested() const override { return false; }
  std::string DefaultDatabaseName() const override { return "DB"; }

  // Loads `text` at the given start, reads the first token and parses one
  // statement into a new top block (freeing the one before). Raises what
  // the parser raises.
  TDataQuery& Parse(std::string_view text, uint32_t line = 1, uint32_t column = 1);

  TExpressionParser parser;
  TExpressionVerifier verifier;
  std::vector<TExpToken*> parameters;
  std::unique_ptr<TDataQuery> block;
};

// The dump of a parsed block, one line per fact, nested blocks indented.
std::string DumpBlock(const TDataQuery& block);

// Parses `text` and gives DumpBlock of the block, or "! <message> @<line>:<col>"
// for an engine error (code 11949 checked; another code is shown as
// "!<code> ...").
std::string ParseToDump(std::string_view text, uint32_t line = 1, uint32_t column = 1);

}  // namespace engine::testing
