// Text comparison of the list: captions and cell texts compare under the
// user's locale with case ignored (accents still count). Safe on any thread:
// each thread keeps its own collator.
#pragma once

#include <QString>

#include <string_view>

namespace listview {

// -1, 0 or 1.
int CompareListText(const QString& a, const QString& b);
// The same for the system's 8-bit texts.
int CompareListText(std::string_view a, std::string_view b);

// True when `text` is at least as long as `prefix` and its first characters,
// as many as `prefix` has, compare equal to it.
bool ListTextStartsWith(const QString& text, const QString& prefix);
bool ListTextStartsWith(std::string_view text, std::string_view prefix);

}  // namespace listview
