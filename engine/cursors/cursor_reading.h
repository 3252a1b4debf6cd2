// The end of a cursor's read: work that began under the table's read lock
// (a load, a find, a filter evaluation) runs, then EndRead gives the lock
// back, also when the work raises. A failure of EndRead after a raising
// body is swallowed: the body's error is the one to report.
#pragma once

#include <type_traits>

#include "engine/cursors/data_cursor.h"

namespace engine {

// A read whose position keeps being invalidated by changes of the table
// gives up after this many fresh starts (each start refreshes under the
// read lock).
inline constexpr int kMaxRestarts = 8;

// Runs `body`, then EndRead; returns what `body` returns.
template <typename TBody>
auto Reading(TDataCursor& cursor, TBody body) {
  try {
    if constexpr (std::is_void_v<decltype(body())>) {
      body();
      cursor.EndRead();
    } else {
      auto result = body();
      cursor.EndRead();
      return result;
    }
  } catch (...) {
    try {
      cursor.EndRead();
    } catch (...) {
      // The first failure is the one to report.
    }
    throw;
  }
}

}  // namespace engine
