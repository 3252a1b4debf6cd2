// The list quicksort of the platform's class library: Hoare partitioning
// around the middle position of each range. It is not stable, and the order
// it leaves equal items in is part of its result (a locale's character order
// table, the rows of a list view sorted by a column), so lists sort with
// this routine rather than std::sort.
//
// The comparison returns a negative number, 0 or a positive number. With a
// comparison that is a total preorder the scans stay inside the range by
// themselves; the bounds on them only keep a faulty comparison from reaching
// outside it. The smaller part is sorted by recursion and the larger by the
// loop, so the depth stays logarithmic; the two parts are disjoint, so this
// order of work does not change the result.
#pragma once

#include <cstddef>
#include <span>
#include <utility>

namespace platform {

// Sorts the positions low..high (inclusive) through `compare(i, j)`, which
// compares the items now at positions i and j, and `exchange(i, j)`, which
// swaps them (called with i == j too). The pivot is followed through the
// exchanges rather than copied.
template <class Compare, class Exchange>
void QuickSortRange(std::ptrdiff_t low, std::ptrdiff_t high, Compare& compare, Exchange& exchange) {
  while (low < high) {
    std::ptrdiff_t i = low;
    std::ptrdiff_t j = high;
    std::ptrdiff_t pivot = low + (high - low) / 2;
    do {
      while (i < high && compare(i, pivot) < 0) ++i;
      while (j > low && compare(j, pivot) > 0) --j;
      if (i <= j) {
        exchange(i, j);
        if (pivot == i) {
          pivot = j;
        } else if (pivot == j) {
          pivot = i;
        }
        ++i;
        --j;
      }
    } while (i <= j);
    // Now low..j and i..high remain.
    if (j - low < high - i) {
      QuickSortRange(low, j, compare, exchange);
      low = i;
    } else {
      QuickSortRange(i, high, compare, exchange);
      high = j;
    }
  }
}

// Sorts `items` with `compare(a, b)` on the items themselves.
template <class T, class Compare>
void QuickSort(std::span<T> items, Compare compare) {
  if (items.size() < 2) return;
  auto compare_at = [&](std::ptrdiff_t i, std::ptrdiff_t j) { return compare(items[i], items[j]); };
  auto exchange = [&](std::ptrdiff_t i, std::ptrdiff_t j) {
    if (i != j) std::swap(items[i], items[j]);
  };
  QuickSortRange(0, static_cast<std::ptrdiff_t>(items.size()) - 1, compare_at, exchange);
}

}  // namespace platform
