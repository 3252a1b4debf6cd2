/*
 * Looks names up by halving the range, so entries must stand in the locale order the search
 * compares by.
 */
#include "engine/sql/source_alias_list.h"

#include "engine/foundation/text/collation.h"

namespace engine {

TSourceAliasStringList::TSourceAliasStringList(uint32_t locale_id) {
  SetLocaleID(locale_id);
  SetSorted(true);
}

bool TSourceAliasStringList::Find(std::string_view s, int& index) const {
  int low = 0;
  int high = Count() - 1;
  bool found = false;
  while (low <= high) {
    const int middle = low + (high - low) / 2;
    const int c = LocaleCompareText(LocaleID(), Strings(middle), s, 0, true);
    if (c < 0) {
      low = middle + 1;
    } else {
      high = middle - 1;
      if (c == 0) found = true;  // go on to the left for the first equal entry
    }
  }
  // Every entry before low sorts below s: b in A, B, B, C gives 1, an empty list 0.
  index = low;
  return found;
}

}  // namespace engine
