#include "engine/sql/join_chain.h"

#include <gtest/gtest.h>

#include <memory>

#include "engine/expressions/expression_codes.h"
#include "engine/expressions/expression_tree.h"

namespace engine {
namespace {

// A function node of `width` arguments under a chain of `depth` ANDs, with
// an IN sub-query predicate as argument `at` (none when `at` is past the
// end): the walk must reach every node however many wait at once.
std::unique_ptr<TExpToken, TExpressionDeleter> WideTree(size_t width, size_t depth, size_t at) {
  auto function = new TExpToken();
  function->Kind = kKindFunction;
  for (size_t i = 0; i < width; ++i) {
    auto argument = new TExpToken();
    if (i == at) {
      argument->Kind = kKindPredicate;
      argument->Code = kOpNotInSubQuery;
    } else {
      argument->Kind = kKindConstant;
    }
    argument->Parent = function;
    function->Arguments.push_back(argument);
  }
  TExpToken* top = function;
  for (size_t d = 0; d < depth; ++d) {
    auto conjunction = new TExpToken();
    conjunction->Kind = kKindBinaryOperator;
    conjunction->Code = kOpAnd;
    conjunction->Left = top;
    top->Parent = conjunction;
    auto constant = new TExpToken();
    constant->Kind = kKindConstant;
    constant->Parent = conjunction;
    conjunction->Right = constant;
    top = conjunction;
  }
  return std::unique_ptr<TExpToken, TExpressionDeleter>(top);
}

TEST(JoinChain, HoldsSubQueryFindsThePredicateAnywhereInAWideTree) {
  struct Case {
    size_t width, depth, at;
    bool holds;
  };
  const Case cases[] = {
      {3, 0, 2, true},     {3, 0, 3, false},    {64, 0, 63, true},  {65, 0, 0, true},   {65, 0, 64, true},
      {200, 0, 0, true},   {200, 0, 199, true}, {200, 0, 100, true}, {200, 0, 200, false}, {70, 70, 0, true},
      {70, 70, 69, true},  {70, 70, 70, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.width << " wide, " << c.depth << " deep, at " << c.at);
    const auto tree = WideTree(c.width, c.depth, c.at);
    EXPECT_EQ(HoldsSubQuery(tree.get()), c.holds);
  }
}

}  // namespace
}  // namespace engine
