// Which of several name patterns decides for a name: the user patterns
// attached to a database or a procedure. (The address lists need no
// precedence: any blocked match refuses.)
//
// A pattern matches as LikeCompare does for the configuration: "*" matches
// any run of characters (none too), nothing else is special, case is
// ignored. Among the patterns of a list that match a name, the one that
// applies is
//   1. an exact entry (a pattern without "*"), which names only itself;
//   2. else the pattern with the most characters other than "*";
//   3. between patterns equal by both rules, the first in list order.
// So "*" only ever decides for names that no other entry matches: an
// explicit entry for a user (even one granting nothing) is never overridden
// by a wider pattern, whichever sorts first.
//
// Specificity depends on the pattern alone, so sorting a list by it (stably)
// gives the order in which its entries apply: the first entry of that order
// that matches a name is the one that applies to it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace engine {

// Whether `name` matches `pattern` ("*" any run, case ignored).
bool PatternMatches(std::string_view name, std::string_view pattern);

// The rank of a pattern: higher applies first. Every exact entry ranks
// above every pattern with "*"; patterns rank by their characters other
// than "*".
size_t PatternSpecificity(std::string_view pattern);

// The entry of [first, last) whose pattern (`pattern_of(entry)`) applies to
// `name`, or `last` when none matches.
template <typename Iterator, typename PatternOf>
Iterator ApplyingPattern(Iterator first, Iterator last, std::string_view name, PatternOf pattern_of) {
  Iterator best = last;
  size_t best_rank = 0;
  for (Iterator it = first; it != last; ++it) {
    const std::string_view pattern = pattern_of(*it);
    if (!PatternMatches(name, pattern)) continue;
    const size_t rank = PatternSpecificity(pattern);
    if (best == last || rank > best_rank) {
      best = it;
      best_rank = rank;
    }
  }
  return best;
}

// `patterns` (in list order) in the order their entries apply.
std::vector<std::string> InApplyOrder(std::vector<std::string> patterns);

}  // namespace engine
