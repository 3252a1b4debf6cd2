// The folded copies of a block's WHERE parts during one optimisation of
// the block (TDataQuery::OptimizeWhereAndJoins).
//
// Pass 1, the join ordering's estimates and pass 0 each ask for the folded
// form of the same parts of WHERE; within one optimisation the parameters'
// values and the outer rows a fold reads do not change, so a part is folded
// once for all who only look at it, and a part pass 1 only looked at
// reaches pass 0 folded. A fold that gives null (a part that does not
// fold) is kept as such. A part whose folded tree was taken (it became a
// filter or part of the row condition) stays known as taken; it is folded
// afresh when looked at again.
//
// Parts are known by address: WHERE's tree is neither freed nor rebuilt
// while an optimisation runs.
//
// Not thread-safe: lives on the optimising thread's stack.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/expressions/expression_tree.h"

namespace engine {

class TDataQuery;

class TFoldedWhereParts {
 public:
  using TTree = std::unique_ptr<TExpToken, TExpressionDeleter>;

  explicit TFoldedWhereParts(TDataQuery& block) : block_(block) {}
  TFoldedWhereParts(const TFoldedWhereParts&) = delete;
  TFoldedWhereParts& operator=(const TFoldedWhereParts&) = delete;

  // `part` folded (FoldConstants as SQL folds), kept for the next asker;
  // null when it does not fold. Valid until `part` is taken.
  TExpToken* Look(TExpToken& part);
  // `part` folded, owned by the caller from now on; null when it does not
  // fold.
  TTree Take(TExpToken& part);
  // Whether `part` was taken in this optimisation.
  bool Taken(const TExpToken& part) const;

 private:
  struct TEntry {
    const TExpToken* Part;
    TTree Folded;
    bool Ready;  // Folded holds the part's fold (null when it does not fold)
    bool Taken;
  };
  TEntry* Find(const TExpToken& part);
  const TEntry* Find(const TExpToken& part) const;

  TDataQuery& block_;
  // A block's WHERE has few parts: a list beats a map here.
  std::vector<TEntry> entries_;
};

}  // namespace engine
