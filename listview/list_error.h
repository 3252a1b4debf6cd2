// The error the list classes raise for an index or capacity outside the
// list, with the platform library's message texts.
#pragma once

#include <stdexcept>

namespace listview {

class EListError : public std::out_of_range {
 public:
  using std::out_of_range::out_of_range;
};

// "List index out of bounds (%d)"
[[noreturn]] void RaiseListIndexError(long long index);
// "List capacity out of bounds (%d)"
[[noreturn]] void RaiseListCapacityError(long long capacity);

}  // namespace listview
