// The quicksort of the engine's lists: Hoare partitioning around the middle
// element of each range. It is not stable, and the order it leaves equal
// elements in is part of its result (a locale's character order table keeps
// equal characters in that order), so lists sort with this routine rather
// than std::sort.
//
// The comparison returns a negative number, 0 or a positive number. With a
// comparison that is a total preorder the scans stay inside the range by
// themselves; the bounds on them only keep a faulty comparison from reading
// outside it. The smaller part is sorted by recursion and the larger by the
// loop, so the depth stays logarithmic; the two parts are disjoint, so this
// order of work does not change the result.
#pragma once

#include <cstddef>
#include <span>
#include <utility>

namespace engine {

namespace quick_sort_detail {

template <class T, class Compare>
void SortRange(T* items, std::ptrdiff_t low, std::ptrdiff_t high, Compare& compare) {
  while (low < high) {
    std::ptrdiff_t i = low;
    std::ptrdiff_t j = high;
    // The pivot element is followed through the swaps rather than copied.
    std::ptrdiff_t pivot = low + (high - low) / 2;
    do {
      while (i < high && compare(items[i], items[pivot]) < 0) ++i;
      while (j > low && compare(items[j], items[pivot]) > 0) --j;
      if (i <= j) {
        if (i != j) {
          std::swap(items[i], items[j]);
          if (pivot == i) {
            pivot = j;
          } else if (pivot == j) {
            pivot = i;
          }
        }
        ++i;
        --j;
      }
    } while (i <= j);
    // Now [low, j] and [i, high] remain.
    if (j - low < high - i) {
      SortRange(items, low, j, compare);
      low = i;
    } else {
      SortRange(items, i, high, compare);
      high = j;
    }
  }
}

}  // namespace quick_sort_detail

template <class T, class Compare>
void QuickSort(std::span<T> items, Compare compare) {
  if (items.size() < 2) return;
  quick_sort_detail::SortRange(items.data(), 0, static_cast<std::ptrdiff_t>(items.size()) - 1, compare);
}

}  // namespace engine
