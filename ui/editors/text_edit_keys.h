// Stepping through lookup items by keys (and, for editors that take it,
// the mouse wheel). The editor's key handling lives with TcxCustomTextEdit
// (text_edit.h); this is the index arithmetic it uses.
//
// From `start` (the highlighted list item, else the current item; -1 for
// none) in a list of `count` items (count > 0):
//   first    0
//   last     count - 1
//   next     start + 1; past the end it stays at start (wrap: 0)
//   prior    start - 1; below 0 it stays at start (wrap: the last)
//   page back     start - page_size + 1, at least 0 (wrap, from the
//                 first item: the last)
//   page forward  start + page_size - 1, at most the last; from no item
//                 page_size - 1 (wrap, from the last item: the first)
#pragma once

#include <cstdint>

namespace ui::editors {

enum class TcxLookupStep : uint8_t { First, Last, Next, Prior, PageBack, PageForward };

int LookupStepIndex(int start, int count, TcxLookupStep step, int page_size, bool wrap);

}  // namespace ui::editors
