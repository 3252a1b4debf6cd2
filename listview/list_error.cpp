/*
 * Throws the range errors with the rejected number in the text: index 7 gives "List index out of
 * bounds (7)".
 */
#include "listview/list_error.h"

#include <string>

namespace listview {

void RaiseListIndexError(long long index) {
  throw EListError("List index out of bounds (" + std::to_string(index) + ")");
}

void RaiseListCapacityError(long long capacity) {
  throw EListError("List capacity out of bounds (" + std::to_string(capacity) + ")");
}

}  // namespace listview
