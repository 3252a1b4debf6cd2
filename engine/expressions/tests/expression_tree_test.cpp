/*
 * Checks copying, comparing and freeing of whole expression trees. Random trees with fixed seeds
 * supply the material: a tree is copied, both are listed in the same order, and nodes are then
 * paired up or one of them is altered to see whether TreesEqual notices. Hand-built trees cover
 * null input, parent links and extreme depth. A tree and its copy own separate nodes, so each is
 * freed once with FreeExpression, which also sets the caller's pointer to null.
 */
#include "engine/expressions/expression_tree.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace engine {
namespace {

using Rng = std::mt19937;

// Gives 0 to n - 1, both included, so n has to be at least 1.
int Pick(Rng& rng, int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); }

// A random tree of at most about `budget` nodes with every kind of field set.
TExpToken* RandomTree(Rng& rng, int depth, int& budget) {
  auto* node = new TExpToken();
  // The budget is shared by reference across the whole tree. Once it is used up, the operands and
  // arguments still due become leaves, so a tree can end up slightly over it.
  --budget;
  node->Text = "t" + std::to_string(Pick(rng, 100));
  node->Code = static_cast<uint8_t>(Pick(rng, 110));
  node->OptimizerMark = static_cast<uint8_t>(Pick(rng, 3));
  // Never empty, which the change of column name case further down relies on when it edits the
  // first character.
  node->ColumnName = std::string(1, static_cast<char>('a' + Pick(rng, 3)));
  node->TableName = Pick(rng, 2) ? "T" : "";
  node->FieldNumber = static_cast<uint16_t>(Pick(rng, 5));
  node->OptimizerIndex = static_cast<uint32_t>(Pick(rng, 3));
  node->OptimizerFlags = {static_cast<uint8_t>(Pick(rng, 2)), static_cast<uint8_t>(Pick(rng, 2))};
  node->DataType = static_cast<uint8_t>(Pick(rng, 19));
  node->SubType = static_cast<uint8_t>(Pick(rng, 3) * 10);
  node->Scale = static_cast<uint8_t>(Pick(rng, 5));
  node->Line = static_cast<uint32_t>(Pick(rng, 9));
  node->Column = static_cast<uint32_t>(Pick(rng, 9));
  // About a third of the nodes get 1500 to 1599 bytes, beyond the minimum buffer, and the rest 1
  // to 8. The size is never 0, so a last value byte exists for the changes that flip it.
  node->SetValueSize(static_cast<uint32_t>(Pick(rng, 3) == 0 ? 1500 + Pick(rng, 100) : 1 + Pick(rng, 8)));
  for (uint32_t i = 0; i < node->ValueSize(); ++i) node->Value()[i] = static_cast<uint8_t>(Pick(rng, 256));
  node->IsNull = static_cast<uint8_t>(Pick(rng, 2));
  const int shape = depth <= 0 || budget <= 0 ? 0 : Pick(rng, 4);
  // The kind follows the shape: none for a leaf, Left for a unary operator, both operands for a
  // binary one and the argument list for a function.
  node->Kind = static_cast<uint8_t>(shape == 0 ? (Pick(rng, 2) ? kKindConstant : kKindReference)
                                               : shape == 1 ? kKindUnaryOperator
                                               : shape == 2 ? kKindBinaryOperator
                                                            : kKindFunction);
  if (shape == 1 || shape == 2) node->Left = RandomTree(rng, depth - 1, budget);
  if (shape == 2) node->Right = RandomTree(rng, depth - 1, budget);
  if (shape == 3) {
    const int count = Pick(rng, 4);
    for (int i = 0; i < count; ++i) {
      // One argument in five is null on average, so copying, comparing and freeing all meet empty
      // slots.
      node->Arguments.push_back(Pick(rng, 5) == 0 ? nullptr : RandomTree(rng, depth - 1, budget));
    }
  }
  for (TExpToken* child : {node->Left, node->Right}) {
    if (child != nullptr) child->Parent = node;
  }
  for (TExpToken* child : node->Arguments) {
    if (child != nullptr) child->Parent = node;
  }
  return node;
}

// Lists the nodes in pre-order, leaving out nulls. Equal trees give lists that match index by
// index. It recurses, so it suits only shallow trees like the random ones here.
void Collect(TExpToken* tree, std::vector<TExpToken*>& nodes) {
  if (tree == nullptr) return;
  nodes.push_back(tree);
  Collect(tree->Left, nodes);
  Collect(tree->Right, nodes);
  for (TExpToken* a : tree->Arguments) Collect(a, nodes);
}

TEST(ExpressionTree, CopiesAreEqualAndShareNoNode) {
  Rng rng(20240611);
  for (int round = 0; round < 300; ++round) {
    int budget = 60;
    TExpToken* tree = RandomTree(rng, 6, budget);
    TExpToken* copy = CopyExpression(tree);
    EXPECT_TRUE(TreesEqual(tree, copy));
    EXPECT_TRUE(TreesEqual(copy, tree));
    std::vector<TExpToken*> a, b;
    Collect(tree, a);
    Collect(copy, b);
    ASSERT_EQ(a.size(), b.size());
    const std::set<TExpToken*> originals(a.begin(), a.end());
    for (size_t i = 0; i < b.size(); ++i) {
      EXPECT_EQ(originals.count(b[i]), 0u);
      // Equal contents must still lie in separate buffers, or freeing one tree would damage the
      // other.
      EXPECT_NE(b[i]->Value(), a[i]->Value());
      // Line and Column are not carried; the parent links stay inside the copy.
      EXPECT_EQ(b[i]->Line, 0u);
      // The random root has no parent, so neither has its copy. Any other node must point to a
      // parent that is not among the originals.
      if (i == 0) {
        EXPECT_EQ(b[i]->Parent, nullptr);
      } else {
        EXPECT_EQ(originals.count(b[i]->Parent), 0u);
      }
      EXPECT_EQ(b[i]->Text, a[i]->Text);
      EXPECT_EQ(b[i]->ValueSize(), a[i]->ValueSize());
      EXPECT_EQ(std::memcmp(b[i]->Value(), a[i]->Value(), a[i]->ValueSize()), 0);
    }
    FreeExpression(tree);
    FreeExpression(copy);
    EXPECT_EQ(tree, nullptr);
  }
}

TEST(ExpressionTree, EveryComparedFieldMatters) {
  using Change = std::function<bool(TExpToken&)>;  // false: not applicable to the node
  // Each change edits one node of a copy and returns whether that makes a valid case. It may have
  // altered the node even when it returns false; the comparison is then skipped and the copy
  // thrown away.
  const std::vector<std::pair<const char*, Change>> compared = {
      {"Kind", [](TExpToken& n) { n.Kind ^= 0x40; return true; }},
      {"Code", [](TExpToken& n) { ++n.Code; return true; }},
      {"ColumnName", [](TExpToken& n) { n.ColumnName += "x"; return true; }},
      {"TableName", [](TExpToken& n) { n.TableName += "x"; return true; }},
      {"OptimizerIndex", [](TExpToken& n) { ++n.OptimizerIndex; return true; }},
      {"OptimizerFlags[0]", [](TExpToken& n) { n.OptimizerFlags[0] ^= 1; return true; }},
      {"OptimizerFlags[1]", [](TExpToken& n) { n.OptimizerFlags[1] ^= 1; return true; }},
      {"DataType", [](TExpToken& n) { ++n.DataType; return true; }},
      {"SubType", [](TExpToken& n) { ++n.SubType; return true; }},
      {"ValueSize", [](TExpToken& n) { n.SetValueSize(n.ValueSize() + 1); return true; }},
      {"Scale", [](TExpToken& n) { ++n.Scale; return true; }},
      {"IsNull of a constant", [](TExpToken& n) { n.IsNull ^= 1; return n.Kind == kKindConstant; }},
      {"value of a constant",
       [](TExpToken& n) {
         n.Value()[n.ValueSize() - 1] ^= 1;
         return n.Kind == kKindConstant;
       }},
      {"left operand",
       [](TExpToken& n) {
         if (n.Left == nullptr) return false;
         TExpToken* left = n.Left;
         // Detached before it is freed: FreeExpression clears only the local pointer, and n.Left
         // would otherwise dangle.
         n.Left = nullptr;
         FreeExpression(left);
         return true;
       }},
      {"argument count",
       [](TExpToken& n) {
         n.Arguments.push_back(nullptr);
         return true;
       }},
      {"null argument",
       [](TExpToken& n) {
         // Bound by reference, so the new node goes into the list itself and is freed with the
         // tree.
         for (TExpToken*& a : n.Arguments) {
           if (a == nullptr) {
             a = new TExpToken();
             return true;
           }
         }
         return false;
       }},
  };
  const std::vector<std::pair<const char*, Change>> ignored = {
      {"Text", [](TExpToken& n) { n.Text += "x"; return true; }},
      {"column name case", [](TExpToken& n) { n.ColumnName[0] = static_cast<char>(std::toupper(n.ColumnName[0])); return true; }},
      {"FieldNumber", [](TExpToken& n) { ++n.FieldNumber; return true; }},
      {"OptimizerMark", [](TExpToken& n) { ++n.OptimizerMark; return true; }},
      {"Line", [](TExpToken& n) { ++n.Line; return true; }},
      {"value of a non-constant",
       [](TExpToken& n) {
         n.Value()[0] ^= 1;
         return n.Kind != kKindConstant;
       }},
      {"IsNull of a non-constant", [](TExpToken& n) { n.IsNull ^= 1; return n.Kind != kKindConstant; }},
      {"bytes past ValueSize",
       [](TExpToken& n) {
         // A value of 1550 bytes fills its buffer completely and has no spare byte to change;
         // writing there would go out of bounds.
         if (n.ValueSize() >= n.ValueCapacity()) return false;
         n.Value()[n.ValueSize()] ^= 1;
         return true;
       }},
  };
  Rng rng(77);
  // Both tables go through the same loop and differ only in the expected answer. TreesEqual is
  // asked in both directions, because a one-sided comparison could miss a difference.
  for (const auto& [changes, equal_after] : {std::pair{&compared, false}, std::pair{&ignored, true}}) {
    for (const auto& [name, change] : *changes) {
      int applied = 0;
      // Tries fresh trees until the change has applied 20 times, with at most 200 attempts, since
      // some changes need a certain kind of node.
      for (int round = 0; round < 200 && applied < 20; ++round) {
        int budget = 25;
        TExpToken* tree = RandomTree(rng, 4, budget);
        TExpToken* copy = CopyExpression(tree);
        std::vector<TExpToken*> nodes;
        Collect(copy, nodes);
        if (change(*nodes[static_cast<size_t>(Pick(rng, static_cast<int>(nodes.size())))])) {
          ++applied;
          EXPECT_EQ(TreesEqual(tree, copy), equal_after) << name;
          EXPECT_EQ(TreesEqual(copy, tree), equal_after) << name;
        }
        FreeExpression(tree);
        FreeExpression(copy);
      }
      // Without this, a change that never found a fitting node would pass unnoticed.
      EXPECT_GT(applied, 0) << name;
    }
  }
}

TEST(ExpressionTree, NullTrees) {
  EXPECT_TRUE(TreesEqual(nullptr, nullptr));
  TExpToken node;
  EXPECT_FALSE(TreesEqual(&node, nullptr));
  EXPECT_FALSE(TreesEqual(nullptr, &node));
  EXPECT_EQ(CopyExpression(nullptr), nullptr);
  TExpToken* none = nullptr;
  FreeExpression(none);
  EXPECT_EQ(none, nullptr);
}

// The root of a copied subtree keeps its parent; links inside the original
// that point elsewhere are kept as they are.
TEST(ExpressionTree, CopyRelinksParentsInsideTheCopy) {
  TExpToken outside;
  auto* root = new TExpToken();
  // The copy meets three kinds of parent link here: one to a node outside the subtree, one to a
  // node copied along with it, and one not set.
  root->Parent = &outside;
  root->Left = new TExpToken();
  root->Left->Parent = root;
  root->Right = new TExpToken();  // no parent set yet
  TExpToken* copy = CopyExpression(root);
  EXPECT_EQ(copy->Parent, &outside);
  EXPECT_EQ(copy->Left->Parent, copy);
  EXPECT_EQ(copy->Right->Parent, nullptr);
  FreeExpression(root);
  FreeExpression(copy);
}

// Trees far deeper than the parser builds are freed, copied and compared
// without recursion.
TEST(ExpressionTree, DeepTreesNeedNoStack) {
  // Builds from the bottom up, each new node taking the tree so far as its child. Nodes alternate
  // between Left and the argument list, so both kinds of link are followed at depth. The first
  // node, at i = 0, is a function without arguments.
  auto chain = [](int depth) {
    TExpToken* tree = nullptr;
    for (int i = 0; i < depth; ++i) {
      auto* node = new TExpToken();
      node->Kind = i % 2 ? kKindUnaryOperator : kKindFunction;
      if (i % 2) {
        node->Left = tree;
      } else if (tree != nullptr) {
        node->Arguments.push_back(tree);
      }
      tree = node;
    }
    return tree;
  };
  // At 200000 levels, one stack frame per level could exhaust the stack in any of the three
  // operations.
  TExpToken* a = chain(200000);
  TExpToken* b = CopyExpression(a);
  EXPECT_TRUE(TreesEqual(a, b));
  FreeExpression(a);
  FreeExpression(b);
  EXPECT_EQ(a, nullptr);
}

}  // namespace
}  // namespace engine
