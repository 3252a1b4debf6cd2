/*
 * Compares texts with a collator for the system locale that ignores case. The 8-bit overloads
 * convert and end in the QString comparison, and the prefix tests use it too, so prefix and
 * equality matches treat case alike.
 */
#include "listview/list_text_compare.h"

#include <QCollator>
#include <QLocale>

#include "platform/gui/text_convert.h"

namespace listview {
namespace {

// Built on a thread's first call and reused, as one QCollator must not be shared between threads.
// Digits compare as characters: "10" sorts before "9".
QCollator& ThreadCollator() {
  thread_local QCollator collator = [] {
    QCollator c{QLocale::system()};
    c.setCaseSensitivity(Qt::CaseInsensitive);
    c.setNumericMode(false);
    return c;
  }();
  return collator;
}

}  // namespace

int CompareListText(const QString& a, const QString& b) {
  const int r = ThreadCollator().compare(a, b);
  return (r > 0) - (r < 0);
}

int CompareListText(std::string_view a, std::string_view b) {
  return CompareListText(platform::gui::ToQString(a), platform::gui::ToQString(b));
}

bool ListTextStartsWith(const QString& text, const QString& prefix) {
  if (text.size() < prefix.size()) return false;
  return CompareListText(text.left(prefix.size()), prefix) == 0;
}

bool ListTextStartsWith(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  return CompareListText(text.substr(0, prefix.size()), prefix) == 0;
}

}  // namespace listview
