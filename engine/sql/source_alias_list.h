// `TSourceAliasStringList`: the correlation names of a block's sources,
// each with its source as the item's object. Kept sorted by the locale
// comparison with case ignored (LocaleCompareText under LocaleID); Find is
// a binary search that always answers the first of equal entries, so a
// name given twice is found at its first place whatever Duplicates says.
#pragma once

#include <cstdint>
#include <string_view>

#include "engine/foundation/text/locale_string_list.h"

namespace engine {

class TSourceAliasStringList : public TLocaleStringList {
 public:
  explicit TSourceAliasStringList(uint32_t locale_id = 0);
  // True when an entry equals `s`; `index` is then the first such entry,
  // else the place where `s` would be inserted.
  bool Find(std::string_view s, int& index) const;
};

}  // namespace engine
