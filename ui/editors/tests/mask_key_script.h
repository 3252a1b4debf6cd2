// Keystroke rows shared by the mask editor tests: a key script and the row
// that replays it from a text and selection to the expected text,
// selection and beeps. Header-only.
//
// A script is plain characters, typed one by one, and key names in braces:
// {L} {R} {SL} {SR} (Shift) {CL} {CR} (Ctrl) {UP} {HOME} {END} {DEL} {SDEL}
// {BS} {CLICK} and {PASTE:text}.
#pragma once

#include <string>

#include "ui/editors/mask_edit_modes.h"

namespace ui::editors::testing {

struct KeyRow {
  TcxEditMaskKind kind;
  const char* mask;
  const char* before;
  int sel_start, sel_length;
  const char* keys;
  const char* after;
  int sel_start_after, sel_length_after;
  int beeps;
};

// Calls `type(c)` for each plain character of `keys` and `press(name)` for
// each key name, in order.
template <typename TType, typename TPress>
void PlayKeys(const std::string& keys, TType type, TPress press) {
  for (size_t i = 0; i < keys.size(); ++i) {
    if (keys[i] != '{') {
      type(keys[i]);
      continue;
    }
    const size_t close = keys.find('}', i);
    press(keys.substr(i + 1, close == std::string::npos ? std::string::npos : close - i - 1));
    if (close == std::string::npos) return;
    i = close;
  }
}

}  // namespace ui::editors::testing
